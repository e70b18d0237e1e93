// The Remote Commands panel against the fake bridge: what each handler sends, and that
// nothing is sent before Confirm is ticked.
import type { Server } from 'node:http';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS, fakeBridgeScript, launch, setBox, startServer } from './harness';

let server: Server;
let url: string;
let browser: Browser;

beforeAll(async () => {
  ({ server, url } = await startServer());
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  await new Promise((done) => server?.close(done));
});

const root = '/home/dev/code';
const command = (id: string, status: string) => ({
  command_id: id,
  org_id: 'org_default',
  workspace_id: 'ws_main',
  requested_by_account_id: null,
  requested_by_device_id: 'dev_phone',
  target_device_id: null,
  command_kind: 'setup.check',
  project: null,
  command_label_provided: true,
  reason_provided: false,
  env_lease_required: false,
  env_key_count: 0,
  env_lease_ttl_seconds: null,
  status,
  expired: false,
  decision_reason_provided: false,
  decided_by_account_id: null,
  created_at: 1,
  expires_at: 1900000000,
  decided_at: null,
});
const execute = { code: 'execute', label: 'Run setup check', decision: 'execute', daemon_method: 'POST', mutates_remote_state: true, requires_user_approval: true, runs_local_commands: true, execution_started: false };

describe('remote commands panel', () => {
  it('sends decisions and executions only after Confirm, with the documented inputs', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(
      fakeBridgeScript({
        suggest_desktop_workspace_root: null,
        get_desktop_overview: { root, file_contents_returned: false, secret_values_returned: false },
        get_desktop_project_health: { projects: [] },
        get_desktop_project_hydration_plan: { projects: [] },
        update_desktop_tray_status: { labels: [], attention_level: 'clear', attention_count: 0 },
        list_cloud_access_profiles: { profiles: [] },
        get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
        list_remote_command_inbox: {
          root,
          commands: [
            { command: command('cmd_1', 'pending'), approval_actions: [], execution_actions: [] },
            { command: command('cmd_2', 'approved'), approval_actions: [], execution_actions: [execute] },
          ],
        },
        decide_remote_command: { root, command_id: 'cmd_1', decision: 'deny' },
        queue_remote_command_execution: { root, job_id: 7, status: 'queued', progress_percent: 0, command_id: 'cmd_2' },
      }),
    );
    const page = await context.newPage();
    await page.goto(url);
    await page.click('[aria-label="Open Agents"]');
    const panel = page.locator('section.panel', { has: page.locator('h2:text-is("Remote Commands")') });
    await panel.locator('input[aria-label="Limit"]').fill('900');
    await panel.getByRole('button', { name: 'Load inbox' }).click();
    await expect.poll(() => panel.locator('.remote-command-card').count()).toBe(2);
    const first = panel.locator('.remote-command-card[data-command-id="cmd_1"]');
    expect(await first.getByRole('button', { name: 'Execute' }).isDisabled()).toBe(true);
    await first.getByRole('button', { name: 'Deny' }).click();
    await first.locator('input[aria-label="Remote command decision note"]').fill('not now');
    expect(await first.locator('.decision-row').getByRole('button', { name: 'Deny' }).isDisabled()).toBe(true);
    await setBox(first.locator('.decision-row input[aria-label="Confirm"]'));
    await first.locator('.decision-row').getByRole('button', { name: 'Deny' }).click();
    await expect.poll(() => panel.locator('.last-decision').textContent()).toBe('cmd_1deny');

    const second = panel.locator('.remote-command-card[data-command-id="cmd_2"]');
    await second.getByRole('button', { name: 'Execute' }).click();
    expect(await second.locator('.execution-row').textContent()).toContain('Run setup check');
    await setBox(second.locator('.execution-row input[aria-label="Confirm"]'));
    await second.locator('.execution-row').getByRole('button', { name: 'Queue' }).click();
    await expect.poll(() => panel.locator('.tracked-remote-job strong').textContent()).toBe('Job #7');
    await panel.screenshot({ path: `${ARTIFACTS}/remote-commands-panel.png` });

    const calls = (await page.evaluate(() => (window as unknown as { __bridgeCalls: unknown[] }).__bridgeCalls)) as Array<{ name: string; args: Record<string, unknown> }>;
    const args = (name: string) => calls.filter((c) => c.name === name).map((c) => c.args);
    const inboxes = args('list_remote_command_inbox');
    expect(inboxes).toHaveLength(2); // the load, then the reload after the decision
    expect(inboxes[0]).toEqual({
      root,
      input: { endpoint: 'http://127.0.0.1:48767', org_id: 'org_default', workspace_id: null, target_device_id: null, status: 'pending', limit: 500, token_env: 'ZORVEL_CLOUD_TOKEN' },
    });
    expect(args('decide_remote_command')).toEqual([
      { root, input: { confirmed: true, endpoint: 'http://127.0.0.1:48767', org_id: 'org_default', command_id: 'cmd_1', decision: 'denied', reason: 'not now', token_env: 'ZORVEL_CLOUD_TOKEN' } },
    ]);
    expect(args('queue_remote_command_execution')).toEqual([
      {
        root,
        input: { confirmed: true, endpoint: 'http://127.0.0.1:48767', org_id: 'org_default', command_id: 'cmd_2', workspace_id: null, target_device_id: null, limit: 500, token_env: 'ZORVEL_CLOUD_TOKEN' },
      },
    ]);
    expect(args('execute_remote_command')).toEqual([]);
    await context.close();
  });
});

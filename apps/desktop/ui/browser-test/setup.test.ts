import type { Server } from 'node:http';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fakeBridgeScript, launch, screenshot, startServer } from './harness';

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

const step = (tool: string, option: string, platform: string, command: string) => ({
  tool,
  option_code: option,
  label: `${option} label`,
  description: 'd',
  platform,
  commands: [command],
  docs_url: null,
  requires_network: true,
  mutates_machine: true,
  requires_user_approval: true,
  runs_local_commands: true,
  file_contents_returned: false,
  secret_values_returned: false,
});

const review = {
  current_platform: 'linux',
  plan: {
    path: '/home/dev/code',
    platform: 'all',
    status: 'review',
    missing_tool_count: 1,
    tool_count: 1,
    option_count: 2,
    command_count: 2,
    tools: [],
    groups: [],
    steps: [step('node', 'activate_node_mise', 'all', 'mise use -g node@20'), step('node', 'winget_node', 'windows', 'winget install node')],
    requires_network: true,
    mutates_machine: true,
    requires_user_approval: true,
    runs_local_commands: true,
    file_contents_returned: false,
    secret_values_returned: false,
  },
  progress: { root: '/home/dev/code', platform: 'all', status: 'not_started', step_count: 2, completed_step_count: 0, remaining_step_count: 2, completed_steps: [], file_contents_returned: false, secret_values_returned: false },
  file_contents_returned: false,
  secret_values_returned: false,
};

const overview = {
  root: '/home/dev/code',
  workspace_manifest_exists: true,
  manifest: { manifest_exists: true, issues: [] },
  daemon: { endpoint_configured: false, health_checked: false, healthy: null },
  projects: { indexed_count: 1, projects: [{ path: 'web' }] },
  agents: { pending_count: 0 },
  jobs: { active_count: 0 },
  secret_access: {},
  readiness: {
    available: true,
    ready_count: 0,
    attention_count: 1,
    top_projects: [
      {
        project: 'web',
        headline: 'Pin the package manager',
        ready: false,
        blocker_count: 1,
        javascript_package_manager_intent: { manager: 'yarn', requirement: null, pinned: false, compatibility_mode: false, preferred_for_new_projects: false, source: 'yarn.lock', recommendation: 'pin it' },
        setup_tools: [],
        setup_action_groups: [
          { code: 'pin', title: 'Pin the package manager', scope: 'project', summary: 's', action_count: 1, action_codes: ['pin_package_manager'], operation_count: 1, operation_codes: ['pin_package_manager'], next_actions: [], primary_operation_label: 'Pin', primary_operation_code: 'pin_package_manager', file_contents_returned: false, secret_values_returned: false },
          { code: 'bad', title: 'x', scope: 'project', summary: 'uses a token', action_count: 1, operation_count: 0, file_contents_returned: false, secret_values_returned: false },
        ],
      },
    ],
  },
  cloud_sync: { configured: false },
  vault_fulfillment_history: { events: [] },
  setup_bootstrap_history: { events: [] },
  file_contents_returned: false,
  secret_values_returned: false,
};

async function page(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript(
    fakeBridgeScript({
      suggest_desktop_workspace_root: null,
      get_desktop_overview: overview,
      get_desktop_project_health: { projects: [] },
      get_desktop_project_hydration_plan: { projects: [] },
      update_desktop_tray_status: { labels: [], attention_level: 'clear', attention_count: 0 },
      list_cloud_access_profiles: { profiles: [] },
      get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
      review_setup_bootstrap: review,
      run_setup_bootstrap_command: { status: 'completed', marked_completed: true, timed_out: false, tool: 'node', duration_ms: 12, exit_code: 0, error: null, review, stdout_returned: false, stderr_returned: false, file_contents_returned: false, secret_values_returned: false },
    }),
  );
  const next = await context.newPage();
  await next.goto(url);
  await next.waitForSelector('.setup-bootstrap-panel');
  return next;
}

const calls = async (p: Page) =>
  (await p.evaluate(() => (window as unknown as { __bridgeCalls: unknown[] }).__bridgeCalls)) as Array<{ name: string; args: Record<string, unknown> }>;

describe('setup panels with a native bridge', () => {
  it('reviews the bootstrap, keeps other platforms copy-only and runs a confirmed step locally', async () => {
    const p = await page();
    await p.locator('.setup-bootstrap-panel .setup-controls button', { hasText: 'Review' }).click();
    await p.waitForSelector('.setup-bootstrap-panel .badge:text-is("1 missing")');
    expect((await calls(p)).find((c) => c.name === 'review_setup_bootstrap')?.args).toEqual({ root: '/home/dev/code', input: { platform: null, project: null } });
    await p.getByRole('tab', { name: /Execute/ }).click();
    expect(await p.locator('[aria-label="Run winget_node label"]').isDisabled()).toBe(true);
    expect(await p.locator('[aria-label="Mark winget_node label done"]').isDisabled()).toBe(true);
    expect(await p.locator('[aria-label="Run activate_node_mise label"]').isDisabled()).toBe(true);
    await p.getByText('Allow approved machine command execution').click();
    await p.locator('[aria-label="Run activate_node_mise label"]').click();
    await p.waitForSelector('.setup-run-result:has-text("node completed in 12ms")');
    expect((await calls(p)).find((c) => c.name === 'run_setup_bootstrap_command')?.args).toEqual({
      root: '/home/dev/code',
      input: { platform: null, project: null, tool: 'node', option_code: 'activate_node_mise', command: 'mise use -g node@20', confirmed: true },
    });
    await screenshot(p, 'setup-bootstrap');
    await p.close();
  });

  it('hands a readiness repair row to the pin form and withholds unsafe groups', async () => {
    const p = await page();
    await p.locator('[aria-label="Open Projects"]').click();
    await p.waitForSelector('.readiness-panel');
    expect(await p.locator('.readiness-panel').textContent()).toContain('1 unsafe');
    await p.locator('.readiness-panel button', { hasText: 'Pin' }).click();
    await p.locator('[aria-label="Open Workspace"]').click();
    await expect.poll(() => p.inputValue('input[aria-label="Package manager pin value"]')).toBe('yarn@');
    expect(await p.inputValue('select[aria-label="Package manager pin project"]')).toBe('web');
    expect(await p.locator('.package-manager-pin-panel button', { hasText: 'Apply' }).isDisabled()).toBe(true);
    await p.close();
  });
});

// The Transfers panel against the fake bridge: what each handler sends, and that nothing is
// sent before Confirm is ticked.
import type { Server } from 'node:http';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS, fakeBridgeScript, launch, setBox, settled, startServer } from './harness';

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
const transfer = (id: string, status: string) => ({
  transfer_id: id,
  org_id: 'org_entry',
  workspace_id: 'ws_main',
  requested_by_device_id: 'dev_phone',
  target_device_id: null,
  project: null,
  provider: 's3',
  bucket: 'builds',
  object_key: 'cache/app.tar',
  operation: 'get_object',
  upload_part: false,
  upload_id_present: false,
  part_number: null,
  requested_expires_seconds: 900,
  status,
  expired: false,
  reason_provided: false,
  decision_reason_provided: false,
  created_at: 1,
  expires_at: 1900000000,
});
const job = (id: number, status: string) => ({ root, job_id: id, kind: 'cloud.direct_transfer.provider_run', subject: 'direct-transfer:dtx_2', transfer_id: 'dtx_2', status, progress_percent: 0, retry_available: status === 'failed' });

describe('transfers panel', () => {
  it('sends requests, runs, retries and replays with the documented inputs', async () => {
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
        list_direct_transfer_inbox: {
          root,
          org_id: 'org_default',
          status: 'pending',
          transfers: [
            { transfer: transfer('dtx_1', 'pending'), approval_actions: [] },
            { transfer: transfer('dtx_2', 'approved'), approval_actions: [] },
          ],
        },
        create_direct_transfer_request: { root, transfer_id: 'dtx_1', transfer: transfer('dtx_1', 'pending') },
        queue_direct_transfer_provider_request: job(7, 'failed'),
        retry_direct_transfer_provider_run_job: { root, source_job_id: 7, retried: true, job: job(8, 'queued') },
        list_direct_transfer_provider_run_jobs: { root, limit: 10, provider_job_count: 1, returned_job_count: 1, jobs: [job(7, 'failed')] },
        replay_direct_transfer_provider_run_jobs: { root, dry_run: true, candidate_count: 0, replayable_count: 0, replayed_count: 0, blocked_count: 0, truncated: false, entries: [] },
      }),
    );
    const page = await context.newPage();
    await page.goto(url);
    await page.click('[aria-label="Open Sync"]');
    // The section's panels load at once; the form is filled once their answers are in.
    await settled(page);
    const panel = page.locator('section.panel', { has: page.locator('h2:text-is("Transfers")') });

    // Request form: nothing is sent until Confirm is ticked.
    await panel.locator('summary', { hasText: 'Request transfer' }).click();
    const create = panel.locator('.transfer-create-form');
    await create.locator('input[aria-label="Workspace"]').fill('ws_main');
    await create.locator('input[aria-label="Bucket"]').fill('builds');
    await create.locator('input[aria-label="Object key"]').fill(' cache/app.tar ');
    await create.locator('select[aria-label="Operation"]').selectOption('upload_part');
    await create.locator('input[aria-label="Upload id"]').fill('up-1');
    expect(await create.getByRole('button', { name: 'Request' }).isDisabled()).toBe(true);
    await setBox(create.locator('input[aria-label="Confirm"]'));
    await create.getByRole('button', { name: 'Request' }).click();
    // The request has settled once its reload is answered and said: the form is cleared.
    await expect.poll(() => page.locator('.toast').textContent()).toContain('Requested');
    await settled(page);
    await expect.poll(() => create.locator('input[aria-label="Confirm"]').isChecked()).toBe(false);
    await expect.poll(() => panel.locator('.transfer-card').count()).toBe(2);

    // The approved card fills the run form; Queue and Confirm decide what is sent.
    const second = panel.locator('.transfer-card[data-transfer-id="dtx_2"]');
    expect(await panel.locator('.transfer-card[data-transfer-id="dtx_1"]').getByRole('button', { name: 'Run' }).isDisabled()).toBe(true);
    await second.getByRole('button', { name: 'Run' }).click();
    const run = panel.locator('.transfer-run-form');
    await expect.poll(() => run.locator('input[aria-label="Transfer"]').inputValue()).toBe('dtx_2');
    await setBox(run.locator('input[aria-label="Queue"]'));
    await setBox(run.locator('input[aria-label="Confirm"]'));
    await run.getByRole('button', { name: 'Queue' }).click();
    await expect.poll(() => panel.locator('.tracked-transfer-job strong').textContent()).toBe('Job #7');
    await run.getByRole('button', { name: 'Jobs', exact: true }).click();
    await expect.poll(() => panel.locator('.transfer-job').count()).toBe(1);
    await panel.getByRole('button', { name: 'Retry direct-transfer provider job' }).click();
    await expect.poll(() => panel.locator('.transfer-retried').textContent()).toBe('Retried #7as #8');
    await expect.poll(() => panel.locator('.transfer-job').count()).toBe(2);
    await panel.getByRole('button', { name: 'Preview interrupted direct-transfer provider job replay' }).click();
    await expect.poll(() => panel.locator('.transfer-replayed').textContent()).toContain('Replay Preview');
    await panel.screenshot({ path: `${ARTIFACTS}/transfers-panel.png` });

    const calls = (await page.evaluate(() => (window as unknown as { __bridgeCalls: unknown[] }).__bridgeCalls)) as Array<{ name: string; args: Record<string, unknown> }>;
    const args = (name: string) => calls.filter((c) => c.name === name).map((c) => c.args);
    expect(args('create_direct_transfer_request')).toEqual([
      {
        root,
        input: {
          confirmed: true,
          endpoint: 'http://127.0.0.1:48767',
          org_id: 'org_default',
          workspace_id: 'ws_main',
          requested_by_device_id: null,
          target_device_id: null,
          project: null,
          provider: 's3',
          bucket: 'builds',
          key: 'cache/app.tar',
          operation: 'upload_part',
          upload_id: 'up-1',
          part_number: 1,
          requested_expires_seconds: 900,
          reason: null,
          expires_at: null,
          token_env: 'ZORVEL_CLOUD_TOKEN',
        },
      },
    ]);
    // The reload after the request asks for the request's operation, first page, pending.
    expect(args('list_direct_transfer_inbox')[0]).toMatchObject({ input: { status: 'pending', operation: 'upload_part', workspace_id: 'ws_main', after_created_at: null, limit: 50 } });
    expect(args('queue_direct_transfer_provider_request')).toEqual([
      {
        root,
        input: {
          confirmed: true,
          endpoint: 'http://127.0.0.1:48767',
          org_id: 'org_entry',
          transfer_id: 'dtx_2',
          device_id: null,
          capability_token_env: 'ZORVEL_DIRECT_TRANSFER_CAPABILITY_TOKEN',
          report_token_env: null,
          requested_ttl_seconds: 120,
          upload_id: null,
          source_path: null,
          target_path: null,
          dry_run: true,
          background: true,
        },
      },
    ]);
    expect(args('run_direct_transfer_provider_request')).toEqual([]);
    expect(args('retry_direct_transfer_provider_run_job')).toEqual([{ root, jobId: 7, confirmed: true }]);
    expect(args('list_direct_transfer_provider_run_jobs')).toEqual([{ root, limit: 10 }]);
    expect(args('replay_direct_transfer_provider_run_jobs')).toEqual([{ root, apply: false, confirmed: false, limit: 25 }]);
    await context.close();
  });
});

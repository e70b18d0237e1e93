// The Daemon Jobs and Cloud Activity panels against the fake bridge: the argument shapes of
// their commands and what the page shows of the replies.
import type { Server } from 'node:http';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS, fakeBridgeScript, launch, startServer } from './harness';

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
const job = (id: number, status: string, extra: Record<string, unknown> = {}) => ({
  root,
  daemon_endpoint_configured: true,
  daemon_auth_used: false,
  job_id: id,
  kind: 'fs.provider.tree.hydrate',
  subject: 'path:apps/web',
  path: 'apps/web',
  status,
  progress_percent: 30,
  transfer_bytes_completed: 1536,
  transfer_bytes_total: 3145728,
  created_at: 1,
  updated_at: 1,
  started_at: null,
  finished_at: null,
  cancel_requested_at: null,
  repair_action_count: 0,
  replay_available: status === 'failed',
  retry_available: status === 'failed',
  result_available: false,
  error_available: status === 'failed',
  result_returned: false,
  error_returned: false,
  replay_request_returned: false,
  token_path_returned: false,
  token_value_returned: false,
  file_contents_returned: false,
  secret_values_returned: false,
  ...extra,
});

const fixtures = {
  suggest_desktop_workspace_root: null,
  get_desktop_overview: {
    root,
    jobs: { active_count: 1, failed_count: 1, interrupted_count: 0, repair_action_count: 0, retryable_provider_hydration_job_count: 1, status_counts: [{ name: 'failed', count: 1 }] },
    file_contents_returned: false,
    secret_values_returned: false,
  },
  get_desktop_project_health: { projects: [] },
  get_desktop_project_hydration_plan: { projects: [] },
  update_desktop_tray_status: { labels: [], attention_level: 'clear', attention_count: 0 },
  list_cloud_access_profiles: { profiles: [] },
  get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
  list_provider_hydration_jobs: {
    root,
    daemon_endpoint_configured: true,
    daemon_auth_used: false,
    total_daemon_job_count: 3,
    provider_hydration_job_count: 2,
    returned_job_count: 2,
    limit: 10,
    jobs: [job(8, 'failed'), job(7, 'completed')],
    token_path_returned: false,
    token_value_returned: false,
    file_contents_returned: false,
    secret_values_returned: false,
  },
  retry_provider_hydration_job: { root, source_job_id: 8, retried: true, job: job(9, 'queued') },
  list_cloud_events: {
    root,
    org_id: 'org_default',
    workspace_id: null,
    device_id: null,
    kind: null,
    after_accepted_at: null,
    after_event_id: null,
    limit: 50,
    event_count: 3,
    events: [
      { workspace_id: 'ws_1', org_id: null, device_id: 'dev_a', accepted_at: 1700000000, event_id: 'ev_2', kind: 'device.enrolled', occurred_at: 1700000000, project: null, session: null, subject: null, metadata: { os: 'linux' } },
    ],
    has_more: true,
    next_after_accepted_at: 1700000000,
    next_after_event_id: 'ev_2',
    daemon_endpoint_configured: true,
    daemon_auth_used: false,
  },
};

type Call = { name: string; args: Record<string, unknown> };
const calls = async (page: Page): Promise<Call[]> =>
  (await page.evaluate(() => (window as unknown as { __bridgeCalls: unknown[] }).__bridgeCalls)) as Call[];

describe('daemon jobs and cloud activity panels', () => {
  it('load, track and retry jobs, and page the activity feed with the documented arguments', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(fakeBridgeScript(fixtures));
    const page = await context.newPage();
    await page.goto(url);
    const panel = page.locator('section.panel', { has: page.locator('h2:text-is("Daemon Jobs")') });
    await expect.poll(() => panel.locator('.mini-stat strong').first().textContent(), { timeout: 10000 }).toBe('1');

    await panel.locator('[aria-label="Load provider hydration jobs"]').click();
    await expect.poll(() => panel.locator('.tracked-job strong').first().textContent()).toBe('Job #8');
    expect(await panel.locator('.tracked-job').textContent()).toContain('1.5 KiB / 3.0 MiB');
    expect(await panel.locator('.job-entry').count()).toBe(2);
    await panel.locator('[aria-label="Retry provider hydration job"]').click();
    await expect.poll(() => panel.locator('.retry-summary').textContent()).toBe('Retried #8as #9');
    // The new job is queued: Retry is off for it.
    expect(await panel.locator('[aria-label="Retry provider hydration job"]').isDisabled()).toBe(true);
    await panel.screenshot({ path: `${ARTIFACTS}/daemon-jobs-panel.png` });

    await page.click('[aria-label="Open Sync"]');
    const activity = page.locator('section.panel', { has: page.locator('h2:text-is("Cloud Activity")') });
    await activity.locator('input[aria-label="Limit"]').fill('900');
    await activity.getByRole('button', { name: 'Load activity' }).click();
    await expect.poll(() => activity.locator('.cloud-event').count()).toBe(1);
    expect(await activity.locator('input[aria-label="Limit"]').inputValue()).toBe('500');
    expect(await activity.locator('.cloud-event').textContent()).toContain('1 metadata key');
    await activity.getByRole('button', { name: 'Older' }).click();
    await activity.screenshot({ path: `${ARTIFACTS}/cloud-activity-panel.png` });

    const sent = await calls(page);
    const args = (name: string) => sent.filter((c) => c.name === name).map((c) => c.args);
    expect(args('list_provider_hydration_jobs')).toEqual([{ root, limit: 10 }]);
    expect(args('retry_provider_hydration_job')).toEqual([{ root, jobId: 8, confirmed: true }]);
    const pages = args('list_cloud_events');
    expect(pages).toHaveLength(2);
    expect(pages[0]).toEqual({
      root,
      input: {
        endpoint: 'http://127.0.0.1:48767',
        org_id: 'org_default',
        workspace_id: null,
        device_id: null,
        kind: null,
        limit: 500,
        after_accepted_at: null,
        after_event_id: null,
        token_env: 'ZORVEL_CLOUD_TOKEN',
      },
    });
    expect(pages[1].input).toMatchObject({ after_accepted_at: 1700000000, after_event_id: 'ev_2' });
    await context.close();
  });
});

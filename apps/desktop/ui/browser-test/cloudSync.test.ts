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

const root = '/home/dev/code';
const path = `${root}/.zorvel/local/sync-provider.yaml`;
const config = {
  schema_version: 1,
  provider: 'minio',
  bucket: 'team',
  key_prefix: 'workspaces/main',
  endpoint: 'http://127.0.0.1:9000',
  access_key_env: 'SYNC_AK',
  secret_key_env: 'SYNC_SK',
  force_path_style: true,
  part_size_mib: 8,
  transfer_concurrency: 1,
  interval_seconds: 300,
  secret_values_stored: false,
};
const flags = { file_contents_returned: false, secret_values_returned: false };

async function openPanel(fixtures: Record<string, unknown>): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript(
    fakeBridgeScript({
      suggest_desktop_workspace_root: null,
      get_desktop_overview: { root, cloud_sync: { configured: false }, ...flags },
      list_cloud_access_profiles: { profiles: [] },
      get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
      update_desktop_tray_status: { labels: [], attention_level: 'clear', attention_count: 0 },
      get_sync_now_status: { root, state_exists: true, run_metadata: { last_status: 'completed', last_finished_at: 1700000000, last_trigger: 'desktop' } },
      ...fixtures,
    }),
  );
  const page = await context.newPage();
  await page.goto(url);
  await page.getByRole('button', { name: 'Open Sync' }).click();
  await page.waitForSelector('.cloud-sync-body');
  return page;
}

type Call = { name: string; args: Record<string, unknown> };
const calls = async (page: Page) =>
  (await page.evaluate(() => (window as unknown as { __bridgeCalls: Call[] }).__bridgeCalls)) as Call[];

describe('Cloud Sync panel', () => {
  it('fills the form from stored settings and sends the documented save and sync shapes', async () => {
    const page = await openPanel({
      get_sync_provider_config: { config, path, ...flags },
      save_sync_provider_config: { config: { ...config, region: 'eu-west-1' }, path, ...flags },
      run_workspace_sync_now: { dry_run: true, planned_upload_updates: 4, planned_deletes: 0, first_sync: true },
    });
    await expect.poll(() => page.inputValue('input[aria-label="Bucket"]')).toBe('team');
    expect(await page.inputValue('input[aria-label="Ambient interval (seconds)"]')).toBe('300');
    expect(await page.isChecked('input[aria-label="Force path-style addressing"]')).toBe(true);
    expect(await page.textContent('.sync-status-row')).toMatch(/^configuredlast run completed at .+ \(desktop\)$/);

    await page.fill('input[aria-label="Region"]', ' eu-west-1 ');
    await page.locator('#rail-section-sync').getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(async () => (await calls(page)).some((c) => c.name === 'save_sync_provider_config')).toBe(true);
    const save = (await calls(page)).find((c) => c.name === 'save_sync_provider_config');
    expect(save?.args).toEqual({
      root,
      input: {
        provider: 'minio',
        bucket: 'team',
        key_prefix: 'workspaces/main',
        endpoint: 'http://127.0.0.1:9000',
        region: 'eu-west-1',
        access_key_env: 'SYNC_AK',
        secret_key_env: 'SYNC_SK',
        force_path_style: true,
        workspace_id: null,
        interval_seconds: 300,
        debounce_seconds: null,
        keep_backups: null,
      },
    });

    await page.locator('#rail-section-sync').getByRole('button', { name: 'Preview', exact: true }).click();
    await expect.poll(() => page.textContent('.sync-result')).toBe('Preview: 4 upload(s) and 0 delete(s) planned (first sync).');
    const sync = (await calls(page)).filter((c) => c.name === 'run_workspace_sync_now');
    expect(sync.map((c) => c.args)).toEqual([{ root, dryRun: true }]);
    await page.locator('#rail-section-sync').scrollIntoViewIfNeeded();
    await screenshot(page, 'cloud-sync-panel');
    await page.context().close();
  });

  it('refuses a bad interval before sending and keeps every sync button off while nothing is saved', async () => {
    const page = await openPanel({ get_sync_provider_config: { config: null, path, ...flags } });
    await expect.poll(() => page.textContent('.sync-status-row .badge')).toBe('not configured');
    for (const name of ['Preview', 'Sync Now', 'Pull Latest', 'Clear']) {
      expect(await page.locator('#rail-section-sync').getByRole('button', { name, exact: true }).isDisabled()).toBe(true);
    }
    await page.fill('input[aria-label="Bucket"]', 'team');
    await page.fill('input[aria-label="Ambient interval (seconds)"]', '-5');
    await page.locator('#rail-section-sync').getByRole('button', { name: 'Save', exact: true }).click();
    expect(await page.textContent('.banner.danger')).toBe('Ambient interval must be a positive number of seconds.');
    expect((await calls(page)).some((c) => c.name === 'save_sync_provider_config')).toBe(false);
    await page.context().close();
  });
});

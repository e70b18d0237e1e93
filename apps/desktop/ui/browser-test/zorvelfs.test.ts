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

const flags = { token_path_returned: false, token_value_returned: false, file_contents_returned: false, secret_values_returned: false };
const request = (inode: number, path: string, ready: boolean) => ({
  inode,
  path,
  provider: 's3',
  bucket: 'team-bucket',
  size: 10,
  ready_for_background_job: ready,
  background_job_kind: 'fs.provider.tree.hydrate',
  daemon_method: 'POST',
  daemon_route: '/fs/linux-fuse-read-hydration/run-background',
  file_contents_returned: false,
  secret_values_returned: false,
});
const running = {
  id: 7,
  path: '.',
  mount_point: 'LarkspanMount',
  status: 'running',
  message: 'mount running',
  actions: [],
  file_contents_returned: false,
  secret_values_returned: false,
};

const fixtures = {
  suggest_desktop_workspace_root: '/home/dev/code',
  get_desktop_overview: { root: '/home/dev/code' },
  list_cloud_access_profiles: { profiles: [] },
  dry_run_zorvelfs_linux_fuse_mount: {
    ...flags,
    path: 'src',
    mount_point: 'Mnt',
    started: false,
    dry_run: true,
    ready_to_mount: true,
    message: 'plan ready',
    provider_hydration_request_count: 10,
    ready_provider_hydration_request_count: 1,
    provider_hydration_requests_truncated: true,
    provider_hydration_requests: Array.from({ length: 10 }, (_, i) => request(3 + i, `src/f${i}.txt`, i === 2)),
    blockers: [],
    mount: null,
    mutates_filesystem: false,
    native_api_called: false,
  },
  list_zorvelfs_linux_fuse_mounts: { ...flags, daemon_endpoint_configured: true, mount_lifecycle_available: true, count: 1, mounts: [running] },
  queue_zorvelfs_linux_fuse_read_hydration: {
    ...flags,
    queued: true,
    dry_run: true,
    path: 'src/f2.txt',
    inode: 5,
    request: request(5, 'src/f2.txt', true),
    job: { job_id: 41, status: 'queued', ...flags },
    mutates_filesystem: false,
    native_api_called: false,
  },
  consume_zorvelfs_linux_fuse_native_operations: {
    ...flags,
    mount_id: 7,
    dry_run: true,
    would_complete_count: 1,
    inspected_count: 2,
    completed_operations: [],
    would_complete_operations: [],
    mutates_sqlite_state: false,
    mutates_filesystem: false,
    native_api_called: false,
  },
  list_zorvelfs_native_operations: { ...flags, daemon_endpoint_configured: true, operation_count: 0, pending_count: 0, operations: [] },
  register_zorvelfs_macos_file_provider_domain: {
    ...flags,
    domain_identifier: 'dev.larkspan.ws',
    dry_run: true,
    confirm: false,
    os_supported: false,
    registration_available: false,
    register_attempted: false,
    registered: false,
    mutates_filesystem: false,
    native_api_called: false,
  },
  register_zorvelfs_windows_cloud_sync_root: {
    ...flags,
    sync_root_path: 'R:/Larkspan',
    path: '.',
    dry_run: true,
    confirm: false,
    registered: false,
    registration_attempted: false,
    placeholder_count: 2,
    hresult: '0x80070032',
    hresult_returned: true,
    error_returned: true,
    mutates_filesystem: false,
    native_api_called: false,
  },
};

type Call = { name: string; args: Record<string, unknown> };
const calls = async (page: Page) => (await page.evaluate(() => (window as unknown as { __bridgeCalls: Call[] }).__bridgeCalls)) as Call[];
const lastArgs = async (page: Page, name: string) => (await calls(page)).filter((c) => c.name === name).at(-1)?.args;

describe('ZorvelFS panel', () => {
  it('sends each action its input record and keeps typed values', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(fakeBridgeScript(fixtures));
    const page = await context.newPage();
    await page.goto(url);
    await page.click('[aria-label="Open Sync"]');
    const panel = page.locator('.zorvelfs-panel');
    await panel.locator('summary', { hasText: 'Mount options' }).click();
    await panel.locator('.zorvelfs-linux input[aria-label="Path"]').fill(' src ');
    await panel.locator('.zorvelfs-linux input[aria-label="Mount"]').fill('Mnt');
    await panel.locator('.zorvelfs-linux input[aria-label="Limit"]').fill('12abc');
    await panel.getByRole('button', { name: 'Dry run', exact: true }).click();
    await panel.locator('.zorvelfs-dry-run').waitFor();
    expect(await lastArgs(page, 'dry_run_zorvelfs_linux_fuse_mount')).toEqual({
      root: '/home/dev/code',
      input: { path: 'src', mount: 'Mnt', limit: 12 },
    });
    // Five of ten requests, the prefill from the first ready one.
    expect(await panel.locator('.zorvelfs-request').count()).toBe(5);
    expect(await panel.locator('.zorvelfs-dry-run').textContent()).toContain('More provider reads available.');
    await panel.locator('summary', { hasText: 'Queue options' }).click();
    expect(await panel.locator('input[aria-label="File"]').inputValue()).toBe('src/f2.txt');

    await panel.locator('.zorvelfs-read-hydration').getByRole('button', { name: 'Queue', exact: true }).click();
    await panel.locator('.zorvelfs-read-result').waitFor();
    const read = (await lastArgs(page, 'queue_zorvelfs_linux_fuse_read_hydration'))?.input as Record<string, unknown>;
    expect(read).toMatchObject({ path: 'src/f2.txt', mount: 'Mnt', scope: 'src', provider: 's3', bucket: 'team-bucket', dry_run: true });

    await panel.getByRole('button', { name: 'Mounts', exact: true }).click();
    await panel.locator('.zorvelfs-mount').waitFor();
    // Writes stay disabled until their box is ticked; the preview is not.
    expect(await panel.getByRole('button', { name: 'Stop mount' }).isDisabled()).toBe(true);
    expect(await panel.getByRole('button', { name: 'Consume served native operations' }).isDisabled()).toBe(true);
    await panel.getByRole('button', { name: 'Preview native operation consumption' }).click();
    await panel.locator('.zorvelfs-consume-line').waitFor();
    expect(await lastArgs(page, 'consume_zorvelfs_linux_fuse_native_operations')).toEqual({
      root: '/home/dev/code',
      input: { mount_id: 7, dry_run: true, confirmed: false, limit: 1000, lease_seconds: null },
    });
    expect(await panel.locator('.zorvelfs-consume-line').textContent()).toBe('Would consume 1 of 2 inspected operations on mount #7.');

    await panel.locator('summary', { hasText: 'Staging options' }).click();
    await panel.locator('select[aria-label="Adapter"]').selectOption('auto');
    await panel.locator('.zorvelfs-native').getByRole('button', { name: 'Queue', exact: true }).click();
    await expect.poll(() => lastArgs(page, 'list_zorvelfs_native_operations')).toEqual({
      root: '/home/dev/code',
      input: { adapter: 'auto', include_inactive: false },
    });
    await screenshot(page, 'zorvelfs-panel');
    await context.close();
  });

  it('sends the macOS and Windows previews their fixed input shapes', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(fakeBridgeScript(fixtures));
    const page = await context.newPage();
    await page.goto(url);
    await page.click('[aria-label="Open Sync"]');
    // On this Linux machine the other platforms' areas start folded.
    expect(await page.locator('.zorvelfs-other-platforms').getAttribute('open')).toBeNull();
    expect(await page.locator('.zorvelfs-linux').isVisible()).toBe(true);
    await page.locator('.zorvelfs-other-platforms > summary').click();
    const macos = page.locator('.zorvelfs-macos');
    await macos.locator('summary', { hasText: 'Domain plan options' }).click();
    await macos.locator('input[aria-label="Domain"]').fill(' dev.larkspan.ws ');
    expect(await macos.getByRole('button', { name: 'Register', exact: true }).isDisabled()).toBe(true);
    await macos.getByRole('button', { name: 'Check register', exact: true }).click();
    await macos.locator('.zorvelfs-macos-register-line').waitFor();
    expect(await lastArgs(page, 'register_zorvelfs_macos_file_provider_domain')).toEqual({
      root: '/home/dev/code',
      input: {
        path: '.',
        domain_identifier: 'dev.larkspan.ws',
        display_name: null,
        extension_bundle_identifier: null,
        document_storage_path: null,
        limit: 1000,
        serve_id: null,
        apply: false,
        confirmed: false,
      },
    });
    expect(await macos.locator('.zorvelfs-macos-register-line').textContent()).toBe(
      'Registration check for dev.larkspan.ws: requires macOS.',
    );

    const windows = page.locator('.zorvelfs-windows');
    await windows.locator('summary', { hasText: 'Sync root options' }).click();
    await windows.getByRole('button', { name: 'Preview', exact: true }).click();
    await windows.locator('.zorvelfs-windows-register-line').waitFor();
    const input = (await lastArgs(page, 'register_zorvelfs_windows_cloud_sync_root'))?.input as Record<string, unknown>;
    expect(input).toMatchObject({
      path: '.',
      sync_root: 'R:\\Larkspan',
      sync_root_id: null,
      limit: 1000,
      apply: false,
      confirmed: false,
      create_sync_root_dir: true,
      update_existing: false,
    });
    expect(await windows.locator('.zorvelfs-windows-register-line').textContent()).toBe(
      'Preview R:/Larkspan for .. HRESULT 0x80070032. Error metadata available.',
    );
    await context.close();
  });
});

import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ZorvelFsPanel } from '../src/panels/sync/ZorvelFsPanel';
import {
  initialZorvelFsState,
  parseLimit,
  plural,
  prefillAfterDryRun,
  readHydrationInput,
  resetZorvelFs,
  zorvelFsState,
} from '../src/panels/sync/zorvelfsModel';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from './fake-bridge';

const flags = { token_path_returned: false, token_value_returned: false, file_contents_returned: false, secret_values_returned: false };

const preflight = {
  root: '/w',
  current_platform: 'linux',
  current_adapter: 'linux_fuse3',
  adapter_count: 1,
  ready_count: 0,
  blocker_count: 1,
  warning_count: 0,
  adapters: [
    {
      adapter: 'linux_fuse3',
      adapter_platform: 'linux',
      ready_for_native_registration: false,
      platform_probe_status: 'available',
      file_contents_returned: false,
      secret_values_returned: false,
    },
  ],
  file_contents_returned: false,
  secret_values_returned: false,
};

const request = (path: string, ready: boolean) => ({
  inode: 3,
  path,
  provider: 's3',
  bucket: 'team-bucket',
  ready_for_background_job: ready,
  file_contents_returned: false,
  secret_values_returned: false,
});

const dryRun = (ready: boolean) => ({
  ...flags,
  path: '.',
  mount_point: 'LarkspanMount',
  started: false,
  dry_run: true,
  ready_to_mount: ready,
  message: 'plan',
  node_count: 4,
  provider_hydration_request_count: 2,
  ready_provider_hydration_request_count: 1,
  blockers: [],
  provider_hydration_requests: [request('docs/a.txt', false), request('docs/b.txt', true)],
  mount: null,
  mutates_filesystem: false,
  native_api_called: false,
});

let host: HTMLElement;
let bridge: FakeBridge;
const notices: string[] = [];
let shownError: string | null = null;

async function settle(): Promise<void> {
  for (let i = 0; i < 6; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

async function mount(): Promise<void> {
  await act(async () => {
    render(
      <ZorvelFsPanel
        overview={null}
        root="/w"
        refresh={() => {}}
        notify={(t) => void notices.push(t)}
        fail={(t) => void (shownError = t)}
      />,
      host,
    );
  });
  await settle();
}

const button = (label: string, scope = '') =>
  (Array.from(host.querySelectorAll(`${scope} button`.trim())) as HTMLButtonElement[]).find(
    (b) => b.textContent?.trim() === label || b.title === label,
  );

async function click(label: string, scope = ''): Promise<void> {
  const b = button(label, scope);
  expect(b, label).toBeTruthy();
  await act(async () => b!.click());
  await settle();
}

async function tick(label: string): Promise<void> {
  const box = host.querySelector(`input[aria-label="${label}"]`) as HTMLInputElement;
  await act(async () => box.click());
  await settle();
}

async function type(label: string, value: string): Promise<void> {
  const input = host.querySelector(`input[aria-label="${label}"]`) as HTMLInputElement;
  await act(async () => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle();
}

const banner = () => shownError;
// A refusal of a form's input stands in that form's area, and the banner stays clear.
const refusalIn = (area: string) => {
  expect(shownError).toBeNull();
  return host.querySelector(`.zorvelfs-${area} .zorvelfs-refusal`)?.textContent ?? null;
};

beforeEach(() => {
  resetZorvelFs();
  notices.length = 0;
  shownError = null;
  host = document.createElement('div');
  document.body.appendChild(host);
  bridge = installFakeBridge({ preflight_zorvelfs: preflight });
});

afterEach(() => {
  render(null, host);
  host.remove();
  removeFakeBridge();
});

describe('ZorvelFS rules', () => {
  it('reads limits from leading digits and refuses what is not above zero', () => {
    expect(parseLimit('12abc')).toBe(12);
    expect(parseLimit('0')).toBeNull();
    expect(parseLimit('x')).toBeNull();
    expect(parseLimit('-3')).toBeNull();
  });

  it('writes the plural s unless the count is exactly one', () => {
    expect(plural(1)).toBe('');
    expect(plural(0)).toBe('s');
    expect(plural(3)).toBe('s');
  });

  it('prefills read hydration from the first ready request without overwriting a typed file', () => {
    const state = initialZorvelFsState();
    expect(prefillAfterDryRun(state, dryRun(true))).toEqual({
      readFile: 'docs/b.txt',
      readScope: '.',
      provider: 's3',
      bucket: 'team-bucket',
    });
    expect(prefillAfterDryRun({ ...state, readFile: 'mine.txt' }, dryRun(true))).toEqual({});
  });

  it('sends names of credential variables and the fixed read session', () => {
    const input = readHydrationInput({ ...initialZorvelFsState(), readFile: ' docs/a.txt ', readScope: ' ' });
    expect(input).toMatchObject({
      path: 'docs/a.txt',
      mount: 'LarkspanMount',
      scope: '.',
      inode: null,
      access_key_env: 'AWS_ACCESS_KEY_ID',
      secret_key_env: 'AWS_SECRET_ACCESS_KEY',
      session_token_env: null,
      requested_by: 'desktop',
      session: 'desktop-linux-fuse-read',
      ttl_seconds: 900,
      dry_run: true,
      download_concurrency: 1,
    });
  });
});

describe('ZorvelFS panel', () => {
  it('shows the preflight rows and a singular notice', async () => {
    await mount();
    expect(host.textContent).toContain('No native preflight yet.');
    await click('Preflight');
    expect(bridge.calls.at(-1)).toEqual({ name: 'preflight_zorvelfs', args: { root: '/w' } });
    expect(host.querySelector('.zorvelfs-adapter')?.textContent).toContain('Linux FUSE3');
    expect(host.querySelector('.zorvelfs-adapter')?.textContent).toContain('blocked');
    expect(notices.at(-1)).toBe('ZorvelFS checked 1 native adapter.');
  });

  it('keeps a refused preflight off the page', async () => {
    bridge.reply('preflight_zorvelfs', { ...preflight, secret_values_returned: true });
    await mount();
    await click('Preflight');
    expect(banner()).toBe('ZorvelFS preflight response included sensitive fields; refusing to render');
    expect(host.querySelector('.zorvelfs-adapter')).toBeNull();
  });

  it('starts only after a ready dry run with the box ticked, then unticks it', async () => {
    bridge.reply('dry_run_zorvelfs_linux_fuse_mount', dryRun(false));
    await mount();
    await click('Dry run', '.zorvelfs-linux');
    expect(bridge.calls.at(-1)?.args).toEqual({ root: '/w', input: { path: '.', mount: 'LarkspanMount', limit: 1000 } });
    await tick('Confirm');
    expect(button('Start', '.zorvelfs-linux')?.disabled).toBe(true);

    bridge.reply('dry_run_zorvelfs_linux_fuse_mount', dryRun(true));
    await click('Dry run', '.zorvelfs-linux');
    expect(zorvelFsState().readFile).toBe('docs/b.txt');
    expect(button('Start', '.zorvelfs-linux')?.disabled).toBe(false);
    bridge.reply('start_zorvelfs_linux_fuse_mount', { ...dryRun(true), dry_run: false, started: true, message: 'started' });
    bridge.reply('list_zorvelfs_linux_fuse_mounts', { ...flags, daemon_endpoint_configured: true, count: 0, mounts: [] });
    await click('Start', '.zorvelfs-linux');
    expect(bridge.calls.map((c) => c.name).slice(-2)).toEqual(['start_zorvelfs_linux_fuse_mount', 'list_zorvelfs_linux_fuse_mounts']);
    expect(bridge.calls.at(-2)?.args).toMatchObject({ input: { confirmed: true } });
    expect(zorvelFsState().lifecycleConfirmed).toBe(false);
    expect(notices.at(-1)).toBe('ZorvelFS mount started at LarkspanMount.');
  });

  it('refuses a zero limit before sending anything', async () => {
    await mount();
    await type('Limit', '0abc');
    await click('Dry run', '.zorvelfs-linux');
    expect(refusalIn('linux')).toBe('ZorvelFS plan limit must be greater than zero.');
    expect(bridge.calls.filter((c) => c.name === 'dry_run_zorvelfs_linux_fuse_mount')).toHaveLength(0);
  });

  it('needs the queue confirm box for writes but not for previews', async () => {
    bridge.reply('stage_zorvelfs_native_operations', {
      ...flags,
      path: '.',
      adapter: 'linux_fuse3',
      dry_run: true,
      operation_count: 0,
      staged_count: 0,
      staged_operations: [],
      mutates_filesystem: false,
      native_api_called: false,
    });
    await mount();
    expect(button('Apply', '.zorvelfs-native')?.disabled).toBe(true);
    expect(button('Run', '.zorvelfs-native')?.disabled).toBe(true);
    expect(button('Recover', '.zorvelfs-native')?.disabled).toBe(true);
    await click('Preview', '.zorvelfs-native');
    expect(bridge.calls.at(-1)?.args).toEqual({
      root: '/w',
      input: { path: '.', adapter: 'linux_fuse3', limit: 1000, apply: false, confirmed: false },
    });
    expect(host.querySelector('.zorvelfs-stage-line')?.textContent).toBe('Preview only for Linux FUSE3 at ..');
    expect(host.textContent).toContain('0 pending');
    expect(notices.at(-1)).toBe('ZorvelFS preview found 0 native operations.');
  });

  it('refuses a macOS removal without any domain, then uses the planned one', async () => {
    bridge.reply('plan_zorvelfs_macos_file_provider_domain', {
      ...flags,
      domain_identifier: 'com.example.ws',
      display_name: 'Workspace',
      document_storage_path: 'Library/Larkspan',
      placeholder_count: 1,
      replicated_extension_required: true,
      mutates_filesystem: false,
      native_api_called: false,
    });
    bridge.reply('unregister_zorvelfs_macos_file_provider_domain', {
      ...flags,
      domain_identifier: 'com.example.ws',
      dry_run: true,
      os_supported: false,
      unregistration_available: false,
      mutates_filesystem: false,
      native_api_called: false,
      user_data_deleted: false,
    });
    await mount();
    await click('Check remove', '.zorvelfs-macos');
    expect(refusalIn('macos')).toBe('Preview a domain plan or enter a domain identifier before removal.');
    await click('Preview serve', '.zorvelfs-macos');
    expect(refusalIn('macos')).toBe('Preview a domain plan or enter a domain identifier before creating a serve.');
    await click('Preview', '.zorvelfs-macos');
    expect(host.querySelector('.zorvelfs-macos-plan-line')?.textContent).toBe(
      'com.example.ws stores Workspace at Library/Larkspan. Replicated extension required.',
    );
    expect(notices.at(-1)).toBe('macOS File Provider plan found 1 placeholder.');
    await click('Check remove', '.zorvelfs-macos');
    expect(bridge.calls.at(-1)).toEqual({
      name: 'unregister_zorvelfs_macos_file_provider_domain',
      args: { input: { domain_identifier: 'com.example.ws', apply: false, confirmed: false } },
    });
    expect(host.querySelector('.zorvelfs-macos-remove-line')?.textContent).toBe(
      'Removal check for com.example.ws: requires macOS.',
    );
  });

  it('refuses a Windows repair apply without any repair action and a blank sync root', async () => {
    await mount();
    await tick('Confirm sync-root changes');
    await tick('Retry failed');
    await tick('Recover leases');
    await click('Repair queue', '.zorvelfs-windows');
    expect(refusalIn('windows')).toBe('Choose at least one Windows queue repair action.');
    await type('Sync root', '  ');
    await click('Inspect', '.zorvelfs-windows');
    expect(refusalIn('windows')).toBe('Windows sync root is required.');
    expect(bridge.calls.filter((c) => c.name.includes('windows'))).toHaveLength(0);
  });

  it('reloads a loaded mount list once per vfs batch and never for other categories', async () => {
    bridge.reply('list_zorvelfs_linux_fuse_mounts', { ...flags, daemon_endpoint_configured: true, count: 0, mounts: [] });
    await mount();
    const batch = (id: number, name: string, errors = 0) => ({
      subscription_id: 'sub-1',
      active: true,
      result: { latest_event_id: id, stream_error_count: errors, category_counts: [{ name, count: 3 }] },
    });
    const lists = () => bridge.calls.filter((c) => c.name === 'list_zorvelfs_linux_fuse_mounts').length;
    await act(async () => bridge.emit('larkspan-daemon-events', batch(1, 'vfs')));
    await settle();
    expect(lists()).toBe(0); // nothing loaded yet
    await click('Mounts');
    expect(lists()).toBe(1);
    await act(async () => bridge.emit('larkspan-daemon-events', batch(2, 'jobs')));
    await act(async () => bridge.emit('larkspan-daemon-events', batch(3, 'vfs', 1)));
    await settle();
    expect(lists()).toBe(1);
    await act(async () => bridge.emit('larkspan-daemon-events', batch(4, 'vfs')));
    await settle();
    await act(async () => bridge.emit('larkspan-daemon-events', batch(4, 'vfs')));
    await settle();
    expect(lists()).toBe(2);
  });

  it('reports a missing bridge without sending', async () => {
    removeFakeBridge();
    await mount();
    expect(button('Preflight')?.disabled).toBe(true);
  });
});

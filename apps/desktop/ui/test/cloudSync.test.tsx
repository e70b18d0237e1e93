import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CloudSyncPanel } from '../src/panels/sync/CloudSyncPanel';
import {
  DEFAULT_FORM,
  formFromConfig,
  formProblem,
  lastRunText,
  pullSummary,
  saveInput,
  syncSummary,
} from '../src/panels/sync/cloudSyncModel';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from './fake-bridge';

describe('cloud sync form checks', () => {
  const cases: Array<[string, Partial<typeof DEFAULT_FORM>, string | null]> = [
    ['a bucket of spaces', { bucket: '   ' }, 'Cloud sync needs a bucket name.'],
    ['an interval of 0', { bucket: 'b', interval: '0' }, 'Ambient interval must be a positive number of seconds.'],
    ['an interval of -5', { bucket: 'b', interval: '-5' }, 'Ambient interval must be a positive number of seconds.'],
    ['an interval of letters', { bucket: 'b', interval: 'soon' }, 'Ambient interval must be a positive number of seconds.'],
    ['a debounce of 0', { bucket: 'b', debounce: '0' }, 'Change debounce must be a positive number of seconds.'],
    ['keep backups of 0', { bucket: 'b', keepBackups: '0' }, 'Backup retention must keep at least 1 set.'],
    ['an exponent interval', { bucket: 'b', interval: '1e3' }, null],
    ['keep backups of 1.5', { bucket: 'b', keepBackups: '1.5' }, null],
  ];
  it.each(cases)('%s', (_name, change, problem) => {
    expect(formProblem({ ...DEFAULT_FORM, ...change })).toBe(problem);
  });

  it('sends exactly the save keys, empty texts as null and numbers as numbers', () => {
    const input = saveInput({ ...DEFAULT_FORM, bucket: ' team ', region: ' ', interval: '1e3', keepBackups: '1.5' });
    expect(Object.keys(input)).toEqual([
      'provider',
      'bucket',
      'key_prefix',
      'endpoint',
      'region',
      'access_key_env',
      'secret_key_env',
      'force_path_style',
      'workspace_id',
      'interval_seconds',
      'debounce_seconds',
      'keep_backups',
    ]);
    expect(input).toMatchObject({ bucket: 'team', region: null, interval_seconds: 1000, keep_backups: 1.5 });
  });

  it('loads a stored interval of 0 as an empty field that saves as null', () => {
    const form = formFromConfig({ provider: 's3', bucket: 'b', interval_seconds: 0, keep_backups: 3 });
    expect(form.interval).toBe('');
    expect(form.keepBackups).toBe('3');
    expect(saveInput(form).interval_seconds).toBeNull();
  });
});

describe('cloud sync summaries', () => {
  it.each([
    [
      { sync_refused: true, conflicts_detected: 5, conflict_paths: ['a', 'b', 'c', 'd', 'e'] },
      'Sync refused: 5 path(s) changed on another machine since this one last synced (a, b, c). Pull the latest state first, or force from the CLI with zorvel sync now --force.',
    ],
    [{ dry_run: true, planned_upload_updates: 2, planned_deletes: 1, first_sync: true }, 'Preview: 2 upload(s) and 1 delete(s) planned (first sync).'],
    [{ up_to_date: true }, 'Workspace is already in sync; manifest re-published.'],
    [
      { uploads_completed: 1, placeholder_manifest_entries: 1, manifest_published: true },
      'Synced: 1 uploaded, 0 deleted; manifest has 1 entry and was published for other machines.',
    ],
    [{ placeholder_manifest_entries: 0 }, 'Synced: 0 uploaded, 0 deleted; manifest has 0 entries.'],
  ])('sync reply %j', (reply, text) => {
    expect(syncSummary(reply)).toBe(text);
  });

  it('reads a pull reply by its lists', () => {
    expect(pullSummary({ backed_up_paths: ['x'] })).toBe('Already up to date with the cloud.');
    expect(pullSummary({ pulled_paths: ['a', 'b'], backed_up_paths: ['a'] })).toBe(
      'Pulled 2 file(s), 1 local version(s) backed up first. Local changes still push with Sync Now.',
    );
  });

  it('names the last run with its time and trigger', () => {
    const status = { run_metadata: { last_status: 'completed', last_finished_at: 10, last_trigger: 'desktop' } };
    expect(lastRunText(status, (s) => `t${s}`)).toBe('last run completed at t10 (desktop)');
    expect(lastRunText({ run_metadata: { last_status: null } }, String)).toBeNull();
    // A run its daemon stopped before finishing says when the daemon was last heard of.
    expect(lastRunText({ run_metadata: { last_status: 'unknown: the daemon stopped', last_started_at: 7 } }, (s) => `t${s}`)).toBe(
      'last run unknown: the daemon stopped (last word at t7)',
    );
    // A run nothing holds any more says how long ago it started.
    const day = 86400;
    for (const [started, age] of [
      [1000 - 3 * day, '3 days ago'],
      [1000 - 2 * 3600 - 5, '2 hours ago'],
      [1000 - 61, '1 minute ago'],
      [1000, 'just now'],
    ] as const) {
      expect(lastRunText({ run_metadata: { last_status: 'stale', last_started_at: started } }, String, 1000)).toBe(
        `last run stale, started ${age}: nothing is running it any more`,
      );
    }
  });
});

describe('CloudSyncPanel', () => {
  let host: HTMLElement;
  let bridge: FakeBridge;
  const settled = { config: null, path: '/w/.zorvel/local/sync-provider.yaml', file_contents_returned: false, secret_values_returned: false };
  const stored = { ...settled, config: { schema_version: 1, provider: 'minio', bucket: 'team', access_key_env: 'AK', secret_key_env: 'SK', force_path_style: true, part_size_mib: 8, transfer_concurrency: 1, secret_values_stored: false } };
  const status = { root: '/w', state_exists: false, run_metadata: { last_status: null }, recent_event_count: 0 };

  const settle = async () => {
    for (let i = 0; i < 6; i += 1) {
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    }
  };
  const button = (label: string) =>
    Array.from(host.querySelectorAll('button')).find((b) => b.textContent?.trim() === label) as HTMLButtonElement;
  const input = (label: string) => host.querySelector(`input[aria-label="${label}"]`) as HTMLInputElement;
  const type = async (label: string, value: string) => {
    await act(async () => {
      const el = input(label);
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
  };
  const notices: string[] = [];
  const failures: Array<string | null> = [];
  const lastFailure = () => failures[failures.length - 1] ?? null;
  const mount = async () => {
    await act(async () => {
      render(
        <CloudSyncPanel
          root="/w"
          overview={null}
          refresh={() => {}}
          notify={(t) => notices.push(t)}
          fail={(t) => failures.push(t)}
        />,
        host,
      );
    });
    await settle();
  };

  beforeEach(() => {
    host = document.createElement('div');
    document.body.appendChild(host);
    notices.length = 0;
    failures.length = 0;
  });
  afterEach(() => {
    render(null, host);
    host.remove();
    removeFakeBridge();
  });

  it('without the native bridge calls nothing and disables every button', async () => {
    await mount();
    expect(host.textContent).toContain('not configured');
    expect(host.textContent).toContain('No sync runs recorded yet.');
    expect(Array.from(host.querySelectorAll('button')).every((b) => b.disabled)).toBe(true);
  });

  it('refuses a blank bucket before sending, then saves names only and enables the sync buttons', async () => {
    bridge = installFakeBridge({ get_sync_provider_config: settled, get_sync_now_status: status, save_sync_provider_config: stored });
    await mount();
    expect(bridge.calls.map((c) => c.name).sort()).toEqual(['get_sync_now_status', 'get_sync_provider_config']);
    expect(button('Sync Now').disabled).toBe(true);
    await act(async () => button('Save').click());
    await settle();
    expect(lastFailure()).toBe('Cloud sync needs a bucket name.');
    expect(bridge.calls.some((c) => c.name === 'save_sync_provider_config')).toBe(false);
    await type('Bucket', ' team ');
    await type('Secret key env name', 'SK');
    await act(async () => button('Save').click());
    await settle();
    const save = bridge.calls.find((c) => c.name === 'save_sync_provider_config');
    expect(save?.args).toMatchObject({ root: '/w', input: { bucket: 'team', secret_key_env: 'SK' } });
    expect(host.textContent).toContain('configured');
    expect(button('Sync Now').disabled).toBe(false);
    expect(notices).toContain('Cloud sync configured. Credential env var names are stored, never values.');
  });

  it('runs sync now with dryRun false, shows its summary and reloads the status; a failure shows as is', async () => {
    bridge = installFakeBridge({
      get_sync_provider_config: stored,
      get_sync_now_status: status,
      run_workspace_sync_now: { uploads_completed: 2, placeholder_manifest_entries: 2, manifest_published: true },
    });
    await mount();
    expect(input('Bucket').value).toBe('team');
    await act(async () => button('Sync Now').click());
    await settle();
    const sync = bridge.calls.find((c) => c.name === 'run_workspace_sync_now');
    expect(sync?.args).toEqual({ root: '/w', dryRun: false });
    const summary = 'Synced: 2 uploaded, 0 deleted; manifest has 2 entries and was published for other machines.';
    expect(host.querySelector('.sync-result')?.textContent).toBe(summary);
    expect(bridge.calls.filter((c) => c.name === 'get_sync_now_status').length).toBe(2);
    bridge.fail('run_workspace_sync_pull', 'daemon pull cloud sync request failed with status 502 Bad Gateway: nope');
    await act(async () => button('Pull Latest').click());
    await settle();
    expect(lastFailure()).toBe('daemon pull cloud sync request failed with status 502 Bad Gateway: nope');
    expect(host.querySelector('.sync-result')?.textContent).toBe(summary);
  });

  it('shows the pull summary, and after Clear the four sync buttons are disabled', async () => {
    bridge = installFakeBridge({
      get_sync_provider_config: stored,
      get_sync_now_status: status,
      clear_sync_provider_config: settled,
      run_workspace_sync_pull: { pulled_paths: ['a', 'b'], backed_up_paths: [] },
    });
    await mount();
    await act(async () => button('Pull Latest').click());
    await settle();
    const pulled = 'Pulled 2 file(s). Local changes still push with Sync Now.';
    expect(host.querySelector('.sync-pull-result')?.textContent).toBe(pulled);
    expect(notices).toContain(pulled);
    await act(async () => button('Clear').click());
    await settle();
    for (const label of ['Preview', 'Sync Now', 'Pull Latest', 'Clear']) expect(button(label).disabled).toBe(true);
    expect(button('Save').disabled).toBe(false);
    expect(input('Bucket').value).toBe('team');
    expect(host.querySelector('.sync-pull-result')).toBeNull();
  });
});

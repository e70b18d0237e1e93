// The Cloud Sync panel: the workspace's object-store settings (variable NAMES only), the
// daemon's last sync run, and preview, sync now, pull and clear, with progress while they run.
import type { JSX } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeDesktopCommand } from '../../bridge/client';
import { Badge } from '../../shared';
import { DaemonFailureNote, useDaemonAbsentFail } from '../../shared/daemonAbsent';
import {
  CheckCircleIcon,
  CloudIcon,
  HardDriveDownIcon,
  PlayIcon,
  PreviewIcon,
  SaveIcon,
  SpinnerIcon,
  TrashIcon,
} from '../../shared/icons';
import type { PanelBodyProps } from '../bodyTypes';
import {
  type BusyMode,
  type CloudSyncForm,
  DEFAULT_FORM,
  formFromConfig,
  formProblem,
  lastRunText,
  progressText,
  pullSummary,
  saveInput,
  syncSummary,
} from './cloudSyncModel';
import './cloudSync.css';
import { OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;

const PROGRESS_POLL_MS = 1000;

const localTime = (seconds: number) => new Date(seconds * 1000).toLocaleString();

export function CloudSyncPanel({ root, notify, fail: failShell, overview }: PanelBodyProps): JSX.Element {
  const { fail, absent } = useDaemonAbsentFail(failShell);
  const [settings, setSettings] = useState<Rec | null>(null);
  const [status, setStatus] = useState<Rec | null>(null);
  const [result, setResult] = useState<Rec | null>(null);
  // The last pull's summary text (the reply itself is not kept), beside the shell's notice,
  // which an error banner can hide.
  const [pulled, setPulled] = useState<string | null>(null);
  const [busy, setBusy] = useState<BusyMode>(null);
  const [form, setForm] = useState<CloudSyncForm>(DEFAULT_FORM);
  const [elapsed, setElapsed] = useState(0);
  const native = hasNativeBridge();
  const configured = settings?.config !== null && settings?.config !== undefined;

  const readStatus = useCallback(async () => {
    const next = await invokeDesktopCommand<Rec>('get_sync_now_status', { root });
    setStatus(next);
  }, [root]);

  const load = useCallback(async () => {
    if (!hasNativeBridge()) return;
    setBusy('load');
    try {
      const [config, now] = await Promise.all([
        invokeDesktopCommand<Rec>('get_sync_provider_config', { root }),
        invokeDesktopCommand<Rec>('get_sync_now_status', { root }),
      ]);
      setSettings(config);
      setStatus(now);
      if (config?.config && typeof config.config === 'object') setForm(formFromConfig(config.config as Rec));
    } catch (caught) {
      fail(errorText(caught));
    } finally {
      setBusy(null);
    }
  }, [root, fail]);

  // Another root starts afresh: results of the previous one are not shown for it.
  useEffect(() => {
    setResult(null);
    setPulled(null);
  }, [root]);

  // Keyed on the root alone: the shell hands a new `fail` with every render.
  useEffect(() => {
    void load();
  }, [root]);

  // The run's row follows the overview's word for it (a run turns stale while it is shown).
  const shownStatus = ((overview?.cloud_sync ?? null) as Rec | null)?.last_status;
  useEffect(() => {
    if (hasNativeBridge() && shownStatus !== undefined) void readStatus().catch(() => undefined);
  }, [shownStatus]);

  // While a long action runs: count the seconds and follow the daemon's run status.
  const polling = useRef(false);
  useEffect(() => {
    if (busy !== 'sync' && busy !== 'pull' && busy !== 'preview') return undefined;
    setElapsed(0);
    const started = Date.now();
    const timer = setInterval(() => {
      setElapsed(Math.floor((Date.now() - started) / 1000));
      if (polling.current) return;
      polling.current = true;
      readStatus()
        .catch(() => undefined)
        .finally(() => {
          polling.current = false;
        });
    }, PROGRESS_POLL_MS);
    return () => clearInterval(timer);
  }, [busy, readStatus]);

  const run = async (mode: Exclude<BusyMode, null>, work: () => Promise<void>) => {
    setBusy(mode);
    fail(null);
    try {
      await work();
    } catch (caught) {
      fail(errorText(caught));
    } finally {
      setBusy(null);
    }
  };

  const save = (event?: Event) => {
    event?.preventDefault();
    const problem = formProblem(form);
    if (problem) {
      fail(problem);
      return;
    }
    void run('save', async () => {
      setSettings(await invokeDesktopCommand<Rec>('save_sync_provider_config', { root, input: saveInput(form) }));
      notify('Cloud sync configured. Credential env var names are stored, never values.');
    });
  };

  const clear = () =>
    void run('clear', async () => {
      setSettings(await invokeDesktopCommand<Rec>('clear_sync_provider_config', { root }));
      setResult(null);
      setPulled(null);
      notify('Cloud sync configuration cleared.');
    });

  const syncNow = (dryRun: boolean) =>
    void run(dryRun ? 'preview' : 'sync', async () => {
      const reply = await invokeDesktopCommand<Rec>('run_workspace_sync_now', { root, dryRun });
      setResult(reply ?? {});
      notify(syncSummary(reply ?? {}));
      await readStatus();
    });

  const pull = () =>
    void run('pull', async () => {
      const reply = await invokeDesktopCommand<Rec>('run_workspace_sync_pull', { root });
      const summary = pullSummary(reply ?? {});
      setPulled(summary);
      notify(summary);
      await readStatus();
    });

  const field = (key: keyof CloudSyncForm, label: string, placeholder?: string) => (
    <label class="sync-field">
      <span>{label}</span>
      <input
        type="text"
        aria-label={label}
        placeholder={placeholder}
        value={form[key] as string}
        onInput={(e) => setForm({ ...form, [key]: (e.currentTarget as HTMLInputElement).value })}
      />
    </label>
  );

  const icon = (mode: BusyMode, Idle: (props: { size?: number }) => JSX.Element) =>
    busy === mode ? <SpinnerIcon size={14} class="spin" /> : <Idle size={14} />;
  const locked = busy !== null || !native;
  const lastRun = lastRunText(status, localTime);
  const progress = progressText(busy, elapsed);

  return (
    <div class="cloud-sync-body">
      <DaemonFailureNote gives="Sync runs and pulls" text={absent} />
      <div class="sync-status-row">
        <Badge good={configured} label={configured ? 'configured' : 'not configured'} />
        {lastRun ? (
          <span class="sync-last-run">
            <OutsideText text={lastRun} />
          </span>
        ) : <span class="quiet">No sync runs recorded yet.</span>}
      </div>
      {progress ? (
        <div class="sync-progress" role="status" aria-live="polite">
          <SpinnerIcon size={14} class="spin" />
          <span>{progress}</span>
          <progress aria-label="Sync progress" />
        </div>
      ) : null}
      {result ? (
        <div class="sync-result">
          <CheckCircleIcon size={14} />
          <span>
            <OutsideText text={syncSummary(result)} />
          </span>
        </div>
      ) : null}
      {pulled ? (
        <div class="sync-result sync-pull-result">
          <HardDriveDownIcon size={14} />
          <span>
            <OutsideText text={pulled} />
          </span>
        </div>
      ) : null}
      <form class="sync-form" onSubmit={save}>
        <div class="sync-form-row">
          {field('provider', 'Provider', 's3 | r2 | minio')}
          {field('bucket', 'Bucket', 'my-team-workspaces')}
        </div>
        <div class="sync-form-row">
          {field('keyPrefix', 'Key prefix', 'workspaces/main')}
          {field('region', 'Region', 'us-east-1')}
        </div>
        {field('endpoint', 'Endpoint (S3-compatible)', 'https://<account-id>.r2.cloudflarestorage.com')}
        <div class="sync-form-row">
          {field('accessKeyEnv', 'Access key env name')}
          {field('secretKeyEnv', 'Secret key env name')}
        </div>
        {field('workspaceId', 'Workspace id', 'defaults to folder name')}
        <div class="sync-form-row">
          {field('interval', 'Ambient interval (seconds)', '300')}
          {field('debounce', 'Change debounce (seconds)', 'sync after edits go quiet')}
        </div>
        {field('keepBackups', 'Keep pull backups (newest sets)', 'ambient sync prunes older sets')}
        <label class="quiet-toggle">
          <input
            type="checkbox"
            aria-label="Force path-style addressing"
            checked={form.forcePathStyle}
            onChange={(e) => setForm({ ...form, forcePathStyle: (e.currentTarget as HTMLInputElement).checked })}
          />
          <span>Force path-style addressing (MinIO and most self-hosted providers)</span>
        </label>
        <p class="quiet">
          Credentials stay in your environment: only the variable names above are saved, to a local-only file that is
          never synced.
        </p>
        <div class="sync-actions">
          <button type="submit" class="small-action" disabled={locked}>
            {icon('save', SaveIcon)}
            <span>Save</span>
          </button>
          <button type="button" class="small-action" disabled={locked || !configured} onClick={() => syncNow(true)}>
            {icon('preview', PreviewIcon)}
            <span>Preview</span>
          </button>
          <button
            type="button"
            class="small-action primary"
            disabled={locked || !configured}
            onClick={() => syncNow(false)}
          >
            {icon('sync', PlayIcon)}
            <span>Sync Now</span>
          </button>
          <button
            type="button"
            class="small-action"
            data-tip="Download the latest cloud state; changed local files are backed up first"
            title="Download the latest cloud state; changed local files are backed up first"
            disabled={locked || !configured}
            onClick={pull}
          >
            {icon('pull', HardDriveDownIcon)}
            <span>Pull Latest</span>
          </button>
          <button type="button" class="small-action danger" disabled={locked || !configured} onClick={clear}>
            {icon('clear', TrashIcon)}
            <span>Clear</span>
          </button>
        </div>
      </form>
      <div class="platform-row">
        <CloudIcon size={16} />
        <span>
          Sync Now runs through the local daemon; start it with <code>zorveld --serve --sync-now-from-config</code> for
          ambient sync on the saved interval.
        </span>
      </div>
    </div>
  );
}

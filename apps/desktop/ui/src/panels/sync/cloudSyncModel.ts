// The Cloud Sync panel's logic without the page: the form and its checks, the save input,
// and the summary texts of sync and pull replies.
type Rec = Record<string, unknown>;

export interface CloudSyncForm {
  provider: string;
  bucket: string;
  keyPrefix: string;
  region: string;
  endpoint: string;
  accessKeyEnv: string;
  secretKeyEnv: string;
  workspaceId: string;
  interval: string;
  debounce: string;
  keepBackups: string;
  forcePathStyle: boolean;
}

export const DEFAULT_FORM: CloudSyncForm = {
  provider: 's3',
  bucket: '',
  keyPrefix: '',
  region: '',
  endpoint: '',
  accessKeyEnv: 'AWS_ACCESS_KEY_ID',
  secretKeyEnv: 'AWS_SECRET_ACCESS_KEY',
  workspaceId: '',
  interval: '',
  debounce: '',
  keepBackups: '',
  forcePathStyle: false,
};

export type BusyMode = 'load' | 'save' | 'clear' | 'preview' | 'sync' | 'pull' | null;

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

// Absent and 0 read as an empty field.
function numberText(value: unknown): string {
  return typeof value === 'number' && value !== 0 ? String(value) : '';
}

// The form as the stored settings hold it.
export function formFromConfig(config: Rec): CloudSyncForm {
  return {
    provider: text(config.provider),
    bucket: text(config.bucket),
    keyPrefix: text(config.key_prefix),
    region: text(config.region),
    endpoint: text(config.endpoint),
    accessKeyEnv: text(config.access_key_env),
    secretKeyEnv: text(config.secret_key_env),
    workspaceId: text(config.workspace_id),
    interval: numberText(config.interval_seconds),
    debounce: numberText(config.debounce_seconds),
    keepBackups: numberText(config.keep_backups),
    forcePathStyle: config.force_path_style === true,
  };
}

const optionalText = (value: string): string | null => {
  const trimmed = value.trim();
  return trimmed === '' ? null : trimmed;
};

const optionalNumber = (value: string): number | null => (value.trim() === '' ? null : Number(value.trim()));

// The first problem of the form, checked before anything is sent.
export function formProblem(form: CloudSyncForm): string | null {
  if (form.bucket.trim() === '') return 'Cloud sync needs a bucket name.';
  const interval = optionalNumber(form.interval);
  if (interval !== null && !(Number.isFinite(interval) && interval > 0)) {
    return 'Ambient interval must be a positive number of seconds.';
  }
  const debounce = optionalNumber(form.debounce);
  if (debounce !== null && !(Number.isFinite(debounce) && debounce > 0)) {
    return 'Change debounce must be a positive number of seconds.';
  }
  const keep = optionalNumber(form.keepBackups);
  if (keep !== null && !(Number.isFinite(keep) && keep >= 1)) return 'Backup retention must keep at least 1 set.';
  return null;
}

// The save command's input: exactly these keys; empty texts as null, the bucket trimmed.
export function saveInput(form: CloudSyncForm): Rec {
  return {
    provider: optionalText(form.provider),
    bucket: form.bucket.trim(),
    key_prefix: optionalText(form.keyPrefix),
    endpoint: optionalText(form.endpoint),
    region: optionalText(form.region),
    access_key_env: optionalText(form.accessKeyEnv),
    secret_key_env: optionalText(form.secretKeyEnv),
    force_path_style: form.forcePathStyle,
    workspace_id: optionalText(form.workspaceId),
    interval_seconds: optionalNumber(form.interval),
    debounce_seconds: optionalNumber(form.debounce),
    keep_backups: optionalNumber(form.keepBackups),
  };
}

export function syncSummary(reply: Rec): string {
  if (reply.sync_refused === true) {
    const paths = list(reply.conflict_paths).filter((p): p is string => typeof p === 'string');
    const named = paths.length > 0 ? ` (${paths.slice(0, 3).join(', ')})` : '';
    return (
      `Sync refused: ${count(reply.conflicts_detected)} path(s) changed on another machine since this one last synced${named}` +
      '. Pull the latest state first, or force from the CLI with zorvel sync now --force.'
    );
  }
  if (reply.dry_run === true) {
    const first = reply.first_sync === true ? ' (first sync)' : '';
    return `Preview: ${count(reply.planned_upload_updates)} upload(s) and ${count(reply.planned_deletes)} delete(s) planned${first}.`;
  }
  if (reply.up_to_date === true) return 'Workspace is already in sync; manifest re-published.';
  const entries = count(reply.placeholder_manifest_entries);
  const published = reply.manifest_published === true ? ' and was published for other machines' : '';
  return (
    `Synced: ${count(reply.uploads_completed)} uploaded, ${count(reply.deletes_completed)} deleted; ` +
    `manifest has ${entries} ${entries === 1 ? 'entry' : 'entries'}${published}.`
  );
}

export function pullSummary(reply: Rec): string {
  const pulled = list(reply.pulled_paths).length;
  if (pulled === 0) return 'Already up to date with the cloud.';
  const backedUp = list(reply.backed_up_paths).length;
  const backups = backedUp > 0 ? `, ${backedUp} local version(s) backed up first` : '';
  return `Pulled ${pulled} file(s)${backups}. Local changes still push with Sync Now.`;
}

// The status of a run its daemon stopped before finishing, as the backend names it.
export const DAEMON_STOPPED_STATUS = 'unknown: the daemon stopped';
// A run still "running" past the longest a run's claim may last.
export const RUN_STALE_STATUS = 'stale';

// How long ago `seconds` (Unix) was, in the largest whole unit: "3 days ago".
export function ageText(seconds: number, now: number = Date.now() / 1000): string {
  const age = Math.max(0, Math.floor(now - seconds));
  const units: [number, string][] = [
    [86400, 'day'],
    [3600, 'hour'],
    [60, 'minute'],
  ];
  for (const [size, name] of units) {
    const n = Math.floor(age / size);
    if (n >= 1) return `${n} ${name}${n === 1 ? '' : 's'} ago`;
  }
  return 'just now';
}

// "last run {status}[ at {finished}][ ({trigger})]", or null when no run is recorded; a run its
// daemon left unfinished says when the daemon was last heard of.
export function lastRunText(status: Rec | null, formatTime: (seconds: number) => string, now: number = Date.now() / 1000): string | null {
  const run = (status?.run_metadata ?? null) as Rec | null;
  const last = run && typeof run.last_status === 'string' ? run.last_status : null;
  if (!run || last === null) return null;
  if (last === RUN_STALE_STATUS) {
    const age = typeof run.last_started_at === 'number' ? `, started ${ageText(run.last_started_at, now)}` : '';
    return `last run stale${age}: nothing is running it any more`;
  }
  if (last === DAEMON_STOPPED_STATUS) {
    const heard = typeof run.last_started_at === 'number' ? ` (last word at ${formatTime(run.last_started_at)})` : '';
    return `last run ${last}${heard}`;
  }
  const finished = typeof run.last_finished_at === 'number' ? ` at ${formatTime(run.last_finished_at)}` : '';
  const trigger = typeof run.last_trigger === 'string' ? ` (${run.last_trigger})` : '';
  return `last run ${last}${finished}${trigger}`;
}

// What the progress row says while a long action runs.
export function progressText(busy: BusyMode, elapsedSeconds: number): string | null {
  const verb =
    busy === 'sync'
      ? 'Syncing the workspace to the cloud'
      : busy === 'pull'
        ? 'Pulling the latest cloud state'
        : busy === 'preview'
          ? 'Planning a sync preview'
          : null;
  return verb === null ? null : `${verb}: ${elapsedSeconds} s so far`;
}

// The ZorvelFS panel's state and the pure rules its actions follow: limits, labels, plurals
// and the input records sent with each command. State lives outside the component so inputs,
// results and confirm boxes survive switching sections.

export type Rec = Record<string, unknown>;

export type MountBusy = 'list' | 'dry-run' | 'start' | 'stop' | null;
export type NativeBusy = 'list' | 'preview' | 'apply' | 'consume-preview' | 'consume-apply' | 'run' | 'recover' | null;

export interface ZorvelFsState {
  preflight: Rec | null;
  preflightBusy: boolean;
  error: string | null;
  // Linux FUSE
  mountPath: string;
  mountPoint: string;
  mountLimit: string;
  lifecycleConfirmed: boolean;
  mountBusy: MountBusy;
  stoppingMountId: number | null;
  mounts: Rec | null;
  dryRun: Rec | null;
  startResult: Rec | null;
  stopResult: Rec | null;
  lifecycleLine: string | null;
  readFile: string;
  readScope: string;
  provider: string;
  bucket: string;
  endpoint: string;
  region: string;
  accessEnv: string;
  secretEnv: string;
  readDryRun: boolean;
  readBusy: boolean;
  readyReadBusy: boolean;
  readResult: Rec | null;
  readyReadResult: Rec | null;
  // Native operation queue
  nativePath: string;
  nativeAdapter: string;
  nativeLimit: string;
  includeInactive: boolean;
  queueConfirmed: boolean;
  nativeBusy: NativeBusy;
  consumingMountId: number | null;
  stageResult: Rec | null;
  nativeOps: Rec | null;
  consumeResult: Rec | null;
  workerResult: Rec | null;
  recoverResult: Rec | null;
}

export function initialZorvelFsState(): ZorvelFsState {
  return {
    preflight: null,
    preflightBusy: false,
    error: null,
    mountPath: '.',
    mountPoint: 'LarkspanMount',
    mountLimit: '1000',
    lifecycleConfirmed: false,
    mountBusy: null,
    stoppingMountId: null,
    mounts: null,
    dryRun: null,
    startResult: null,
    stopResult: null,
    lifecycleLine: null,
    readFile: '',
    readScope: '.',
    provider: '',
    bucket: '',
    endpoint: '',
    region: 'auto',
    accessEnv: 'AWS_ACCESS_KEY_ID',
    secretEnv: 'AWS_SECRET_ACCESS_KEY',
    readDryRun: true,
    readBusy: false,
    readyReadBusy: false,
    readResult: null,
    readyReadResult: null,
    nativePath: '.',
    nativeAdapter: 'linux_fuse3',
    nativeLimit: '1000',
    includeInactive: false,
    queueConfirmed: false,
    nativeBusy: null,
    consumingMountId: null,
    stageResult: null,
    nativeOps: null,
    consumeResult: null,
    workerResult: null,
    recoverResult: null,
  };
}

// One store for the window's life; components subscribe and re-render on change.
type Listener = () => void;
let current = initialZorvelFsState();
const listeners = new Set<Listener>();

export function zorvelFsState(): ZorvelFsState {
  return current;
}

export function updateZorvelFs(change: Partial<ZorvelFsState>): void {
  current = { ...current, ...change };
  for (const listener of listeners) listener();
}

export function subscribeZorvelFs(listener: Listener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export function resetZorvelFs(): void {
  current = initialZorvelFsState();
  for (const listener of listeners) listener();
}

export const ADAPTER_LABELS: Record<string, string> = {
  auto: 'Auto',
  linux_fuse3: 'Linux FUSE3',
  macos_file_provider: 'macOS File Provider',
  windows_cloud_files: 'Windows Cloud Files',
};

export function adapterLabel(value: unknown): string {
  const text = typeof value === 'string' ? value : String(value ?? '');
  return ADAPTER_LABELS[text] ?? text;
}

const JOB_STATUS: Record<string, string> = {
  queued: 'queued',
  running: 'running',
  cancel_requested: 'cancel requested',
  completed: 'completed',
  failed: 'failed',
  canceled: 'canceled',
  interrupted: 'interrupted',
};

export function jobStatusLabel(job: unknown): string {
  if (!job || typeof job !== 'object') return 'not tracked';
  const status = (job as Rec).status;
  const text = typeof status === 'string' ? status : String(status ?? '');
  return JOB_STATUS[text] ?? text;
}

// "s" unless the count is exactly 1.
export function plural(count: unknown): string {
  return count === 1 ? '' : 's';
}

// The leading base-10 digits of the text, or null when that is no number above 0.
export function parseLimit(text: string): number | null {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) && value > 0 ? value : null;
}

export function optionalText(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

export function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function list(value: unknown): Rec[] {
  return Array.isArray(value) ? (value.filter((v) => v && typeof v === 'object') as Rec[]) : [];
}

export function mountInput(s: ZorvelFsState, limit: number): Rec {
  return { path: optionalText(s.mountPath), mount: optionalText(s.mountPoint), limit };
}

function providerBlock(s: ZorvelFsState): Rec {
  return {
    provider: optionalText(s.provider),
    bucket: optionalText(s.bucket),
    endpoint: optionalText(s.endpoint),
    region: optionalText(s.region),
    access_key_env: optionalText(s.accessEnv),
    secret_key_env: optionalText(s.secretEnv),
    session_token_env: null,
    force_path_style: null,
    requested_by: 'desktop',
    device_id: null,
  };
}

export function readHydrationInput(s: ZorvelFsState): Rec {
  return {
    path: s.readFile.trim(),
    mount: s.mountPoint.trim(),
    scope: optionalText(s.readScope) ?? optionalText(s.mountPath),
    inode: null,
    ...providerBlock(s),
    session: 'desktop-linux-fuse-read',
    ttl_seconds: 900,
    dry_run: s.readDryRun,
    download_concurrency: 1,
  };
}

export function readyReadHydrationInput(s: ZorvelFsState): Rec {
  return {
    mount: s.mountPoint.trim(),
    scope: optionalText(s.readScope) ?? optionalText(s.mountPath),
    ...providerBlock(s),
    session: 'desktop-linux-fuse-ready-reads',
    ttl_seconds: 900,
    dry_run: s.readDryRun,
    download_concurrency: 1,
    limit: 25,
  };
}

// The read-hydration fields a provider request fills in.
export function prefillFrom(request: Rec, dryRun: Rec): Partial<ZorvelFsState> {
  return {
    readFile: String(request.path ?? ''),
    readScope: String(dryRun.path ?? '.'),
    provider: String(request.provider ?? ''),
    bucket: typeof request.bucket === 'string' ? request.bucket : '',
  };
}

// After a dry run: the first ready request (else the first), only while no file is typed.
export function prefillAfterDryRun(s: ZorvelFsState, dryRun: Rec): Partial<ZorvelFsState> {
  const requests = list(dryRun.provider_hydration_requests);
  const chosen = requests.find((r) => r.ready_for_background_job === true) ?? requests[0];
  if (!chosen || s.readFile !== '') return {};
  return prefillFrom(chosen, dryRun);
}

// The ZorvelFS panel's state and the pure rules its actions follow: limits, labels, plurals
// and the input records sent with each command. State lives outside the component so inputs,
// results and confirm boxes survive switching sections.
import { pageStore } from '../../shell/pageStore';

export type Rec = Record<string, unknown>;

export type MountBusy = 'list' | 'dry-run' | 'start' | 'stop' | null;
export type NativeBusy = 'list' | 'preview' | 'apply' | 'consume-preview' | 'consume-apply' | 'run' | 'recover' | null;

// The areas of the panel; a refusal of a form's input is shown in the area whose form it was.
export type ZorvelFsArea = 'linux' | 'native' | 'macos' | 'windows';

export interface ZorvelFsState {
  preflight: Rec | null;
  preflightBusy: boolean;
  error: string | null;
  refusal: { area: ZorvelFsArea; text: string } | null;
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
  // macOS File Provider
  macosPath: string;
  macosDomain: string;
  macosDisplay: string;
  macosExtension: string;
  macosStorage: string;
  macosLimit: string;
  serveProvider: string;
  serveEndpoint: string;
  serveRegion: string;
  serveAccessEnv: string;
  serveSecretEnv: string;
  servePathStyle: boolean;
  domainConfirmed: boolean;
  macosBusy: boolean;
  macosPlan: Rec | null;
  macosRegister: Rec | null;
  macosUnregister: Rec | null;
  macosDomains: Rec | null;
  macosServe: Rec | null;
  macosServes: Rec | null;
  macosAvailability: Rec | null;
  // Windows Cloud Files
  windowsPath: string;
  windowsSyncRoot: string;
  windowsLimit: string;
  windowsCreateDir: boolean;
  windowsRetryFailed: boolean;
  windowsRecoverLeases: boolean;
  windowsForceRecover: boolean;
  syncRootConfirmed: boolean;
  windowsServeSource: string;
  windowsBusy: string | null;
  windowsRegister: Rec | null;
  windowsUnregister: Rec | null;
  windowsInspect: Rec | null;
  windowsPlaceholders: Rec | null;
  windowsAvailability: Rec | null;
  windowsRepair: Rec | null;
  windowsConnect: Rec | null;
  windowsConnections: Rec | null;
  // Daemon events
  lastVfsEventId: number | null;
  vfsRefreshing: boolean;
}

export function initialZorvelFsState(): ZorvelFsState {
  return {
    preflight: null,
    preflightBusy: false,
    error: null,
    refusal: null,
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
    macosPath: '.',
    macosDomain: '',
    macosDisplay: '',
    macosExtension: '',
    macosStorage: '',
    macosLimit: '1000',
    serveProvider: '',
    serveEndpoint: '',
    serveRegion: 'auto',
    serveAccessEnv: 'AWS_ACCESS_KEY_ID',
    serveSecretEnv: 'AWS_SECRET_ACCESS_KEY',
    servePathStyle: false,
    domainConfirmed: false,
    macosBusy: false,
    macosPlan: null,
    macosRegister: null,
    macosUnregister: null,
    macosDomains: null,
    macosServe: null,
    macosServes: null,
    macosAvailability: null,
    windowsPath: '.',
    windowsSyncRoot: 'R:\\Larkspan',
    windowsLimit: '1000',
    windowsCreateDir: true,
    windowsRetryFailed: true,
    windowsRecoverLeases: true,
    windowsForceRecover: false,
    syncRootConfirmed: false,
    windowsServeSource: '',
    windowsBusy: null,
    windowsRegister: null,
    windowsUnregister: null,
    windowsInspect: null,
    windowsPlaceholders: null,
    windowsAvailability: null,
    windowsRepair: null,
    windowsConnect: null,
    windowsConnections: null,
    lastVfsEventId: null,
    vfsRefreshing: false,
  };
}

// One store for the window's life; components subscribe and re-render on change.
const pageState = pageStore<ZorvelFsState>(initialZorvelFsState);
export const zorvelFsState = pageState.get;
export const updateZorvelFs = pageState.update;
export const resetZorvelFs = pageState.reset;
export const subscribeZorvelFs = pageState.subscribe;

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

// "y" for exactly one, else "ies".
export function entries(count: unknown): string {
  return count === 1 ? 'y' : 'ies';
}

// The area badge of macOS File Provider.
export function macosState(plan: Rec | null): string {
  if (!plan) return 'idle';
  if (plan.ready_to_register === true) return 'ready';
  if (plan.domain_registration_available === true) return 'available';
  return 'preview';
}

export function windowsState(r: Rec | null): string {
  if (!r) return 'idle';
  if (r.registered === true) return 'registered';
  if (r.registration_attempted === true) return 'attempted';
  if (r.ready_to_register === true) return 'ready';
  if (r.dry_run === true) return 'preview';
  return 'blocked';
}

export function unregisterState(r: Rec): string {
  if (r.unregistered === true) return 'unregistered';
  if (r.unregister_attempted === true) return 'attempted';
  if (r.ready_to_unregister === true) return 'ready';
  if (r.dry_run === true) return 'preview';
  return 'blocked';
}

export function inspectState(r: Rec): string {
  if (r.inspected === true) return 'inspected';
  if (r.inspect_attempted === true) return 'attempted';
  if (r.inspect_available === true) return 'available';
  return 'checked';
}

// The domain for removal and availability: typed, else the registration's, else the plan's.
export function macosDomainFor(s: ZorvelFsState, includeRegistration: boolean): string | null {
  const typed = optionalText(s.macosDomain);
  if (typed) return typed;
  const fromRegister = includeRegistration ? s.macosRegister?.domain_identifier : undefined;
  if (typeof fromRegister === 'string' && fromRegister !== '') return fromRegister;
  const fromPlan = s.macosPlan?.domain_identifier;
  return typeof fromPlan === 'string' && fromPlan !== '' ? fromPlan : null;
}

// The vfs trigger: a new batch id, no stream errors and vfs events, with a list loaded.
export function vfsRefreshDue(s: ZorvelFsState, batch: Rec): number | null {
  const id = batch.latest_event_id;
  if (typeof id !== 'number' || id === s.lastVfsEventId) return null;
  const loaded = s.mounts !== null || s.nativeOps !== null;
  const vfs = list(batch.category_counts).find((c) => c.name === 'vfs');
  const seen = loaded && num(batch.stream_error_count) === 0 && vfs !== undefined && num(vfs.count) > 0;
  return seen ? id : null;
}

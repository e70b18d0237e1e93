// The logic of the Transfers panel: filters and forms with their checks, the input of every
// command, wording, tones, byte counts, job-list merges and the two deep-link fills. No
// rendering here.
import { containsSecretMarker } from '../../bridge/text-tests';
import { clampListLimit } from '../../shared';
import type { ProviderRunLink, ProviderRunReplayLink } from '../../shell/deepLinkParsers';
import { readText, STORAGE_KEYS, type Store } from '../../shell/storage';
import { checkPublicField, FieldError, optionalPublicField } from '../agents/remoteCommandsModel';
import { DEFAULT_CLOUD_ENDPOINT, DEFAULT_CLOUD_ORG, DEFAULT_TOKEN_ENV, type Tone } from '../relayCommon';

export { checkPublicField, FieldError, optionalPublicField };

type Rec = Record<string, unknown>;

export const DEFAULT_CAPABILITY_ENV = 'ZORVEL_DIRECT_TRANSFER_CAPABILITY_TOKEN';

export interface TransferFilters {
  endpoint: string;
  orgId: string;
  workspaceId: string;
  targetDeviceId: string;
  tokenEnv: string;
  status: string;
  operation: string;
  limit: number;
  cursorCreatedAt: number | null;
  cursorTransferId: string;
}

export interface RequestForm {
  endpoint: string;
  orgId: string;
  workspaceId: string;
  requesterDeviceId: string;
  targetDeviceId: string;
  project: string;
  provider: string;
  bucket: string;
  objectKey: string;
  operation: string;
  ttl: string;
  expiresAt: string;
  uploadId: string;
  partNumber: string;
  tokenEnv: string;
  reason: string;
  confirmed: boolean;
}

export interface RunForm {
  endpoint: string;
  orgId: string;
  transferId: string;
  capabilityEnv: string;
  ttl: string;
  reportEnv: string;
  reportDevice: string;
  uploadId: string;
  sourcePath: string;
  targetPath: string;
  dryRun: boolean;
  queue: boolean;
  confirmed: boolean;
}

export type Decision = 'approved' | 'denied' | 'canceled';

export interface OpenDecision {
  transferId: string;
  decision: Decision;
  reason: string;
  confirmed: boolean;
}

export const STATUS_OPTIONS: Array<[string, string]> = [
  ['pending', 'Pending'],
  ['approved', 'Approved'],
  ['denied', 'Denied'],
  ['canceled', 'Canceled'],
];

export const OPERATION_OPTIONS: Array<[string, string]> = [
  ['get_object', 'Download'],
  ['put_object', 'Upload'],
  ['upload_part', 'Upload part'],
];

interface Stored {
  endpoint: string;
  orgId: string;
  workspaceId: string;
}

export function storedCloud(store: Store): Stored {
  return {
    endpoint: readText(store, STORAGE_KEYS.replayEndpoint) || readText(store, STORAGE_KEYS.enrollEndpoint) || DEFAULT_CLOUD_ENDPOINT,
    orgId: readText(store, STORAGE_KEYS.replayOrg) || readText(store, STORAGE_KEYS.enrollOrg) || DEFAULT_CLOUD_ORG,
    workspaceId: readText(store, STORAGE_KEYS.replayWorkspace) ?? '',
  };
}

export function initialFilters(stored: Stored): TransferFilters {
  return { ...stored, targetDeviceId: '', tokenEnv: DEFAULT_TOKEN_ENV, status: 'pending', operation: '', limit: 50, cursorCreatedAt: null, cursorTransferId: '' };
}

export function initialRequestForm(stored: Stored): RequestForm {
  return {
    ...stored,
    requesterDeviceId: '',
    targetDeviceId: '',
    project: '',
    provider: 's3',
    bucket: '',
    objectKey: '',
    operation: 'get_object',
    ttl: '900',
    expiresAt: '',
    uploadId: '',
    partNumber: '1',
    tokenEnv: DEFAULT_TOKEN_ENV,
    reason: '',
    confirmed: false,
  };
}

export function initialRunForm(stored: Stored): RunForm {
  return {
    endpoint: stored.endpoint,
    orgId: stored.orgId,
    transferId: '',
    capabilityEnv: DEFAULT_CAPABILITY_ENV,
    ttl: '120',
    reportEnv: '',
    reportDevice: '',
    uploadId: '',
    sourcePath: '',
    targetPath: '',
    dryRun: true,
    queue: false,
    confirmed: false,
  };
}

// ---- Words ----

export function transferOperationLabel(operation: unknown): string {
  const text = String(operation ?? '');
  return OPERATION_OPTIONS.find(([value]) => value === text)?.[1] ?? text;
}

export function transferDecisionLabel(decision: unknown): string {
  if (decision === 'approved') return 'Approve';
  if (decision === 'denied') return 'Deny';
  return 'Cancel transfer';
}

export function transferNeedsAttention(transfer: Rec): boolean {
  return transfer.expired === true || transfer.status === 'denied' || transfer.status === 'canceled';
}

export function transferBadge(transfer: Rec): { tone: Tone; text: string } {
  const attention = transferNeedsAttention(transfer);
  if (attention && transfer.status === 'pending') return { tone: 'warn', text: 'expired' };
  if (attention) return { tone: 'bad', text: String(transfer.status) };
  return { tone: transfer.status === 'approved' ? 'good' : 'neutral', text: String(transfer.status) };
}

export function canDecide(transfer: Rec): boolean {
  return transfer.status === 'pending';
}

export function canRun(transfer: Rec): boolean {
  return transfer.status === 'approved' && transfer.expired !== true;
}

export function transferInboxStats(inbox: Rec | null): { page: number; pending: number; attention: number; parts: number } {
  const entries = inbox && Array.isArray(inbox.transfers) ? (inbox.transfers as Rec[]).map((e) => (e.transfer ?? {}) as Rec) : [];
  return {
    page: entries.length,
    pending: entries.filter((t) => t.status === 'pending').length,
    attention: entries.filter(transferNeedsAttention).length,
    parts: entries.filter((t) => t.operation === 'upload_part').length,
  };
}

// ---- Inbox ----

export function transferInboxInput(filters: TransferFilters): Rec {
  const cursorId = optionalPublicField(filters.cursorTransferId);
  const paged = filters.cursorCreatedAt !== null && cursorId !== null;
  return {
    endpoint: checkPublicField(filters.endpoint, 'Endpoint'),
    org_id: checkPublicField(filters.orgId, 'Org'),
    workspace_id: optionalPublicField(filters.workspaceId),
    target_device_id: optionalPublicField(filters.targetDeviceId),
    status: optionalPublicField(filters.status) ?? 'pending',
    operation: optionalPublicField(filters.operation),
    limit: clampListLimit(filters.limit),
    after_created_at: paged ? filters.cursorCreatedAt : null,
    after_transfer_id: paged ? cursorId : null,
    token_env: optionalPublicField(filters.tokenEnv),
  };
}

// The filters as they were sent.
export function sentFilters(filters: TransferFilters, input: Rec): TransferFilters {
  return {
    ...filters,
    endpoint: String(input.endpoint),
    orgId: String(input.org_id),
    workspaceId: (input.workspace_id as string | null) ?? '',
    targetDeviceId: (input.target_device_id as string | null) ?? '',
    status: String(input.status),
    operation: (input.operation as string | null) ?? '',
    limit: Number(input.limit),
    tokenEnv: (input.token_env as string | null) ?? '',
  };
}

export function firstTransferPage(filters: TransferFilters): TransferFilters {
  return { ...filters, limit: clampListLimit(filters.limit), cursorCreatedAt: null, cursorTransferId: '' };
}

export function nextTransferPage(filters: TransferFilters, inbox: Rec | null): TransferFilters | null {
  if (!inbox || inbox.has_more !== true) return null;
  if (typeof inbox.next_cursor_created_at !== 'number' || typeof inbox.next_cursor_transfer_id !== 'string') return null;
  return { ...filters, limit: clampListLimit(filters.limit), cursorCreatedAt: inbox.next_cursor_created_at, cursorTransferId: inbox.next_cursor_transfer_id };
}

export function filtersMatchInbox(filters: TransferFilters, inbox: Rec | null): boolean {
  if (!inbox) return false;
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  return (
    inbox.org_id === filters.orgId.trim() &&
    text(inbox.workspace_id) === filters.workspaceId.trim() &&
    text(inbox.target_device_id) === filters.targetDeviceId.trim() &&
    inbox.status === filters.status.trim() &&
    text(inbox.operation) === filters.operation.trim()
  );
}

export function transferDecisionInput(filters: TransferFilters, decision: OpenDecision): Rec {
  if (!decision.confirmed) throw new FieldError('Confirm direct transfer decision before saving it.');
  return {
    confirmed: true,
    endpoint: checkPublicField(filters.endpoint, 'Endpoint'),
    org_id: checkPublicField(filters.orgId, 'Org'),
    transfer_id: checkPublicField(decision.transferId, 'Transfer'),
    decision: decision.decision,
    reason: optionalPublicField(decision.reason),
    token_env: optionalPublicField(filters.tokenEnv),
  };
}

// ---- Request form ----

export function positiveIntegerField(text: string, label: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  if (!Number.isInteger(value) || value <= 0) throw new FieldError(`${label} must be a positive integer.`);
  return value;
}

export function futureUnixField(text: string, label: string, now: number): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  if (!Number.isInteger(value) || value <= Math.floor(now)) throw new FieldError(`${label} must be a future unix timestamp.`);
  return value;
}

export function transferCreateInput(form: RequestForm, now: number): Rec {
  if (!form.confirmed) throw new FieldError('Confirm direct transfer request before creating it.');
  const ttl = positiveIntegerField(form.ttl, 'Transfer TTL');
  const expiry = futureUnixField(form.expiresAt, 'Request expiry', now);
  const part = form.operation === 'upload_part';
  let partNumber: number | null = null;
  if (part) {
    partNumber = positiveIntegerField(form.partNumber.trim() === '' ? 'x' : form.partNumber, 'Part number');
    if (form.uploadId.trim() === '') throw new FieldError('Upload-part transfers require an upload id.');
  }
  return {
    confirmed: true,
    endpoint: checkPublicField(form.endpoint, 'Endpoint'),
    org_id: checkPublicField(form.orgId, 'Org'),
    workspace_id: checkPublicField(form.workspaceId, 'Workspace'),
    requested_by_device_id: optionalPublicField(form.requesterDeviceId),
    target_device_id: optionalPublicField(form.targetDeviceId),
    project: optionalPublicField(form.project),
    provider: checkPublicField(form.provider, 'Provider'),
    bucket: checkPublicField(form.bucket, 'Bucket'),
    key: checkPublicField(form.objectKey, 'Object key'),
    operation: form.operation,
    upload_id: part ? optionalPublicField(form.uploadId) : null,
    part_number: partNumber,
    requested_expires_seconds: ttl,
    reason: optionalPublicField(form.reason),
    expires_at: expiry,
    token_env: optionalPublicField(form.tokenEnv),
  };
}

// ---- Provider run form ----

export function providerRunInput(form: RunForm): Rec {
  if (!form.confirmed) throw new FieldError('Confirm direct transfer provider execution before running it.');
  const ttl = positiveIntegerField(form.ttl, 'Requested TTL');
  return {
    confirmed: true,
    endpoint: checkPublicField(form.endpoint, 'Endpoint'),
    org_id: checkPublicField(form.orgId, 'Org id'),
    transfer_id: checkPublicField(form.transferId, 'Transfer id'),
    device_id: optionalPublicField(form.reportDevice),
    capability_token_env: optionalPublicField(form.capabilityEnv),
    report_token_env: optionalPublicField(form.reportEnv),
    requested_ttl_seconds: ttl,
    upload_id: optionalPublicField(form.uploadId),
    source_path: optionalPublicField(form.sourcePath),
    target_path: optionalPublicField(form.targetPath),
    dry_run: form.dryRun,
    background: form.queue,
  };
}

export function providerRunNotice(result: Rec): string {
  const execution = (result.provider_execution ?? {}) as Rec;
  const outcome = result.provider_request_executed === true ? 'executed' : 'validated';
  return `${transferOperationLabel(execution.operation)} provider request ${outcome} for ${String(result.transfer_id)}.`;
}

export function providerRunSummary(result: Rec): string[] {
  const execution = (result.provider_execution ?? {}) as Rec;
  const parts = [`${transferOperationLabel(execution.operation)} ${execution.executed === true ? 'executed' : 'validated'} ${String(execution.bytes_transferred)} bytes`];
  if (typeof execution.response_etag === 'string') parts.push(execution.response_etag);
  if (result.provider_run_reported === true) {
    const id = typeof result.provider_run_report_id === 'string' ? result.provider_run_report_id : '';
    parts.push(id === '' ? 'reported' : `reported ${id}`);
  } else if (typeof result.provider_run_report_skipped_reason === 'string') {
    parts.push(result.provider_run_report_skipped_reason);
  }
  return parts;
}

// ---- Jobs ----

const JOB_WORDS: Record<string, string> = {
  queued: 'queued',
  running: 'running',
  cancel_requested: 'cancel requested',
  completed: 'completed',
  failed: 'failed',
  canceled: 'canceled',
  interrupted: 'interrupted',
};

export function transferJobStateLabel(job: Rec | null | undefined): string {
  if (!job) return 'not queued';
  const status = String(job.status ?? '');
  return JOB_WORDS[status] ?? status;
}

export function transferJobTone(job: Rec | null | undefined): Tone {
  const status = job?.status;
  if (status === 'completed') return 'good';
  if (status === 'failed' || status === 'canceled' || status === 'interrupted') return 'bad';
  if (status === 'cancel_requested') return 'warn';
  return 'neutral';
}

export function transferJobActive(job: Rec | null | undefined): boolean {
  return !!job && (job.status === 'queued' || job.status === 'running' || job.status === 'cancel_requested');
}

export function transferJobRetryable(job: Rec | null | undefined): boolean {
  return !!job && job.retry_available === true && !transferJobActive(job);
}

export function transferJobTransferId(job: Rec | null | undefined): string | null {
  const id = typeof job?.transfer_id === 'string' ? job.transfer_id.trim() : '';
  return id === '' || containsSecretMarker(id) ? null : id;
}

export function formatBytes(value: unknown): string | null {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return null;
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let amount = value;
  let unit = 0;
  while (amount >= 1024 && unit < units.length - 1) {
    amount /= 1024;
    unit += 1;
  }
  const shown = unit === 0 || amount >= 10 ? Math.round(amount) : Math.round(amount * 10) / 10;
  return `${shown} ${units[unit]}`;
}

export function transferJobBytes(job: Rec): string | null {
  const done = formatBytes(job.transfer_bytes_completed);
  const total = formatBytes(job.transfer_bytes_total);
  if (done !== null && total !== null) return `${done} / ${total}`;
  return done ?? total;
}

// Puts `jobs` first in a held history, cut to its limit; counts the ids it did not hold.
export function mergeJobsIntoHistory(history: Rec | null, jobs: Rec[]): Rec | null {
  if (!history || jobs.length === 0) return history;
  const held = Array.isArray(history.jobs) ? (history.jobs as Rec[]) : [];
  const ids = new Set(jobs.map((j) => j.job_id));
  const heldIds = new Set(held.map((j) => j.job_id));
  const merged = [...jobs, ...held.filter((j) => !ids.has(j.job_id))].slice(0, Number(history.limit ?? 10));
  const added = jobs.filter((j) => !heldIds.has(j.job_id)).length;
  return { ...history, jobs: merged, provider_job_count: Number(history.provider_job_count ?? 0) + added, returned_job_count: merged.length };
}

export function replayJobs(replay: Rec): Rec[] {
  const entries = Array.isArray(replay.entries) ? (replay.entries as Rec[]) : [];
  return entries.map((e) => e.job).filter((j): j is Rec => !!j && typeof j === 'object');
}

// ---- Deep links: they fill forms, never tick Confirm ----

export function applyProviderRunLink(form: RunForm, link: ProviderRunLink): { form: RunForm; notice: string } {
  return {
    form: { ...form, endpoint: link.endpoint ?? form.endpoint, orgId: link.orgId ?? form.orgId, transferId: link.transferId, queue: true, confirmed: false },
    notice: `Loaded provider run ${link.transferId} from ${link.source ?? 'deep link'}. Review local paths and confirm before queueing.`,
  };
}

export function applyProviderRunReplayLink(form: RunForm, link: ProviderRunReplayLink): { form: RunForm; notice: string; preview: boolean } {
  const source = link.source ?? 'deep link';
  return {
    form: { ...form, endpoint: link.endpoint ?? form.endpoint, orgId: link.orgId ?? form.orgId, queue: true, confirmed: false },
    notice: link.preview
      ? `Loaded provider-run replay controls from ${source}. Previewing interrupted jobs locally.`
      : `Loaded provider-run replay controls from ${source}. Preview or apply from Desktop.`,
    preview: link.preview,
  };
}

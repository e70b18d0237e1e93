// The logic of the Remote Commands panel: filters and their checks, the inputs of every
// command, wording and tones, and the results deep link. No rendering here.
import { containsSecretMarker } from '../../bridge/text-tests';
import { clampListLimit } from '../../shared';
import type { RemoteCommandResultsLink } from '../../shell/deepLinkParsers';
import { readText, STORAGE_KEYS, type Store } from '../../shell/storage';
import { DEFAULT_CLOUD_ENDPOINT, DEFAULT_CLOUD_ORG, DEFAULT_TOKEN_ENV, endpointKnown, type Tone } from '../relayCommon';

type Rec = Record<string, unknown>;

export interface RemoteFilters {
  endpoint: string;
  orgId: string;
  workspaceId: string;
  deviceId: string;
  tokenEnv: string;
  status: string;
  limit: number;
}

export const STATUS_OPTIONS: Array<[string, string]> = [
  ['pending', 'Pending'],
  ['approved', 'Approved'],
  ['denied', 'Denied'],
  ['canceled', 'Canceled'],
];

export const EXECUTION_KIND_OPTIONS: Array<[string, string]> = [
  ['', 'All kinds'],
  ['cloud.apply', 'Cloud apply'],
  ['git.prefetch', 'Git prefetch'],
  ['project.hydrate_ready', 'Hydrate ready'],
  ['setup.check', 'Setup check'],
  ['setup.plan', 'Setup plan'],
  ['readiness.check', 'Readiness'],
  ['agent.prepare', 'Agent prep'],
];

export const EXECUTION_STATUS_OPTIONS: Array<[string, string]> = [
  ['', 'All statuses'],
  ['completed', 'Completed'],
  ['failed', 'Failed'],
  ['blocked', 'Blocked'],
  ['unsupported', 'Unsupported'],
];

const KIND_LABELS: Record<string, string> = {
  'setup.check': 'Setup check',
  'setup.plan': 'Setup plan',
  'readiness.check': 'Readiness',
  'git.prefetch': 'Git prefetch',
  'cloud.apply': 'Cloud apply',
  'project.hydrate_ready': 'Hydrate ready',
  'agent.prepare': 'Agent prep',
};

export function remoteCommandKindLabel(kind: unknown): string {
  const text = String(kind ?? '');
  return KIND_LABELS[text] ?? text;
}

export function initialRemoteFilters(store: Store): RemoteFilters {
  return {
    endpoint: readText(store, STORAGE_KEYS.replayEndpoint) || readText(store, STORAGE_KEYS.enrollEndpoint) || DEFAULT_CLOUD_ENDPOINT,
    orgId: readText(store, STORAGE_KEYS.replayOrg) || readText(store, STORAGE_KEYS.enrollOrg) || DEFAULT_CLOUD_ORG,
    workspaceId: readText(store, STORAGE_KEYS.replayWorkspace) ?? '',
    deviceId: '',
    tokenEnv: DEFAULT_TOKEN_ENV,
    status: 'pending',
    limit: 50,
  };
}

// ---- Field checks ----

export class FieldError extends Error {}

export function checkPublicField(value: string, label: string): string {
  const trimmed = value.trim();
  if (trimmed === '') throw new FieldError(`${label} is required.`);
  if (containsSecretMarker(trimmed)) throw new FieldError(`${label} appears to contain a secret value.`);
  return trimmed;
}

export function optionalPublicField(value: string): string | null {
  const trimmed = value.trim();
  if (trimmed === '') return null;
  if (containsSecretMarker(trimmed)) throw new FieldError('Public metadata appears to contain a secret value.');
  return trimmed;
}

export function inboxInput(filters: RemoteFilters): Rec {
  return {
    endpoint: checkPublicField(filters.endpoint, 'Endpoint'),
    org_id: checkPublicField(filters.orgId, 'Org'),
    workspace_id: optionalPublicField(filters.workspaceId),
    target_device_id: optionalPublicField(filters.deviceId),
    status: filters.status.trim() === '' ? 'pending' : filters.status.trim(),
    limit: clampListLimit(filters.limit),
    token_env: optionalPublicField(filters.tokenEnv),
  };
}

export type Decision = 'approved' | 'denied' | 'canceled';

export const DECISION_LABELS: Record<Decision, string> = {
  approved: 'Approve',
  denied: 'Deny',
  canceled: 'Cancel command',
};

export function decisionInput(filters: RemoteFilters, commandId: string, decision: Decision, reason: string): Rec {
  return {
    confirmed: true,
    endpoint: checkPublicField(filters.endpoint, 'Endpoint'),
    org_id: checkPublicField(filters.orgId, 'Org'),
    command_id: checkPublicField(commandId, 'Command'),
    decision,
    reason: optionalPublicField(reason),
    token_env: optionalPublicField(filters.tokenEnv),
  };
}

export function executeInput(filters: RemoteFilters, commandId: string): Rec {
  return {
    confirmed: true,
    endpoint: checkPublicField(filters.endpoint, 'Endpoint'),
    org_id: checkPublicField(filters.orgId, 'Org'),
    command_id: checkPublicField(commandId, 'Command'),
    workspace_id: optionalPublicField(filters.workspaceId),
    target_device_id: optionalPublicField(filters.deviceId),
    limit: clampListLimit(filters.limit),
    token_env: optionalPublicField(filters.tokenEnv),
  };
}

export interface ResultPage {
  limit: number;
  executionKind: string;
  executionStatus: string;
  afterReportedAt: number | null;
  afterResultId: string;
}

export const FIRST_RESULT_PAGE: ResultPage = { limit: 50, executionKind: '', executionStatus: '', afterReportedAt: null, afterResultId: '' };

export function resultListInput(filters: RemoteFilters, page: ResultPage): Rec {
  const cursor = page.afterReportedAt !== null && page.afterResultId.trim() !== '';
  return {
    endpoint: checkPublicField(filters.endpoint, 'Endpoint'),
    org_id: checkPublicField(filters.orgId, 'Org'),
    workspace_id: optionalPublicField(filters.workspaceId),
    device_id: optionalPublicField(filters.deviceId),
    command_id: null,
    command_kind: null,
    execution_kind: page.executionKind === '' ? null : page.executionKind,
    execution_status: page.executionStatus === '' ? null : page.executionStatus,
    limit: clampListLimit(page.limit),
    after_reported_at: cursor ? page.afterReportedAt : null,
    after_result_id: cursor ? page.afterResultId.trim() : null,
    token_env: optionalPublicField(filters.tokenEnv),
  };
}

export function nextResultPage(history: Rec | null, page: ResultPage): ResultPage | null {
  if (!history || history.has_more !== true) return null;
  const at = history.next_cursor_reported_at;
  const id = history.next_cursor_result_id;
  if (typeof at !== 'number' || typeof id !== 'string' || id === '') return null;
  return { ...page, afterReportedAt: at, afterResultId: id };
}

// ---- Wording and tones ----

export function commandState(command: Rec): { word: string; tone: Tone } {
  const status = String(command.status ?? '');
  const expired = command.expired === true;
  const word = status === 'pending' && expired ? 'expired' : status;
  if (expired || status === 'denied' || status === 'canceled') return { word, tone: status === 'pending' ? 'warn' : 'bad' };
  return { word, tone: status === 'approved' ? 'good' : 'neutral' };
}

export function canDecide(command: Rec): boolean {
  return command.status === 'pending' && command.expired !== true;
}

export function executeAction(entry: Rec): Rec | undefined {
  const actions = Array.isArray(entry.execution_actions) ? (entry.execution_actions as Rec[]) : [];
  return actions.find((action) => action.decision === 'execute');
}

export function canExecute(entry: Rec): boolean {
  const command = (entry.command ?? {}) as Rec;
  return command.status === 'approved' && command.expired !== true && executeAction(entry) !== undefined;
}

export function runsLocal(entry: Rec): boolean {
  const actions = Array.isArray(entry.execution_actions) ? (entry.execution_actions as Rec[]) : [];
  return actions.some((action) => action.runs_local_commands === true);
}

const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export function executionSummary(report: Rec): string {
  const hydrate = report.hydrate_ready as Rec | null | undefined;
  if (hydrate && typeof hydrate === 'object') return `${num(hydrate.hydrated_count) ?? 0} hydrated, ${num(hydrate.failed_count) ?? 0} failed`;
  if (num(report.git_checked_count) !== null) return `${report.git_checked_count} checked, ${num(report.git_stale_count) ?? 0} stale`;
  if (num(report.agent_action_count) !== null) return `${report.agent_action_count} agent actions`;
  if (num(report.setup_issue_count) !== null) return `${report.setup_issue_count} setup issues`;
  if (num(report.readiness_project_count) !== null) return `${num(report.readiness_ready_count) ?? 0}/${report.readiness_project_count} ready`;
  if (num(report.apply_project_count) !== null) return `${report.apply_project_count} projects applied`;
  return String(report.execution_status ?? '');
}

const JOB_WORDS: Record<string, string> = { cancel_requested: 'cancel requested' };

export function jobState(job: Rec | null): { word: string; tone: Tone } {
  if (!job) return { word: 'not queued', tone: 'neutral' };
  const status = String(job.status ?? '');
  const word = JOB_WORDS[status] ?? status;
  if (status === 'completed') return { word, tone: 'good' };
  if (['failed', 'blocked', 'unsupported', 'canceled', 'interrupted'].includes(status)) return { word, tone: 'bad' };
  if (status === 'cancel_requested') return { word, tone: 'warn' };
  return { word, tone: 'neutral' };
}

export function jobActive(job: Rec | null): boolean {
  return !!job && ['queued', 'running', 'cancel_requested'].includes(String(job.status));
}

export function resultTone(result: Rec): Tone {
  const warn =
    result.execution_status !== 'completed' ||
    [result.setup_ready, result.readiness_ready, result.agent_ready].some((flag) => flag === false) ||
    [result.git_stale_count, result.git_dirty_count, result.git_error_count].some((n) => typeof n === 'number' && n > 0);
  return warn ? 'warn' : 'good';
}

export function resultDetail(result: Rec): string {
  const parts: string[] = [];
  if (typeof result.project === 'string') parts.push(result.project);
  if (typeof result.device_id === 'string') parts.push(result.device_id);
  if (result.agent_ready === true || result.agent_ready === false) parts.push(`agent ${result.agent_ready ? 'ready' : 'blocked'}`);
  if (typeof result.readiness_ready_count === 'number') parts.push(`${result.readiness_ready_count} ready`);
  if (typeof result.git_stale_count === 'number' && result.git_stale_count > 0) parts.push(`${result.git_stale_count} stale`);
  if (typeof result.env_lease_count === 'number' && result.env_lease_count > 0) parts.push(`${result.env_lease_count} leases`);
  return parts.length > 0 ? parts.join(' / ') : String(result.execution_kind ?? '');
}

// ---- Results deep link ----

// The parsed results link (the shell's link parser).
export type ResultsLink = RemoteCommandResultsLink;

export function linkEndpointKnown(link: ResultsLink, current: string, store: Store): boolean {
  return endpointKnown(link.endpoint, current, store);
}

export function applyLink(filters: RemoteFilters, link: ResultsLink): RemoteFilters {
  return {
    ...filters,
    endpoint: link.endpoint ?? filters.endpoint,
    orgId: link.orgId ?? filters.orgId,
    workspaceId: link.workspaceId ?? filters.workspaceId,
    deviceId: link.deviceId ?? filters.deviceId,
  };
}

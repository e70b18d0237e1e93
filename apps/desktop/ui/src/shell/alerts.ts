// Alert policy, candidates and the local history of sent or skipped native alerts.
import { ALERT_KINDS, guardNotificationSend } from '../bridge/guards/overview';
import { isSafeAlertCode, isSafeDedupeKey, mentionsPrivateData } from '../bridge/text-tests';
import { STORAGE_KEYS, readText, writeText, type Store } from './storage';

export type AlertKind =
  | 'job_failed'
  | 'approval_pending'
  | 'device_enrollment_pending'
  | 'device_enrollment_decided'
  | 'vault_pull_fulfilled'
  | 'lease_expiring'
  | 'daemon_offline'
  | 'readiness_attention';

export const ALERT_KIND_LABELS: Record<AlertKind, string> = {
  job_failed: 'Failed Jobs',
  approval_pending: 'Approvals',
  device_enrollment_pending: 'Device Pending',
  device_enrollment_decided: 'Device Decided',
  vault_pull_fulfilled: 'Vault Pulls',
  lease_expiring: 'Lease Expiry',
  daemon_offline: 'Daemon Offline',
  readiness_attention: 'Readiness',
};

export const ALERT_KIND_ORDER = ALERT_KINDS as AlertKind[];

// The order in which the stored policy lists its kinds.
const STORED_KIND_ORDER: AlertKind[] = [
  'approval_pending',
  'device_enrollment_pending',
  'device_enrollment_decided',
  'vault_pull_fulfilled',
  'job_failed',
  'lease_expiring',
  'readiness_attention',
  'daemon_offline',
];

export const DEFAULT_QUIET_START = 1320;
export const DEFAULT_QUIET_END = 480;
export const HISTORY_LIMIT = 50;

export interface AlertPolicy {
  enabledKinds: Record<AlertKind, boolean>;
  quietHours: { enabled: boolean; startMinutes: number; endMinutes: number };
}

export interface AlertCandidate {
  kind: AlertKind;
  count: number;
  request_permission: false;
  dedupe_key: string;
  file_contents_returned: false;
  secret_values_returned: false;
}

export interface AlertHistoryEntry {
  id: string;
  occurred_at: string;
  kind: AlertKind;
  count: number;
  sent: boolean;
  dedupe_key: string | null;
  permission_state: string;
  skipped_reason: string | null;
}

type Rec = Record<string, unknown>;

function isObject(value: unknown): value is Rec {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isAlertKind(value: unknown): value is AlertKind {
  return typeof value === 'string' && (ALERT_KINDS as string[]).includes(value);
}

export function clampMinutes(value: unknown, fallback: unknown): number {
  const pick = (v: unknown): number | undefined =>
    typeof v === 'number' && Number.isFinite(v) ? Math.min(1439, Math.max(0, Math.trunc(v))) : undefined;
  return pick(value) ?? pick(fallback) ?? 0;
}

export function minutesToClock(minutes: number): string {
  const m = clampMinutes(minutes, 0);
  return `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
}

export function clockToMinutes(text: unknown, fallback: unknown): number {
  const match = typeof text === 'string' ? /^(\d{2}):(\d{2})$/.exec(text) : null;
  if (match) {
    const hour = Number(match[1]);
    const minute = Number(match[2]);
    if (hour <= 23 && minute <= 59) return hour * 60 + minute;
  }
  return clampMinutes(fallback, 0);
}

export function defaultAlertPolicy(): AlertPolicy {
  const enabledKinds = Object.fromEntries(STORED_KIND_ORDER.map((kind) => [kind, true])) as Record<AlertKind, boolean>;
  return {
    enabledKinds,
    quietHours: { enabled: false, startMinutes: DEFAULT_QUIET_START, endMinutes: DEFAULT_QUIET_END },
  };
}

export function normalizeAlertPolicy(value: unknown): AlertPolicy {
  const policy = defaultAlertPolicy();
  if (!isObject(value)) return policy;
  const kinds = isObject(value.enabledKinds) ? value.enabledKinds : {};
  for (const kind of STORED_KIND_ORDER) {
    if (typeof kinds[kind] === 'boolean') policy.enabledKinds[kind] = kinds[kind] as boolean;
  }
  const quiet = isObject(value.quietHours) ? value.quietHours : {};
  policy.quietHours = {
    enabled: typeof quiet.enabled === 'boolean' ? quiet.enabled : false,
    startMinutes: clampMinutes(quiet.startMinutes, DEFAULT_QUIET_START),
    endMinutes: clampMinutes(quiet.endMinutes, DEFAULT_QUIET_END),
  };
  return policy;
}

export function insideQuietHours(now: unknown, start: unknown, end: unknown): boolean {
  const n = clampMinutes(now, 0);
  const s = clampMinutes(start, DEFAULT_QUIET_START);
  const e = clampMinutes(end, DEFAULT_QUIET_END);
  if (s === e) return false;
  if (s < e) return n >= s && n < e;
  return n >= s || n < e;
}

export function alertAllowedNow(policy: unknown, candidate: { kind: AlertKind }, time: Date): boolean {
  const p = normalizeAlertPolicy(policy);
  if (!p.enabledKinds[candidate.kind]) return false;
  if (p.quietHours.enabled) {
    const now = time.getHours() * 60 + time.getMinutes();
    return !insideQuietHours(now, p.quietHours.startMinutes, p.quietHours.endMinutes);
  }
  return true;
}

function clampCount(count: unknown): number {
  const n = typeof count === 'number' && Number.isFinite(count) ? Math.floor(count) : 0;
  return Math.min(999, Math.max(0, n));
}

export function alertCandidate(kind: AlertKind, count: unknown, dedupeSuffix?: string): AlertCandidate {
  const clamped = clampCount(count);
  return {
    kind,
    count: clamped,
    request_permission: false,
    dedupe_key: `${kind}:${dedupeSuffix ?? clamped}`,
    file_contents_returned: false,
    secret_values_returned: false,
  };
}

function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

// The two combined disclosure flags the tray status input carries.
export function overviewDisclosure(overview: Rec): { file_contents_returned: boolean; secret_values_returned: boolean } {
  const part = (name: string) => (isObject(overview[name]) ? (overview[name] as Rec) : {});
  const t = (v: unknown) => v === true;
  const daemon = part('daemon');
  const agents = part('agents');
  const inbox = part('agent_inbox');
  const jobs = part('jobs');
  const secrets = part('secret_access');
  const setup = part('setup_bootstrap_history');
  const files = [
    overview.file_contents_returned,
    daemon.token_path_returned,
    daemon.token_value_returned,
    agents.file_contents_returned,
    inbox.raw_event_json_returned,
    inbox.remote_paths_returned,
    inbox.target_paths_returned,
    inbox.ciphertext_bodies_returned,
    inbox.ciphertext_hex_returned,
    inbox.file_contents_returned,
    jobs.file_contents_returned,
    secrets.file_contents_returned,
    setup.detail_json_returned,
    setup.command_text_returned,
    setup.stdout_returned,
    setup.stderr_returned,
    setup.file_contents_returned,
  ].some(t);
  const secretsOut = [
    overview.secret_values_returned,
    agents.secret_values_returned,
    inbox.secret_values_returned,
    jobs.secret_values_returned,
    secrets.secret_values_returned,
    setup.secret_values_returned,
  ].some(t);
  return { file_contents_returned: files, secret_values_returned: secretsOut };
}

export function overviewAlertCandidate(overview: unknown, policy: unknown, time: Date): AlertCandidate | null {
  if (!isObject(overview)) return null;
  const flags = overviewDisclosure(overview);
  if (flags.file_contents_returned || flags.secret_values_returned) return null;
  const part = (name: string) => (isObject(overview[name]) ? (overview[name] as Rec) : {});
  const jobs = part('jobs');
  const agents = part('agents');
  const secrets = part('secret_access');
  const daemon = part('daemon');
  const readiness = part('readiness');
  const candidates: AlertCandidate[] = [];
  if (num(jobs.failed_count) > 0) candidates.push(alertCandidate('job_failed', jobs.failed_count));
  if (num(agents.pending_count) > 0) candidates.push(alertCandidate('approval_pending', agents.pending_count));
  const expiring = secrets.active_local_lease_expiring_soon_count;
  if (num(expiring) > 0) candidates.push(alertCandidate('lease_expiring', expiring));
  if (daemon.endpoint_configured === true && daemon.health_checked === true && daemon.healthy === false) {
    candidates.push(alertCandidate('daemon_offline', 1));
  }
  if (readiness.available === true && num(readiness.attention_count) > 0) {
    candidates.push(alertCandidate('readiness_attention', readiness.attention_count));
  }
  return candidates.find((candidate) => alertAllowedNow(policy, candidate, time)) ?? null;
}

export function enrollmentAlertCandidate(state: unknown, policy: unknown, time: Date): AlertCandidate | null {
  let kind: AlertKind;
  if (state === 'pending') kind = 'device_enrollment_pending';
  else if (['active', 'approved', 'denied', 'canceled', 'revoked'].includes(String(state))) {
    kind = 'device_enrollment_decided';
  } else return null;
  const candidate = alertCandidate(kind, 1, String(state));
  return alertAllowedNow(policy, candidate, time) ? candidate : null;
}

const FULFILLMENT_FLAGS = [
  'token_value_returned',
  'token_path_returned',
  'raw_response_returned',
  'remote_returned',
  'target_returned',
  'ciphertext_returned',
  'ciphertext_hex_returned',
  'file_contents_returned',
  'secret_values_returned',
  'secret_values_written',
];
const VAULT_PULL_FLAGS = [
  'recipient_fingerprints_returned',
  'ciphertext_returned',
  'ciphertext_hex_returned',
  'file_contents_returned',
  'secret_values_returned',
  'secret_values_written',
];

export function vaultPullAlertCandidate(result: unknown, policy: unknown, time: Date): AlertCandidate | null {
  if (!isObject(result) || result.request_type !== 'vault_pull' || result.status !== 'fulfilled') return null;
  const pull = result.vault_pull;
  if (!isObject(pull) || pull.status !== 'fulfilled') return null;
  if (FULFILLMENT_FLAGS.some((flag) => result[flag] === true)) return null;
  if (VAULT_PULL_FLAGS.some((flag) => pull[flag] === true)) return null;
  const raw = result.request_event_id;
  if (typeof raw !== 'number' || !Number.isFinite(raw)) return null;
  const id = Math.trunc(raw);
  if (id <= 0) return null;
  const candidate = alertCandidate('vault_pull_fulfilled', 1, String(Math.min(id, 999_999_999)));
  return alertAllowedNow(policy, candidate, time) ? candidate : null;
}

// ---- storage ----

export function readAlertsEnabled(store: Store): boolean {
  return readText(store, STORAGE_KEYS.notificationsEnabled) === 'true';
}

export function storeAlertsEnabled(store: Store, enabled: boolean): void {
  writeText(store, STORAGE_KEYS.notificationsEnabled, enabled ? 'true' : 'false');
}

export function readAlertPolicy(store: Store): AlertPolicy {
  const raw = readText(store, STORAGE_KEYS.notificationsPolicy);
  if (raw === null) return defaultAlertPolicy();
  try {
    return normalizeAlertPolicy(JSON.parse(raw));
  } catch {
    return defaultAlertPolicy();
  }
}

export function storeAlertPolicy(store: Store, policy: unknown): AlertPolicy {
  const normalized = normalizeAlertPolicy(policy);
  // Members in a fixed order so the stored text is stable.
  const enabledKinds = Object.fromEntries(STORED_KIND_ORDER.map((kind) => [kind, normalized.enabledKinds[kind]]));
  const quietHours = {
    enabled: normalized.quietHours.enabled,
    startMinutes: normalized.quietHours.startMinutes,
    endMinutes: normalized.quietHours.endMinutes,
  };
  writeText(store, STORAGE_KEYS.notificationsPolicy, JSON.stringify({ enabledKinds, quietHours }));
  return normalized;
}

function optionalCode(value: unknown, test: (v: unknown) => boolean): { ok: boolean; value: string | null } {
  if (value === null || value === undefined) return { ok: true, value: null };
  if (typeof value === 'string') {
    if (value === '') return { ok: true, value: null };
    return test(value) ? { ok: true, value } : { ok: false, value: null };
  }
  return { ok: false, value: null };
}

export function normalizeAlertHistoryEntry(value: unknown): AlertHistoryEntry | null {
  if (!isObject(value) || !isAlertKind(value.kind)) return null;
  if (typeof value.occurred_at !== 'string') return null;
  const when = new Date(value.occurred_at);
  if (Number.isNaN(when.getTime())) return null;
  if (typeof value.count !== 'number' || !Number.isFinite(value.count)) return null;
  const count = Math.min(999, Math.max(0, Math.trunc(value.count)));
  if (!isSafeAlertCode(value.permission_state)) return null;
  const skipped = optionalCode(value.skipped_reason, isSafeAlertCode);
  if (!skipped.ok) return null;
  const dedupe = optionalCode(value.dedupe_key, isSafeDedupeKey);
  if (!dedupe.ok) return null;
  const id =
    typeof value.id === 'string' && value.id.length <= 96 && !mentionsPrivateData(value.id)
      ? value.id
      : [value.occurred_at, value.kind, dedupe.value ?? 'none'].join(':');
  return {
    id,
    occurred_at: when.toISOString(),
    kind: value.kind,
    count,
    sent: typeof value.sent === 'boolean' ? value.sent : false,
    dedupe_key: dedupe.value,
    permission_state: value.permission_state as string,
    skipped_reason: skipped.value,
  };
}

export function readAlertHistory(store: Store): AlertHistoryEntry[] {
  const raw = readText(store, STORAGE_KEYS.notificationsHistory);
  if (raw === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const entries: AlertHistoryEntry[] = [];
  for (const item of parsed) {
    const entry = normalizeAlertHistoryEntry(item);
    if (entry) entries.push(entry);
  }
  return entries.slice(0, HISTORY_LIMIT);
}

export function appendAlertHistory(store: Store, sendResult: unknown, time: Date): AlertHistoryEntry[] {
  guardNotificationSend(sendResult);
  const result = sendResult as Rec;
  const occurred = time.toISOString();
  const key = typeof result.dedupe_key === 'string' && result.dedupe_key !== '' ? result.dedupe_key : 'none';
  const entry = normalizeAlertHistoryEntry({
    id: [occurred, result.kind, key].join(':'),
    occurred_at: occurred,
    kind: result.kind,
    count: result.count,
    sent: result.sent,
    dedupe_key: result.dedupe_key,
    permission_state: result.permission_state,
    skipped_reason: result.skipped_reason,
  });
  const old = readAlertHistory(store);
  if (!entry) return old;
  const history = [entry, ...old.filter((item) => item.id !== entry.id)].slice(0, HISTORY_LIMIT);
  writeText(store, STORAGE_KEYS.notificationsHistory, JSON.stringify(history));
  return history;
}

export function clearAlertHistory(store: Store): AlertHistoryEntry[] {
  writeText(store, STORAGE_KEYS.notificationsHistory, '[]');
  return [];
}

export function summarizeAlertHistory(history: AlertHistoryEntry[]): {
  entry_count: number;
  sent_count: number;
  skipped_count: number;
  attention_count: number;
} {
  const sent = history.filter((entry) => entry.sent).length;
  const skipped = history.length - sent;
  return { entry_count: history.length, sent_count: sent, skipped_count: skipped, attention_count: skipped };
}

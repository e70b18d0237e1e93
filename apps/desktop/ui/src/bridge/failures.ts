// What kind of failure a command's rejection was, as the backend typed it beside its text
// (`reason`): a failure of the local daemon (and which), or one that belongs to a field (the
// root box). Panels keep failures as text, so the facts are kept here by that exact text;
// they only ever come from the backend's field, never from reading the words.

// No daemon is there for the workspace at all: the panels' calm "not running" state. A slow
// daemon is there, so its time-out is a kind of its own.
export type DaemonAbsence = 'no_endpoint' | 'refused' | 'stale_endpoint';

// Every way the daemon client fails, as the backend names it after "daemon_".
export type DaemonFailure =
  | DaemonAbsence
  | 'timed_out'
  | 'endpoint_unreadable'
  | 'endpoint_half_written'
  | 'endpoint_invalid'
  | 'other_workspace'
  | 'broken_off'
  | 'not_http'
  | 'token_missing'
  | 'token_refused'
  | 'route_missing'
  | 'record_missing'
  | 'starting'
  | 'request_rejected'
  | 'failed'
  | 'reply_too_large'
  | 'reply_invalid';

export interface FailureFacts {
  daemonFailure: DaemonFailure | null;
  daemonAbsent: DaemonAbsence | null;
  field: string | null;
  // No workspace folder is chosen yet (nothing named, no `LARKSPAN_WORKSPACE`).
  rootUnchosen?: boolean;
}

const ABSENCES: readonly DaemonAbsence[] = ['no_endpoint', 'refused', 'stale_endpoint'];
const DAEMON_FAILURES: readonly DaemonFailure[] = [
  ...ABSENCES,
  'timed_out',
  'endpoint_unreadable',
  'endpoint_half_written',
  'endpoint_invalid',
  'other_workspace',
  'broken_off',
  'not_http',
  'token_missing',
  'token_refused',
  'route_missing',
  'record_missing',
  'starting',
  'request_rejected',
  'failed',
  'reply_too_large',
  'reply_invalid',
];
// The reasons that belong to one field of the page, by the backend's name.
const FIELD_OF: ReadonlyMap<string, string> = new Map([
  ['root_missing', 'root'],
  ['root_unchosen', 'root'],
]);
const KEEP = 200;
const facts = new Map<string, FailureFacts>();

// The daemon failure a backend reason names ("daemon_token_refused"), or null for any other.
export function daemonFailureOf(reason: unknown): DaemonFailure | null {
  if (typeof reason !== 'string' || !reason.startsWith('daemon_')) return null;
  const kind = reason.slice('daemon_'.length);
  return (DAEMON_FAILURES as readonly string[]).includes(kind) ? (kind as DaemonFailure) : null;
}

export function isDaemonAbsence(kind: DaemonFailure | null): kind is DaemonAbsence {
  return kind !== null && (ABSENCES as readonly string[]).includes(kind);
}

// The facts a backend reason gives; null when it names none this page knows.
export function factsOfReason(reason: unknown): FailureFacts | null {
  const daemonFailure = daemonFailureOf(reason);
  const field = typeof reason === 'string' ? FIELD_OF.get(reason) ?? null : null;
  if (!daemonFailure && !field) return null;
  const facts: FailureFacts = { daemonFailure, daemonAbsent: isDaemonAbsence(daemonFailure) ? daemonFailure : null, field };
  if (reason === 'root_unchosen') facts.rootUnchosen = true;
  return facts;
}

function factsOf(failure: unknown): FailureFacts | null {
  if (!failure || typeof failure !== 'object') return null;
  return factsOfReason((failure as { reason?: unknown }).reason);
}

// Keeps the typed facts of `failure` under the text the page shows for it; a failure without
// them clears what an earlier one with the same text left.
export function noteFailure(failure: unknown, text: string): void {
  const found = factsOf(failure);
  facts.delete(text);
  if (!found) return;
  facts.set(text, found);
  while (facts.size > KEEP) {
    const oldest = facts.keys().next().value as string;
    facts.delete(oldest);
  }
}

// The typed facts of a failure the page showed as `text`; null for any other text.
export function failureFacts(text: string | null | undefined): FailureFacts | null {
  return typeof text === 'string' ? facts.get(text) ?? null : null;
}

// What kind of failure a command's rejection was, as the backend typed it beside its text:
// the local daemon is not there (and why), or the failure belongs to one field (the root box).
// Panels keep failures as text, so the facts are kept here by that exact text; they only ever
// come from the backend's fields, never from reading the words.

export type DaemonAbsence = 'no_endpoint' | 'refused' | 'timed_out' | 'stale_endpoint';

export interface FailureFacts {
  daemonAbsent: DaemonAbsence | null;
  field: string | null;
}

const ABSENCES: readonly string[] = ['no_endpoint', 'refused', 'timed_out', 'stale_endpoint'];
const KEEP = 200;
const facts = new Map<string, FailureFacts>();

function factsOf(failure: unknown): FailureFacts | null {
  if (!failure || typeof failure !== 'object') return null;
  const typed = failure as { daemonAbsent?: unknown; field?: unknown };
  const absent = typeof typed.daemonAbsent === 'string' && ABSENCES.includes(typed.daemonAbsent) ? (typed.daemonAbsent as DaemonAbsence) : null;
  const field = typeof typed.field === 'string' && typed.field !== '' ? typed.field : null;
  return absent || field ? { daemonAbsent: absent, field } : null;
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

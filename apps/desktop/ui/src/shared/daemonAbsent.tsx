// How a panel whose data lives in the local daemon says that the daemon failed it, from the
// failure's typed kind: the calm state when no daemon runs (what is missing, what it would
// give, how to start it), a calm wait while it starts, and for every other kind one plain
// sentence of what was found and what to do, said once in the panel that asked (never as a
// raw red error, never again in the shell's banner).
import type { JSX } from 'preact';
import { useCallback, useState } from 'preact/hooks';
import { daemonFailureOf, failureFacts, isDaemonAbsence, type DaemonAbsence, type DaemonFailure } from '../bridge/failures';
import { WarningIcon, WifiOffIcon } from './icons';
import { OutsideText } from './outsideText';

// Why no daemon answered, as the backend typed it on the failure the page showed as `text`
// (never read from the words); null when that failure was anything else.
export function daemonAbsence(text: string | null | undefined): DaemonAbsence | null {
  return failureFacts(text)?.daemonAbsent ?? null;
}

// Whether an error only says that no local daemon answers for this workspace.
export function isDaemonAbsent(text: string | null | undefined): boolean {
  return daemonAbsence(text) !== null;
}

// The daemon's own refusals (any other 4xx or 5xx, a 403 of its policy too) carry its words
// about the work itself (a provider that refused, a value it would not take, a rule that
// forbids it): they stay the panel's ordinary error, the daemon's words in it.
const SAID_AS_THE_DAEMON_SAID: readonly DaemonFailure[] = ['failed', 'request_rejected'];

function saidByThePage(kind: DaemonFailure | null): kind is DaemonAbsence | OtherFailure {
  return kind !== null && !SAID_AS_THE_DAEMON_SAID.includes(kind);
}

// The daemon failure the backend typed on the failure the page showed as `text`, when the
// page says it in its own words.
export function daemonFailure(text: string | null | undefined): DaemonAbsence | OtherFailure | null {
  const kind = failureFacts(text)?.daemonFailure ?? null;
  return saidByThePage(kind) ? kind : null;
}

// Whether an error is any typed failure of the local daemon (said by its panel).
export function isDaemonFailure(text: string | null | undefined): boolean {
  return daemonFailure(text) !== null;
}

type OtherFailure = Exclude<DaemonFailure, DaemonAbsence | 'failed' | 'request_rejected'>;

interface FailureWords {
  title: string;
  found: string;
  todo: string;
  // A wait rather than a fault: said calmly, as the absent state is.
  calm?: boolean;
}

// One plain sentence per kind: what the app found, and what to do.
export const DAEMON_FAILURE_WORDS: Record<OtherFailure, FailureWords> = {
  starting: {
    title: 'The local daemon is starting',
    found: 'zorveld answered that it is still starting up.',
    todo: 'Wait a moment; this panel loads once zorveld is ready.',
    calm: true,
  },
  endpoint_half_written: {
    title: 'The local daemon is starting',
    found: 'Its endpoint file .zorvel/state/daemon-endpoint.json is empty or only partly written.',
    todo: 'zorveld may still be writing it: wait a moment, or restart zorveld if this stays.',
    calm: true,
  },
  endpoint_unreadable: {
    title: 'The daemon endpoint file cannot be read or came with the repository',
    found: '.zorvel/state/daemon-endpoint.json is there but could not be read, or git tracks it, so it came with the repository.',
    todo: 'It must be a regular file you own that git does not track: fix its permissions or untrack it, then restart zorveld.',
  },
  endpoint_invalid: {
    title: 'The daemon endpoint file cannot be used',
    found: 'The endpoint file names a version or an address this app does not use (only http on this machine).',
    todo: 'Restart zorveld in this workspace so it writes the file again.',
  },
  other_workspace: {
    title: 'The daemon serves another folder',
    found: 'The endpoint file names a daemon that serves a different workspace.',
    todo: 'Start zorveld in this workspace.',
  },
  timed_out: {
    title: 'The local daemon did not answer in time',
    found: 'zorveld is running but did not answer this request in time; it may be busy.',
    todo: 'Wait a moment and try again.',
    calm: true,
  },
  broken_off: {
    title: 'The local daemon hung up',
    found: 'Something at the endpoint file\'s address accepted the connection and closed it before answering.',
    todo: 'Check that zorveld is running, then try again.',
  },
  not_http: {
    title: 'Something else holds the daemon\'s port',
    found: 'What listens at the endpoint file\'s address does not speak HTTP, so it is not zorveld.',
    todo: 'Stop the program on that port, or restart zorveld so it writes a new address.',
  },
  token_missing: {
    title: 'The daemon token cannot be read',
    found: 'zorveld asks for a token, but its token file is missing or cannot be read.',
    todo: 'Restart zorveld so it writes its token file again.',
  },
  token_refused: {
    title: 'The local daemon refused the token',
    found: 'zorveld did not accept this workspace\'s token; it may have been rotated.',
    todo: 'Restart zorveld, or try again once it has written its new token file.',
  },
  route_missing: {
    title: 'The local daemon is older than this app',
    found: 'zorveld does not know this request.',
    todo: 'Update zorveld to the version that comes with this app.',
  },
  // The daemon knows the request; only the id it names is none it holds.
  record_missing: {
    title: 'The local daemon holds no such record',
    found: 'zorveld holds nothing by the id this asked for: it may have been removed, or the id is mistyped.',
    todo: 'Check the id, or refresh the list and choose it again.',
  },
  reply_too_large: {
    title: 'The daemon\'s answer was too large',
    found: 'The reply passed the 16 MiB this app reads.',
    todo: 'Ask for less (a smaller limit or a filter) and try again.',
  },
  reply_invalid: {
    title: 'The daemon\'s answer could not be read',
    found: 'The reply was not the record this panel expects.',
    todo: 'Update zorveld to the version that comes with this app.',
  },
};

// The words for a kind that is not an absence.
export function daemonFailureWords(kind: OtherFailure): FailureWords {
  return DAEMON_FAILURE_WORDS[kind];
}

export const DAEMON_ABSENT_TITLE = 'The local daemon is not running';

// One sentence per reason: what the app found.
export const DAEMON_ABSENCE_FOUND: Record<DaemonAbsence, string> = {
  no_endpoint: 'This workspace has no daemon endpoint file yet.',
  refused: 'The endpoint file names an address where nothing is listening.',
  stale_endpoint: 'The endpoint file was left behind by a daemon that has stopped.',
};

export function daemonAbsentDetail(gives: string): string {
  return `${gives} come from zorveld, the local Larkspan daemon, which is a separate program (not part of this app). Start zorveld in this workspace; it writes .zorvel/state/daemon-endpoint.json, and this panel loads once it answers.`;
}

export function DaemonAbsentState({ gives, reason }: { gives: string; reason?: DaemonAbsence | null }): JSX.Element {
  return (
    <div class="empty daemon-absent" role="status" data-reason={reason ?? 'no_endpoint'}>
      <WifiOffIcon size={18} />
      <strong>{DAEMON_ABSENT_TITLE}</strong>
      {reason ? <span class="daemon-absent-found">{DAEMON_ABSENCE_FOUND[reason]}</span> : null}
      <span>{daemonAbsentDetail(gives)}</span>
    </div>
  );
}

// A failure other than an absence: its title, what was found, what to do, and the backend's
// own words beside them.
export function DaemonProblemState({ kind, text }: { kind: OtherFailure; text?: string | null }): JSX.Element {
  const words = DAEMON_FAILURE_WORDS[kind];
  return (
    <div class={`empty daemon-problem${words.calm ? ' daemon-waiting' : ''}`} role={words.calm ? 'status' : 'alert'} data-reason={kind}>
      {words.calm ? <WifiOffIcon size={18} /> : <WarningIcon size={18} />}
      <strong>{words.title}</strong>
      <span class="daemon-problem-found">{words.found}</span>
      <span class="daemon-problem-todo">{words.todo}</span>
      {text ? (
        <span class="quiet daemon-problem-detail">
          <OutsideText text={text} />
        </span>
      ) : null}
    </div>
  );
}

// Whichever state a typed daemon failure calls for; null for any other text.
export function DaemonFailureNote({ gives, text }: { gives: string; text: string | null | undefined }): JSX.Element | null {
  const kind = daemonFailure(text);
  if (!kind) return null;
  if (isDaemonAbsence(kind)) return <DaemonAbsentState gives={gives} reason={kind} />;
  return <DaemonProblemState kind={kind} text={text} />;
}

// Whether the overview says this workspace has no daemon endpoint record (and not that it
// has one it could not read).
export function daemonKnownAbsent(overview: Record<string, unknown> | null | undefined): boolean {
  const daemon = overview?.daemon;
  if (typeof daemon !== 'object' || daemon === null) return false;
  const d = daemon as Record<string, unknown>;
  return d.endpoint_configured === false && daemonFailureOf(d.health_failure) === null;
}

// Whether a daemon panel shows its calm state instead of data and empty states.
export function showsDaemonAbsent(overview: Record<string, unknown> | null | undefined, error: string | null): boolean {
  return daemonKnownAbsent(overview) || isDaemonAbsent(error);
}

// A daemon panel's error line: the calm state (once) when no daemon runs, and any other
// error as a red line.
export function PanelError({
  text,
  gives,
  overview,
}: {
  text: string | null;
  gives: string;
  overview?: Record<string, unknown> | null;
}): JSX.Element | null {
  const calm = showsDaemonAbsent(overview, text);
  const kind = daemonFailure(text);
  const typed = kind !== null && !isDaemonAbsence(kind) ? kind : null;
  const other = text && kind === null ? text : null;
  if (!calm && !typed && !other) return null;
  return (
    <>
      {calm ? <DaemonAbsentState gives={gives} reason={daemonAbsence(text)} /> : null}
      {typed ? <DaemonProblemState kind={typed} text={text} /> : null}
      {other ? (
        <p class="banner danger" role="alert">
          <OutsideText text={other} />
        </p>
      ) : null}
    </>
  );
}

// For a panel that reports through the shell's `fail`: a failure the backend typed as the
// daemon's is kept for the panel's own state (and cleared from the banner); any other text
// goes on to the shell as before.
export function useDaemonAbsentFail(failShell: (text: string | null) => void): {
  fail: (text: string | null) => void;
  absent: string | null;
} {
  const [absent, setAbsent] = useState<string | null>(null);
  const fail = useCallback(
    (text: string | null) => {
      const daemons = isDaemonFailure(text);
      setAbsent(daemons ? text : null);
      failShell(daemons ? null : text);
    },
    [failShell],
  );
  return { fail, absent };
}

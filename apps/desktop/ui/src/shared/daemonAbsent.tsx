// The calm state of a panel whose data lives in the local daemon when no daemon runs: what is
// missing, what it would give, and how to start it, said once in the panel (never as a red
// error, never again in the shell's banner).
import type { JSX } from 'preact';
import { useCallback, useState } from 'preact/hooks';
import { failureFacts, type DaemonAbsence } from '../bridge/failures';
import { WifiOffIcon } from './icons';

// Why no daemon answered, as the backend typed it on the failure the page showed as `text`
// (never read from the words); null when that failure was anything else.
export function daemonAbsence(text: string | null | undefined): DaemonAbsence | null {
  return failureFacts(text)?.daemonAbsent ?? null;
}

// Whether an error only says that no local daemon answers for this workspace.
export function isDaemonAbsent(text: string | null | undefined): boolean {
  return daemonAbsence(text) !== null;
}

export const DAEMON_ABSENT_TITLE = 'The local daemon is not running';

// One sentence per reason: what the app found.
export const DAEMON_ABSENCE_FOUND: Record<DaemonAbsence, string> = {
  no_endpoint: 'This workspace has no daemon endpoint file yet.',
  refused: 'The endpoint file names an address where nothing is listening.',
  timed_out: 'The daemon at the endpoint file\'s address did not answer in time.',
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

// Whether the overview says this workspace has no daemon endpoint record.
export function daemonKnownAbsent(overview: Record<string, unknown> | null | undefined): boolean {
  const daemon = overview?.daemon;
  return typeof daemon === 'object' && daemon !== null && (daemon as Record<string, unknown>).endpoint_configured === false;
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
  const other = text && !isDaemonAbsent(text) ? text : null;
  if (!calm && !other) return null;
  return (
    <>
      {calm ? <DaemonAbsentState gives={gives} reason={daemonAbsence(text)} /> : null}
      {other ? (
        <p class="banner danger" role="alert">
          {other}
        </p>
      ) : null}
    </>
  );
}

// For a panel that reports through the shell's `fail`: a failure the backend typed as "no
// daemon" is kept for the panel's own calm state (and cleared from the banner); any other
// text goes on to the shell as before.
export function useDaemonAbsentFail(failShell: (text: string | null) => void): {
  fail: (text: string | null) => void;
  absent: string | null;
} {
  const [absent, setAbsent] = useState<string | null>(null);
  const fail = useCallback(
    (text: string | null) => {
      const missing = isDaemonAbsent(text);
      setAbsent(missing ? text : null);
      failShell(missing ? null : text);
    },
    [failShell],
  );
  return { fail, absent };
}

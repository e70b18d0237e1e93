// The calm state of a panel whose data lives in the local daemon when no daemon runs: what is
// missing, what it would give, and how to start it, said once in the panel (never as a red
// error, never again in the shell's banner).
import type { JSX } from 'preact';
import { WifiOffIcon } from './icons';

// The backend's words when the workspace has no daemon endpoint record.
const ABSENT_MARKS = ['zorveld endpoint metadata was not found'];

// Whether an error text only says that no local daemon runs for this workspace.
export function isDaemonAbsent(text: string | null | undefined): boolean {
  return typeof text === 'string' && ABSENT_MARKS.some((mark) => text.includes(mark));
}

export const DAEMON_ABSENT_TITLE = 'The local daemon is not running';

export function daemonAbsentDetail(gives: string): string {
  return `${gives} come from zorveld, the local Larkspan daemon, which is a separate program (not part of this app). Start zorveld in this workspace; it writes .zorvel/state/daemon-endpoint.json, and this panel loads once it answers.`;
}

export function DaemonAbsentState({ gives }: { gives: string }): JSX.Element {
  return (
    <div class="empty daemon-absent" role="status">
      <WifiOffIcon size={18} />
      <strong>{DAEMON_ABSENT_TITLE}</strong>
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
      {calm ? <DaemonAbsentState gives={gives} /> : null}
      {other ? (
        <p class="banner danger" role="alert">
          {other}
        </p>
      ) : null}
    </>
  );
}

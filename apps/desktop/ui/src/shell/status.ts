// What each tile of the status strip says, computed from the shell's state.
import { daemonFailureOf, type DaemonFailure } from '../bridge/failures';

export type Tone = 'ok' | 'warn' | 'danger' | 'neutral';

export interface TileState {
  value: string;
  tone: Tone;
}

type Rec = Record<string, unknown>;

function part(overview: Rec | null, name: string): Rec {
  const value = overview?.[name];
  return typeof value === 'object' && value !== null ? (value as Rec) : {};
}

function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

// A tile whose figure comes from a snapshot that could not be read this time: it says so,
// never the figures of an older read (or of another folder).
export const UNREAD_TILE: TileState = { value: 'Could not read', tone: 'warn' };

// Before any folder is chosen there is nothing to read yet: the tiles say only that.
export const UNCHOSEN_TILE: TileState = { value: 'No folder yet', tone: 'neutral' };

export function daemonEventRetryDelay(streak: number): number {
  const s = Math.max(0, Math.floor(Number.isFinite(streak) ? streak : 0));
  if (s === 0) return 2500;
  return Math.min(30000, 2500 * 2 ** Math.min(s, 4));
}

// The tile's word for each kind of failed probe; the kinds not listed read "Offline".
const DAEMON_TILE: Partial<Record<DaemonFailure, TileState>> = {
  endpoint_unreadable: { value: 'Endpoint unreadable', tone: 'danger' },
  endpoint_half_written: { value: 'Starting', tone: 'warn' },
  endpoint_invalid: { value: 'Endpoint invalid', tone: 'danger' },
  other_workspace: { value: 'Other folder', tone: 'danger' },
  not_http: { value: 'Not a daemon', tone: 'danger' },
  token_missing: { value: 'Token missing', tone: 'danger' },
  token_refused: { value: 'Token refused', tone: 'danger' },
  route_missing: { value: 'Outdated', tone: 'warn' },
  starting: { value: 'Starting', tone: 'warn' },
  // A daemon that answers slowly is there: slow, never offline.
  timed_out: { value: 'Slow', tone: 'warn' },
};

// The daemon's health from the same typed kinds the panels use: a probe that answered but
// whose token is refused or missing is not healthy.
export function daemonTile(overview: Rec | null, loading: boolean): TileState {
  if (loading) return { value: 'Checking', tone: 'neutral' };
  const daemon = part(overview, 'daemon');
  const failure = daemonFailureOf(daemon.health_failure);
  if (daemon.endpoint_configured !== true) return (failure && DAEMON_TILE[failure]) ?? { value: 'No endpoint', tone: 'warn' };
  if (daemon.health_checked !== true) return { value: 'Configured', tone: 'warn' };
  if (daemon.healthy === true && failure === null) return { value: 'Healthy', tone: 'ok' };
  return (failure && DAEMON_TILE[failure]) ?? { value: 'Offline', tone: 'danger' };
}

export function workspaceTile(overview: Rec | null): TileState {
  return overview?.workspace_manifest_exists === true
    ? { value: 'Adopted', tone: 'ok' }
    : { value: 'Not adopted', tone: 'warn' };
}

export function projectsTile(overview: Rec | null): TileState {
  if (!overview) return { value: 'Checking', tone: 'neutral' };
  const count = num(part(overview, 'projects').indexed_count);
  return { value: `${count} indexed`, tone: count !== 0 ? 'ok' : 'neutral' };
}

export function agentsTile(overview: Rec | null): TileState {
  if (!overview) return { value: 'Checking', tone: 'neutral' };
  const count = num(part(overview, 'agents').pending_count);
  return { value: `${count} pending`, tone: count !== 0 ? 'warn' : 'ok' };
}

export function jobsTile(overview: Rec | null): TileState {
  if (!overview) return { value: 'Checking', tone: 'neutral' };
  const jobs = part(overview, 'jobs');
  const failing = num(jobs.failed_count) !== 0 || num(jobs.interrupted_count) !== 0;
  return { value: `${num(jobs.active_count)} active`, tone: failing ? 'danger' : 'ok' };
}

export function eventsTile(
  loading: boolean,
  polling: boolean,
  streak: number,
  eventState: Rec | null | undefined,
): TileState {
  if (loading) return { value: 'Checking', tone: 'neutral' };
  if (polling) return { value: 'Listening', tone: 'neutral' };
  if (streak > 0) return { value: `Retry ${Math.round(daemonEventRetryDelay(streak) / 1000)}s`, tone: 'warn' };
  if (eventState && eventState.daemon_endpoint_configured === true) {
    if (num(eventState.stream_error_count) > 0) return { value: 'Retrying', tone: 'warn' };
    const jobEvents = num(eventState.job_event_count);
    const events = num(eventState.event_count);
    const tone: Tone = events > 0 ? 'ok' : 'neutral';
    if (jobEvents > 0) return { value: plural(jobEvents, 'job update'), tone };
    if (events > 0) return { value: plural(events, 'update'), tone };
    return { value: 'Idle', tone };
  }
  return { value: 'Idle', tone: 'neutral' };
}

export function secretsTile(overview: Rec | null, loading: boolean): TileState {
  const secrets = part(overview, 'secret_access');
  const value = overview ? `${num(secrets.active_local_lease_count)} leases` : 'Checking';
  if (loading || !overview) return { value, tone: 'neutral' };
  if (secrets.secret_values_returned === true || secrets.file_contents_returned === true) {
    return { value, tone: 'danger' };
  }
  const attention =
    num(secrets.active_local_lease_expiring_soon_count) > 0 || num(secrets.active_unscoped_local_lease_count) > 0;
  return { value, tone: attention ? 'warn' : 'ok' };
}

export function alertsTile(
  loading: boolean,
  checking: boolean,
  native: boolean,
  enabled: boolean,
  status: Rec | null | undefined,
): TileState {
  if (loading || checking) return { value: 'Checking', tone: 'neutral' };
  if (!native) return { value: 'Preview', tone: 'neutral' };
  const known = status !== null && status !== undefined;
  const granted = known && status.permission_granted === true;
  if (known && !granted) {
    return { value: 'Permission', tone: enabled ? 'warn' : 'neutral' };
  }
  return { value: enabled ? 'Enabled' : 'Paused', tone: enabled ? 'ok' : 'neutral' };
}

// The Cloud Activity panel: one page of the hosted activity feed as the daemon relays it,
// filtered and paged back with a cursor. Loads only on request; metadata shows as counts.
import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { guardCloudEvents } from '../../bridge/guards/daemonJobs';
import { EmptyState, MiniStat } from '../../shared';
import { PanelError, showsDaemonAbsent } from '../../shared/daemonAbsent';
import { SpinnerIcon } from '../../shared/icons';
import { browserStore } from '../../shell/storage';
import type { PanelBodyProps } from '../bodyTypes';
import { Field, LimitField } from '../formControls';
import {
  buildCloudEventInput,
  CLOUD_EVENT_KINDS,
  eventSummary,
  eventTone,
  FIRST_PAGE,
  initialCloudFilters,
  kindLabel,
  metadataText,
  nextCursor,
  sentFilters,
  type CloudCursor,
  type CloudFilters,
} from './cloudActivityModel';
import { formatTime, plural } from '../relayCommon';
import { useRemembered } from '../remembered';
import '../workspace/daemonJobs.css';
import { OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;
type Busy = null | 'first' | 'next';

export function CloudActivityPanel({ root, notify, overview }: PanelBodyProps): JSX.Element {
  const [filters, setFilters] = useRemembered<CloudFilters>('cloudActivity.filters', () => initialCloudFilters(browserStore()));
  const [result, setResult] = useRemembered<Rec | null>('cloudActivity.result', () => null);
  const [page, setPage] = useRemembered<CloudCursor>('cloudActivity.page', () => FIRST_PAGE);
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  const native = hasNativeBridge();
  const change = (patch: Partial<CloudFilters>) => setFilters((current) => ({ ...current, ...patch }));

  const load = async (mode: 'first' | 'next', cursor: CloudCursor) => {
    if (!hasNativeBridge()) {
      setError('Cloud activity requires the native desktop app.');
      return;
    }
    setError(null);
    const built = buildCloudEventInput(filters, cursor);
    if ('error' in built) {
      setError(built.error);
      return;
    }
    setBusy(mode);
    try {
      const reply = await invokeGuarded<Rec>('list_cloud_events', { root, input: built.input });
      guardCloudEvents(reply);
      setResult(reply);
      setFilters(sentFilters(built.input));
      setPage(cursor);
      const n = Array.isArray(reply.events) ? reply.events.length : 0;
      notify(mode === 'first' ? `Loaded ${n} cloud event${plural(n)}.` : 'Loaded older cloud activity.');
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(null);
    }
  };

  const events = result && Array.isArray(result.events) ? (result.events as Rec[]) : [];
  const older = nextCursor(result);
  const kinds = new Set(events.map((e) => e.kind)).size;
  const devices = new Set(events.map((e) => e.device_id)).size;

  return (
    <div class="cloud-activity">
      <PanelError text={error} overview={overview} gives="Cloud activity events" />
      <div class="mini-grid">
        <MiniStat label="Page" value={events.length} />
        <MiniStat label="Total" value={typeof result?.event_count === 'number' ? result.event_count : 0} />
        <MiniStat label="Kinds" value={kinds} />
        <MiniStat label="Devices" value={devices} />
      </div>
      <form
        class="relay-form cloud-activity-filters"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void load('first', FIRST_PAGE);
        }}
      >
        <Field label="Endpoint" wide value={filters.endpoint} onInput={(v) => change({ endpoint: v })} />
        <Field label="Org" value={filters.orgId} onInput={(v) => change({ orgId: v })} />
        <Field label="Workspace" value={filters.workspaceId} placeholder="ws_..." onInput={(v) => change({ workspaceId: v })} />
        <Field label="Device" value={filters.deviceId} placeholder="all" onInput={(v) => change({ deviceId: v })} />
        <Field label="Token env" value={filters.tokenEnv} placeholder="ZORVEL_CLOUD_TOKEN" onInput={(v) => change({ tokenEnv: v })} />
        <Field label="Kind" value={filters.kind} placeholder="all" list="cloud-event-kind-options" onInput={(v) => change({ kind: v })} />
        <datalist id="cloud-event-kind-options">
          {CLOUD_EVENT_KINDS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </datalist>
        <LimitField value={filters.limit} onInput={(v) => change({ limit: v })} />
        <button type="submit" class="small-action primary" disabled={busy === 'first' || !native}>
          {busy === 'first' ? <SpinnerIcon size={14} class="spin" /> : null}
          {busy === 'first' ? 'Loading' : 'Load activity'}
        </button>
        <button
          type="button"
          class="small-action"
          disabled={busy !== null || !native || older === null}
          onClick={() => older && void load('next', older)}
        >
          {busy === 'next' ? 'Loading' : 'Older'}
        </button>
      </form>
      {result ? (
        <div class="platform-row cloud-activity-summary">
          <strong>{`${events.length}/${String(result.event_count)} events`}</strong>
          <span>{result.has_more === true ? 'older available' : 'latest page'}</span>
          <span>{`${String(result.limit)} limit`}</span>
          {typeof result.kind === 'string' && result.kind !== '' ? <span>{kindLabel(result.kind)}</span> : null}
          {page.afterAcceptedAt !== null ? <span>{`after ${formatTime(page.afterAcceptedAt)}`}</span> : null}
          <strong>{result.daemon_endpoint_configured === true ? 'daemon bridge' : 'daemon missing'}</strong>
          <span>{result.daemon_auth_used === true ? 'daemon auth' : 'open daemon'}</span>
          <span>{typeof result.workspace_id === 'string' ? result.workspace_id : 'all workspaces'}</span>
          <span>{typeof result.device_id === 'string' ? result.device_id : 'all devices'}</span>
        </div>
      ) : null}
      {events.length > 0 ? (
        <div class="stack relay-rows cloud-events">
          {events.map((event) => {
            const meta = metadataText(event.metadata);
            return (
              <article class="relay-card cloud-event" key={String(event.event_id)}>
                <div class="platform-row">
                  <strong>{kindLabel(String(event.kind))}</strong>
                  <strong class="event-id"><OutsideText text={String(event.event_id)} /></strong>
                  <span class={`badge ${eventTone(String(event.kind))}`}>{formatTime(event.accepted_at)}</span>
                </div>
                <p class="event-summary">{eventSummary(event)}</p>
                <div class="platform-row quiet">
                  <span><OutsideText text={String(event.workspace_id)} /></span>
                  <span><OutsideText text={String(event.device_id)} /></span>
                  {typeof event.project === 'string' ? (
                    <span>
                      <OutsideText text={event.project} />
                    </span>
                  ) : null}
                  {typeof event.session === 'string' ? (
                    <span>
                      <OutsideText text={event.session} />
                    </span>
                  ) : null}
                  {typeof event.subject === 'string' ? (
                    <span>
                      <OutsideText text={event.subject} />
                    </span>
                  ) : null}
                  {meta ? (
                    <span>
                      <OutsideText text={meta} />
                    </span>
                  ) : null}
                  <span>{`occurred ${formatTime(event.occurred_at)}`}</span>
                </div>
              </article>
            );
          })}
        </div>
      ) : native ? (
        (showsDaemonAbsent(overview, error) ? null : <EmptyState title="No activity loaded" detail="Load the daemon cloud activity feed." />)
      ) : (
        <EmptyState title="No activity loaded" detail="Open the desktop app to review cloud activity." />
      )}
    </div>
  );
}

// The overview's live daemon events: one backend subscription pushing summaries through
// "larkspan-daemon-events", and a poll loop with a growing delay whenever no subscription
// is live. Pure state steps first; the hook that drives them below.
import { useEffect, useRef, useState } from 'preact/hooks';
import { DAEMON_EVENTS, hasNativeBridge, invokeGuarded, listenDesktopEvent, type Unlisten } from '../../bridge';
import { guardDaemonEventPayload, guardDaemonEventPoll } from '../../bridge/guards/overview';
import { daemonEventRetryDelay } from '../../shell/status';

type Rec = Record<string, unknown>;

export const EVENT_LIMIT = 50;
export const EVENT_INTERVAL_MS = 250;
export const MAX_ERROR_STREAK = 6;

export interface LiveEventState {
  eventState: Rec | null;
  streak: number;
  lastEventId: number;
}

export const INITIAL_LIVE_STATE: LiveEventState = { eventState: null, streak: 0, lastEventId: 0 };

function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

// Live events need the native bridge, live refresh, and a daemon that is configured and
// not known to be down.
export function liveEventsEligible(overview: Rec | null, liveRefresh: boolean, native: boolean): boolean {
  if (!liveRefresh || !native || !overview) return false;
  const daemon = (overview.daemon ?? {}) as Rec;
  return daemon.endpoint_configured === true && daemon.healthy !== false;
}

export function shouldPollDaemonEvents(eligible: boolean, subscriptionActive: boolean): boolean {
  return eligible && !subscriptionActive;
}

// One applied result: the new live state and whether the overview should be reloaded.
export function applyDaemonEventResult(state: LiveEventState, result: unknown): { next: LiveEventState; refresh: boolean } {
  guardDaemonEventPoll(result);
  const r = result as Rec;
  const streak = num(r.stream_error_count) > 0 ? Math.min(MAX_ERROR_STREAK, state.streak + 1) : 0;
  const latest = typeof r.latest_event_id === 'number' ? Math.max(state.lastEventId, r.latest_event_id) : state.lastEventId;
  return { next: { eventState: r, streak, lastEventId: latest }, refresh: r.refresh_recommended === true };
}

// A failed poll: the streak grows and the shown state stops recommending a refresh.
export function pollFailed(state: LiveEventState): LiveEventState {
  const streak = Math.min(MAX_ERROR_STREAK, state.streak + 1);
  const eventState = state.eventState
    ? { ...state.eventState, stream_error_count: Math.max(streak, num(state.eventState.stream_error_count)), refresh_recommended: false }
    : null;
  return { ...state, streak, eventState };
}

export type PayloadStep =
  | { kind: 'ignore' }
  | { kind: 'refuse' }
  | { kind: 'apply'; active: boolean; terminal: boolean; result: unknown };

// What a subscription payload means for the subscription this page follows.
export function readSubscriptionPayload(payload: unknown, currentId: string | null): PayloadStep {
  const p = (payload ?? {}) as Rec;
  if (currentId === null || p.subscription_id !== currentId) return { kind: 'ignore' };
  try {
    guardDaemonEventPayload(payload);
  } catch {
    return { kind: 'refuse' };
  }
  return { kind: 'apply', active: p.active === true && p.terminal !== true, terminal: p.terminal === true, result: p.result };
}

export interface LiveEvents {
  eventState: Rec | null;
  polling: boolean;
  streak: number;
  subscriptionActive: boolean;
  resetStreak: () => void;
}

// Drives the subscription and the poll fallback for the overview's root.
export function useDaemonEvents(
  overview: Rec | null,
  liveRefresh: boolean,
  refresh: () => Promise<void>,
): LiveEvents {
  const [live, setLive] = useState<LiveEventState>(INITIAL_LIVE_STATE);
  const [subscriptionActive, setSubscriptionActive] = useState(false);
  const [pollInFlight, setPollInFlight] = useState(false);
  const liveRef = useRef(live);
  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;
  const native = hasNativeBridge();
  const root = overview && typeof overview.root === 'string' ? overview.root : null;
  const daemon = ((overview ?? {}).daemon ?? {}) as Rec;
  const eligible = liveEventsEligible(overview, liveRefresh, native);

  const store = (next: LiveEventState) => {
    liveRef.current = next;
    setLive(next);
  };
  const apply = async (result: unknown) => {
    const { next, refresh: again } = applyDaemonEventResult(liveRef.current, result);
    store(next);
    if (again) await refreshRef.current();
  };

  // A new root starts from nothing.
  useEffect(() => {
    store(INITIAL_LIVE_STATE);
    setSubscriptionActive(false);
  }, [root]);

  // The subscription.
  useEffect(() => {
    if (!eligible || root === null) return undefined;
    let torn = false;
    let currentId: string | null = null;
    let unlisten: Unlisten | null = null;
    const stop = (id: string) => void invokeGuarded('stop_daemon_event_subscription', { subscriptionId: id }).catch(() => undefined);
    (async () => {
      try {
        unlisten = await listenDesktopEvent<unknown>(DAEMON_EVENTS, ({ payload }) => {
          const step = readSubscriptionPayload(payload, currentId);
          if (step.kind === 'ignore') return;
          if (step.kind === 'refuse') {
            if (currentId) stop(currentId);
            currentId = null;
            setSubscriptionActive(false);
            return;
          }
          setSubscriptionActive(step.active);
          if (step.terminal) currentId = null;
          void apply(step.result).catch(() => undefined);
        });
        const started = await invokeGuarded<Rec>('start_daemon_event_subscription', {
          root,
          input: { after_id: liveRef.current.lastEventId, limit: EVENT_LIMIT, interval_ms: EVENT_INTERVAL_MS },
        });
        const id = typeof started.subscription_id === 'string' ? started.subscription_id : null;
        if (torn) {
          if (unlisten) unlisten();
          if (id) stop(id);
          return;
        }
        currentId = id;
        setSubscriptionActive(started.subscription_started === true && id !== null);
      } catch {
        if (!torn) {
          currentId = null;
          setSubscriptionActive(false);
        }
      }
    })();
    return () => {
      torn = true;
      const id = currentId;
      currentId = null;
      setSubscriptionActive(false);
      if (unlisten) unlisten();
      if (id) stop(id);
    };
  }, [eligible, root, daemon.endpoint_configured, daemon.healthy]);

  // The poll fallback while no subscription is live.
  const polling = shouldPollDaemonEvents(eligible, subscriptionActive);
  useEffect(() => {
    if (!polling || root === null) return undefined;
    let ended = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const once = async () => {
      setPollInFlight(true);
      try {
        const result = await invokeGuarded<Rec>('poll_daemon_events', {
          root,
          input: { after_id: liveRef.current.lastEventId, limit: EVENT_LIMIT, interval_ms: EVENT_INTERVAL_MS },
        });
        await apply(result);
      } catch {
        store(pollFailed(liveRef.current));
      } finally {
        setPollInFlight(false);
      }
      if (!ended) timer = setTimeout(() => void once(), daemonEventRetryDelay(liveRef.current.streak));
    };
    void once();
    return () => {
      ended = true;
      if (timer) clearTimeout(timer);
    };
  }, [polling, root]);

  return {
    eventState: live.eventState,
    polling: pollInFlight || subscriptionActive,
    streak: live.streak,
    subscriptionActive,
    resetStreak: () => store({ ...liveRef.current, streak: 0 }),
  };
}

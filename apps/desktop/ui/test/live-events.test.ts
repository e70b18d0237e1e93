import { describe, expect, it } from 'vitest';
import {
  applyDaemonEventResult,
  INITIAL_LIVE_STATE,
  liveEventsEligible,
  pollFailed,
  readSubscriptionPayload,
  shouldPollDaemonEvents,
} from '../src/panels/overview/liveEvents';

const FLAGS = {
  token_path_returned: false,
  token_value_returned: false,
  raw_event_returned: false,
  detail_json_returned: false,
  file_contents_returned: false,
  secret_values_returned: false,
};

function result(extra: Record<string, unknown> = {}) {
  return {
    root: '/w',
    daemon_endpoint_configured: true,
    daemon_auth_used: false,
    after_id: 0,
    latest_event_id: null,
    event_count: 0,
    job_event_count: 0,
    stream_error_count: 0,
    refresh_recommended: false,
    category_counts: [],
    ...FLAGS,
    ...extra,
  };
}

describe('live event eligibility', () => {
  const overview = (healthy: boolean | null, configured = true) => ({ daemon: { endpoint_configured: configured, healthy } });
  it.each([
    [overview(true), true, true, true],
    [overview(null), true, true, true],
    [overview(false), true, true, false],
    [overview(true, false), true, true, false],
    [overview(true), false, true, false],
    [overview(true), true, false, false],
    [null, true, true, false],
  ])('overview %j live %s native %s gives %s', (o, live, native, want) => {
    expect(liveEventsEligible(o, live, native)).toBe(want);
  });

  it('polls only while no subscription is live', () => {
    expect(shouldPollDaemonEvents(true, false)).toBe(true);
    expect(shouldPollDaemonEvents(true, true)).toBe(false);
    expect(shouldPollDaemonEvents(false, false)).toBe(false);
  });
});

describe('applyDaemonEventResult', () => {
  it('keeps the highest id, resets the streak and asks for a refresh on events', () => {
    const first = applyDaemonEventResult({ ...INITIAL_LIVE_STATE, streak: 3, lastEventId: 9 }, result({ latest_event_id: 4, event_count: 1, refresh_recommended: true }));
    expect(first.next.lastEventId).toBe(9);
    expect(first.next.streak).toBe(0);
    expect(first.refresh).toBe(true);
    const second = applyDaemonEventResult(first.next, result({ latest_event_id: 12 }));
    expect(second.next.lastEventId).toBe(12);
    expect(second.refresh).toBe(false);
  });

  it('counts stream errors up to six', () => {
    let state = INITIAL_LIVE_STATE;
    for (let i = 0; i < 8; i += 1) state = applyDaemonEventResult(state, result({ stream_error_count: 1 })).next;
    expect(state.streak).toBe(6);
  });

  it('refuses a result that claims to carry event bodies', () => {
    expect(() => applyDaemonEventResult(INITIAL_LIVE_STATE, result({ raw_event_returned: true }))).toThrow();
  });

  it('marks a failed poll on the shown state without recommending a refresh', () => {
    const shown = applyDaemonEventResult(INITIAL_LIVE_STATE, result({ event_count: 2, refresh_recommended: true })).next;
    const failed = pollFailed(pollFailed(shown));
    expect(failed.streak).toBe(2);
    expect(failed.eventState?.stream_error_count).toBe(2);
    expect(failed.eventState?.refresh_recommended).toBe(false);
    expect(pollFailed(INITIAL_LIVE_STATE).eventState).toBeNull();
  });
});

describe('readSubscriptionPayload', () => {
  const payload = (id: string, active: boolean, terminal: boolean, extra: Record<string, unknown> = {}) => ({
    subscription_id: id,
    active,
    terminal,
    result: result(),
    ...FLAGS,
    ...extra,
  });

  it('ignores payloads of other subscriptions and before the start answer', () => {
    expect(readSubscriptionPayload(payload('a', true, false), 'b').kind).toBe('ignore');
    expect(readSubscriptionPayload(payload('a', true, false), null).kind).toBe('ignore');
  });

  it('follows active and terminal payloads', () => {
    expect(readSubscriptionPayload(payload('a', true, false), 'a')).toMatchObject({ kind: 'apply', active: true, terminal: false });
    expect(readSubscriptionPayload(payload('a', false, true), 'a')).toMatchObject({ kind: 'apply', active: false, terminal: true });
  });

  it('refuses a payload with a disclosure flag set', () => {
    expect(readSubscriptionPayload(payload('a', true, false, { detail_json_returned: true }), 'a').kind).toBe('refuse');
  });
});

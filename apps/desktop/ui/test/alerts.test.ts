import { beforeEach, describe, expect, it } from 'vitest';
import {
  appendAlertHistory,
  clockToMinutes,
  enrollmentAlertCandidate,
  insideQuietHours,
  minutesToClock,
  normalizeAlertPolicy,
  overviewAlertCandidate,
  readAlertHistory,
  readAlertPolicy,
  storeAlertPolicy,
  vaultPullAlertCandidate,
  defaultAlertPolicy,
} from '../src/shell/alerts';
import { browserPreviewOverview } from '../src/shell/preview';
import { STORAGE_KEYS } from '../src/shell/storage';

const at = (hour: number, minute: number) => new Date(2026, 11, 15, hour, minute);
const quiet = (startMinutes: number, endMinutes: number) => ({
  ...defaultAlertPolicy(),
  quietHours: { enabled: true, startMinutes, endMinutes },
});

function overviewWith(change: Record<string, unknown>) {
  return { ...browserPreviewOverview('/w'), ...change };
}

beforeEach(() => localStorage.clear());

describe('quiet hours', () => {
  it.each([
    [1320, 480, 23 * 60 + 30, true],
    [1320, 480, 7 * 60 + 59, true],
    [1320, 480, 8 * 60, false],
    [1320, 480, 21 * 60 + 59, false],
    [540, 1020, 540, true],
    [540, 1020, 1019, true],
    [540, 1020, 1020, false],
    [600, 600, 600, false],
  ])('window %i..%i at %i holds back: %s', (start, end, now, held) => {
    expect(insideQuietHours(now, start, end)).toBe(held);
  });

  it('reads and writes clock texts', () => {
    expect(minutesToClock(1320)).toBe('22:00');
    expect(clockToMinutes('07:05', 0)).toBe(425);
    expect(clockToMinutes('7:05', 300)).toBe(300);
    expect(clockToMinutes('24:00', 300)).toBe(300);
  });
});

describe('alert candidates', () => {
  const failedAndPending = overviewWith({
    jobs: { failed_count: 1 },
    agents: { pending_count: 2 },
  });

  it('skips a disabled kind for the next one', () => {
    const policy = normalizeAlertPolicy({ enabledKinds: { job_failed: false } });
    const candidate = overviewAlertCandidate(failedAndPending, policy, at(12, 0));
    expect(candidate?.kind).toBe('approval_pending');
    expect(candidate?.dedupe_key).toBe('approval_pending:2');
  });

  it('clamps counts to 999 and holds back during quiet hours', () => {
    const many = overviewWith({ jobs: { failed_count: 1500 } });
    expect(overviewAlertCandidate(many, defaultAlertPolicy(), at(12, 0))?.dedupe_key).toBe('job_failed:999');
    expect(overviewAlertCandidate(many, quiet(1320, 480), at(23, 30))).toBeNull();
  });

  it('offers nothing for an overview with a disclosure flag', () => {
    const leaky = overviewWith({ jobs: { failed_count: 2, secret_values_returned: true } });
    expect(overviewAlertCandidate(leaky, defaultAlertPolicy(), at(12, 0))).toBeNull();
  });

  it('needs a checked daemon before calling it offline', () => {
    const unchecked = overviewWith({ daemon: { endpoint_configured: true, health_checked: false, healthy: false } });
    expect(overviewAlertCandidate(unchecked, defaultAlertPolicy(), at(12, 0))).toBeNull();
    const offline = overviewWith({ daemon: { endpoint_configured: true, health_checked: true, healthy: false } });
    expect(overviewAlertCandidate(offline, defaultAlertPolicy(), at(12, 0))?.kind).toBe('daemon_offline');
  });

  it('maps enrollment states and vault pulls', () => {
    expect(enrollmentAlertCandidate('unknown', defaultAlertPolicy(), at(12, 0))).toBeNull();
    expect(enrollmentAlertCandidate('denied', defaultAlertPolicy(), at(12, 0))?.dedupe_key).toBe(
      'device_enrollment_decided:denied',
    );
    const pull = { request_type: 'vault_pull', status: 'fulfilled', vault_pull: { status: 'fulfilled' } };
    expect(vaultPullAlertCandidate({ ...pull, request_event_id: 0 }, defaultAlertPolicy(), at(12, 0))).toBeNull();
    expect(vaultPullAlertCandidate({ ...pull, request_event_id: 42.9 }, defaultAlertPolicy(), at(12, 0))?.dedupe_key).toBe(
      'vault_pull_fulfilled:42',
    );
  });
});

describe('stored policy and history', () => {
  it('normalises a partial stored policy', () => {
    localStorage.setItem(STORAGE_KEYS.notificationsPolicy, JSON.stringify({ quietHours: { enabled: true, startMinutes: 2000 } }));
    const policy = readAlertPolicy(localStorage);
    expect(Object.values(policy.enabledKinds).every(Boolean)).toBe(true);
    expect(policy.quietHours).toEqual({ enabled: true, startMinutes: 1439, endMinutes: 480 });
    localStorage.setItem(STORAGE_KEYS.notificationsPolicy, 'not json');
    expect(readAlertPolicy(localStorage)).toEqual(defaultAlertPolicy());
    storeAlertPolicy(localStorage, policy);
    const stored = JSON.parse(localStorage.getItem(STORAGE_KEYS.notificationsPolicy) ?? '{}');
    expect(Object.keys(stored.enabledKinds)[0]).toBe('approval_pending');
  });

  it('keeps the first 50 valid entries and drops unsafe ones', () => {
    const entry = (i: number, extra: Record<string, unknown> = {}) => ({
      id: `e${i}`,
      occurred_at: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(),
      kind: 'job_failed',
      count: i,
      sent: true,
      dedupe_key: `job_failed:${i}`,
      permission_state: 'granted',
      skipped_reason: null,
      ...extra,
    });
    const stored = [entry(0, { skipped_reason: 'token_expired' }), ...Array.from({ length: 60 }, (_, i) => entry(i + 1))];
    localStorage.setItem(STORAGE_KEYS.notificationsHistory, JSON.stringify(stored));
    const history = readAlertHistory(localStorage);
    expect(history).toHaveLength(50);
    expect(history[0].id).toBe('e1');
  });

  it('appends a send result newest first', () => {
    const result = {
      kind: 'approval_pending',
      count: 2,
      sent: false,
      dedupe_key: 'approval_pending:2',
      permission_state: 'denied',
      skipped_reason: 'permission_denied',
    };
    const history = appendAlertHistory(localStorage, result, new Date(Date.UTC(2026, 11, 15, 10, 0)));
    expect(history[0]).toMatchObject({ kind: 'approval_pending', sent: false, skipped_reason: 'permission_denied' });
    expect(history[0].id).toBe('2026-12-15T10:00:00.000Z:approval_pending:approval_pending:2');
    expect(() => appendAlertHistory(localStorage, { ...result, kind: 'other' }, new Date())).toThrow('refusing to render');
  });
});

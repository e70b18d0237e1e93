import { describe, expect, it } from 'vitest';
import {
  buildCloudEventInput,
  eventSummary,
  eventTone,
  FIRST_PAGE,
  initialCloudFilters,
  kindLabel,
  metadataText,
  nextCursor,
  type CloudFilters,
} from '../src/panels/sync/cloudActivityModel';
import { jobIsRetryable, jobStatusLabel, mergeReplayJobs, transferText, type HydrationJob, type HydrationJobList } from '../src/panels/workspace/daemonJobsModel';
import { guardCloudEvents, guardHydrationReplay } from '../src/bridge/guards/daemonJobs';

const job = (id: number, extra: Partial<HydrationJob> = {}): HydrationJob => ({
  job_id: id,
  status: 'failed',
  progress_percent: 10,
  transfer_bytes_completed: null,
  transfer_bytes_total: null,
  path: null,
  replay_available: true,
  retry_available: true,
  result_available: false,
  error_available: false,
  ...extra,
});

const filters = (extra: Partial<CloudFilters> = {}): CloudFilters => ({
  endpoint: ' http://127.0.0.1:48767 ',
  orgId: ' org_a ',
  workspaceId: '',
  deviceId: ' ',
  kind: 'device.enrolled',
  limit: 50,
  tokenEnv: 'ZORVEL_CLOUD_TOKEN',
  ...extra,
});

describe('provider hydration jobs', () => {
  it('writes byte sizes and status words', () => {
    expect(transferText(job(1, { transfer_bytes_completed: 1536, transfer_bytes_total: 3145728 }))).toBe('1.5 KiB / 3.0 MiB');
    expect(transferText(job(1, { transfer_bytes_completed: 1536 }))).toBe('1.5 KiB');
    expect(transferText(job(1, { transfer_bytes_completed: -1, transfer_bytes_total: 12 }))).toBe('12 B');
    expect(transferText(job(1))).toBeNull();
    expect(jobStatusLabel(job(1, { status: 'cancel_requested' }))).toEqual({ label: 'cancel requested', tone: 'warn' });
    expect(jobStatusLabel(job(1, { status: 'paused' }))).toEqual({ label: 'paused', tone: 'neutral' });
    expect(jobStatusLabel(null).label).toBe('not tracked');
  });

  it('never offers a retry for an active job', () => {
    expect(jobIsRetryable(job(1))).toBe(true);
    expect(jobIsRetryable(job(1, { status: 'running' }))).toBe(false);
    expect(jobIsRetryable(job(1, { retry_available: false }))).toBe(false);
  });

  it('merges replayed jobs to the head of the list without counting known ones twice', () => {
    const list: HydrationJobList = { jobs: [job(5), job(4), job(3)], limit: 3, provider_hydration_job_count: 3, returned_job_count: 3 };
    const known = mergeReplayJobs(list, { entries: [{ job: job(4) }, { job: job(3) }, { job: null }] });
    expect(known.tracked?.job_id).toBe(4);
    expect(known.list?.jobs.map((j) => j.job_id)).toEqual([4, 3, 5]);
    expect(known.list?.provider_hydration_job_count).toBe(3);
    const fresh = mergeReplayJobs(list, { entries: [{ job: job(9) }] });
    expect(fresh.list?.jobs.map((j) => j.job_id)).toEqual([9, 5, 4]);
    expect(fresh.list?.provider_hydration_job_count).toBe(4);
    expect(mergeReplayJobs(null, { entries: [{ job: job(9) }] }).list).toBeNull();
    expect(mergeReplayJobs(list, { entries: [] }).tracked).toBeNull();
  });

  it('refuses a replay entry whose job reports a disclosure', () => {
    expect(() => guardHydrationReplay({ entries: [{ job: { job_id: 1, token_path_returned: true } }] })).toThrow(
      'provider hydration replay entry included sensitive field token_path_returned; refusing to render',
    );
  });
});

describe('cloud activity', () => {
  it('builds the input with trimmed texts and a clamped limit', () => {
    const built = buildCloudEventInput(filters({ limit: 900 }), FIRST_PAGE);
    expect(built).toEqual({
      input: {
        endpoint: 'http://127.0.0.1:48767',
        org_id: 'org_a',
        workspace_id: null,
        device_id: null,
        kind: 'device.enrolled',
        limit: 500,
        after_accepted_at: null,
        after_event_id: null,
        token_env: 'ZORVEL_CLOUD_TOKEN',
      },
    });
    expect('input' in buildCloudEventInput(filters({ limit: 0 }), FIRST_PAGE) && buildCloudEventInput(filters({ limit: 0 }), FIRST_PAGE)).toMatchObject({ input: { limit: 1 } });
    expect(buildCloudEventInput(filters({ limit: Number.NaN }), FIRST_PAGE)).toMatchObject({ input: { limit: 50 } });
  });

  it('refuses half cursors, blank or secret endpoints and secret filters before sending', () => {
    expect(buildCloudEventInput(filters(), { afterAcceptedAt: 5, afterEventId: ' ' })).toEqual({
      error: 'Cloud activity cursors need both accepted time and event id.',
    });
    expect(buildCloudEventInput(filters({ endpoint: '   ' }), FIRST_PAGE)).toEqual({ error: 'Endpoint is required.' });
    expect(buildCloudEventInput(filters({ orgId: 'ghp_abc' }), FIRST_PAGE)).toEqual({ error: 'Org appears to contain a secret value.' });
    expect(buildCloudEventInput(filters({ deviceId: 'sk_live_x' }), FIRST_PAGE)).toEqual({
      error: 'Public metadata appears to contain a secret value.',
    });
  });

  it('offers an older page only with a full next cursor', () => {
    expect(nextCursor({ has_more: true, next_after_accepted_at: 9, next_after_event_id: 'ev' })).toEqual({ afterAcceptedAt: 9, afterEventId: 'ev' });
    expect(nextCursor({ has_more: true, next_after_accepted_at: 9, next_after_event_id: null })).toBeNull();
    expect(nextCursor({ has_more: false, next_after_accepted_at: 9, next_after_event_id: 'ev' })).toBeNull();
  });

  it('labels kinds, tones and metadata', () => {
    expect(kindLabel('remote_command.result_reported')).toBe('Remote command result');
    expect(kindLabel('vault.pull__approved-now')).toBe('Vault Pull Approved Now');
    expect(eventTone('env.run_blocked')).toBe('bad');
    expect(eventTone('device.enrolled')).toBe('good');
    expect(eventTone('device.seen')).toBe('neutral');
    expect(metadataText({})).toBeNull();
    expect(metadataText([1])).toBe('1 metadata item');
    expect(metadataText({ a: 1, b: 2 })).toBe('2 metadata keys');
    expect(metadataText(3)).toBe('metadata present');
    expect(eventSummary({ device_id: 'dev_1', metadata: {} })).toBe('dev_1');
    expect(eventSummary({ device_id: 'dev_1', project: 'api', metadata: { a: 1 } })).toBe('api / 1 metadata key');
  });

  it('starts from the stored replay endpoint, else the join endpoint, else the loopback default', () => {
    const store = (values: Record<string, string>) => ({
      getItem: (key: string) => values[key] ?? null,
      setItem: () => undefined,
      removeItem: () => undefined,
    });
    expect(initialCloudFilters(store({})).endpoint).toBe('http://127.0.0.1:48767');
    expect(initialCloudFilters(store({})).orgId).toBe('org_default');
    expect(initialCloudFilters(store({ 'larkspan.enroll.endpoint': 'https://join', 'larkspan.enroll.org': 'o1' })).orgId).toBe('o1');
    expect(
      initialCloudFilters(store({ 'larkspan.replay.endpoint': 'https://replay', 'larkspan.enroll.org': 'o1' })),
    ).toMatchObject({ endpoint: 'https://replay', orgId: 'org_default' });
  });

  it('refuses an event holding the start of a PEM block and names its path', () => {
    expect(() => guardCloudEvents({ events: [{ metadata: { a: ['-----BEGIN KEY'] } }] })).toThrow(
      'cloud activity event response included secret-looking text at metadata.a[0]; refusing to render',
    );
  });
});

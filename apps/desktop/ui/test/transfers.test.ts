import { describe, expect, it, vi } from 'vitest';
import { parseProviderRunLink, parseProviderRunReplayLink } from '../src/shell/deepLinkParsers';
import { loadProviderRunLink, loadProviderRunReplayLink, takePendingTransferLink } from '../src/panels/sync/transferLinks';
import {
  applyProviderRunLink,
  applyProviderRunReplayLink,
  canRun,
  filtersMatchInbox,
  firstTransferPage,
  formatBytes,
  initialFilters,
  initialRequestForm,
  initialRunForm,
  mergeJobsIntoHistory,
  nextTransferPage,
  providerRunInput,
  providerRunSummary,
  transferBadge,
  transferCreateInput,
  transferDecisionInput,
  transferInboxInput,
  transferJobBytes,
  transferJobRetryable,
  transferJobStateLabel,
  transferJobTransferId,
  type RequestForm,
  type RunForm,
  type TransferFilters,
} from '../src/panels/sync/transfersModel';

const stored = { endpoint: 'http://127.0.0.1:48767', orgId: 'org_a', workspaceId: 'ws_1' };
const filters = (extra: Partial<TransferFilters> = {}): TransferFilters => ({ ...initialFilters(stored), ...extra });
const request = (extra: Partial<RequestForm> = {}): RequestForm => ({ ...initialRequestForm(stored), bucket: 'builds', objectKey: 'cache/app.tar', confirmed: true, ...extra });
const run = (extra: Partial<RunForm> = {}): RunForm => ({ ...initialRunForm(stored), transferId: 'dtx_1', confirmed: true, ...extra });
const SECRET = 'fs_mnfm_abc';

describe('transfer inbox', () => {
  it('clamps the limit, defaults the status and pages only with both cursor values', () => {
    expect(transferInboxInput(filters({ limit: 0 })).limit).toBe(1);
    expect(transferInboxInput(filters({ limit: 900 })).limit).toBe(500);
    expect(transferInboxInput(filters({ status: ' ' })).status).toBe('pending');
    expect(transferInboxInput(filters({ cursorCreatedAt: 5, cursorTransferId: ' ' }))).toMatchObject({ after_created_at: null, after_transfer_id: null });
    expect(() => transferInboxInput(filters({ orgId: ' ' }))).toThrow('Org is required.');
    expect(() => transferInboxInput(filters({ tokenEnv: SECRET }))).toThrow('Public metadata appears to contain a secret value.');

    const inbox = { org_id: 'org_a', workspace_id: 'ws_1', target_device_id: null, status: 'pending', operation: null, has_more: true, next_cursor_created_at: 7, next_cursor_transfer_id: 'dtx_9' };
    expect(nextTransferPage(filters(), { ...inbox, next_cursor_transfer_id: null })).toBeNull();
    const next = nextTransferPage(filters({ limit: 900 }), inbox);
    expect(next).toMatchObject({ cursorCreatedAt: 7, cursorTransferId: 'dtx_9', limit: 500 });
    expect(transferInboxInput(next as TransferFilters)).toMatchObject({ after_created_at: 7, after_transfer_id: 'dtx_9' });
    expect(firstTransferPage(next as TransferFilters).cursorCreatedAt).toBeNull();
    expect(filtersMatchInbox(filters(), inbox)).toBe(true);
    expect(filtersMatchInbox(filters({ endpoint: 'https://x', tokenEnv: '', limit: 3 }), inbox)).toBe(true);
    expect(filtersMatchInbox(filters({ operation: 'upload_part' }), inbox)).toBe(false);
  });

  it('shows an expired pending transfer as expired, decidable but not runnable', () => {
    const expired = { status: 'pending', expired: true };
    expect(transferBadge(expired)).toEqual({ tone: 'warn', text: 'expired' });
    expect(transferBadge({ status: 'denied', expired: false })).toEqual({ tone: 'bad', text: 'denied' });
    expect(canRun({ status: 'approved', expired: true })).toBe(false);
    expect(canRun({ status: 'approved', expired: false })).toBe(true);
    expect(() => transferDecisionInput(filters(), { transferId: 'dtx_1', decision: 'approved', reason: '', confirmed: false })).toThrow(
      'Confirm direct transfer decision before saving it.',
    );
    expect(transferDecisionInput(filters({ orgId: 'org_f' }), { transferId: 'dtx_1', decision: 'denied', reason: ' no ', confirmed: true })).toEqual({
      confirmed: true,
      endpoint: 'http://127.0.0.1:48767',
      org_id: 'org_f',
      transfer_id: 'dtx_1',
      decision: 'denied',
      reason: 'no',
      token_env: 'ZORVEL_CLOUD_TOKEN',
    });
  });
});

describe('transfer request form', () => {
  const now = 1_700_000_000.7;
  it.each([
    ['unconfirmed', { confirmed: false }, 'Confirm direct transfer request before creating it.'],
    ['zero ttl', { ttl: '0' }, 'Transfer TTL must be a positive integer.'],
    ['fractional ttl', { ttl: '1.5' }, 'Transfer TTL must be a positive integer.'],
    ['expiry now', { expiresAt: '1700000000' }, 'Request expiry must be a future unix timestamp.'],
    ['blank part', { operation: 'upload_part', partNumber: '', uploadId: 'u' }, 'Part number must be a positive integer.'],
    ['no upload id', { operation: 'upload_part', uploadId: ' ' }, 'Upload-part transfers require an upload id.'],
    ['secret object key', { objectKey: SECRET }, 'Object key appears to contain a secret value.'],
  ])('refuses %s', (_name, extra, message) => {
    expect(() => transferCreateInput(request(extra as Partial<RequestForm>), now)).toThrow(message);
  });

  it('sends upload fields only for upload part and a blank ttl as null', () => {
    const download = transferCreateInput(request({ ttl: '', uploadId: 'u', partNumber: '', expiresAt: '1700000001' }), now);
    expect(download).toMatchObject({ requested_expires_seconds: null, upload_id: null, part_number: null, expires_at: 1700000001, key: 'cache/app.tar' });
    const part = transferCreateInput(request({ operation: 'upload_part', uploadId: ' up ', partNumber: '3' }), now);
    expect(part).toMatchObject({ upload_id: 'up', part_number: 3, requested_expires_seconds: 900 });
  });
});

describe('transfer provider run form', () => {
  it('checks confirm and ttl first and sends the queue box as background', () => {
    expect(() => providerRunInput(run({ confirmed: false }))).toThrow('Confirm direct transfer provider execution before running it.');
    expect(() => providerRunInput(run({ ttl: '0' }))).toThrow('Requested TTL must be a positive integer.');
    expect(() => providerRunInput(run({ transferId: SECRET }))).toThrow('Transfer id appears to contain a secret value.');
    expect(providerRunInput(run({ ttl: '', queue: true }))).toMatchObject({ requested_ttl_seconds: null, dry_run: true, background: true, capability_token_env: 'ZORVEL_DIRECT_TRANSFER_CAPABILITY_TOKEN' });
  });

  it('summarises the run with its report', () => {
    const base = { transfer_id: 'dtx_1', provider_execution: { operation: 'get_object', executed: true, bytes_transferred: 10 } };
    expect(providerRunSummary({ ...base, provider_run_reported: true, provider_run_report_id: '' })).toEqual(['Download executed 10 bytes', 'reported']);
    expect(providerRunSummary({ ...base, provider_run_reported: false, provider_run_report_skipped_reason: 'no token' })).toEqual(['Download executed 10 bytes', 'no token']);
  });
});

describe('transfer provider-run jobs', () => {
  it.each([
    [1536, '1.5 KiB'],
    [10240, '10 KiB'],
    [512, '512 B'],
    [1048575, '1024 KiB'],
    [-1, null],
    [undefined, null],
  ])('formats %s bytes', (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });

  it('words, retry and reuse follow the status', () => {
    expect(transferJobStateLabel(null)).toBe('not queued');
    expect(transferJobStateLabel({ status: 'cancel_requested' })).toBe('cancel requested');
    expect(transferJobRetryable({ status: 'failed', retry_available: true })).toBe(true);
    expect(transferJobRetryable({ status: 'running', retry_available: true })).toBe(false);
    expect(transferJobTransferId({ transfer_id: ' ' })).toBeNull();
    expect(transferJobTransferId({ transfer_id: ' dtx_1 ' })).toBe('dtx_1');
    expect(transferJobBytes({ transfer_bytes_completed: 1024, transfer_bytes_total: 4096 })).toBe('1 KiB / 4 KiB');
  });

  it('merges new jobs first, cut to the limit, counting only new ids', () => {
    const held = { limit: 2, provider_job_count: 2, returned_job_count: 2, jobs: [{ job_id: 2 }, { job_id: 1 }] };
    expect(mergeJobsIntoHistory(null, [{ job_id: 3 }])).toBeNull();
    expect(mergeJobsIntoHistory(held, [{ job_id: 3 }])).toMatchObject({ jobs: [{ job_id: 3 }, { job_id: 2 }], provider_job_count: 3, returned_job_count: 2 });
    expect(mergeJobsIntoHistory(held, [{ job_id: 1 }])).toMatchObject({ jobs: [{ job_id: 1 }, { job_id: 2 }], provider_job_count: 2 });
  });
});

describe('transfer links', () => {
  it('a provider-run link fills the transfer and ticks Queue, never Confirm', () => {
    const link = parseProviderRunLink('larkspan://direct-transfer/provider-runs?transfer=dtx-7&org=org-l&source=hosted');
    expect(link).not.toBeNull();
    loadProviderRunLink(link!);
    const pending = takePendingTransferLink();
    expect(pending).toEqual({ kind: 'providerRun', link });
    const { form, notice } = applyProviderRunLink(run({ confirmed: true, endpoint: 'http://keep' }), link!);
    expect(form).toMatchObject({ endpoint: 'http://keep', orgId: 'org-l', transferId: 'dtx-7', queue: true, confirmed: false });
    expect(notice).toBe('Loaded provider run dtx-7 from hosted. Review local paths and confirm before queueing.');
    expect(takePendingTransferLink()).toBeNull();
  });

  it('a replay link previews unless it says false', () => {
    const preview = parseProviderRunReplayLink('larkspan://direct-transfer/provider-run-replay?org=org-r')!;
    loadProviderRunReplayLink(preview);
    expect(takePendingTransferLink()).toEqual({ kind: 'providerRunReplay', link: preview });
    expect(applyProviderRunReplayLink(run(), preview)).toMatchObject({
      preview: true,
      form: { orgId: 'org-r', queue: true, confirmed: false },
      notice: 'Loaded provider-run replay controls from deep link. Previewing interrupted jobs locally.',
    });
    const off = parseProviderRunReplayLink('larkspan://direct-transfer/provider-run-replay?org=org-r&preview=false&source=mail')!;
    expect(applyProviderRunReplayLink(run(), off)).toMatchObject({ preview: false, notice: 'Loaded provider-run replay controls from mail. Preview or apply from Desktop.' });
    vi.restoreAllMocks();
  });
});

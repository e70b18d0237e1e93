import { describe, expect, it } from 'vitest';
import {
  canDecide,
  canExecute,
  commandState,
  executeInput,
  executionSummary,
  FIRST_RESULT_PAGE,
  inboxInput,
  jobState,
  linkEndpointKnown,
  nextResultPage,
  resultDetail,
  resultListInput,
  resultTone,
  type RemoteFilters,
} from '../src/panels/agents/remoteCommandsModel';

const filters = (extra: Partial<RemoteFilters> = {}): RemoteFilters => ({
  endpoint: ' http://127.0.0.1:48767 ',
  orgId: 'org_a',
  workspaceId: '',
  deviceId: '',
  tokenEnv: 'ZORVEL_CLOUD_TOKEN',
  status: '',
  limit: 900,
  ...extra,
});

const store = (values: Record<string, string> = {}) => ({
  getItem: (key: string) => values[key] ?? null,
  setItem: () => undefined,
  removeItem: () => undefined,
});

describe('remote command inputs', () => {
  it('clamps the limit, defaults the status and refuses secret-looking fields before sending', () => {
    expect(inboxInput(filters())).toMatchObject({ endpoint: 'http://127.0.0.1:48767', status: 'pending', limit: 500, workspace_id: null });
    expect(inboxInput(filters({ limit: 0 })).limit).toBe(1);
    expect(() => inboxInput(filters({ tokenEnv: 'fs_mnfm_abc' }))).toThrow('Public metadata appears to contain a secret value.');
    expect(() => inboxInput(filters({ orgId: '  ' }))).toThrow('Org is required.');
    expect(() => executeInput(filters(), ' ')).toThrow('Command is required.');
    expect(executeInput(filters(), 'cmd_1')).toMatchObject({ confirmed: true, command_id: 'cmd_1' });
  });

  it('sends a result cursor only with both halves', () => {
    expect(resultListInput(filters(), { ...FIRST_RESULT_PAGE, afterReportedAt: 5, afterResultId: ' ' })).toMatchObject({
      after_reported_at: null,
      after_result_id: null,
    });
    expect(nextResultPage({ has_more: true, next_cursor_reported_at: 9, next_cursor_result_id: null }, FIRST_RESULT_PAGE)).toBeNull();
    expect(nextResultPage({ has_more: true, next_cursor_reported_at: 9, next_cursor_result_id: 'r' }, FIRST_RESULT_PAGE)).toMatchObject({
      afterReportedAt: 9,
      afterResultId: 'r',
    });
  });
});

describe('remote command cards', () => {
  it('offers decisions only for pending active commands and execution only for approved ones with an execute action', () => {
    expect(commandState({ status: 'pending', expired: true })).toEqual({ word: 'expired', tone: 'warn' });
    expect(commandState({ status: 'denied', expired: false })).toEqual({ word: 'denied', tone: 'bad' });
    expect(commandState({ status: 'approved', expired: false })).toEqual({ word: 'approved', tone: 'good' });
    expect(canDecide({ status: 'pending', expired: true })).toBe(false);
    const approved = { command: { status: 'approved', expired: false }, execution_actions: [{ decision: 'execute' }] };
    expect(canExecute(approved)).toBe(true);
    expect(canExecute({ ...approved, command: { status: 'approved', expired: true } })).toBe(false);
    expect(canExecute({ ...approved, execution_actions: [] })).toBe(false);
    expect(canExecute({ ...approved, command: { status: 'pending', expired: false } })).toBe(false);
  });

  it('summarises executions, jobs and results', () => {
    expect(executionSummary({ hydrate_ready: { hydrated_count: 2, failed_count: 1 }, git_checked_count: 4 })).toBe('2 hydrated, 1 failed');
    expect(executionSummary({ git_checked_count: 4 })).toBe('4 checked, 0 stale');
    expect(executionSummary({ readiness_project_count: 3 })).toBe('0/3 ready');
    expect(executionSummary({ execution_status: 'blocked' })).toBe('blocked');
    expect(jobState({ status: 'cancel_requested' })).toEqual({ word: 'cancel requested', tone: 'warn' });
    expect(jobState(null).word).toBe('not queued');
    const result = { execution_status: 'completed', agent_ready: false, device_id: 'dev_1', env_lease_count: 2 };
    expect(resultTone(result)).toBe('warn');
    expect(resultDetail(result)).toBe('dev_1 / agent blocked / 2 leases');
    expect(resultDetail({ execution_kind: 'setup.check' })).toBe('setup.check');
  });
});

describe('results links', () => {
  it('loads at once only for no endpoint, the current one or a saved one', () => {
    const link = (endpoint?: string) => ({ endpoint, orgId: 'o' });
    expect(linkEndpointKnown(link(), 'http://a', store())).toBe(true);
    expect(linkEndpointKnown(link('http://a/'), 'http://a', store())).toBe(true);
    expect(linkEndpointKnown(link('https://saved'), 'http://a', store({ 'larkspan.enroll.endpoint': 'https://saved' }))).toBe(true);
    expect(linkEndpointKnown(link('https://elsewhere.example'), 'http://a', store())).toBe(false);
  });
});

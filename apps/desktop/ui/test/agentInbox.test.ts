import { afterEach, describe, expect, it } from 'vitest';
import {
  fulfillmentAvailability,
  fulfillmentInput,
  fulfillmentNotice,
  historyEventDetail,
  historyEventTone,
  historyEventWord,
  historyWithheld,
  initialVaultPullForm,
  policyCheckCommand,
  policyContext,
  policyDeniedMessage,
  policyRepairs,
  policyTone,
  policyWord,
  savedAccessChange,
  vaultPullFormError,
} from '../src/panels/agents/agentInbox';
import {
  agentInboxState,
  changeVaultPullForm,
  pickMatchingProfile,
  resetAgentInbox,
  updateAgentInbox,
} from '../src/panels/agents/agentInboxState';
import type { AccessProfile } from '../src/panels/sync/cloudAccess';
import { HISTORY_FLAGS } from '../src/bridge/guards/shared';

const fulfill = { code: 'fulfill', daemon_available: true };

describe('fulfillmentAvailability', () => {
  it.each([
    [{ request_type: 'vault_pull', status: 'pending', operations: [fulfill] }, true, true, 'Approve + pull'],
    [{ request_type: 'project_hydration', status: 'approved', operations: [fulfill] }, true, true, 'Fulfill'],
    [{ request_type: 'project_hydration', status: 'pending', operations: [fulfill] }, false, false, 'Approve + hydrate'],
    [{ request_type: 'vault_pull', status: 'denied', operations: [fulfill] }, true, false, 'Pull'],
    [{ request_type: 'vault_pull', status: 'pending', operations: [] }, true, false, 'Approve + pull'],
  ])('request %o with daemon %s', (request, daemon, available, label) => {
    const result = fulfillmentAvailability(request, daemon);
    expect(result.available).toBe(available);
    expect(result.label).toBe(label);
  });

  it('names the reason the first failing rule gives', () => {
    expect(fulfillmentAvailability({ status: 'pending', operations: [fulfill] }, false).tooltip).toBe(
      'Start zorveld to fulfill from desktop',
    );
    expect(
      fulfillmentAvailability({ status: 'denied', operations: [{ code: 'fulfill', daemon_available: false }] }, true)
        .tooltip,
    ).toBe('Fulfillment is not available through the local daemon');
  });

  it.each([
    [{ request_type: 'vault_pull', status: 'pending', operations: [] }, true, 'Fulfillment is not available for this request'],
    [
      { request_type: 'vault_pull', status: 'pending', operations: [{ code: 'fulfill', daemon_available: false, daemon_unavailable_reason: 'daemon too old' }] },
      false,
      'daemon too old',
    ],
    [{ request_type: 'vault_pull', status: 'denied', operations: [fulfill] }, true, 'Only pending or approved requests can be fulfilled from desktop'],
    [{ request_type: 'vault_pull', status: 'approved', operations: [fulfill] }, true, 'Fulfill this vault pull with one-time cloud vault credentials'],
    [{ request_type: 'project_hydration', status: 'pending', operations: [fulfill] }, true, 'Approve this request and hydrate the project'],
    [{ request_type: 'project_hydration', status: 'approved', operations: [fulfill] }, true, 'Fulfill this request'],
  ])('tooltip of %o with daemon %s', (request, daemon, tooltip) => {
    const result = fulfillmentAvailability(request, daemon);
    expect(result.tooltip).toBe(tooltip);
    expect(result.approveFirst).toBe(request.status === 'pending');
  });
});

describe('vault pull form', () => {
  it('checks the fields in order and sends passphrases as typed', () => {
    const form = { ...initialVaultPullForm(), workspace: ' ws_1 ' };
    expect(vaultPullFormError(form)).toBe('Confirm vault pull fulfillment first.');
    expect(vaultPullFormError({ ...form, confirmed: true })).toBe('Hosted key passphrase is required.');
    const ready = { ...form, confirmed: true, hostedKeyPassphrase: ' hk ', vaultPassphrase: 'v', org: '' };
    expect(vaultPullFormError(ready)).toBeNull();
    expect(fulfillmentInput(ready)).toMatchObject({
      confirmed: true,
      cloud_workspace_id: 'ws_1',
      cloud_org_id: null,
      cloud_token: null,
      hosted_key_passphrase: ' hk ',
    });
  });

  it('words the notice by the reply kind', () => {
    expect(
      fulfillmentNotice({ request_type: 'vault_pull', request_event_id: 4, status: 'fulfilled', vault_pull: { written: true } }, true),
    ).toBe('Vault pull #4 approved and fulfilled: local vault entry written.');
    expect(fulfillmentNotice({ request_type: 'project_hydration', request_event_id: 3, status: 'fulfilled' }, false)).toBe(
      'Project hydration #3 fulfilled.',
    );
  });
});

const NOW = 1_800_000_000;
const profile = (change: Partial<AccessProfile>): AccessProfile => ({
  profile_id: 'cap_1',
  label: 'Laptop session',
  endpoint: 'https://cloud.example.test',
  org_id: 'org_a',
  token_kind: 'session',
  token_prefix: 'lq_sess_aaaaaaaa',
  updated_at: 10,
  ...change,
});

describe('vault pull saved access', () => {
  afterEach(() => resetAgentInbox());

  it('stops on an expired session after the field checks', () => {
    const ready = {
      ...initialVaultPullForm(),
      workspace: 'ws_1',
      confirmed: true,
      hostedKeyPassphrase: 'h',
      vaultPassphrase: 'v',
      savedAccess: 'cap_1',
    };
    const message = 'Saved hosted session is expired. Sign in again before vault pull fulfillment.';
    expect(vaultPullFormError(ready, profile({ expires_at: NOW }), NOW)).toBe(message);
    expect(vaultPullFormError({ ...ready, vaultPassphrase: '' }, profile({ expires_at: NOW }), NOW)).toBe(
      'Local vault passphrase is required.',
    );
    expect(vaultPullFormError(ready, profile({ token_kind: 'api', expires_at: NOW }), NOW)).toBeNull();
    expect(vaultPullFormError(ready, profile({ expires_at: NOW + 60 }), NOW)).toBeNull();
  });

  it('takes endpoint and org from a chosen profile and drops the token; None keeps it', () => {
    const profiles = [profile({})];
    expect(savedAccessChange('cap_1', profiles)).toEqual({
      savedAccess: 'cap_1',
      token: '',
      endpoint: 'https://cloud.example.test',
      org: 'org_a',
    });
    expect(savedAccessChange('', profiles)).toEqual({ savedAccess: '' });
  });

  it('picks the fitting profile on load only for an empty access choice and a known workspace', () => {
    const profiles = [profile({ endpoint: 'https://cloud.example.test/' })];
    const base = { endpoint: 'https://cloud.example.test', org: 'org_a' };
    changeVaultPullForm({ ...base, workspace: '' });
    pickMatchingProfile(profiles);
    expect(agentInboxState().form.savedAccess).toBe('');
    changeVaultPullForm({ workspace: 'ws_1', token: 'lq_sess_typed' });
    pickMatchingProfile(profiles);
    expect(agentInboxState().form.savedAccess).toBe('');
    changeVaultPullForm({ token: '' });
    pickMatchingProfile(profiles);
    expect(agentInboxState().form).toMatchObject({ savedAccess: 'cap_1', endpoint: 'https://cloud.example.test/' });
  });

  it('drops the policy check on any form change, and typing a token drops the saved access', () => {
    updateAgentInbox({ policyCheck: { event_id: 4 }, form: { ...agentInboxState().form, savedAccess: 'cap_1' } });
    changeVaultPullForm({ token: 'l' });
    expect(agentInboxState().policyCheck).toBeNull();
    expect(agentInboxState().form.savedAccess).toBe('');
  });
});

const check = (change: Record<string, unknown> = {}) => ({
  event_id: 4,
  project: 'apps/web',
  key: 'API KEY',
  request_status: 'pending',
  policy_exists: true,
  allowed: false,
  reason: null,
  reason_returned: false,
  reason_withheld: true,
  command: null,
  session: 'ci',
  device_id: '<none>',
  ...change,
});

describe('vault policy check', () => {
  it.each([
    [null, 'not checked', 'neutral', 'Run preflight before pulling'],
    [check({ policy_exists: false, allowed: true, reason: 'no local hosted vault runtime policy exists', reason_returned: true, reason_withheld: false }), 'no local policy', 'warn', 'pending / session ci / device <none> / no local hosted vault runtime policy exists'],
    [check({ allowed: true, session: null, reason_withheld: false }), 'allowed', 'good', 'pending / device <none>'],
    [check(), 'denied', 'bad', 'pending / session ci / device <none> / reason withheld'],
  ])('%o reads %s', (c, word, tone, context) => {
    expect(policyWord(c)).toBe(word);
    expect(policyTone(c)).toBe(tone);
    expect(policyContext(c)).toBe(context);
  });

  it('quotes the check command and offers repairs only for a pull that was not allowed', () => {
    expect(policyCheckCommand(check({ command: 'npm run deploy' }))).toBe(
      "zorvel env hosted-policy check 'API KEY' apps/web --command 'npm run deploy' --session ci --device-id '<none>' --json",
    );
    expect(policyRepairs(check()).map((r) => [r.code, r.label])).toEqual([['inspect_policy', 'Copy check']]);
    expect(policyRepairs(check()).map((r) => r.tip)).toEqual([
      'Copy a local hosted vault policy check command with this request context.',
    ]);
    const none = policyRepairs(check({ policy_exists: false, project: 'my app' }));
    expect(none.map((r) => [r.code, r.label, r.command.split(' --')[0]])).toEqual([
      ['init_policy', 'Copy init', "zorvel env hosted-policy init 'my app'"],
      ['inspect_policy', 'Copy check', "zorvel env hosted-policy check 'API KEY' 'my app'"],
    ]);
    expect(policyRepairs(check({ allowed: true }))).toEqual([]);
    expect(policyRepairs(null)).toEqual([]);
  });

  it('words a denial with its reason or the missing-rule text', () => {
    expect(policyDeniedMessage(check({ reason: 'matched deny rule' }), 'X')).toBe('Vault policy denied API KEY: matched deny rule.');
    expect(policyDeniedMessage(check({ key: null }), 'X')).toBe('Vault policy denied X: no matching local rule.');
  });
});

describe('vault fulfilment history', () => {
  it.each([
    [{ status: 'fulfilled', overwritten: true, written: true }, 'overwritten', 'bad'],
    [{ status: 'fulfilled', already_present: true, written: true }, 'already present', 'good'],
    [{ status: 'fulfilled', written: true }, 'written', 'good'],
    [{ status: 'fulfilled' }, 'fulfilled', 'good'],
    [{ status: 'approved' }, 'approved', 'warn'],
    [{ status: 'requested' }, 'requested', 'warn'],
    [{ status: 'denied' }, 'denied', 'bad'],
    [{ status: 'expired' }, 'expired', 'neutral'],
    [{ status: '' }, 'recorded', 'neutral'],
  ])('event %o is %s', (event, word, tone) => {
    expect(historyEventWord(event)).toBe(word);
    expect(historyEventTone(event)).toBe(tone);
  });

  it('withholds the history when any flag is true on the summary or on any event', () => {
    const clean = { events: [{ status: 'fulfilled' }, { status: 'denied' }] };
    expect(historyWithheld(clean)).toBe(false);
    for (const flag of HISTORY_FLAGS) {
      expect(historyWithheld({ ...clean, [flag]: true })).toBe(true);
      expect(historyWithheld({ events: [{ status: 'fulfilled' }, { status: 'denied', [flag]: true }] })).toBe(true);
    }
  });

  it('leaves absent parts out of the detail line', () => {
    expect(historyEventDetail({ surface: 'desktop', request_event_id: 4, pull_event_id: 9, ciphertext_size: 321, ciphertext_sha256_present: true })).toBe(
      'desktop / request #4 / pull #9 / 321 bytes / hash recorded',
    );
    expect(historyEventDetail({ requested_by: 'agent', ciphertext_sha256_present: false })).toBe('agent');
  });
});

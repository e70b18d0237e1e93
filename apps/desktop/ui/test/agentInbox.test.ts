import { describe, expect, it } from 'vitest';
import {
  fulfillmentAvailability,
  fulfillmentInput,
  fulfillmentNotice,
  initialVaultPullForm,
  vaultPullFormError,
} from '../src/panels/agents/agentInbox';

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

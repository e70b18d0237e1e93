import { describe, expect, it } from 'vitest';
import {
  initialRecipientForm,
  recipientFormError,
  recipientInput,
  recipientNotice,
  type RecipientForm,
} from '../src/panels/secrets/vaultRecipients';
import type { Store } from '../src/shell/storage';

const storeOf = (values: Record<string, string>): Store => ({
  getItem: (key) => values[key] ?? null,
  setItem: () => undefined,
  removeItem: () => undefined,
});

const ready: RecipientForm = {
  endpoint: ' https://cloud.example.test ',
  org: '',
  workspace: ' ws_1 ',
  project: ' apps/site ',
  key: ' DATABASE_URL ',
  device: ' ',
  savedAccess: '',
  token: ' lq_sess_typed ',
  reason: '  ',
};

describe('vault recipient form', () => {
  it('starts from the stored replay values, then the enrollment ones, then the defaults', () => {
    expect(initialRecipientForm(storeOf({}))).toMatchObject({ endpoint: 'http://127.0.0.1:48767', org: 'org_default', workspace: '' });
    expect(
      initialRecipientForm(storeOf({ 'larkspan.enroll.endpoint': 'https://e.test', 'larkspan.enroll.org': 'org_e' })),
    ).toMatchObject({ endpoint: 'https://e.test', org: 'org_e' });
    expect(
      initialRecipientForm(
        storeOf({
          'larkspan.replay.endpoint': 'https://r.test',
          'larkspan.enroll.endpoint': 'https://e.test',
          'larkspan.replay.org': 'org_r',
          'larkspan.replay.workspace': 'ws_r',
        }),
      ),
    ).toMatchObject({ endpoint: 'https://r.test', org: 'org_r', workspace: 'ws_r' });
  });

  it.each([
    [{ endpoint: ' ', workspace: '', project: '' }, 'Cloud endpoint is required.'],
    [{ workspace: ' ', project: '' }, 'Workspace id is required.'],
    [{ project: ' ', key: '' }, 'Project is required.'],
    [{ key: ' ', token: '' }, 'Vault key is required.'],
    [{ token: ' ', savedAccess: '' }, 'Cloud access token or saved access profile is required.'],
    [{ token: '', savedAccess: 'cap_1' }, null],
    [{}, null],
  ])('%o gives %s', (change, message) => {
    expect(recipientFormError({ ...ready, ...change })).toBe(message);
  });

  it('sends trimmed values with empty ones as null', () => {
    expect(recipientInput(ready, false)).toEqual({
      endpoint: 'https://cloud.example.test',
      access_token: 'lq_sess_typed',
      access_profile_id: null,
      org_id: null,
      workspace_id: 'ws_1',
      device_id: null,
      project: 'apps/site',
      key: 'DATABASE_URL',
      approve: false,
      reason: null,
    });
    expect(recipientInput({ ...ready, token: '', savedAccess: 'cap_1', reason: ' rotated ' }, true)).toMatchObject({
      access_token: null,
      access_profile_id: 'cap_1',
      approve: true,
      reason: 'rotated',
    });
  });

  it.each([
    [1, false, 'Reviewed 1 hosted recipient.'],
    [2, false, 'Reviewed 2 hosted recipients.'],
    [0, true, 'Approved 0 hosted recipients.'],
  ])('%i recipients, approve %s', (n, approve, notice) => {
    expect(recipientNotice({ recipient_count: n }, approve)).toBe(notice);
  });
});

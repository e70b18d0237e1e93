// The Vault Recipients form, its checks and the review call. Only endpoint, org and workspace
// are ever written to local storage; the token lives in memory until one call took it.
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { browserStore, STORAGE_KEYS, writeText, type Store } from '../../shell/storage';
import { pageStore } from '../../shell/pageStore';
import { storedCloudTarget } from '../relayCommon';
import { trimmedOrNull } from '../../shared';
import type { FieldRefusal } from '../../shared/fieldNote';

type Rec = Record<string, unknown>;

export interface RecipientForm {
  endpoint: string;
  org: string;
  workspace: string;
  project: string;
  key: string;
  device: string;
  savedAccess: string;
  token: string;
  reason: string;
}

export type RecipientBusy = 'review' | 'approve' | null;

export interface RecipientState {
  form: RecipientForm;
  busy: RecipientBusy;
  result: Rec | null;
  // The form's refusal, shown beside its field.
  fieldError: FieldRefusal | null;
}

export function initialRecipientForm(store: Store = browserStore()): RecipientForm {
  return {
    ...storedCloudTarget(store),
    project: '',
    key: '',
    device: '',
    savedAccess: '',
    token: '',
    reason: '',
  };
}


// The first failing check, in the order the user reads the form, with the field it belongs
// to; null when ready.
export function recipientFormRefusal(form: RecipientForm): FieldRefusal | null {
  if (form.endpoint.trim() === '') return { error: 'Cloud endpoint is required.', field: 'endpoint' };
  if (form.workspace.trim() === '') return { error: 'Workspace id is required.', field: 'workspace' };
  if (form.project.trim() === '') return { error: 'Project is required.', field: 'project' };
  if (form.key.trim() === '') return { error: 'Vault key is required.', field: 'key' };
  if (form.token.trim() === '' && form.savedAccess.trim() === '')
    return { error: 'Cloud access token or saved access profile is required.', field: 'token' };
  return null;
}

export function recipientFormError(form: RecipientForm): string | null {
  return recipientFormRefusal(form)?.error ?? null;
}

export function recipientInput(form: RecipientForm, approve: boolean): Rec {
  return {
    endpoint: form.endpoint.trim(),
    access_token: trimmedOrNull(form.token),
    access_profile_id: trimmedOrNull(form.savedAccess),
    org_id: trimmedOrNull(form.org),
    workspace_id: form.workspace.trim(),
    device_id: trimmedOrNull(form.device),
    project: form.project.trim(),
    key: form.key.trim(),
    approve,
    reason: trimmedOrNull(form.reason),
  };
}

export function recipientNotice(result: Rec, approve: boolean): string {
  const n = typeof result.recipient_count === 'number' ? result.recipient_count : 0;
  return `${approve ? 'Approved' : 'Reviewed'} ${n} hosted recipient${n === 1 ? '' : 's'}.`;
}

// ---- state for the page's lifetime ----

// Stored values are read once, when the page loads.
const pageState = pageStore<RecipientState>(() => ({ form: initialRecipientForm(), busy: null, result: null, fieldError: null }));
export const recipientState = pageState.get;
export const updateRecipients = pageState.update;
export const resetRecipients = pageState.reset;
export const useRecipients = pageState.use;

export function changeRecipientForm(patch: Partial<RecipientForm>): void {
  updateRecipients({ form: { ...pageState.get().form, ...patch } });
}

export interface RecipientHost {
  root: string | null;
  notify: (text: string) => void;
  fail: (text: string | null) => void;
  refresh: () => void;
}

export async function reviewVaultRecipients(approve: boolean, host: RecipientHost): Promise<void> {
  host.fail(null);
  updateRecipients({ result: null, fieldError: null });
  if (!hasNativeBridge()) {
    host.fail('Vault recipient approval requires the native desktop app.');
    return;
  }
  const form = pageState.get().form;
  const problem = recipientFormRefusal(form);
  updateRecipients({ fieldError: problem });
  if (problem) return;
  updateRecipients({ busy: approve ? 'approve' : 'review' });
  try {
    const result = await invokeGuarded<Rec>('review_vault_recipient_approval', {
      root: host.root,
      input: recipientInput(form, approve),
    });
    const store = browserStore();
    writeText(store, STORAGE_KEYS.replayEndpoint, form.endpoint.trim());
    writeText(store, STORAGE_KEYS.replayOrg, form.org.trim());
    writeText(store, STORAGE_KEYS.replayWorkspace, form.workspace.trim());
    const str = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);
    const current = pageState.get().form;
    updateRecipients({
      result,
      form: {
        ...current,
        token: '',
        endpoint: str(result.endpoint, current.endpoint),
        workspace: str(result.workspace_id, current.workspace),
        device: str(result.device_id, current.device),
        project: str(result.project, current.project),
        key: str(result.key, current.key),
      },
    });
    host.notify(recipientNotice(result, approve));
    host.refresh();
  } catch (failure) {
    host.fail(errorText(failure));
  } finally {
    updateRecipients({ busy: null });
  }
}

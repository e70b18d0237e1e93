// The Agent Inbox's state for the page's lifetime, so the shared vault pull form and a
// running call outlive a switch of section. Secret fields live here in memory only.
import { matchingAccessProfile, type AccessProfile } from '../sync/cloudAccess';
import { initialVaultPullForm, type VaultPullForm } from './agentInbox';
import { pageStore } from '../../shell/pageStore';

type Rec = Record<string, unknown>;

export interface DecisionForm {
  eventId: number;
  decision: 'approve' | 'deny';
  reason: string;
}

export interface AgentInboxState {
  decision: DecisionForm | null;
  form: VaultPullForm;
  busyId: number | null;
  policyBusyId: number | null;
  policyCheck: Rec | null;
  last: Rec | null;
}

function initialState(): AgentInboxState {
  return { decision: null, form: initialVaultPullForm(), busyId: null, policyBusyId: null, policyCheck: null, last: null };
}

const pageState = pageStore<AgentInboxState>(initialState);
export const agentInboxState = pageState.get;
export const updateAgentInbox = pageState.update;
export const resetAgentInbox = pageState.reset;
export const useAgentInbox = pageState.use;

// Every change of the form drops the policy check, so a fulfilment runs with a fresh one.
export function changeVaultPullForm(patch: Partial<VaultPullForm>): void {
  const form = { ...pageState.get().form, ...patch };
  if (patch.token !== undefined && patch.token !== '') form.savedAccess = '';
  updateAgentInbox({ form, policyCheck: null });
}

// On each load of the saved profiles: an empty access choice for a known workspace takes the
// newest fitting profile.
export function pickMatchingProfile(profiles: AccessProfile[]): void {
  const form = pageState.get().form;
  if (form.token.trim() !== '' || form.savedAccess.trim() !== '' || form.workspace.trim() === '') return;
  const match = matchingAccessProfile(profiles, form.endpoint, form.org);
  if (!match) return;
  changeVaultPullForm({
    savedAccess: match.profile_id,
    endpoint: match.endpoint || form.endpoint,
    ...(typeof match.org_id === 'string' && match.org_id !== '' ? { org: match.org_id } : {}),
  });
}


// The Agent Inbox's state for the page's lifetime, so the shared vault pull form and a
// running call outlive a switch of section. Secret fields live here in memory only.
import { useEffect, useState } from 'preact/hooks';
import { matchingAccessProfile, type AccessProfile } from '../sync/cloudAccess';
import { initialVaultPullForm, type VaultPullForm } from './agentInbox';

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

let state: AgentInboxState = initialState();
const listeners = new Set<() => void>();

export function agentInboxState(): AgentInboxState {
  return state;
}

export function updateAgentInbox(change: Partial<AgentInboxState>): void {
  state = { ...state, ...change };
  for (const listener of listeners) listener();
}

// Every change of the form drops the policy check, so a fulfilment runs with a fresh one.
export function changeVaultPullForm(patch: Partial<VaultPullForm>): void {
  const form = { ...state.form, ...patch };
  if (patch.token !== undefined && patch.token !== '') form.savedAccess = '';
  updateAgentInbox({ form, policyCheck: null });
}

// On each load of the saved profiles: an empty access choice for a known workspace takes the
// newest fitting profile.
export function pickMatchingProfile(profiles: AccessProfile[]): void {
  const form = state.form;
  if (form.token.trim() !== '' || form.savedAccess.trim() !== '' || form.workspace.trim() === '') return;
  const match = matchingAccessProfile(profiles, form.endpoint, form.org);
  if (!match) return;
  changeVaultPullForm({
    savedAccess: match.profile_id,
    endpoint: match.endpoint || form.endpoint,
    ...(typeof match.org_id === 'string' && match.org_id !== '' ? { org: match.org_id } : {}),
  });
}

// Back to the state of a fresh page (tests).
export function resetAgentInbox(): void {
  state = initialState();
  for (const listener of listeners) listener();
}

export function useAgentInbox(): AgentInboxState {
  const [, setTick] = useState(0);
  useEffect(() => {
    const listener = () => setTick((n) => n + 1);
    listeners.add(listener);
    return () => void listeners.delete(listener);
  }, []);
  return state;
}

import type { JSX } from 'preact';
import { useEffect } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { MiniStat } from '../../shared';
import { DaemonFailureNote, useDaemonAbsentFail } from '../../shared/daemonAbsent';
import { vaultPullAlertCandidate } from '../../shell/alerts';
import type { PanelBodyProps } from '../bodyTypes';
import { profilesOf } from '../sync/cloudAccess';
import { loadAccessProfiles, useCloudAccess } from '../sync/cloudAccessState';
import { AgentApprovalCard } from './AgentApprovalCard';
import {
  chosenProfile,
  count,
  fulfillmentAvailability,
  fulfillmentInput,
  fulfillmentNotice,
  isVaultPull,
  kindWord,
  list,
  policyDeniedMessage,
  policyInput,
  policyWord,
  rec,
  vaultPullFormError,
} from './agentInbox';
import {
  agentInboxState,
  changeVaultPullForm,
  pickMatchingProfile,
  updateAgentInbox,
  useAgentInbox,
  type DecisionForm,
} from './agentInboxState';
import { LastVaultPullCard, VaultFulfillmentHistory } from './vaultPullHistory';

type Rec = Record<string, unknown>;

// The pending agent requests with their decisions and fulfilment through the local daemon.
export function AgentInboxPanel({ overview, root, refresh, notify, fail: failShell, alert }: PanelBodyProps): JSX.Element {
  const { fail, absent } = useDaemonAbsentFail(failShell);
  const nativeAvailable = hasNativeBridge();
  const inbox = useAgentInbox();
  const cloud = useCloudAccess(root);
  const profiles = profilesOf(cloud.profiles);

  useEffect(() => {
    if (cloud.profiles === null) void loadAccessProfiles('Agent Inbox');
  }, [root]);
  useEffect(() => {
    if (cloud.profiles !== null) pickMatchingProfile(profilesOf(cloud.profiles));
  }, [cloud.profiles]);

  const agents = rec(overview?.agents);
  const actions = list(rec(overview?.agent_inbox).approval_actions);
  const history = rec(overview?.vault_fulfillment_history);
  const daemonUsable = nativeAvailable && rec(overview?.daemon).healthy === true;

  // The refresh after a decision or fulfilment also brings the saved profiles up to date.
  const refreshAll = () => {
    refresh();
    void loadAccessProfiles('Agent Inbox');
  };

  const submitAgentDecision = async (d: DecisionForm) => {
    fail(null);
    if (!nativeAvailable) {
      fail('Agent approvals require the native desktop app.');
      return;
    }
    updateAgentInbox({ busyId: d.eventId });
    try {
      const reply = await invokeGuarded<Rec>('submit_agent_approval', {
        root,
        eventId: d.eventId,
        decision: d.decision,
        reason: d.reason.trim() === '' ? null : d.reason.trim(),
      });
      notify(`${kindWord(reply)} #${String(reply.request_event_id)} ${String(reply.status)}.`);
      updateAgentInbox({ decision: null });
      refreshAll();
    } catch (failure) {
      fail(errorText(failure));
    } finally {
      updateAgentInbox({ busyId: null });
    }
  };

  // Runs the local policy check of a vault pull and keeps it on the card; throws on failure.
  const runPolicyCheck = async (eventId: number): Promise<Rec> => {
    updateAgentInbox({ policyBusyId: eventId });
    try {
      const check = await invokeGuarded<Rec>('check_vault_fulfillment_policy', {
        root,
        input: policyInput(eventId, agentInboxState().form),
      });
      updateAgentInbox({ policyCheck: check });
      return check;
    } finally {
      updateAgentInbox({ policyBusyId: null });
    }
  };

  const checkVaultPolicy = async (request: Rec) => {
    fail(null);
    if (!isVaultPull(request)) {
      fail('Vault policy checks only apply to vault pull requests.');
      return;
    }
    if (!nativeAvailable) {
      fail('Vault policy check requires the native desktop app.');
      return;
    }
    try {
      const check = await runPolicyCheck(count(request.event_id));
      notify(`Vault policy ${policyWord(check)} for ${String(check.key ?? request.key ?? '')}.`);
    } catch (failure) {
      fail(errorText(failure));
    }
  };

  const copyVaultPolicyRepair = async (command: string) => {
    fail(null);
    try {
      await navigator.clipboard.writeText(command);
      notify('Vault policy repair command copied.');
    } catch (failure) {
      fail(errorText(failure));
    }
  };

  const fulfillAgentRequest = async (request: Rec) => {
    fail(null);
    if (!nativeAvailable) {
      fail('Agent fulfillment requires the native desktop app.');
      return;
    }
    const availability = fulfillmentAvailability(request, daemonUsable);
    if (!availability.available) {
      fail(availability.tooltip);
      return;
    }
    const vault = isVaultPull(request);
    const form = agentInboxState().form;
    if (vault) {
      const problem = vaultPullFormError(form, chosenProfile(form, profiles));
      if (problem) {
        fail(problem);
        return;
      }
    }
    const input = vault ? fulfillmentInput(form) : null;
    const eventId = count(request.event_id);
    if (vault) {
      // The local hosted-vault policy is asked first; a denial stops before the daemon.
      try {
        const check = await runPolicyCheck(eventId);
        if (check.allowed !== true) {
          fail(policyDeniedMessage(check, request.key));
          return;
        }
      } catch (failure) {
        fail(errorText(failure));
        return;
      }
    }
    updateAgentInbox({ busyId: eventId });
    try {
      if (availability.approveFirst)
        await invokeGuarded<Rec>('submit_agent_approval', { root, eventId, decision: 'approve', reason: null });
      const reply = await invokeGuarded<Rec>('submit_agent_fulfillment', { root, eventId, input });
      updateAgentInbox({ last: reply });
      notify(fulfillmentNotice(reply, availability.approveFirst));
      alert?.((policy, time) => vaultPullAlertCandidate(reply, policy, time));
      updateAgentInbox({ decision: null });
      refreshAll();
    } catch (failure) {
      fail(errorText(failure));
    } finally {
      // Secrets went out once; they are never kept for a second call.
      if (vault) changeVaultPullForm({ token: '', hostedKeyPassphrase: '', vaultPassphrase: '', confirmed: false });
      updateAgentInbox({ busyId: null });
    }
  };

  return (
    <div class="agent-inbox" aria-label="Agent inbox">
      <DaemonFailureNote gives="Agent decisions and vault fulfilments" text={absent} />
      <div class="big-number" aria-label={`${count(agents.pending_count)} agent requests waiting for a decision`}>
        {count(agents.pending_count)}
        <span class="big-number-label">{count(agents.pending_count) === 1 ? 'request waiting for you' : 'requests waiting for you'}</span>
      </div>
      <div class="mini-grid">
        <MiniStat label="Hydration" value={count(agents.project_hydration_pending_count)} />
        <MiniStat label="Vault pulls" value={count(agents.vault_pull_pending_count)} />
        <MiniStat label="Vault done" value={count(history.fulfilled_count)} />
        <MiniStat label="Vault writes" value={count(history.written_count)} />
      </div>
      <VaultFulfillmentHistory history={history} />
      {inbox.last ? <LastVaultPullCard result={inbox.last} /> : null}
      {actions.length === 0 ? (
        <p class="quiet">No pending approvals.</p>
      ) : (
        actions.slice(0, 4).map((request) => {
          const eventId = count(request.event_id);
          const check = inbox.policyCheck && count(inbox.policyCheck.event_id) === eventId ? inbox.policyCheck : null;
          return (
            <AgentApprovalCard
              key={eventId}
              request={request}
              decision={inbox.decision && inbox.decision.eventId === eventId ? inbox.decision : null}
              busy={inbox.busyId === eventId}
              policyBusy={inbox.policyBusyId === eventId}
              policyCheck={check}
              daemonUsable={daemonUsable}
              form={inbox.form}
              profiles={profiles}
              onStart={(d) => updateAgentInbox({ decision: { eventId, decision: d, reason: '' } })}
              onCancel={() => updateAgentInbox({ decision: null })}
              onReason={(reason) => {
                const current = agentInboxState().decision;
                if (current) updateAgentInbox({ decision: { ...current, reason } });
              }}
              onSubmit={(d) => void submitAgentDecision(d)}
              onFulfill={() => void fulfillAgentRequest(request)}
              onFormChange={changeVaultPullForm}
              onCheckPolicy={() => void checkVaultPolicy(request)}
              onCopyRepair={(command) => void copyVaultPolicyRepair(command)}
            />
          );
        })
      )}
    </div>
  );
}

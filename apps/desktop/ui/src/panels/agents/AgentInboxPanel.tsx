import type { JSX } from 'preact';
import { useEffect } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { Badge, MiniStat } from '../../shared';
import { CopyIcon, ShieldCheckIcon, SpinnerIcon } from '../../shared/icons';
import { vaultPullAlertCandidate } from '../../shell/alerts';
import type { PanelBodyProps } from '../bodyTypes';
import {
  accessProfileExpiry,
  expiredSessionMessage,
  profilesOf,
  SESSION_TOKEN_PREFIX,
  type AccessProfile,
  type Tone,
} from '../sync/cloudAccess';
import { loadAccessProfiles, useCloudAccess } from '../sync/cloudAccessState';
import {
  chosenProfile,
  count,
  fulfillmentAvailability,
  fulfillmentInput,
  fulfillmentNotice,
  historyEventDetail,
  historyEventTitle,
  historyEventTone,
  historyEventWord,
  historyWithheld,
  isVaultPull,
  kindWord,
  list,
  policyContext,
  policyDeniedMessage,
  policyInput,
  policyRepairs,
  policyTone,
  policyWord,
  rec,
  savedAccessChange,
  targetLine,
  VAULT_PULL_ACTION,
  vaultPullFormError,
  writeText,
  type VaultPullForm,
} from './agentInbox';
import {
  agentInboxState,
  changeVaultPullForm,
  pickMatchingProfile,
  updateAgentInbox,
  useAgentInbox,
  type DecisionForm,
} from './agentInboxState';

type Rec = Record<string, unknown>;

const ToneBadge = ({ tone, label }: { tone: Tone; label: string }) => <span class={`badge ${tone}`}>{label}</span>;

function VaultFulfillmentHistory({ history }: { history: Rec }): JSX.Element | null {
  if (history.state_exists !== true) return null;
  const withheld = count(history.withheld_count);
  const hidden = historyWithheld(history);
  const events = hidden ? [] : list(history.events).slice(0, 3);
  return (
    <div class="vault-history" aria-label="Vault fulfillment history">
      <div class="vault-history-head">
        <span>
          {`${count(history.fulfilled_count)} fulfilled / ${count(history.approved_count)} approved / ${count(history.denied_count)} denied`}
        </span>
        {withheld > 0 ? <ToneBadge tone="warn" label={`${withheld} withheld`} /> : null}
      </div>
      {hidden ? (
        <div class="vault-history-row">
          <strong>History withheld</strong>
          <ToneBadge tone="bad" label="unsafe detail" />
        </div>
      ) : events.length === 0 ? (
        <div class="vault-history-row">
          <strong>No vault pulls fulfilled yet</strong>
          <ToneBadge tone="neutral" label="ready" />
        </div>
      ) : (
        events.map((event) => (
          <div class="vault-history-row" key={String(event.id ?? '')}>
            <span>
              <strong>{historyEventTitle(event)}</strong>
              <small>{historyEventDetail(event)}</small>
            </span>
            <ToneBadge tone={historyEventTone(event)} label={historyEventWord(event)} />
          </div>
        ))
      )}
    </div>
  );
}

function LastVaultPullCard({ result }: { result: Rec }): JSX.Element | null {
  const pull = rec(result.vault_pull);
  if (result.request_type !== 'vault_pull' || result.vault_pull === null || result.vault_pull === undefined) return null;
  const title =
    typeof pull.project === 'string' && typeof pull.key === 'string'
      ? `${pull.project} / ${pull.key}`
      : `Vault pull #${String(result.request_event_id)}`;
  const recipients = typeof pull.recipient_count === 'number' ? pull.recipient_count : null;
  const size = typeof pull.ciphertext_size === 'number' ? pull.ciphertext_size : null;
  const line = [
    writeText(pull),
    recipients !== null ? `${recipients} recipient${recipients === 1 ? '' : 's'}` : null,
    size !== null ? `${size} ciphertext bytes` : null,
    pull.ciphertext_sha256_present === true ? 'hash present' : null,
    typeof pull.device_id === 'string' ? `device ${pull.device_id}` : null,
  ]
    .filter(Boolean)
    .join(' / ');
  const changed = pull.written === true || pull.already_present === true || pull.overwritten === true;
  const fulfilled = pull.status === 'fulfilled';
  return (
    <div class="last-vault-pull" aria-label="Last vault pull">
      <span class="badge neutral">last pull</span>
      <strong>{title}</strong>
      <small>{line}</small>
      <ToneBadge tone={fulfilled ? (changed ? 'good' : 'warn') : 'neutral'} label={String(pull.status ?? '')} />
      <div class="mini-grid">
        <MiniStat label="Write" value={writeText(pull)} />
        <MiniStat label="Recipients" value={recipients ?? 'n/a'} />
        <MiniStat label="Ciphertext" value={size !== null ? `${size} B` : 'n/a'} />
        <MiniStat label="Hash" value={pull.ciphertext_sha256_present === true ? 'present' : 'absent'} />
      </div>
    </div>
  );
}

function VaultPullFields({
  form,
  profiles,
  disabled,
  onChange,
}: {
  form: VaultPullForm;
  profiles: AccessProfile[];
  disabled: boolean;
  onChange: (patch: Partial<VaultPullForm>) => void;
}): JSX.Element {
  // The visible label is short; the accessible name says what the box holds.
  const text = (label: string, field: keyof VaultPullForm, type = 'text', placeholder?: string, name = label) => (
    <label>
      {label}
      <input
        type={type}
        aria-label={name}
        placeholder={placeholder}
        autocomplete="off"
        value={form[field] as string}
        disabled={disabled}
        onInput={(e) => onChange({ [field]: (e.currentTarget as HTMLInputElement).value } as Partial<VaultPullForm>)}
      />
    </label>
  );
  const profile = chosenProfile(form, profiles);
  const expiry = profile ? accessProfileExpiry(profile) : null;
  return (
    <div class="vault-pull-form">
      {text('Endpoint', 'endpoint')}
      {text('Org', 'org')}
      {text('Workspace', 'workspace')}
      {text('Device', 'device', 'text', 'current device')}
      <label>
        Saved access
        <select
          aria-label="Saved access"
          value={form.savedAccess}
          disabled={disabled}
          onChange={(e) => onChange(savedAccessChange((e.currentTarget as HTMLSelectElement).value, profiles))}
        >
          <option value="">None</option>
          {profiles.map((p) => (
            <option value={p.profile_id}>{`${p.label} (${p.token_kind})`}</option>
          ))}
        </select>
      </label>
      {text('Token', 'token', 'password', `${SESSION_TOKEN_PREFIX}...`)}
      {profile && expiry ? (
        <div class="vault-pull-access" aria-label="Saved access expiry">
          <ToneBadge tone={expiry.tone} label={expiry.label} />
          <strong>{profile.label}</strong>
          <small>{expiredSessionMessage(profile, VAULT_PULL_ACTION) ?? 'Saved access stays in the OS keychain.'}</small>
        </div>
      ) : null}
      {text('Hosted Key', 'hostedKeyPassphrase', 'password', undefined, 'Hosted key passphrase')}
      {text('Local Vault', 'vaultPassphrase', 'password', undefined, 'Local vault passphrase')}
      <label class="check">
        <input
          type="checkbox"
          aria-label="Force"
          checked={form.force}
          disabled={disabled}
          onChange={(e) => onChange({ force: (e.currentTarget as HTMLInputElement).checked })}
        />
        Force
      </label>
      <label class="check">
        <input
          type="checkbox"
          aria-label="Confirm vault pull"
          checked={form.confirmed}
          disabled={disabled}
          onChange={(e) => onChange({ confirmed: (e.currentTarget as HTMLInputElement).checked })}
        />
        Confirm
      </label>
    </div>
  );
}

function PolicyBlock({
  check,
  busy,
  checking,
  onCheck,
  onCopy,
}: {
  check: Rec | null;
  busy: boolean;
  checking: boolean;
  onCheck: () => void;
  onCopy: (command: string) => void;
}): JSX.Element {
  return (
    <div class="vault-policy" aria-label="Vault policy">
      <div class="vault-policy-head">
        <ToneBadge tone={policyTone(check)} label={policyWord(check)} />
        <small>{policyContext(check)}</small>
        <button
          type="button"
          class="small-action"
          data-tip="Check local hosted vault policy for this pull"
          title="Check local hosted vault policy for this pull"
          disabled={busy || checking}
          onClick={onCheck}
        >
          {checking ? <SpinnerIcon size={14} class="spin" /> : <ShieldCheckIcon size={14} />}
          {checking ? 'Checking' : 'Check'}
        </button>
      </div>
      {policyRepairs(check).map((repair) => (
        <div class="vault-policy-repair" data-code={repair.code} key={repair.code}>
          <code>{repair.command}</code>
          <button
            type="button"
            class="text-button compact"
            data-tip={repair.tip}
            title={repair.tip}
            onClick={() => onCopy(repair.command)}
          >
            <CopyIcon size={14} />
            {repair.label}
          </button>
        </div>
      ))}
    </div>
  );
}

export function AgentApprovalCard({
  request,
  decision,
  busy,
  policyBusy,
  policyCheck,
  daemonUsable,
  form,
  profiles,
  onStart,
  onCancel,
  onReason,
  onSubmit,
  onFulfill,
  onFormChange,
  onCheckPolicy,
  onCopyRepair,
}: {
  request: Rec;
  decision: DecisionForm | null;
  busy: boolean;
  policyBusy: boolean;
  policyCheck: Rec | null;
  daemonUsable: boolean;
  form: VaultPullForm;
  profiles: AccessProfile[];
  onStart: (decision: 'approve' | 'deny') => void;
  onCancel: () => void;
  onReason: (reason: string) => void;
  onSubmit: (form: DecisionForm) => void;
  onFulfill: () => void;
  onFormChange: (patch: Partial<VaultPullForm>) => void;
  onCheckPolicy: () => void;
  onCopyRepair: (command: string) => void;
}): JSX.Element {
  const pending = request.status === 'pending';
  const availability = fulfillmentAvailability(request, daemonUsable);
  const expired = expiredSessionMessage(chosenProfile(form, profiles), VAULT_PULL_ACTION);
  const decideDisabled = !daemonUsable || busy || !pending;
  const ops = list(request.operations)
    .filter((o) => o.daemon_available === true || o.mcp_available === true || o.cli_available === true)
    .slice(0, 3)
    .map((o) => String(o.label ?? ''));
  const fulfilTip = expired ?? availability.tooltip;
  return (
    <div class="agent-approval-card" data-event-id={count(request.event_id)}>
      <div class="agent-approval-head">
        <span>
          {kindWord(request)} <strong>#{count(request.event_id)}</strong>
        </span>
        <Badge good={pending} label={String(request.status ?? '')} />
      </div>
      <div class="agent-approval-target">{targetLine(request)}</div>
      {ops.length > 0 ? <small>{ops.join(' / ')}</small> : null}
      <div class="agent-approval-buttons">
        {(['approve', 'deny'] as const).map((d) => {
          const tip = !daemonUsable ? 'Start zorveld to approve from desktop' : d === 'approve' ? 'Approve request' : 'Deny request';
          return (
            <button type="button" class="small-action" disabled={decideDisabled} data-tip={tip} title={tip} onClick={() => onStart(d)}>
              {d === 'approve' ? 'Approve' : 'Deny'}
            </button>
          );
        })}
        <button
          type="button"
          class="small-action primary"
          disabled={busy || !availability.available || expired !== null}
          data-tip={fulfilTip}
          title={fulfilTip}
          onClick={onFulfill}
        >
          {busy && availability.available ? <SpinnerIcon size={14} class="spin" /> : null}
          {availability.label}
        </button>
      </div>
      {decision ? (
        <div class="agent-decision-row">
          <input
            aria-label="Approval note"
            placeholder={decision.decision === 'deny' ? 'Reason' : 'Optional note'}
            value={decision.reason}
            disabled={busy}
            onInput={(e) => onReason((e.currentTarget as HTMLInputElement).value)}
          />
          <button type="button" class="small-action primary" disabled={busy} onClick={() => onSubmit(decision)}>
            {decision.decision === 'deny' ? 'Confirm deny' : 'Confirm approve'}
          </button>
          <button type="button" class="icon-button" aria-label="Cancel" data-tip="Cancel" title="Cancel" disabled={busy} onClick={onCancel}>
            ×
          </button>
        </div>
      ) : null}
      {isVaultPull(request) && availability.available ? (
        <>
          <VaultPullFields form={form} profiles={profiles} disabled={busy} onChange={onFormChange} />
          <PolicyBlock check={policyCheck} busy={busy} checking={policyBusy} onCheck={onCheckPolicy} onCopy={onCopyRepair} />
        </>
      ) : null}
    </div>
  );
}

// The pending agent requests with their decisions and fulfilment through the local daemon.
export function AgentInboxPanel({ overview, root, refresh, notify, fail, alert }: PanelBodyProps): JSX.Element {
  const nativeAvailable = hasNativeBridge();
  const inbox = useAgentInbox();
  const cloud = useCloudAccess(root);
  const profiles = profilesOf(cloud.profiles);

  useEffect(() => {
    if (cloud.profiles === null) void loadAccessProfiles();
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
    void loadAccessProfiles();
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

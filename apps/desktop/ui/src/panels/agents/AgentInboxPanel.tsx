import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { Badge, MiniStat } from '../../shared';
import { SpinnerIcon } from '../../shared/icons';
import type { PanelBodyProps } from '../bodyTypes';
import {
  count,
  fulfillmentAvailability,
  fulfillmentInput,
  fulfillmentNotice,
  initialVaultPullForm,
  isVaultPull,
  kindWord,
  list,
  rec,
  targetLine,
  vaultPullFormError,
  writeText,
  type VaultPullForm,
} from './agentInbox';

type Rec = Record<string, unknown>;
interface DecisionForm {
  eventId: number;
  decision: 'approve' | 'deny';
  reason: string;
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
      <Badge good={fulfilled && changed} warn={fulfilled && !changed} label={String(pull.status ?? '')} />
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
  disabled,
  onChange,
}: {
  form: VaultPullForm;
  disabled: boolean;
  onChange: (patch: Partial<VaultPullForm>) => void;
}): JSX.Element {
  const text = (label: string, field: keyof VaultPullForm, type = 'text', placeholder?: string) => (
    <label>
      {label}
      <input
        type={type}
        aria-label={label}
        placeholder={placeholder}
        value={form[field] as string}
        disabled={disabled}
        onInput={(e) => onChange({ [field]: (e.currentTarget as HTMLInputElement).value } as Partial<VaultPullForm>)}
      />
    </label>
  );
  return (
    <div class="vault-pull-form">
      {text('Endpoint', 'endpoint')}
      {text('Org', 'org')}
      {text('Workspace', 'workspace')}
      {text('Device', 'device', 'text', 'current device')}
      {text('Token', 'token', 'password', 'zvs_...')}
      {text('Hosted key passphrase', 'hostedKeyPassphrase', 'password')}
      {text('Local vault passphrase', 'vaultPassphrase', 'password')}
      <label>
        <input
          type="checkbox"
          aria-label="Force"
          checked={form.force}
          disabled={disabled}
          onChange={(e) => onChange({ force: (e.currentTarget as HTMLInputElement).checked })}
        />
        Force
      </label>
      <label>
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

export function AgentApprovalCard({
  request,
  decision,
  busy,
  daemonUsable,
  form,
  onStart,
  onCancel,
  onReason,
  onSubmit,
  onFulfill,
  onFormChange,
}: {
  request: Rec;
  decision: DecisionForm | null;
  busy: boolean;
  daemonUsable: boolean;
  form: VaultPullForm;
  onStart: (decision: 'approve' | 'deny') => void;
  onCancel: () => void;
  onReason: (reason: string) => void;
  onSubmit: (form: DecisionForm) => void;
  onFulfill: () => void;
  onFormChange: (patch: Partial<VaultPullForm>) => void;
}): JSX.Element {
  const pending = request.status === 'pending';
  const availability = fulfillmentAvailability(request, daemonUsable);
  const decideDisabled = !daemonUsable || busy || !pending;
  const ops = list(request.operations)
    .filter((o) => o.daemon_available === true || o.mcp_available === true || o.cli_available === true)
    .slice(0, 3)
    .map((o) => String(o.label ?? ''));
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
        {(['approve', 'deny'] as const).map((d) => (
          <button
            type="button"
            disabled={decideDisabled}
            title={!daemonUsable ? 'Start zorveld to approve from desktop' : d === 'approve' ? 'Approve request' : 'Deny request'}
            onClick={() => onStart(d)}
          >
            {d === 'approve' ? 'Approve' : 'Deny'}
          </button>
        ))}
        <button
          type="button"
          class="primary"
          disabled={busy || !availability.available}
          title={availability.tooltip}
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
          <button type="button" class="primary" disabled={busy} onClick={() => onSubmit(decision)}>
            {decision.decision === 'deny' ? 'Confirm deny' : 'Confirm approve'}
          </button>
          <button type="button" class="icon-button" aria-label="Cancel" title="Cancel" disabled={busy} onClick={onCancel}>
            ×
          </button>
        </div>
      ) : null}
      {isVaultPull(request) && availability.available ? (
        <VaultPullFields form={form} disabled={busy} onChange={onFormChange} />
      ) : null}
    </div>
  );
}

// The pending agent requests with their decisions and fulfilment through the local daemon.
export function AgentInboxPanel({ overview, root, refresh, notify, fail }: PanelBodyProps): JSX.Element {
  const nativeAvailable = hasNativeBridge();
  const [decision, setDecision] = useState<DecisionForm | null>(null);
  const [form, setForm] = useState<VaultPullForm>(initialVaultPullForm);
  const [busyId, setBusyId] = useState<number | null>(null);
  const [last, setLast] = useState<Rec | null>(null);

  const agents = rec(overview?.agents);
  const actions = list(rec(overview?.agent_inbox).approval_actions);
  const history = rec(overview?.vault_fulfillment_history);
  const daemonUsable = nativeAvailable && rec(overview?.daemon).healthy === true;

  const submitAgentDecision = async (d: DecisionForm) => {
    fail(null);
    if (!nativeAvailable) {
      fail('Agent approvals require the native desktop app.');
      return;
    }
    setBusyId(d.eventId);
    try {
      const reply = await invokeGuarded<Rec>('submit_agent_approval', {
        root,
        eventId: d.eventId,
        decision: d.decision,
        reason: d.reason.trim() === '' ? null : d.reason.trim(),
      });
      notify(`${kindWord(reply)} #${String(reply.request_event_id)} ${String(reply.status)}.`);
      setDecision(null);
      refresh();
    } catch (failure) {
      fail(errorText(failure));
    } finally {
      setBusyId(null);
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
    if (vault) {
      const problem = vaultPullFormError(form);
      if (problem) {
        fail(problem);
        return;
      }
    }
    const eventId = count(request.event_id);
    if (vault) {
      // The local hosted-vault policy is asked first; a denial stops before the daemon.
      try {
        const check = await invokeGuarded<Rec>('check_vault_fulfillment_policy', {
          root,
          input: { event_id: eventId, command: null, session: null, device_id: form.device.trim() === '' ? null : form.device.trim() },
        });
        if (check.allowed !== true) {
          fail(
            `Vault policy denied ${String(request.key ?? check.key ?? '')}: ${
              typeof check.reason === 'string' ? check.reason : 'no matching local rule'
            }.`,
          );
          return;
        }
      } catch (failure) {
        fail(errorText(failure));
        return;
      }
    }
    setBusyId(eventId);
    try {
      if (availability.approveFirst)
        await invokeGuarded<Rec>('submit_agent_approval', { root, eventId, decision: 'approve', reason: null });
      const reply = await invokeGuarded<Rec>('submit_agent_fulfillment', {
        root,
        eventId,
        input: vault ? fulfillmentInput(form) : null,
      });
      setLast(reply);
      notify(fulfillmentNotice(reply, availability.approveFirst));
      setDecision(null);
      refresh();
    } catch (failure) {
      fail(errorText(failure));
    } finally {
      if (vault) setForm((f) => ({ ...f, token: '', hostedKeyPassphrase: '', vaultPassphrase: '', confirmed: false }));
      setBusyId(null);
    }
  };

  return (
    <div class="agent-inbox" aria-label="Agent inbox">
      <div class="big-number">{count(agents.pending_count)}</div>
      <div class="mini-grid">
        <MiniStat label="Hydration" value={count(agents.project_hydration_pending_count)} />
        <MiniStat label="Vault pulls" value={count(agents.vault_pull_pending_count)} />
        <MiniStat label="Vault done" value={count(history.fulfilled_count)} />
        <MiniStat label="Vault writes" value={count(history.written_count)} />
      </div>
      {last ? <LastVaultPullCard result={last} /> : null}
      {actions.length === 0 ? (
        <p class="quiet">No pending approvals.</p>
      ) : (
        actions.slice(0, 4).map((request) => {
          const eventId = count(request.event_id);
          return (
            <AgentApprovalCard
              key={eventId}
              request={request}
              decision={decision && decision.eventId === eventId ? decision : null}
              busy={busyId === eventId}
              daemonUsable={daemonUsable}
              form={form}
              onStart={(d) => setDecision({ eventId, decision: d, reason: '' })}
              onCancel={() => setDecision(null)}
              onReason={(reason) => setDecision((f) => (f ? { ...f, reason } : f))}
              onSubmit={(d) => void submitAgentDecision(d)}
              onFulfill={() => void fulfillAgentRequest(request)}
              onFormChange={(patch) => setForm((f) => ({ ...f, ...patch }))}
            />
          );
        })
      )}
    </div>
  );
}

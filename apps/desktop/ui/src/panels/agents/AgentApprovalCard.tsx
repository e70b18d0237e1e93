// One pending agent request: its decision buttons, and for a vault pull the fulfilment
// fields and the policy check with its repair commands.
import type { JSX } from 'preact';
import { Badge } from '../../shared';
import { CopyIcon, ShieldCheckIcon, SpinnerIcon } from '../../shared/icons';
import { accessProfileExpiry, expiredSessionMessage, SESSION_TOKEN_PREFIX, type AccessProfile } from '../sync/cloudAccess';
import { ToneBadge } from '../sync/CloudAccessParts';
import {
  chosenProfile,
  count,
  fetchesFrom,
  fulfillmentAvailability,
  isVaultPull,
  kindWord,
  list,
  policyContext,
  policyRepairs,
  policyTone,
  policyWord,
  savedAccessChange,
  targetLine,
  VAULT_PULL_ACTION,
  type VaultPullForm,
} from './agentInbox';
import type { DecisionForm } from './agentInboxState';
import { NameOption, OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;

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
            <NameOption value={p.profile_id} key={p.profile_id} label={`${p.label} (${p.token_kind})`} />
          ))}
        </select>
      </label>
      {text('Token', 'token', 'password', `${SESSION_TOKEN_PREFIX}...`)}
      {profile && expiry ? (
        <div class="vault-pull-access" aria-label="Saved access expiry">
          <ToneBadge tone={expiry.tone} label={expiry.label} />
          <strong>
            <OutsideText text={profile.label} />
          </strong>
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
          <code>
            <OutsideText text={repair.command} />
          </code>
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
  const from = fetchesFrom(request);
  return (
    <div class="agent-approval-card" data-event-id={count(request.event_id)}>
      <div class="agent-approval-head">
        <span>
          {kindWord(request)} <strong>#{count(request.event_id)}</strong>
        </span>
        <Badge good={pending} label={String(request.status ?? '')} />
      </div>
      <div class="agent-approval-target">
        <OutsideText text={targetLine(request)} />
      </div>
      {from ? (
        <div class="agent-approval-remote" data-recorded={String(from.recorded)}>
          Fetches from {from.recorded ? <OutsideText text={from.text} /> : <em>{from.text}</em>}
        </div>
      ) : null}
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

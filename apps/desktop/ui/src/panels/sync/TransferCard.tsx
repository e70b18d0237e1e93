// One direct transfer of the inbox: its route and facts, the decision buttons with their
// note and Confirm, and the button that prepares a provider run.
import type { JSX } from 'preact';
import { StopIcon } from '../../shared/icons';
import { Check } from '../formControls';
import { formatTime } from '../relayCommon';
import { canDecide, canRun, transferBadge, transferDecisionLabel, transferOperationLabel, type Decision, type OpenDecision } from './transfersModel';
import { OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;

export function TransferCard(props: {
  transfer: Rec;
  decision: OpenDecision | null;
  busy: boolean;
  native: boolean;
  onOpen: (decision: Decision) => void;
  onChange: (patch: Partial<OpenDecision>) => void;
  onClose: () => void;
  onDecide: () => void;
  onRun: () => void;
}): JSX.Element {
  const t = props.transfer;
  const id = String(t.transfer_id);
  const badge = transferBadge(t);
  const decidable = props.native && !props.busy && canDecide(t);
  const runnable = props.native && !props.busy && canRun(t);
  const route = [typeof t.target_device_id === 'string' ? t.target_device_id : t.requested_by_device_id, t.provider, t.bucket, t.object_key].filter(
    (part): part is string => typeof part === 'string' && part !== '',
  );
  const decisionButton = (label: string, value: Decision, verb: string, cls?: string) => (
    <button
      type="button"
      class={cls ? `small-action ${cls}` : 'small-action'}
      disabled={!decidable}
      data-tip={decidable ? `${label === 'Cancel' ? 'Cancel' : label} transfer` : `Only pending transfers can be ${verb}`}
      onClick={() => props.onOpen(value)}
    >
      {label}
    </button>
  );
  return (
    <article class="approval-card transfer-card relay-card" data-transfer-id={id}>
      <div class="platform-row">
        <span>
          {`${transferOperationLabel(t.operation)} `}
          <OutsideText text={String(typeof t.project === 'string' ? t.project : t.object_key)} />
        </span>
        <strong>
          <OutsideText text={id} />
        </strong>
        <span class={`badge ${badge.tone}`}>{badge.text}</span>
      </div>
      <p>{route.join(' / ')}</p>
      <div class="platform-row quiet">
        <span><OutsideText text={String(t.workspace_id)} /></span>
        <span>{`${String(t.requested_expires_seconds)}s`}</span>
        <span>{`expires ${formatTime(t.expires_at)}`}</span>
        {t.upload_id_present === true ? <span>upload id hashed</span> : null}
        {typeof t.part_number === 'number' ? <span>{`part ${t.part_number}`}</span> : null}
        {t.reason_provided === true ? <span>reason</span> : null}
        {t.decision_reason_provided === true ? <span>decision note</span> : null}
      </div>
      <div class="platform-row">
        {decisionButton('Approve', 'approved', 'approved', 'approve')}
        {decisionButton('Deny', 'denied', 'denied', 'deny')}
        {decisionButton('Cancel', 'canceled', 'canceled')}
        <button type="button" class="small-action primary" disabled={!runnable} data-tip={runnable ? 'Prepare provider run' : 'Only approved active transfers can run'} onClick={props.onRun}>
          Run
        </button>
      </div>
      {props.decision ? (
        <div class="platform-row approval-confirm transfer-decision-confirm">
          <input
            type="text"
            aria-label="Direct transfer decision note"
            placeholder={props.decision.decision === 'approved' ? 'Optional note' : 'Reason'}
            value={props.decision.reason}
            disabled={props.busy}
            onInput={(e) => props.onChange({ reason: (e.currentTarget as HTMLInputElement).value })}
          />
          <Check label="Confirm" checked={props.decision.confirmed} disabled={props.busy} onChange={(confirmed) => props.onChange({ confirmed })} />
          <button type="button" class="small-action primary" disabled={props.busy || !props.decision.confirmed} onClick={props.onDecide}>
            {transferDecisionLabel(props.decision.decision)}
          </button>
          <button type="button" class="icon-button" aria-label="Cancel" data-tip="Cancel" disabled={props.busy} onClick={props.onClose}>
            <StopIcon size={14} />
          </button>
        </div>
      ) : null}
    </article>
  );
}

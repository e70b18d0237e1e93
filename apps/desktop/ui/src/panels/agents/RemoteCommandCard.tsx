// One remote command of the inbox: its route and facts, the decision buttons with their note
// and Confirm, and the execution row that runs it here or queues it on the daemon.
import type { JSX } from 'preact';
import { StopIcon } from '../../shared/icons';
import { Check } from '../formControls';
import { formatTime } from '../relayCommon';
import { canDecide, canExecute, commandState, DECISION_LABELS, executeAction, remoteCommandKindLabel, runsLocal, type Decision } from './remoteCommandsModel';
import { OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;

export interface DecisionForm {
  commandId: string;
  decision: Decision;
  reason: string;
  confirmed: boolean;
}

export interface ExecutionForm {
  commandId: string;
  confirmed: boolean;
}

export function RemoteCommandCard(props: {
  entry: Rec;
  decisionForm: DecisionForm | null;
  executionForm: ExecutionForm | null;
  busy: boolean;
  native: boolean;
  onStartDecision: (commandId: string, decision: Decision) => void;
  onDecisionChange: (patch: Partial<DecisionForm>) => void;
  onCancelDecision: () => void;
  onDecide: () => void;
  onStartExecution: (commandId: string) => void;
  onExecutionChange: (confirmed: boolean) => void;
  onCancelExecution: () => void;
  onExecute: () => void;
  onQueue: () => void;
}): JSX.Element {
  const command = (props.entry.command ?? {}) as Rec;
  const id = String(command.command_id);
  const state = commandState(command);
  const decidable = props.native && !props.busy && canDecide(command);
  const executable = props.native && !props.busy && canExecute(props.entry);
  const decision = props.decisionForm?.commandId === id ? props.decisionForm : null;
  const execution = props.executionForm?.commandId === id ? props.executionForm : null;
  const route = [
    typeof command.target_device_id === 'string' ? command.target_device_id : 'current device',
    typeof command.requested_by_device_id === 'string' ? command.requested_by_device_id : null,
    command.env_lease_required === true ? `${String(command.env_key_count)} env` : null,
  ].filter((part): part is string => part !== null);
  const action = executeAction(props.entry);
  const decisionButton = (label: string, value: Decision, verb: string) => (
    <button
      type="button"
      class="small-action"
      disabled={!decidable}
      data-tip={decidable ? `${label} command` : `Only pending active commands can be ${verb}`}
      onClick={() => props.onStartDecision(id, value)}
    >
      {label}
    </button>
  );
  return (
    <article class="relay-card remote-command-card" data-command-id={id}>
      <div class="platform-row">
        <span>
          {`${remoteCommandKindLabel(command.command_kind)} `}
          <OutsideText text={String(typeof command.project === 'string' ? command.project : command.workspace_id)} />
        </span>
        <strong>
          <OutsideText text={id} />
        </strong>
        <span class={`badge ${state.tone}`}>{state.word}</span>
      </div>
      <p>{route.join(' / ')}</p>
      <div class="platform-row quiet">
        <span>{remoteCommandKindLabel(command.command_kind)}</span>
        <span>{`expires ${formatTime(command.expires_at)}`}</span>
        {command.command_label_provided === true ? <span>label</span> : null}
        {command.reason_provided === true ? <span>reason</span> : null}
        {command.decision_reason_provided === true ? <span>decision note</span> : null}
        {runsLocal(props.entry) ? <span>local run</span> : null}
      </div>
      <div class="platform-row">
        {decisionButton('Approve', 'approved', 'approved')}
        {decisionButton('Deny', 'denied', 'denied')}
        {decisionButton('Cancel', 'canceled', 'canceled')}
        <button
          type="button"
          class="small-action primary"
          disabled={!executable}
          data-tip={executable ? 'Execute command on this machine' : 'Only approved active commands can execute'}
          onClick={() => props.onStartExecution(id)}
        >
          Execute
        </button>
      </div>
      {decision ? (
        <div class="platform-row decision-row">
          <input
            type="text"
            aria-label="Remote command decision note"
            placeholder={decision.decision === 'approved' ? 'Optional note' : 'Reason'}
            value={decision.reason}
            disabled={props.busy}
            onInput={(e) => props.onDecisionChange({ reason: (e.currentTarget as HTMLInputElement).value })}
          />
          <Check label="Confirm" checked={decision.confirmed} disabled={props.busy} onChange={(confirmed) => props.onDecisionChange({ confirmed })} />
          <button type="button" class="small-action primary" disabled={props.busy || !decision.confirmed} onClick={props.onDecide}>
            {DECISION_LABELS[decision.decision]}
          </button>
          <button type="button" class="icon-button" aria-label="Cancel" data-tip="Cancel" disabled={props.busy} onClick={props.onCancelDecision}>
            <StopIcon size={14} />
          </button>
        </div>
      ) : null}
      {execution ? (
        <div class="platform-row execution-row">
          <span>{typeof action?.label === 'string' ? action.label : 'Execute command'}</span>
          <Check label="Confirm" checked={execution.confirmed} disabled={props.busy} onChange={props.onExecutionChange} />
          <button type="button" class="small-action primary" disabled={props.busy || !execution.confirmed} onClick={props.onExecute}>
            Execute
          </button>
          <button type="button" class="small-action" disabled={props.busy || !execution.confirmed} onClick={props.onQueue}>
            Queue
          </button>
          <button type="button" class="icon-button" aria-label="Cancel" data-tip="Cancel" disabled={props.busy} onClick={props.onCancelExecution}>
            <StopIcon size={14} />
          </button>
        </div>
      ) : null}
    </article>
  );
}

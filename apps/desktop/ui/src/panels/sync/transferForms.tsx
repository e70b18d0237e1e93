// The Transfers panel's three forms: the inbox filters, the transfer request and the
// provider run with its job list and replay buttons.
import type { JSX } from 'preact';
import { PlayIcon, PreviewIcon, RetryIcon, ServerCogIcon, SpinnerIcon } from '../../shared/icons';
import { Check, Field, IconButton, LimitField, Select } from '../formControls';
import {
  filtersMatchInbox,
  nextTransferPage,
  OPERATION_OPTIONS,
  STATUS_OPTIONS,
  type RequestForm,
  type RunForm,
  type TransferFilters,
} from './transfersModel';

type Rec = Record<string, unknown>;
export type TransferBusy = null | 'list' | 'create' | 'decide' | 'provider-run';
export type TransferJobBusy = null | 'refresh' | 'cancel' | 'retry' | 'history' | 'replayPreview' | 'replayApply';

export function TransferFilterForm(props: {
  filters: TransferFilters;
  inbox: Rec | null;
  busy: TransferBusy;
  native: boolean;
  change: (patch: Partial<TransferFilters>) => void;
  onLoad: () => void;
  onNext: (page: TransferFilters) => void;
}): JSX.Element {
  const { filters, inbox, busy, native } = props;
  const changeFilters = props.change;
  const nextPage = nextTransferPage(filters, inbox);
  return (
    <form
      class="join-form transfer-filter-form relay-form"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        props.onLoad();
      }}
    >
      <Field label="Endpoint" wide value={filters.endpoint} onInput={(v) => changeFilters({ endpoint: v })} />
      <Field label="Org" value={filters.orgId} onInput={(v) => changeFilters({ orgId: v })} />
      <Field label="Workspace" value={filters.workspaceId} placeholder="ws_..." onInput={(v) => changeFilters({ workspaceId: v })} />
      <Field label="Target" value={filters.targetDeviceId} placeholder="current device" onInput={(v) => changeFilters({ targetDeviceId: v })} />
      <Field label="Token env" value={filters.tokenEnv} placeholder="ZORVEL_CLOUD_TOKEN" onInput={(v) => changeFilters({ tokenEnv: v })} />
      <div class="transfer-filter-controls">
        <Select label="Status" value={filters.status} options={STATUS_OPTIONS} onChange={(v) => changeFilters({ status: v })} />
        <Select label="Operation" value={filters.operation} options={[['', 'Any operation'], ...OPERATION_OPTIONS]} onChange={(v) => changeFilters({ operation: v })} />
        <LimitField value={filters.limit} onInput={(v) => changeFilters({ limit: v })} />
      </div>
      <div class="transfer-actions">
        <button type="submit" class="small-action primary" disabled={busy === 'list' || !native}>
          {busy === 'list' ? <SpinnerIcon size={14} class="spin" /> : null}
          {busy === 'list' ? 'Loading' : 'Load inbox'}
        </button>
        <button
          type="button"
          class="small-action"
          disabled={nextPage === null || !filtersMatchInbox(filters, inbox) || busy !== null || !native}
          onClick={() => nextPage && props.onNext(nextPage)}
        >
          Next page
        </button>
      </div>
    </form>
  );
}

export function TransferRequestForm(props: {
  form: RequestForm;
  busy: TransferBusy;
  native: boolean;
  change: (patch: Partial<RequestForm>) => void;
  onSubmit: () => void;
}): JSX.Element {
  const { busy, native } = props;
  const requestForm = props.form;
  const changeRequest = props.change;
  const isUploadPart = requestForm.operation === 'upload_part';
  return (
    <details class="transfer-request">
      <summary>Request transfer</summary>
      <form
        class="join-form transfer-create-form relay-form"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          props.onSubmit();
        }}
      >
        <Field label="Endpoint" wide value={requestForm.endpoint} onInput={(v) => changeRequest({ endpoint: v })} />
        <Field label="Org" value={requestForm.orgId} onInput={(v) => changeRequest({ orgId: v })} />
        <Field label="Workspace" value={requestForm.workspaceId} placeholder="ws_..." onInput={(v) => changeRequest({ workspaceId: v })} />
        <Field label="Requester" value={requestForm.requesterDeviceId} placeholder="auto" onInput={(v) => changeRequest({ requesterDeviceId: v })} />
        <Field label="Target" value={requestForm.targetDeviceId} placeholder="optional" onInput={(v) => changeRequest({ targetDeviceId: v })} />
        <div class="transfer-object-grid">
          <Field label="Project" value={requestForm.project} onInput={(v) => changeRequest({ project: v })} />
          <Field label="Provider" value={requestForm.provider} onInput={(v) => changeRequest({ provider: v })} />
          <Field label="Bucket" value={requestForm.bucket} onInput={(v) => changeRequest({ bucket: v })} />
        </div>
        <Field label="Object key" wide value={requestForm.objectKey} onInput={(v) => changeRequest({ objectKey: v })} />
        <div class="transfer-filter-controls">
          <Select label="Operation" value={requestForm.operation} options={OPERATION_OPTIONS} onChange={(v) => changeRequest({ operation: v })} />
          <Field label="TTL" type="number" value={requestForm.ttl} onInput={(v) => changeRequest({ ttl: v })} />
          <Field label="Expires" value={requestForm.expiresAt} placeholder="unix" onInput={(v) => changeRequest({ expiresAt: v })} />
        </div>
        {isUploadPart ? (
          <>
            <Field label="Upload id" type="password" value={requestForm.uploadId} onInput={(v) => changeRequest({ uploadId: v })} />
            <Field label="Part" type="number" value={requestForm.partNumber} onInput={(v) => changeRequest({ partNumber: v })} />
          </>
        ) : null}
        <Field label="Token env" value={requestForm.tokenEnv} placeholder="ZORVEL_CLOUD_TOKEN" onInput={(v) => changeRequest({ tokenEnv: v })} />
        <Field label="Reason" value={requestForm.reason} onInput={(v) => changeRequest({ reason: v })} />
        <div class="toggle-row transfer-confirm">
          <Check label="Confirm" checked={requestForm.confirmed} disabled={busy === 'create'} onChange={(v) => changeRequest({ confirmed: v })} />
          <button type="submit" class="small-action primary" disabled={busy === 'create' || !native || !requestForm.confirmed}>
            {busy === 'create' ? <SpinnerIcon size={14} class="spin" /> : null}
            {busy === 'create' ? 'Requesting' : 'Request'}
          </button>
        </div>
      </form>
    </details>
  );
}

export function ProviderRunForm(props: {
  form: RunForm;
  open: boolean;
  busy: TransferBusy;
  jobBusy: TransferJobBusy;
  native: boolean;
  jobControlsOff: boolean;
  change: (patch: Partial<RunForm>) => void;
  onToggle: (open: boolean) => void;
  onSubmit: () => void;
  onJobs: () => void;
  onReplay: (apply: boolean) => void;
}): JSX.Element {
  const { busy, jobBusy, native, jobControlsOff } = props;
  const runForm = props.form;
  const changeRun = props.change;
  return (
    <details class="transfer-run" open={props.open} onToggle={(e) => props.onToggle((e.currentTarget as HTMLDetailsElement).open)}>
      <summary>Provider run</summary>
      <form
        class="join-form transfer-run-form relay-form"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          props.onSubmit();
        }}
      >
        <Field label="Endpoint" wide value={runForm.endpoint} onInput={(v) => changeRun({ endpoint: v })} />
        <Field label="Org" value={runForm.orgId} onInput={(v) => changeRun({ orgId: v })} />
        <Field label="Transfer" value={runForm.transferId} placeholder="dtx_..." onInput={(v) => changeRun({ transferId: v })} />
        <Field label="Capability env" value={runForm.capabilityEnv} placeholder="ZORVEL_DIRECT_TRANSFER_CAPABILITY_TOKEN" onInput={(v) => changeRun({ capabilityEnv: v })} />
        <Field label="TTL" type="number" value={runForm.ttl} onInput={(v) => changeRun({ ttl: v })} />
        <Field label="Report env" value={runForm.reportEnv} placeholder="ZORVEL_CLOUD_TOKEN" onInput={(v) => changeRun({ reportEnv: v })} />
        <Field label="Report device" value={runForm.reportDevice} placeholder="derived from transfer" onInput={(v) => changeRun({ reportDevice: v })} />
        <Field label="Upload id" type="password" wide value={runForm.uploadId} placeholder="only for upload-part" onInput={(v) => changeRun({ uploadId: v })} />
        <Field label="Source path" value={runForm.sourcePath} placeholder="upload source" onInput={(v) => changeRun({ sourcePath: v })} />
        <Field label="Target path" value={runForm.targetPath} placeholder="download target" onInput={(v) => changeRun({ targetPath: v })} />
        <div class="toggle-row transfer-confirm">
          <Check label="Dry run" checked={runForm.dryRun} disabled={busy === 'provider-run'} onChange={(v) => changeRun({ dryRun: v })} />
          <Check label="Queue" checked={runForm.queue} disabled={busy === 'provider-run'} onChange={(v) => changeRun({ queue: v })} />
          <Check label="Confirm" checked={runForm.confirmed} disabled={busy === 'provider-run'} onChange={(v) => changeRun({ confirmed: v })} />
          <button type="submit" class="small-action primary" disabled={busy === 'provider-run' || !native || !runForm.confirmed}>
            {busy === 'provider-run' ? <SpinnerIcon size={14} class="spin" /> : runForm.queue ? <ServerCogIcon size={14} /> : <PlayIcon size={14} />}
            {busy === 'provider-run' ? (runForm.queue ? 'Queueing' : 'Running') : runForm.queue ? 'Queue' : 'Run'}
          </button>
          <button type="button" class="small-action" disabled={jobControlsOff} onClick={props.onJobs}>
            {jobBusy === 'history' ? <SpinnerIcon size={14} class="spin" /> : null}
            Jobs
          </button>
          <IconButton
            tip="Preview interrupted provider job replay"
            label="Preview interrupted direct-transfer provider job replay"
            busy={jobBusy === 'replayPreview'}
            disabled={jobControlsOff}
            onClick={() => props.onReplay(false)}
            icon={<PreviewIcon size={16} />}
          />
          <IconButton
            tip="Replay interrupted provider jobs"
            label="Replay interrupted direct-transfer provider jobs"
            busy={jobBusy === 'replayApply'}
            disabled={jobControlsOff}
            onClick={() => props.onReplay(true)}
            icon={<RetryIcon size={16} />}
          />
        </div>
      </form>
    </details>
  );
}

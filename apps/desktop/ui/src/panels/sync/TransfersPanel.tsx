// The Transfers panel: the daemon-relayed inbox of direct transfers, decisions, the request
// form and the provider run form (each needs a ticked Confirm), and the provider-run job
// tracker with retry, history and replay. Reasons, upload ids and tokens are never shown.
import type { JSX } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { EmptyState, MiniStat } from '../../shared';
import { PanelError, showsDaemonAbsent } from '../../shared/daemonAbsent';
import { withJobRow } from '../../shared/jobRows';
import { PlayIcon, PreviewIcon, RefreshIcon, RetryIcon, ServerCogIcon, SpinnerIcon, StopIcon } from '../../shared/icons';
import { browserStore } from '../../shell/storage';
import type { PanelBodyProps } from '../bodyTypes';
import { formatTime } from '../workspace/daemonJobsModel';
import { useRemembered } from '../remembered';
import '../workspace/daemonJobs.css';
import { type TransferLink, useTransferLinks } from './transferLinks';
import {
  applyProviderRunLink,
  applyProviderRunReplayLink,
  canDecide,
  canRun,
  filtersMatchInbox,
  firstTransferPage,
  initialFilters,
  initialRequestForm,
  initialRunForm,
  mergeJobsIntoHistory,
  nextTransferPage,
  OPERATION_OPTIONS,
  plural,
  providerRunInput,
  providerRunNotice,
  providerRunSummary,
  replayJobs,
  sentFilters,
  STATUS_OPTIONS,
  storedCloud,
  transferBadge,
  transferCreateInput,
  transferDecisionInput,
  transferDecisionLabel,
  transferInboxInput,
  transferInboxStats,
  transferJobActive,
  transferJobBytes,
  transferJobRetryable,
  transferJobStateLabel,
  transferJobTone,
  transferJobTransferId,
  transferOperationLabel,
  type Decision,
  type OpenDecision,
  type RequestForm,
  type RunForm,
  type TransferFilters,
} from './transfersModel';

type Rec = Record<string, unknown>;
type Busy = null | 'list' | 'create' | 'decide' | 'provider-run';
type JobBusy = null | 'refresh' | 'cancel' | 'retry' | 'history' | 'replayPreview' | 'replayApply';

function Field(props: { label: string; value: string; placeholder?: string; wide?: boolean; type?: string; onInput: (v: string) => void }): JSX.Element {
  return (
    <label class={props.wide ? 'field wide' : 'field'}>
      <span>{props.label}</span>
      <input
        type={props.type ?? 'text'}
        aria-label={props.label}
        value={props.value}
        placeholder={props.placeholder}
        onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
      />
    </label>
  );
}

function Check(props: { label: string; checked: boolean; disabled: boolean; onChange: (v: boolean) => void }): JSX.Element {
  return (
    <label class="checkbox-inline">
      <input type="checkbox" aria-label={props.label} checked={props.checked} disabled={props.disabled} onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)} />
      <span>{props.label}</span>
    </label>
  );
}

function Select(props: { label: string; value: string; options: Array<[string, string]>; onChange: (v: string) => void }): JSX.Element {
  return (
    <label class="field">
      <span>{props.label}</span>
      <select aria-label={props.label} value={props.value} onChange={(e) => props.onChange((e.currentTarget as HTMLSelectElement).value)}>
        {props.options.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
    </label>
  );
}

function IconButton(props: { tip: string; label: string; busy: boolean; disabled: boolean; onClick: () => void; icon: JSX.Element }): JSX.Element {
  return (
    <button type="button" class="icon-button" aria-label={props.label} data-tip={props.tip} title={props.tip} disabled={props.disabled} onClick={props.onClick}>
      {props.busy ? <SpinnerIcon size={16} class="spin" /> : props.icon}
    </button>
  );
}

export function TransfersPanel({ root, refresh, notify, overview }: PanelBodyProps): JSX.Element {
  const stored = () => storedCloud(browserStore());
  const [filters, setFilters] = useRemembered<TransferFilters>('transfers.filters', () => initialFilters(stored()));
  const [inbox, setInbox] = useRemembered<Rec | null>('transfers.inbox', () => null);
  const [decisionResult, setDecisionResult] = useRemembered<Rec | null>('transfers.decision', () => null);
  const [requestForm, setRequestForm] = useRemembered<RequestForm>('transfers.request', () => initialRequestForm(stored()));
  const [createResult, setCreateResult] = useRemembered<Rec | null>('transfers.create', () => null);
  const [runForm, setRunForm] = useRemembered<RunForm>('transfers.run', () => initialRunForm(stored()));
  const [runResult, setRunResult] = useRemembered<Rec | null>('transfers.runResult', () => null);
  const [trackedJob, setTrackedJobState] = useRemembered<Rec | null>('transfers.job', () => null);
  const [retryResult, setRetryResult] = useRemembered<Rec | null>('transfers.retry', () => null);
  const [history, setHistory] = useRemembered<Rec | null>('transfers.history', () => null);
  const setTrackedJob = (job: Rec | null) => {
    setTrackedJobState(job);
    setHistory((shown) => withJobRow(shown, job));
  };
  const [replayResult, setReplayResult] = useRemembered<Rec | null>('transfers.replay', () => null);
  const [decision, setDecision] = useState<OpenDecision | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [jobBusy, setJobBusy] = useState<JobBusy>(null);
  const [error, setError] = useState<string | null>(null);
  const [runOpen, setRunOpen] = useState(false);
  const native = hasNativeBridge();
  const latest = useRef({ filters, runForm, trackedJob, history, root });
  latest.current = { filters, runForm, trackedJob, history, root };
  const changeFilters = (patch: Partial<TransferFilters>) => setFilters((f) => ({ ...f, ...patch }));
  const changeRequest = (patch: Partial<RequestForm>) => setRequestForm((f) => ({ ...f, ...patch }));
  const changeRun = (patch: Partial<RunForm>) => {
    latest.current.runForm = { ...latest.current.runForm, ...patch };
    setRunForm((f) => ({ ...f, ...patch }));
  };

  const loadTransferInbox = async (given?: TransferFilters, notice?: string) => {
    setError(null);
    if (!hasNativeBridge()) {
      setError('Direct transfer inbox requires the native desktop app.');
      return;
    }
    const source = given ?? latest.current.filters;
    let input: Rec;
    try {
      input = transferInboxInput(source);
    } catch (caught) {
      setError(errorText(caught));
      return;
    }
    setBusy('list');
    try {
      const reply = await invokeGuarded<Rec>('list_direct_transfer_inbox', { root: latest.current.root, input });
      setInbox(reply);
      const sent = sentFilters(source, input);
      latest.current.filters = sent;
      setFilters(sent);
      const n = Array.isArray(reply.transfers) ? reply.transfers.length : 0;
      notify(notice ?? `Loaded ${n} direct transfer request${plural(n)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(null);
    }
  };

  const decideTransfer = async () => {
    setError(null);
    const open = decision;
    if (!open) return;
    if (!hasNativeBridge()) {
      setError('Direct transfer decisions require the native desktop app.');
      return;
    }
    let input: Rec;
    try {
      input = transferDecisionInput(latest.current.filters, open);
    } catch (caught) {
      setError(errorText(caught));
      return;
    }
    setBusy('decide');
    try {
      const reply = await invokeGuarded<Rec>('decide_direct_transfer_request', { root, input });
      setDecisionResult(reply);
      setDecision(null);
      setBusy(null);
      await loadTransferInbox(undefined, `${transferDecisionLabel(open.decision)} saved for ${String(reply.transfer_id)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(null);
    }
  };

  const requestTransfer = async () => {
    setError(null);
    setCreateResult(null);
    if (!hasNativeBridge()) {
      setError('Direct transfer requests require the native desktop app.');
      return;
    }
    let input: Rec;
    try {
      input = transferCreateInput(requestForm, Date.now() / 1000);
    } catch (caught) {
      setError(errorText(caught));
      return;
    }
    setBusy('create');
    try {
      const reply = await invokeGuarded<Rec>('create_direct_transfer_request', { root, input });
      setCreateResult(reply);
      setDecisionResult(null);
      setRequestForm((f) => ({ ...f, uploadId: '', reason: '', confirmed: false }));
      const current = latest.current.filters;
      const next = firstTransferPage({
        ...current,
        endpoint: String(input.endpoint),
        orgId: String(input.org_id),
        workspaceId: String(input.workspace_id),
        targetDeviceId: (input.target_device_id as string | null) ?? current.targetDeviceId,
        status: 'pending',
        operation: String(input.operation),
        tokenEnv: (input.token_env as string | null) ?? current.tokenEnv,
      });
      const transfer = (reply.transfer ?? {}) as Rec;
      setBusy(null);
      await loadTransferInbox(next, `Requested ${transferOperationLabel(transfer.operation)} ${String(transfer.transfer_id)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(null);
    }
  };

  const clearJobs = (withHistory: boolean) => {
    setTrackedJob(null);
    setRetryResult(null);
    setReplayResult(null);
    if (withHistory) setHistory(null);
  };

  const runTransferProvider = async () => {
    setError(null);
    setRunResult(null);
    clearJobs(true);
    setJobBusy(null);
    if (!hasNativeBridge()) {
      setError('Direct transfer provider execution requires the native desktop app.');
      return;
    }
    const form = latest.current.runForm;
    let input: Rec;
    try {
      input = providerRunInput(form);
    } catch (caught) {
      setError(errorText(caught));
      return;
    }
    setBusy('provider-run');
    try {
      if (form.queue) {
        const job = await invokeGuarded<Rec>('queue_direct_transfer_provider_request', { root, input });
        setTrackedJob(job);
        changeRun({ confirmed: false });
        notify(`Direct-transfer provider job #${String(job.job_id)} queued on the local daemon.`);
      } else {
        const reply = await invokeGuarded<Rec>('run_direct_transfer_provider_request', { root, input });
        setRunResult(reply);
        changeRun({ confirmed: false });
        notify(providerRunNotice(reply));
      }
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(null);
    }
  };

  const refreshTransferJob = async (background: boolean) => {
    const job = latest.current.trackedJob;
    if (!job || !hasNativeBridge()) return;
    if (!background) {
      setError(null);
      setJobBusy('refresh');
    }
    try {
      const reply = await invokeGuarded<Rec>('get_direct_transfer_provider_run_job', { root: latest.current.root, jobId: job.job_id });
      setTrackedJob(reply);
      if (!background) {
        refresh();
        notify(`Direct-transfer provider job #${String(reply.job_id)} is ${transferJobStateLabel(reply)}.`);
      }
    } catch (caught) {
      if (!background) setError(errorText(caught));
    } finally {
      if (!background) setJobBusy(null);
    }
  };

  const reuseTransferJobTransfer = (job: Rec) => {
    const id = transferJobTransferId(job);
    if (!id) {
      setError('That provider job does not include a safe transfer id to reuse.');
      return;
    }
    setError(null);
    setTrackedJob(job);
    changeRun({ transferId: id, queue: true, confirmed: false });
    setRunOpen(true);
    notify(`Prepared provider run for ${id}. Review paths and confirm before queueing.`);
  };

  const cancelTransferJob = async () => {
    const job = latest.current.trackedJob;
    if (!job || !hasNativeBridge()) return;
    if (!transferJobActive(job)) {
      setError('Only queued or running direct-transfer provider jobs can be canceled.');
      return;
    }
    setError(null);
    setJobBusy('cancel');
    try {
      const reply = await invokeGuarded<Rec>('cancel_direct_transfer_provider_run_job', { root, jobId: job.job_id, confirmed: true });
      setTrackedJob(reply);
      refresh();
      notify(`Cancellation requested for direct-transfer provider job #${String(reply.job_id)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setJobBusy(null);
    }
  };

  const retryTransferJob = async () => {
    const job = latest.current.trackedJob;
    if (!job || !hasNativeBridge()) return;
    if (!transferJobRetryable(job)) {
      setError('Only failed, canceled, or interrupted direct-transfer provider jobs with saved replay metadata can be retried.');
      return;
    }
    setError(null);
    setJobBusy('retry');
    try {
      const reply = await invokeGuarded<Rec>('retry_direct_transfer_provider_run_job', { root, jobId: job.job_id, confirmed: true });
      setRetryResult(reply);
      const next = reply.job as Rec;
      setTrackedJob(next);
      setHistory((h) => mergeJobsIntoHistory(h, [next]));
      refresh();
      notify(`Retried direct-transfer provider job #${String(reply.source_job_id)} as job #${String(next.job_id)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setJobBusy(null);
    }
  };

  const loadTransferJobs = async () => {
    if (!hasNativeBridge()) return;
    setError(null);
    setJobBusy('history');
    try {
      const reply = await invokeGuarded<Rec>('list_direct_transfer_provider_run_jobs', { root, limit: 10 });
      setHistory(reply);
      const n = Number(reply.returned_job_count ?? 0);
      notify(`Loaded ${n} direct-transfer provider job${plural(n)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setJobBusy(null);
    }
  };

  const replayTransferJobs = async (apply: boolean) => {
    if (!hasNativeBridge()) return;
    setError(null);
    setJobBusy(apply ? 'replayApply' : 'replayPreview');
    try {
      const reply = await invokeGuarded<Rec>('replay_direct_transfer_provider_run_jobs', { root: latest.current.root, apply, confirmed: apply, limit: 25 });
      setReplayResult(reply);
      const jobs = replayJobs(reply);
      if (jobs.length > 0) setTrackedJob(jobs[0]);
      setHistory((h) => mergeJobsIntoHistory(h, jobs));
      refresh();
      const n = Number(apply ? reply.replayed_count : reply.replayable_count);
      notify(apply ? `Replayed ${n} direct-transfer provider job${plural(n)}.` : `Replay preview found ${n} direct-transfer provider job${plural(n)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setJobBusy(null);
    }
  };

  const onLink = useCallback((delivered: TransferLink) => {
    setError(null);
    setRunResult(null);
    clearJobs(false);
    setRunOpen(true);
    if (delivered.kind === 'providerRun') {
      const { form, notice } = applyProviderRunLink(latest.current.runForm, delivered.link);
      changeRun(form);
      notify(notice);
      return;
    }
    const { form, notice, preview } = applyProviderRunReplayLink(latest.current.runForm, delivered.link);
    changeRun(form);
    notify(notice);
    if (preview) void replayTransferJobs(false);
  }, []);
  useTransferLinks(onLink);

  // A tracked job that is still active follows the overview's refreshes.
  useEffect(() => {
    if (transferJobActive(trackedJob)) void refreshTransferJob(true);
  }, [overview, trackedJob?.job_id, trackedJob?.status]);

  const entries = inbox && Array.isArray(inbox.transfers) ? (inbox.transfers as Rec[]) : [];
  const stats = transferInboxStats(inbox);
  const nextPage = nextTransferPage(filters, inbox);
  const jobControlsOff = busy !== null || jobBusy !== null || !native;
  const jobs = history && Array.isArray(history.jobs) ? (history.jobs as Rec[]) : [];
  const isUploadPart = requestForm.operation === 'upload_part';

  const jobLine = (job: Rec, tracked: boolean) => (
    <>
      <strong>{`Job #${String(job.job_id)}`}</strong>
      <span class={`badge ${transferJobTone(job)}`}>{transferJobStateLabel(job)}</span>
      <span class="job-progress">{`${String(job.progress_percent)}%`}</span>
      {transferJobBytes(job) ? <span class="job-bytes">{transferJobBytes(job)}</span> : null}
      {typeof job.subject === 'string' ? <span>{job.subject}</span> : null}
      {tracked && job.result_available === true ? <span>result ready</span> : null}
      {tracked && job.error_available === true ? <span>error withheld</span> : null}
      {!tracked && job.retry_available === true ? <span>retry ready</span> : null}
      <IconButton
        tip="Reuse transfer in provider run form"
        label="Reuse direct-transfer provider job transfer"
        busy={false}
        disabled={jobControlsOff || transferJobTransferId(job) === null}
        onClick={() => reuseTransferJobTransfer(job)}
        icon={<RetryIcon size={16} />}
      />
    </>
  );

  return (
    <div class="transfers relay-rows">
      <PanelError text={error} overview={overview} gives="Direct transfers and their provider jobs" />
      <div class="mini-grid transfer-mini">
        <MiniStat label="Page" value={stats.page} />
        <MiniStat label="Pending" value={stats.pending} />
        <MiniStat label="Attention" value={stats.attention} />
        <MiniStat label="Parts" value={stats.parts} />
      </div>
      <div class="transfer-forms">
        <form
          class="join-form transfer-filter-form relay-form"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            void loadTransferInbox(firstTransferPage(latest.current.filters));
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
            <label class="field">
              <span>Limit</span>
              <input type="number" aria-label="Limit" min={1} max={500} value={String(filters.limit)} onInput={(e) => changeFilters({ limit: Number((e.currentTarget as HTMLInputElement).value) })} />
            </label>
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
              onClick={() => nextPage && void loadTransferInbox(nextPage, 'Loaded next direct-transfer page.')}
            >
              Next page
            </button>
          </div>
        </form>
        <details class="transfer-request">
          <summary>Request transfer</summary>
          <form
            class="join-form transfer-create-form relay-form"
            noValidate
            onSubmit={(e) => {
              e.preventDefault();
              void requestTransfer();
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
        <details class="transfer-run" open={runOpen} onToggle={(e) => setRunOpen((e.currentTarget as HTMLDetailsElement).open)}>
          <summary>Provider run</summary>
          <form
            class="join-form transfer-run-form relay-form"
            noValidate
            onSubmit={(e) => {
              e.preventDefault();
              void runTransferProvider();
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
              <button type="button" class="small-action" disabled={jobControlsOff} onClick={() => void loadTransferJobs()}>
                {jobBusy === 'history' ? <SpinnerIcon size={14} class="spin" /> : null}
                Jobs
              </button>
              <IconButton
                tip="Preview interrupted provider job replay"
                label="Preview interrupted direct-transfer provider job replay"
                busy={jobBusy === 'replayPreview'}
                disabled={jobControlsOff}
                onClick={() => void replayTransferJobs(false)}
                icon={<PreviewIcon size={16} />}
              />
              <IconButton
                tip="Replay interrupted provider jobs"
                label="Replay interrupted direct-transfer provider jobs"
                busy={jobBusy === 'replayApply'}
                disabled={jobControlsOff}
                onClick={() => void replayTransferJobs(true)}
                icon={<RetryIcon size={16} />}
              />
            </div>
          </form>
        </details>
      </div>
      {createResult || decisionResult || runResult || trackedJob || retryResult || replayResult ? (
        <div class="transfer-result-row stack">
          {createResult ? (
            <div class="platform-row transfer-created">
              <strong>{String(createResult.transfer_id)}</strong>
              <span>{transferOperationLabel(((createResult.transfer ?? {}) as Rec).operation)}</span>
            </div>
          ) : null}
          {decisionResult ? (
            <div class="platform-row transfer-decided">
              <strong>{String(decisionResult.transfer_id)}</strong>
              <span>{String(decisionResult.decision)}</span>
            </div>
          ) : null}
          {runResult ? (
            <div class="platform-row transfer-ran">
              <strong>{String(runResult.transfer_id)}</strong>
              {providerRunSummary(runResult).map((part) => (
                <span key={part}>{part}</span>
              ))}
            </div>
          ) : null}
          {trackedJob ? (
            <div class="platform-row tracked-transfer-job">
              {jobLine(trackedJob, true)}
              <IconButton tip="Refresh provider job" label="Refresh direct-transfer provider job" busy={jobBusy === 'refresh'} disabled={jobControlsOff} onClick={() => void refreshTransferJob(false)} icon={<RefreshIcon size={16} />} />
              <IconButton
                tip="Retry provider job"
                label="Retry direct-transfer provider job"
                busy={jobBusy === 'retry'}
                disabled={jobControlsOff || !transferJobRetryable(trackedJob)}
                onClick={() => void retryTransferJob()}
                icon={<RetryIcon size={16} />}
              />
              <IconButton
                tip="Cancel provider job"
                label="Cancel direct-transfer provider job"
                busy={jobBusy === 'cancel'}
                disabled={jobControlsOff || !transferJobActive(trackedJob)}
                onClick={() => void cancelTransferJob()}
                icon={<StopIcon size={16} />}
              />
            </div>
          ) : null}
          {retryResult ? (
            <div class="platform-row transfer-retried">
              <strong>{`Retried #${String(retryResult.source_job_id)}`}</strong>
              <span>{`as #${String(((retryResult.job ?? {}) as Rec).job_id)}`}</span>
            </div>
          ) : null}
          {replayResult ? (
            <div class="platform-row transfer-replayed">
              <strong>{replayResult.dry_run === true ? 'Replay Preview' : 'Replay Applied'}</strong>
              <span>{`${String(replayResult.candidate_count)} candidates`}</span>
              <span>{`${String(replayResult.replayable_count)} replayable`}</span>
              <span>{`${String(replayResult.replayed_count)} replayed`}</span>
              <span>{`${String(replayResult.blocked_count)} blocked`}</span>
              {replayResult.truncated === true ? <span>truncated</span> : null}
            </div>
          ) : null}
        </div>
      ) : null}
      {jobs.length > 0 ? (
        <div class="transfer-result-row transfer-job-history stack">
          {jobs.map((job) => (
            <div class="platform-row transfer-job" key={String(job.job_id)}>
              {jobLine(job, false)}
              <IconButton tip="Track provider job" label="Track direct-transfer provider job" busy={false} disabled={jobControlsOff} onClick={() => setTrackedJob(job)} icon={<ServerCogIcon size={16} />} />
            </div>
          ))}
        </div>
      ) : null}
      {entries.length > 0 ? (
        <div class="transfer-list stack">
          {entries.map((entry) => {
            const transfer = (entry.transfer ?? {}) as Rec;
            const id = String(transfer.transfer_id);
            return (
              <TransferCard
                key={id}
                transfer={transfer}
                decision={decision?.transferId === id ? decision : null}
                busy={busy === 'decide' || busy === 'provider-run'}
                native={native}
                onOpen={(value) => setDecision({ transferId: id, decision: value, reason: '', confirmed: false })}
                onChange={(patch) => setDecision((d) => (d ? { ...d, ...patch } : d))}
                onClose={() => setDecision(null)}
                onDecide={() => void decideTransfer()}
                onRun={() => {
                  changeRun({ endpoint: latest.current.filters.endpoint, orgId: String(transfer.org_id), transferId: id, confirmed: false });
                  setRunOpen(true);
                }}
              />
            );
          })}
        </div>
      ) : native ? (
        (showsDaemonAbsent(overview, error) ? null : <EmptyState title="No transfers loaded" detail="Load the local daemon inbox." />)
      ) : (
        <EmptyState title="No transfers loaded" detail="Open the desktop app to review transfers." />
      )}
    </div>
  );
}

function TransferCard(props: {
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
        <span>{`${transferOperationLabel(t.operation)} ${String(typeof t.project === 'string' ? t.project : t.object_key)}`}</span>
        <strong>{id}</strong>
        <span class={`badge ${badge.tone}`}>{badge.text}</span>
      </div>
      <p>{route.join(' / ')}</p>
      <div class="platform-row quiet">
        <span>{String(t.workspace_id)}</span>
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

// The Transfers panel: the daemon-relayed inbox of direct transfers, decisions, the request
// form and the provider run form (each needs a ticked Confirm), and the provider-run job
// tracker with retry, history and replay. Reasons, upload ids and tokens are never shown.
import type { JSX } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { EmptyState, MiniStat } from '../../shared';
import { PanelError, showsDaemonAbsent } from '../../shared/daemonAbsent';
import { withJobRow } from '../../shared/jobRows';
import { browserStore } from '../../shell/storage';
import type { PanelBodyProps } from '../bodyTypes';
import { LinkOffer } from '../linkOffer';
import { endpointKnown, plural } from '../relayCommon';
import { useRemembered } from '../remembered';
import '../workspace/daemonJobs.css';
import { TransferCard } from './TransferCard';
import { ProviderRunForm, TransferFilterForm, TransferRequestForm, type TransferBusy, type TransferJobBusy } from './transferForms';
import { type TransferLink, useTransferLinks } from './transferLinks';
import { TransferJobHistory, TransferResults } from './transferResults';
import {
  applyProviderRunLink,
  applyProviderRunReplayLink,
  firstTransferPage,
  initialFilters,
  initialRequestForm,
  initialRunForm,
  mergeJobsIntoHistory,
  providerRunInput,
  providerRunNotice,
  replayJobs,
  sentFilters,
  storedCloud,
  transferCreateInput,
  transferDecisionInput,
  transferDecisionLabel,
  transferInboxInput,
  transferInboxStats,
  transferJobActive,
  transferJobRetryable,
  transferJobStateLabel,
  transferJobTransferId,
  transferOperationLabel,
  type OpenDecision,
  type RequestForm,
  type RunForm,
  type TransferFilters,
} from './transfersModel';

type Rec = Record<string, unknown>;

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
  const [busy, setBusy] = useState<TransferBusy>(null);
  const [jobBusy, setJobBusy] = useState<TransferJobBusy>(null);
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

  // A link for the form's or a saved endpoint fills the run form at once; any other waits in
  // its own card until the person confirms it, and Dismiss leaves the form as it was.
  const [pendingLink, setPendingLink] = useRemembered<TransferLink | null>('transfers.pendingLink', () => null);
  const takeLink = (delivered: TransferLink) => {
    setPendingLink(null);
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
  };
  const linkHandler = useRef(takeLink);
  linkHandler.current = takeLink;
  const onLink = useCallback((delivered: TransferLink) => {
    if (endpointKnown(delivered.link.endpoint, latest.current.runForm.endpoint, browserStore())) linkHandler.current(delivered);
    else setPendingLink(delivered);
  }, []);
  useTransferLinks(onLink);

  // A tracked job that is still active follows the overview's refreshes.
  useEffect(() => {
    if (transferJobActive(trackedJob)) void refreshTransferJob(true);
  }, [overview, trackedJob?.job_id, trackedJob?.status]);

  const entries = inbox && Array.isArray(inbox.transfers) ? (inbox.transfers as Rec[]) : [];
  const stats = transferInboxStats(inbox);
  const jobControlsOff = busy !== null || jobBusy !== null || !native;
  const jobs = history && Array.isArray(history.jobs) ? (history.jobs as Rec[]) : [];

  return (
    <div class="transfers relay-rows">
      <PanelError text={error} overview={overview} gives="Direct transfers and their provider jobs" />
      <div class="mini-grid transfer-mini">
        <MiniStat label="Page" value={stats.page} />
        <MiniStat label="Pending" value={stats.pending} />
        <MiniStat label="Attention" value={stats.attention} />
        <MiniStat label="Parts" value={stats.parts} />
      </div>
      {pendingLink ? (
        <LinkOffer
          label={pendingLink.kind === 'providerRun' ? 'A provider-run link' : 'A provider-run replay link'}
          endpoint={pendingLink.link.endpoint ?? ''}
          facts={[
            ['Endpoint', pendingLink.link.endpoint],
            ['Org', pendingLink.link.orgId],
            ['Transfer', pendingLink.kind === 'providerRun' ? pendingLink.link.transferId : undefined],
          ]}
          action="Use link"
          busy={busy !== null || jobBusy !== null}
          onUse={() => takeLink(pendingLink)}
          onDismiss={() => setPendingLink(null)}
        />
      ) : null}
      <div class="transfer-forms">
        <TransferFilterForm
          filters={filters}
          inbox={inbox}
          busy={busy}
          native={native}
          change={changeFilters}
          onLoad={() => void loadTransferInbox(firstTransferPage(latest.current.filters))}
          onNext={(page) => void loadTransferInbox(page, 'Loaded next direct-transfer page.')}
        />
        <TransferRequestForm form={requestForm} busy={busy} native={native} change={changeRequest} onSubmit={() => void requestTransfer()} />
        <ProviderRunForm
          form={runForm}
          open={runOpen}
          busy={busy}
          jobBusy={jobBusy}
          native={native}
          jobControlsOff={jobControlsOff}
          change={changeRun}
          onToggle={setRunOpen}
          onSubmit={() => void runTransferProvider()}
          onJobs={() => void loadTransferJobs()}
          onReplay={(apply) => void replayTransferJobs(apply)}
        />
      </div>
      <TransferResults
        createResult={createResult}
        decisionResult={decisionResult}
        runResult={runResult}
        trackedJob={trackedJob}
        retryResult={retryResult}
        replayResult={replayResult}
        jobBusy={jobBusy}
        jobControlsOff={jobControlsOff}
        onRefresh={() => void refreshTransferJob(false)}
        onRetry={() => void retryTransferJob()}
        onCancel={() => void cancelTransferJob()}
        onReuse={reuseTransferJobTransfer}
      />
      <TransferJobHistory jobs={jobs} jobControlsOff={jobControlsOff} onTrack={setTrackedJob} onReuse={reuseTransferJobTransfer} />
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

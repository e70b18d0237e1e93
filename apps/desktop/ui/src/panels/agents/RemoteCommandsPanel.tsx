// The Remote Commands panel: the daemon-relayed inbox of hosted commands for this device,
// decisions and executions that each need a ticked Confirm, the execution-job tracker and the
// reported result history. Labels, reasons, arguments, output and tokens are never shown.
import type { JSX } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { guardRemoteCommandJobList, guardRemoteCommandResults } from '../../bridge/guards/remoteCommands';
import { EmptyState, MiniStat } from '../../shared';
import { PanelError, showsDaemonAbsent } from '../../shared/daemonAbsent';
import { withJobRow } from '../../shared/jobRows';
import { browserStore } from '../../shell/storage';
import type { PanelBodyProps } from '../bodyTypes';
import { plural } from '../relayCommon';
import { useRemembered } from '../remembered';
import '../workspace/daemonJobs.css';
import { RemoteCommandCard, type DecisionForm, type ExecutionForm } from './RemoteCommandCard';
import { useResultsLinks } from './remoteCommandLinks';
import {
  PendingResultsLink,
  RemoteCommandOutcome,
  RemoteFilterForm,
  RemoteJobList,
  RemoteResultHistory,
  type RemoteBusy,
  type RemoteJobBusy,
  type RemoteResultBusy,
} from './remoteCommandSections';
import {
  applyLink,
  DECISION_LABELS,
  decisionInput,
  executeInput,
  FIRST_RESULT_PAGE,
  inboxInput,
  initialRemoteFilters,
  jobActive,
  jobState,
  linkEndpointKnown,
  remoteCommandKindLabel,
  resultListInput,
  runsLocal,
  type RemoteFilters,
  type ResultPage,
  type ResultsLink,
} from './remoteCommandsModel';

type Rec = Record<string, unknown>;

export function RemoteCommandsPanel({ root, refresh, notify, overview }: PanelBodyProps): JSX.Element {
  const [filters, setFilters] = useRemembered<RemoteFilters>('remote.filters', () => initialRemoteFilters(browserStore()));
  const [inbox, setInbox] = useRemembered<Rec | null>('remote.inbox', () => null);
  const [lastDecision, setLastDecision] = useRemembered<Rec | null>('remote.decision', () => null);
  const [lastExecution, setLastExecution] = useRemembered<Rec | null>('remote.execution', () => null);
  const [trackedJob, setTrackedJobState] = useRemembered<Rec | null>('remote.job', () => null);
  // The tracked id moves at once, so a refresh answered after another job was tracked is dropped.
  const trackedId = useRef<unknown>(trackedJob?.job_id ?? null);
  const setTrackedJob = (job: Rec | null) => {
    trackedId.current = job?.job_id ?? null;
    setTrackedJobState(job);
    setJobList((shown) => withJobRow(shown, job));
  };
  const [jobList, setJobList] = useRemembered<Rec | null>('remote.jobs', () => null);
  const [history, setHistory] = useRemembered<Rec | null>('remote.results', () => null);
  const [page, setPage] = useRemembered<ResultPage>('remote.page', () => FIRST_RESULT_PAGE);
  const [pendingLink, setPendingLink] = useRemembered<ResultsLink | null>('remote.pendingLink', () => null);
  const [linkConfirmed, setLinkConfirmed] = useState(false);
  const [decisionForm, setDecisionForm] = useState<DecisionForm | null>(null);
  const [executionForm, setExecutionForm] = useState<ExecutionForm | null>(null);
  const [busy, setBusy] = useState<RemoteBusy>(null);
  const [jobBusy, setJobBusy] = useState<RemoteJobBusy>(null);
  const [resultBusy, setResultBusy] = useState<RemoteResultBusy>(null);
  const [error, setError] = useState<string | null>(null);
  const native = hasNativeBridge();
  const latest = useRef({ filters, page, trackedJob, root });
  latest.current = { filters, page, trackedJob, root };
  const change = (patch: Partial<RemoteFilters>) => setFilters((current) => ({ ...current, ...patch }));

  const loadInbox = async (notice?: string) => {
    setError(null);
    if (!hasNativeBridge()) {
      setError('Remote command inbox requires the native desktop app.');
      return;
    }
    let input: Rec;
    try {
      input = inboxInput(latest.current.filters);
    } catch (caught) {
      setError(errorText(caught));
      return;
    }
    setBusy('list');
    try {
      const reply = await invokeGuarded<Rec>('list_remote_command_inbox', { root: latest.current.root, input });
      setInbox(reply);
      setFilters((current) => ({
        ...current,
        endpoint: String(input.endpoint),
        orgId: String(input.org_id),
        workspaceId: (input.workspace_id as string | null) ?? '',
        deviceId: (input.target_device_id as string | null) ?? '',
        tokenEnv: (input.token_env as string | null) ?? '',
        status: String(input.status),
        limit: Number(input.limit),
      }));
      const n = Array.isArray(reply.commands) ? reply.commands.length : 0;
      notify(notice ?? `Loaded ${n} remote command${plural(n)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(null);
    }
  };

  const decide = async () => {
    setError(null);
    const form = decisionForm;
    if (!form) return;
    if (!hasNativeBridge()) {
      setError('Remote command decisions require the native desktop app.');
      return;
    }
    if (!form.confirmed) {
      setError('Confirm remote command decision before saving it.');
      return;
    }
    let input: Rec;
    try {
      input = decisionInput(latest.current.filters, form.commandId, form.decision, form.reason);
    } catch (caught) {
      setError(errorText(caught));
      return;
    }
    setBusy('decide');
    try {
      const reply = await invokeGuarded<Rec>('decide_remote_command', { root, input });
      setLastDecision(reply);
      setDecisionForm(null);
      setBusy(null);
      await loadInbox(`${DECISION_LABELS[form.decision]} saved for ${String(reply.command_id)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(null);
    }
  };

  const run = async (mode: 'execute' | 'queue') => {
    setError(null);
    const form = executionForm;
    if (!form) return;
    if (!hasNativeBridge()) {
      setError(mode === 'execute' ? 'Remote command execution requires the native desktop app.' : 'Remote command queueing requires the native desktop app.');
      return;
    }
    if (!form.confirmed) {
      setError('Confirm remote command execution before running it.');
      return;
    }
    let input: Rec;
    try {
      input = executeInput(latest.current.filters, form.commandId);
    } catch (caught) {
      setError(errorText(caught));
      return;
    }
    setBusy(mode);
    try {
      if (mode === 'execute') {
        const reply = await invokeGuarded<Rec>('execute_remote_command', { root, input });
        setLastExecution(reply);
        setExecutionForm(null);
        setBusy(null);
        await loadInbox(`${remoteCommandKindLabel(reply.command_kind)} ${String(reply.execution_status)}.`);
      } else {
        const reply = await invokeGuarded<Rec>('queue_remote_command_execution', { root, input });
        setTrackedJob(reply);
        setExecutionForm(null);
        notify(`Remote-command job #${String(reply.job_id)} queued on the local daemon.`);
      }
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(null);
    }
  };

  const refreshJob = async (background: boolean) => {
    const job = latest.current.trackedJob;
    if (!job || !hasNativeBridge()) return;
    const fetch = async () => {
      const reply = await invokeGuarded<Rec>('get_remote_command_execution_job', { root: latest.current.root, jobId: job.job_id });
      if (trackedId.current === job.job_id) setTrackedJob(reply);
      return reply;
    };
    if (background) {
      await fetch().catch(() => undefined);
      return;
    }
    setError(null);
    setJobBusy('refresh');
    try {
      const reply = await fetch();
      refresh();
      notify(`Remote-command job #${String(reply.job_id)} is ${jobState(reply).word}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setJobBusy(null);
    }
  };

  const cancelJob = async () => {
    const job = latest.current.trackedJob;
    if (!job || !hasNativeBridge()) return;
    if (!jobActive(job)) {
      setError('Only queued or running remote-command jobs can be canceled.');
      return;
    }
    setError(null);
    setJobBusy('cancel');
    try {
      const reply = await invokeGuarded<Rec>('cancel_remote_command_execution_job', { root, jobId: job.job_id, confirmed: true });
      setTrackedJob(reply);
      refresh();
      notify(`Cancellation requested for remote-command job #${String(reply.job_id)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setJobBusy(null);
    }
  };

  const loadJobs = async () => {
    if (!hasNativeBridge()) return;
    setError(null);
    setJobBusy('history');
    try {
      const reply = await invokeGuarded<Rec>('list_remote_command_execution_jobs', { root, limit: 10 });
      guardRemoteCommandJobList(reply);
      setJobList(reply);
      const n = Number(reply.returned_job_count ?? 0);
      notify(`Loaded ${n} remote-command job${plural(n)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setJobBusy(null);
    }
  };

  const loadResults = async (next: ResultPage | null, mode: 'first' | 'next', notice?: string, given?: RemoteFilters) => {
    if (!hasNativeBridge()) {
      setError('Remote command result history requires the native desktop app.');
      return;
    }
    setError(null);
    const current = latest.current.page;
    const sent = next ?? { ...current, afterReportedAt: null, afterResultId: '' };
    const source = given ?? latest.current.filters;
    let input: Rec;
    try {
      input = resultListInput(source, sent);
    } catch (caught) {
      setError(errorText(caught));
      return;
    }
    setResultBusy(mode);
    try {
      const reply = await invokeGuarded<Rec>('list_remote_command_results', { root: latest.current.root, input });
      guardRemoteCommandResults(reply);
      setHistory(reply);
      setFilters((f) => ({
        ...f,
        endpoint: String(input.endpoint),
        orgId: String(input.org_id),
        workspaceId: (input.workspace_id as string | null) ?? '',
        deviceId: (input.device_id as string | null) ?? '',
        tokenEnv: (input.token_env as string | null) ?? '',
      }));
      setPage({ ...sent, limit: Number(input.limit) });
      const n = Array.isArray(reply.results) ? reply.results.length : 0;
      notify(notice ?? `Loaded ${n} remote-command result${plural(n)}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setResultBusy(null);
    }
  };

  // A results link for the current or a saved endpoint fills the form and loads at once. Any
  // other link waits in its own card: the form, the page and the history stay as they were
  // until the person confirms it, so Dismiss leaves nothing of the link behind.
  const openLink = (link: ResultsLink, confirmed: boolean) => {
    setLinkConfirmed(false);
    if (!confirmed) {
      setPendingLink(link);
      setError(null);
      return;
    }
    setPendingLink(null);
    const filled = applyLink(latest.current.filters, link);
    setFilters(filled);
    latest.current.filters = filled;
    const first: ResultPage = { ...FIRST_RESULT_PAGE, limit: latest.current.page.limit };
    setPage(first);
    latest.current.page = first;
    setHistory(null);
    void loadResults(first, 'first', `Loaded remote-command results from ${link.source ?? 'deep link'}.`, filled);
  };
  const linkHandler = useRef(openLink);
  linkHandler.current = openLink;
  const onLink = useCallback((link: ResultsLink) => {
    const known = linkEndpointKnown(link, latest.current.filters.endpoint, browserStore());
    linkHandler.current(link, known);
  }, []);
  useResultsLinks(onLink);

  // A tracked job that is still active follows the overview's refreshes.
  useEffect(() => {
    if (jobActive(trackedJob)) void refreshJob(true);
  }, [overview, trackedJob?.job_id, trackedJob?.status]);

  const commands = inbox && Array.isArray(inbox.commands) ? (inbox.commands as Rec[]) : [];
  const count = (status: string) => commands.filter((e) => (e.command as Rec)?.status === status).length;
  const anyBusy = busy !== null;
  const jobControlsOff = anyBusy || jobBusy !== null || !native;
  const resultControlsOff = anyBusy || resultBusy !== null || !native;
  const jobs = jobList && Array.isArray(jobList.jobs) ? (jobList.jobs as Rec[]) : [];

  return (
    <div class="remote-commands relay-rows">
      <PanelError text={error} overview={overview} gives="Remote commands sent from your other devices" />
      <div class="mini-grid">
        <MiniStat label="Page" value={commands.length} />
        <MiniStat label="Pending" value={count('pending')} />
        <MiniStat label="Approved" value={count('approved')} />
        <MiniStat label="Local" value={commands.filter(runsLocal).length} />
      </div>
      <RemoteFilterForm
        filters={filters}
        busy={busy}
        jobBusy={jobBusy}
        resultBusy={resultBusy}
        native={native}
        jobControlsOff={jobControlsOff}
        resultControlsOff={resultControlsOff}
        change={change}
        onLoad={() => void loadInbox()}
        onJobs={() => void loadJobs()}
        onResults={() => void loadResults(null, 'first')}
      />
      <PendingResultsLink
        pendingLink={pendingLink}
        linkConfirmed={linkConfirmed}
        resultControlsOff={resultControlsOff}
        onConfirm={setLinkConfirmed}
        onLoad={() => pendingLink && openLink(pendingLink, true)}
        onDismiss={() => {
          setPendingLink(null);
          setLinkConfirmed(false);
        }}
      />
      <RemoteCommandOutcome
        lastDecision={lastDecision}
        lastExecution={lastExecution}
        trackedJob={trackedJob}
        jobBusy={jobBusy}
        jobControlsOff={jobControlsOff}
        onRefresh={() => void refreshJob(false)}
        onCancel={() => void cancelJob()}
      />
      <RemoteJobList jobs={jobs} jobControlsOff={jobControlsOff} onTrack={setTrackedJob} />
      <RemoteResultHistory
        history={history}
        page={page}
        resultBusy={resultBusy}
        resultControlsOff={resultControlsOff}
        onLoad={(next, mode, notice) => void loadResults(next, mode, notice)}
      />
      {commands.length > 0 ? (
        <div class="stack remote-command-cards">
          {commands.map((entry) => (
            <RemoteCommandCard
              key={String((entry.command as Rec).command_id)}
              entry={entry}
              decisionForm={decisionForm}
              executionForm={executionForm}
              busy={anyBusy}
              native={native}
              onStartDecision={(commandId, decision) => setDecisionForm({ commandId, decision, reason: '', confirmed: false })}
              onDecisionChange={(patch) => setDecisionForm((f) => (f ? { ...f, ...patch } : f))}
              onCancelDecision={() => setDecisionForm(null)}
              onDecide={() => void decide()}
              onStartExecution={(commandId) => setExecutionForm({ commandId, confirmed: false })}
              onExecutionChange={(confirmed) => setExecutionForm((f) => (f ? { ...f, confirmed } : f))}
              onCancelExecution={() => setExecutionForm(null)}
              onExecute={() => void run('execute')}
              onQueue={() => void run('queue')}
            />
          ))}
        </div>
      ) : native ? (
        (showsDaemonAbsent(overview, error) ? null : <EmptyState title="No commands loaded" detail="Load the local daemon inbox." />)
      ) : (
        <EmptyState title="No commands loaded" detail="Open the desktop app to review remote commands." />
      )}
    </div>
  );
}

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
import { RefreshIcon, SpinnerIcon, StopIcon, ServerCogIcon, ChevronRightIcon, PlayIcon } from '../../shared/icons';
import { browserStore } from '../../shell/storage';
import type { PanelBodyProps } from '../bodyTypes';
import { formatTime, plural } from '../workspace/daemonJobsModel';
import { useRemembered } from '../remembered';
import '../workspace/daemonJobs.css';
import { useResultsLinks } from './remoteCommandLinks';
import {
  applyLink,
  canDecide,
  canExecute,
  commandState,
  DECISION_LABELS,
  decisionInput,
  EXECUTION_KIND_OPTIONS,
  EXECUTION_STATUS_OPTIONS,
  executeAction,
  executeInput,
  executionSummary,
  FIRST_RESULT_PAGE,
  inboxInput,
  initialRemoteFilters,
  jobActive,
  jobState,
  linkEndpointKnown,
  nextResultPage,
  remoteCommandKindLabel,
  resultDetail,
  resultListInput,
  resultTone,
  runsLocal,
  STATUS_OPTIONS,
  type Decision,
  type RemoteFilters,
  type ResultPage,
  type ResultsLink,
} from './remoteCommandsModel';

type Rec = Record<string, unknown>;
type Busy = null | 'list' | 'decide' | 'execute' | 'queue';
type JobBusy = null | 'refresh' | 'cancel' | 'history';
type ResultBusy = null | 'first' | 'next';

interface DecisionForm {
  commandId: string;
  decision: Decision;
  reason: string;
  confirmed: boolean;
}

interface ExecutionForm {
  commandId: string;
  confirmed: boolean;
}

function Field({ label, value, placeholder, onInput, wide }: { label: string; value: string; placeholder?: string; wide?: boolean; onInput: (v: string) => void }): JSX.Element {
  return (
    <label class={wide ? 'field wide' : 'field'}>
      <span>{label}</span>
      <input type="text" aria-label={label} value={value} placeholder={placeholder} onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)} />
    </label>
  );
}

function Confirm({ checked, disabled, onChange }: { checked: boolean; disabled: boolean; onChange: (v: boolean) => void }): JSX.Element {
  return (
    <label class="checkbox-inline">
      <input type="checkbox" aria-label="Confirm" checked={checked} disabled={disabled} onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)} />
      <span>Confirm</span>
    </label>
  );
}

function IconButton({ label, busy, disabled, onClick, icon }: { label: string; busy: boolean; disabled: boolean; onClick: () => void; icon: JSX.Element }): JSX.Element {
  return (
    <button type="button" class="icon-button" aria-label={label} data-tip={label} title={label} disabled={disabled} onClick={onClick}>
      {busy ? <SpinnerIcon size={16} class="spin" /> : icon}
    </button>
  );
}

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
  const [busy, setBusy] = useState<Busy>(null);
  const [jobBusy, setJobBusy] = useState<JobBusy>(null);
  const [resultBusy, setResultBusy] = useState<ResultBusy>(null);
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

  // A results link fills the form; it loads at once only for the current or a saved
  // endpoint, any other endpoint waits for the user's confirmation.
  const openLink = (link: ResultsLink, confirmed: boolean) => {
    setLinkConfirmed(false);
    const filled = applyLink(latest.current.filters, link);
    setFilters(filled);
    latest.current.filters = filled;
    const first: ResultPage = { ...FIRST_RESULT_PAGE, limit: latest.current.page.limit };
    setPage(first);
    latest.current.page = first;
    setHistory(null);
    if (!confirmed) {
      setPendingLink(link);
      setLinkConfirmed(false);
      setError(null);
      return;
    }
    setPendingLink(null);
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
  const older = nextResultPage(history, page);
  const jobs = jobList && Array.isArray(jobList.jobs) ? (jobList.jobs as Rec[]) : [];
  const results = history && Array.isArray(history.results) ? (history.results as Rec[]) : [];

  return (
    <div class="remote-commands relay-rows">
      <PanelError text={error} overview={overview} gives="Remote commands sent from your other devices" />
      <div class="mini-grid">
        <MiniStat label="Page" value={commands.length} />
        <MiniStat label="Pending" value={count('pending')} />
        <MiniStat label="Approved" value={count('approved')} />
        <MiniStat label="Local" value={commands.filter(runsLocal).length} />
      </div>
      <form
        class="relay-form remote-command-filters"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void loadInbox();
        }}
      >
        <Field label="Endpoint" wide value={filters.endpoint} onInput={(v) => change({ endpoint: v })} />
        <Field label="Org" value={filters.orgId} onInput={(v) => change({ orgId: v })} />
        <Field label="Workspace" value={filters.workspaceId} placeholder="ws_..." onInput={(v) => change({ workspaceId: v })} />
        <Field label="Device" value={filters.deviceId} placeholder="current" onInput={(v) => change({ deviceId: v })} />
        <Field label="Token env" value={filters.tokenEnv} placeholder="ZORVEL_CLOUD_TOKEN" onInput={(v) => change({ tokenEnv: v })} />
        <label class="field">
          <span>Status</span>
          <select aria-label="Status" value={filters.status} onChange={(e) => change({ status: (e.currentTarget as HTMLSelectElement).value })}>
            {STATUS_OPTIONS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label class="field">
          <span>Limit</span>
          <input type="number" aria-label="Limit" min={1} max={500} value={String(filters.limit)} onInput={(e) => change({ limit: Number((e.currentTarget as HTMLInputElement).value) })} />
        </label>
        <button type="submit" class="small-action primary" disabled={busy === 'list' || !native}>
          {busy === 'list' ? <SpinnerIcon size={14} class="spin" /> : null}
          {busy === 'list' ? 'Loading' : 'Load inbox'}
        </button>
        <button type="button" class="small-action" disabled={jobControlsOff} onClick={() => void loadJobs()}>
          {jobBusy === 'history' ? <SpinnerIcon size={14} class="spin" /> : null}
          {jobBusy === 'history' ? 'Loading' : 'Jobs'}
        </button>
        <button type="button" class="small-action" disabled={resultControlsOff} onClick={() => void loadResults(null, 'first')}>
          {resultBusy === 'first' ? <SpinnerIcon size={14} class="spin" /> : null}
          {resultBusy === 'first' ? 'Loading' : 'Results'}
        </button>
      </form>
      {pendingLink ? (
        <div class="platform-row relay-card pending-link" role="group" aria-label="Remote command results link">
          <span>{`A results link names ${pendingLink.endpoint ?? ''}, which is not a saved endpoint. The form is filled; nothing was sent.`}</span>
          <Confirm checked={linkConfirmed} disabled={resultControlsOff} onChange={setLinkConfirmed} />
          <button type="button" class="small-action primary" disabled={!linkConfirmed || resultControlsOff} onClick={() => openLink(pendingLink, true)}>
            Load linked results
          </button>
          <button type="button" class="small-action" onClick={() => setPendingLink(null)}>
            Dismiss
          </button>
        </div>
      ) : null}
      {lastDecision || lastExecution || trackedJob ? (
        <div class="stack result-line">
          {lastDecision ? (
            <div class="platform-row last-decision">
              <strong>{String(lastDecision.command_id)}</strong>
              <span>{String(lastDecision.decision)}</span>
            </div>
          ) : null}
          {lastExecution ? (
            <div class="platform-row last-execution">
              <strong>{String(lastExecution.command_id)}</strong>
              <span class={`badge ${lastExecution.execution_status === 'completed' ? 'good' : 'warn'}`}>{String(lastExecution.execution_status)}</span>
              <span>{executionSummary(lastExecution)}</span>
              {lastExecution.cloud_result_reported === true ? <span>reported</span> : null}
              {lastExecution.env_lease_required === true ? <span>{`${String(lastExecution.env_lease_key_count)} env`}</span> : null}
            </div>
          ) : null}
          {trackedJob ? (
            <div class="platform-row tracked-remote-job">
              <strong>{`Job #${String(trackedJob.job_id)}`}</strong>
              <span class={`badge ${jobState(trackedJob).tone}`}>{jobState(trackedJob).word}</span>
              <span>{`${String(trackedJob.progress_percent)}%`}</span>
              {typeof trackedJob.command_id === 'string' ? <span>{trackedJob.command_id}</span> : null}
              {trackedJob.result_available === true ? <span>result ready</span> : null}
              {trackedJob.error_available === true ? <span>error withheld</span> : null}
              <IconButton label="Refresh remote command job" busy={jobBusy === 'refresh'} disabled={jobControlsOff} onClick={() => void refreshJob(false)} icon={<RefreshIcon size={16} />} />
              <IconButton
                label="Cancel remote command job"
                busy={jobBusy === 'cancel'}
                disabled={jobControlsOff || !jobActive(trackedJob)}
                onClick={() => void cancelJob()}
                icon={<StopIcon size={16} />}
              />
            </div>
          ) : null}
        </div>
      ) : null}
      {jobs.length > 0 ? (
        <div class="stack remote-job-list">
          {jobs.map((job) => (
            <div class="platform-row remote-job" key={String(job.job_id)}>
              <strong>{`Job #${String(job.job_id)}`}</strong>
              <span class={`badge ${jobState(job).tone}`}>{jobState(job).word}</span>
              <span>{`${String(job.progress_percent)}%`}</span>
              {typeof job.command_id === 'string' ? <span>{job.command_id}</span> : null}
              <IconButton label="Track remote command job" busy={false} disabled={jobControlsOff} onClick={() => setTrackedJob(job)} icon={<ServerCogIcon size={16} />} />
            </div>
          ))}
        </div>
      ) : null}
      {history ? (
        <div class="stack relay-card result-history">
          <div class="relay-form">
            <label class="field">
              <span>Kind</span>
              <select
                aria-label="Kind"
                value={page.executionKind}
                disabled={resultControlsOff}
                onChange={(e) => void loadResults({ ...page, executionKind: (e.currentTarget as HTMLSelectElement).value, afterReportedAt: null, afterResultId: '' }, 'first')}
              >
                {EXECUTION_KIND_OPTIONS.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            <label class="field">
              <span>Status</span>
              <select
                aria-label="Result status"
                value={page.executionStatus}
                disabled={resultControlsOff}
                onChange={(e) => void loadResults({ ...page, executionStatus: (e.currentTarget as HTMLSelectElement).value, afterReportedAt: null, afterResultId: '' }, 'first')}
              >
                {EXECUTION_STATUS_OPTIONS.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <div class="platform-row result-summary">
            <strong>{`${results.length}/${String(history.result_count)} results`}</strong>
            <span>{`${String(history.limit)} limit`}</span>
            {history.has_more === true ? <span>older available</span> : null}
            {typeof history.after_reported_at === 'number' ? <span>{`after ${formatTime(history.after_reported_at)}`}</span> : null}
            <IconButton label="Load first remote-command results page" busy={resultBusy === 'first'} disabled={resultControlsOff} onClick={() => void loadResults(null, 'first')} icon={<PlayIcon size={16} />} />
            <IconButton
              label="Load older remote-command results"
              busy={resultBusy === 'next'}
              disabled={resultControlsOff || older === null}
              onClick={() => older && void loadResults(older, 'next', 'Loaded older remote-command results.')}
              icon={<ChevronRightIcon size={16} />}
            />
          </div>
          {results.map((result) => (
            <div class="platform-row remote-result" key={String(result.result_id)}>
              <strong>{String(result.command_id)}</strong>
              <span class={`badge ${resultTone(result)}`}>{String(result.execution_status)}</span>
              <span>{remoteCommandKindLabel(result.execution_kind)}</span>
              <span>{resultDetail(result)}</span>
              <span>{formatTime(result.reported_at)}</span>
            </div>
          ))}
        </div>
      ) : null}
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

function RemoteCommandCard(props: {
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
        <span>{`${remoteCommandKindLabel(command.command_kind)} ${String(typeof command.project === 'string' ? command.project : command.workspace_id)}`}</span>
        <strong>{id}</strong>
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
          <Confirm checked={decision.confirmed} disabled={props.busy} onChange={(confirmed) => props.onDecisionChange({ confirmed })} />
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
          <Confirm checked={execution.confirmed} disabled={props.busy} onChange={props.onExecutionChange} />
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

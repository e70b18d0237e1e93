// The Remote Commands panel's sections: the inbox filters, a results link waiting for
// Confirm, the last decision, execution and tracked job, the job list and the result history.
import type { JSX } from 'preact';
import { ChevronRightIcon, PlayIcon, RefreshIcon, ServerCogIcon, SpinnerIcon, StopIcon } from '../../shared/icons';
import { Check, Field, IconButton, LimitField, Select } from '../formControls';
import { formatTime } from '../relayCommon';
import {
  EXECUTION_KIND_OPTIONS,
  EXECUTION_STATUS_OPTIONS,
  executionSummary,
  jobActive,
  jobState,
  nextResultPage,
  remoteCommandKindLabel,
  resultDetail,
  resultTone,
  STATUS_OPTIONS,
  type RemoteFilters,
  type ResultPage,
  type ResultsLink,
} from './remoteCommandsModel';
import { OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;
export type RemoteBusy = null | 'list' | 'decide' | 'execute' | 'queue';
export type RemoteJobBusy = null | 'refresh' | 'cancel' | 'history';
export type RemoteResultBusy = null | 'first' | 'next';

export function RemoteFilterForm(props: {
  filters: RemoteFilters;
  busy: RemoteBusy;
  jobBusy: RemoteJobBusy;
  resultBusy: RemoteResultBusy;
  native: boolean;
  jobControlsOff: boolean;
  resultControlsOff: boolean;
  change: (patch: Partial<RemoteFilters>) => void;
  onLoad: () => void;
  onJobs: () => void;
  onResults: () => void;
}): JSX.Element {
  const { filters, busy, jobBusy, resultBusy, native, jobControlsOff, resultControlsOff, change } = props;
  return (
    <form
      class="relay-form remote-command-filters"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        props.onLoad();
      }}
    >
      <Field label="Endpoint" wide value={filters.endpoint} onInput={(v) => change({ endpoint: v })} />
      <Field label="Org" value={filters.orgId} onInput={(v) => change({ orgId: v })} />
      <Field label="Workspace" value={filters.workspaceId} placeholder="ws_..." onInput={(v) => change({ workspaceId: v })} />
      <Field label="Device" value={filters.deviceId} placeholder="current" onInput={(v) => change({ deviceId: v })} />
      <Field label="Token env" value={filters.tokenEnv} placeholder="ZORVEL_CLOUD_TOKEN" onInput={(v) => change({ tokenEnv: v })} />
      <Select label="Status" value={filters.status} options={STATUS_OPTIONS} onChange={(v) => change({ status: v })} />
      <LimitField value={filters.limit} onInput={(v) => change({ limit: v })} />
      <button type="submit" class="small-action primary" disabled={busy === 'list' || !native}>
        {busy === 'list' ? <SpinnerIcon size={14} class="spin" /> : null}
        {busy === 'list' ? 'Loading' : 'Load inbox'}
      </button>
      <button type="button" class="small-action" disabled={jobControlsOff} onClick={props.onJobs}>
        {jobBusy === 'history' ? <SpinnerIcon size={14} class="spin" /> : null}
        {jobBusy === 'history' ? 'Loading' : 'Jobs'}
      </button>
      <button type="button" class="small-action" disabled={resultControlsOff} onClick={props.onResults}>
        {resultBusy === 'first' ? <SpinnerIcon size={14} class="spin" /> : null}
        {resultBusy === 'first' ? 'Loading' : 'Results'}
      </button>
    </form>
  );
}

// A results link that names an endpoint nothing saved: the form is filled, and loading waits
// for Confirm.
// What a waiting link would put in the form, field by field.
function linkFacts(link: ResultsLink): [string, string][] {
  const rows: [string, string | undefined][] = [
    ['Endpoint', link.endpoint],
    ['Org', link.orgId],
    ['Workspace', link.workspaceId],
    ['Device', link.deviceId],
  ];
  return rows.filter((row): row is [string, string] => row[1] !== undefined);
}

export function PendingResultsLink(props: {
  pendingLink: ResultsLink | null;
  linkConfirmed: boolean;
  resultControlsOff: boolean;
  onConfirm: (confirmed: boolean) => void;
  onLoad: () => void;
  onDismiss: () => void;
}): JSX.Element | null {
  const { pendingLink, linkConfirmed, resultControlsOff } = props;
  return pendingLink ? (
    <div class="platform-row relay-card pending-link" role="group" aria-label="Remote command results link">
      <span>
        A results link names <OutsideText text={pendingLink.endpoint ?? ''} />, which is not a saved endpoint. Nothing was sent and
        the form is unchanged; confirm to use these values.
      </span>
      <dl class="facts compact link-values">
        {linkFacts(pendingLink).map(([term, value]) => [<dt key={`t-${term}`}>{term}</dt>, <dd key={`d-${term}`}><OutsideText text={value} /></dd>])}
      </dl>
      <Check label="Confirm" checked={linkConfirmed} disabled={resultControlsOff} onChange={props.onConfirm} />
      <button type="button" class="small-action primary" disabled={!linkConfirmed || resultControlsOff} onClick={props.onLoad}>
        Load linked results
      </button>
      <button type="button" class="small-action" onClick={props.onDismiss}>
        Dismiss
      </button>
    </div>
  ) : null;
}

export function RemoteCommandOutcome(props: {
  lastDecision: Rec | null;
  lastExecution: Rec | null;
  trackedJob: Rec | null;
  jobBusy: RemoteJobBusy;
  jobControlsOff: boolean;
  onRefresh: () => void;
  onCancel: () => void;
}): JSX.Element | null {
  const { lastDecision, lastExecution, trackedJob, jobBusy, jobControlsOff } = props;
  return lastDecision || lastExecution || trackedJob ? (
    <div class="stack result-line">
      {lastDecision ? (
        <div class="platform-row last-decision">
          <strong><OutsideText text={String(lastDecision.command_id)} /></strong>
          <span><OutsideText text={String(lastDecision.decision)} /></span>
        </div>
      ) : null}
      {lastExecution ? (
        <div class="platform-row last-execution">
          <strong><OutsideText text={String(lastExecution.command_id)} /></strong>
          <span class={`badge ${lastExecution.execution_status === 'completed' ? 'good' : 'warn'}`}><OutsideText text={String(lastExecution.execution_status)} /></span>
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
          {typeof trackedJob.command_id === 'string' ? (
            <span>
              <OutsideText text={trackedJob.command_id} />
            </span>
          ) : null}
          {trackedJob.result_available === true ? <span>result ready</span> : null}
          {trackedJob.error_available === true ? <span>error withheld</span> : null}
          <IconButton label="Refresh remote command job" busy={jobBusy === 'refresh'} disabled={jobControlsOff} onClick={props.onRefresh} icon={<RefreshIcon size={16} />} />
          <IconButton
            label="Cancel remote command job"
            busy={jobBusy === 'cancel'}
            disabled={jobControlsOff || !jobActive(trackedJob)}
            onClick={props.onCancel}
            icon={<StopIcon size={16} />}
          />
        </div>
      ) : null}
    </div>
  ) : null;
}

export function RemoteJobList(props: { jobs: Rec[]; jobControlsOff: boolean; onTrack: (job: Rec) => void }): JSX.Element | null {
  const { jobs, jobControlsOff } = props;
  return jobs.length > 0 ? (
    <div class="stack remote-job-list">
      {jobs.map((job) => (
        <div class="platform-row remote-job" key={String(job.job_id)}>
          <strong>{`Job #${String(job.job_id)}`}</strong>
          <span class={`badge ${jobState(job).tone}`}>{jobState(job).word}</span>
          <span>{`${String(job.progress_percent)}%`}</span>
          {typeof job.command_id === 'string' ? (
            <span>
              <OutsideText text={job.command_id} />
            </span>
          ) : null}
          <IconButton label="Track remote command job" busy={false} disabled={jobControlsOff} onClick={() => props.onTrack(job)} icon={<ServerCogIcon size={16} />} />
        </div>
      ))}
    </div>
  ) : null;
}

export function RemoteResultHistory(props: {
  history: Rec | null;
  page: ResultPage;
  resultBusy: RemoteResultBusy;
  resultControlsOff: boolean;
  onLoad: (next: ResultPage | null, mode: 'first' | 'next', notice?: string) => void;
}): JSX.Element | null {
  const { history, page, resultBusy, resultControlsOff } = props;
  const older = nextResultPage(history, page);
  const results = history && Array.isArray(history.results) ? (history.results as Rec[]) : [];
  return history ? (
    <div class="stack relay-card result-history">
      <div class="relay-form">
        <label class="field">
          <span>Kind</span>
          <select
            aria-label="Kind"
            value={page.executionKind}
            disabled={resultControlsOff}
            onChange={(e) => props.onLoad({ ...page, executionKind: (e.currentTarget as HTMLSelectElement).value, afterReportedAt: null, afterResultId: '' }, 'first')}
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
            onChange={(e) => props.onLoad({ ...page, executionStatus: (e.currentTarget as HTMLSelectElement).value, afterReportedAt: null, afterResultId: '' }, 'first')}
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
        <IconButton label="Load first remote-command results page" busy={resultBusy === 'first'} disabled={resultControlsOff} onClick={() => props.onLoad(null, 'first')} icon={<PlayIcon size={16} />} />
        <IconButton
          label="Load older remote-command results"
          busy={resultBusy === 'next'}
          disabled={resultControlsOff || older === null}
          onClick={() => older && props.onLoad(older, 'next', 'Loaded older remote-command results.')}
          icon={<ChevronRightIcon size={16} />}
        />
      </div>
      {results.map((result) => (
        <div class="platform-row remote-result" key={String(result.result_id)}>
          <strong><OutsideText text={String(result.command_id)} /></strong>
          <span class={`badge ${resultTone(result)}`}><OutsideText text={String(result.execution_status)} /></span>
          <span>{remoteCommandKindLabel(result.execution_kind)}</span>
          <span>
            <OutsideText text={resultDetail(result)} />
          </span>
          <span>{formatTime(result.reported_at)}</span>
        </div>
      ))}
    </div>
  ) : null;
}

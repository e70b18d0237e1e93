// What the Transfers panel's actions answered: the created, decided and run transfer, the
// tracked provider job with its buttons, the retry and replay outcome, and the job history.
import type { JSX } from 'preact';
import { RefreshIcon, RetryIcon, ServerCogIcon, StopIcon } from '../../shared/icons';
import { IconButton } from '../formControls';
import type { TransferJobBusy } from './transferForms';
import {
  providerRunSummary,
  transferJobActive,
  transferJobBytes,
  transferJobRetryable,
  transferJobStateLabel,
  transferJobTone,
  transferJobTransferId,
  transferOperationLabel,
} from './transfersModel';
import { OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;

function jobLine(job: Rec, tracked: boolean, jobControlsOff: boolean, onReuse: (job: Rec) => void): JSX.Element {
  return (
    <>
      <strong>{`Job #${String(job.job_id)}`}</strong>
      <span class={`badge ${transferJobTone(job)}`}>{transferJobStateLabel(job)}</span>
      <span class="job-progress">{`${String(job.progress_percent)}%`}</span>
      {transferJobBytes(job) ? <span class="job-bytes">{transferJobBytes(job)}</span> : null}
      {typeof job.subject === 'string' ? (
        <span>
          <OutsideText text={job.subject} />
        </span>
      ) : null}
      {tracked && job.result_available === true ? <span>result ready</span> : null}
      {tracked && job.error_available === true ? <span>error withheld</span> : null}
      {!tracked && job.retry_available === true ? <span>retry ready</span> : null}
      <IconButton
        tip="Reuse transfer in provider run form"
        label="Reuse direct-transfer provider job transfer"
        busy={false}
        disabled={jobControlsOff || transferJobTransferId(job) === null}
        onClick={() => onReuse(job)}
        icon={<RetryIcon size={16} />}
      />
    </>
  );
}

export function TransferResults(props: {
  createResult: Rec | null;
  decisionResult: Rec | null;
  runResult: Rec | null;
  trackedJob: Rec | null;
  retryResult: Rec | null;
  replayResult: Rec | null;
  jobBusy: TransferJobBusy;
  jobControlsOff: boolean;
  onRefresh: () => void;
  onRetry: () => void;
  onCancel: () => void;
  onReuse: (job: Rec) => void;
}): JSX.Element | null {
  const { createResult, decisionResult, runResult, trackedJob, retryResult, replayResult, jobBusy, jobControlsOff } = props;
  return createResult || decisionResult || runResult || trackedJob || retryResult || replayResult ? (
    <div class="transfer-result-row stack">
      {createResult ? (
        <div class="platform-row transfer-created">
          <strong><OutsideText text={String(createResult.transfer_id)} /></strong>
          <span>{transferOperationLabel(((createResult.transfer ?? {}) as Rec).operation)}</span>
        </div>
      ) : null}
      {decisionResult ? (
        <div class="platform-row transfer-decided">
          <strong><OutsideText text={String(decisionResult.transfer_id)} /></strong>
          <span><OutsideText text={String(decisionResult.decision)} /></span>
        </div>
      ) : null}
      {runResult ? (
        <div class="platform-row transfer-ran">
          <strong><OutsideText text={String(runResult.transfer_id)} /></strong>
          {providerRunSummary(runResult).map((part) => (
            <span key={part}>
              <OutsideText text={part} />
            </span>
          ))}
        </div>
      ) : null}
      {trackedJob ? (
        <div class="platform-row tracked-transfer-job">
          {jobLine(trackedJob, true, jobControlsOff, props.onReuse)}
          <IconButton tip="Refresh provider job" label="Refresh direct-transfer provider job" busy={jobBusy === 'refresh'} disabled={jobControlsOff} onClick={props.onRefresh} icon={<RefreshIcon size={16} />} />
          <IconButton
            tip="Retry provider job"
            label="Retry direct-transfer provider job"
            busy={jobBusy === 'retry'}
            disabled={jobControlsOff || !transferJobRetryable(trackedJob)}
            onClick={props.onRetry}
            icon={<RetryIcon size={16} />}
          />
          <IconButton
            tip="Cancel provider job"
            label="Cancel direct-transfer provider job"
            busy={jobBusy === 'cancel'}
            disabled={jobControlsOff || !transferJobActive(trackedJob)}
            onClick={props.onCancel}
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
  ) : null;
}

export function TransferJobHistory(props: {
  jobs: Rec[];
  jobControlsOff: boolean;
  onTrack: (job: Rec) => void;
  onReuse: (job: Rec) => void;
}): JSX.Element | null {
  const { jobs, jobControlsOff } = props;
  return jobs.length > 0 ? (
    <div class="transfer-result-row transfer-job-history stack">
      {jobs.map((job) => (
        <div class="platform-row transfer-job" key={String(job.job_id)}>
          {jobLine(job, false, jobControlsOff, props.onReuse)}
          <IconButton tip="Track provider job" label="Track direct-transfer provider job" busy={false} disabled={jobControlsOff} onClick={() => props.onTrack(job)} icon={<ServerCogIcon size={16} />} />
        </div>
      ))}
    </div>
  ) : null;
}

// The daemon job of the last queued bootstrap step: status, progress, recent timeline,
// recovery advice, and refresh, cancel, retry and verify buttons.
import type { JSX } from 'preact';
import { useEffect } from 'preact/hooks';
import { hasNativeBridge } from '../../bridge';
import { CheckCircleIcon, RefreshIcon, RetryIcon, SpinnerIcon, StopIcon } from '../../shared/icons';
import { bootstrapJobActive, bootstrapJobRecoveryActions, bootstrapJobRetryable, jobStatus, list, num, rec, str, verificationSummary, pinsOutsideVerification, type Rec, type Tone } from './setupLogic';
import { cancelBootstrapJob, refreshBootstrapJob, retryBootstrapJob, runSetupVerification, updateSetupState, type SetupContext, type SetupState } from './setupStore';
import { ActionRows, ToneBadge } from './setupWidgets';
import { OutsideText } from '../../shared/outsideText';

const k_refetch_ms = 8000;

function entryTone(entry: Rec): Tone {
  const status = str(entry.status);
  const code = str(entry.code);
  if (status === 'completed' || code === 'completed') return 'good';
  if (status === 'failed' || code === 'failed' || code === 'timed_out') return 'bad';
  if (status === 'cancel_requested' || code === 'cancel_requested') return 'warn';
  return 'neutral';
}

// Re-fetches the tracked job once 8 s after each change of its id, status or update time
// while it is active, and whenever a new overview arrives; a quiet job is otherwise only
// re-fetched by hand.
export function useBootstrapJobTimer(state: SetupState, ctx: SetupContext): void {
  const job = state.job;
  const native = hasNativeBridge();
  useEffect(() => {
    if (!job || !bootstrapJobActive(job) || !native) return undefined;
    const timer = setTimeout(() => void refreshBootstrapJob(ctx, true), k_refetch_ms);
    return () => clearTimeout(timer);
  }, [job ? num(job.job_id) : null, job ? str(job.status) : null, job ? num(job.updated_at) : null, native]);
  // A fresh overview (live daemon events reload it) re-reads an active job too.
  const generated = num(ctx.overview?.generated_at);
  useEffect(() => {
    if (generated > 0 && job && bootstrapJobActive(job) && native) void refreshBootstrapJob(ctx, true, false);
  }, [generated]);
}

export function BootstrapJobCard({ state, ctx }: { state: SetupState; ctx: SetupContext }): JSX.Element | null {
  const job = state.job;
  const native = hasNativeBridge();
  if (!job) return null;
  const id = num(job.job_id);
  const status = str(job.status);
  const label = jobStatus(job);
  const active = bootstrapJobActive(job);
  const complete = status === 'completed';
  const blocked = state.busy || state.jobBusy !== null || !native;
  const percent = Math.min(100, Math.max(0, num(job.progress_percent)));
  const timeline = list(job.timeline).map(rec);
  const subject = str(job.subject);
  const verifying = state.verifyTarget !== null;
  const summary = verificationSummary(state.verification, pinsOutsideVerification(state.verifiedProject, ctx.overview));
  return (
    <div class="setup-job-card" aria-label="Bootstrap job">
      <div class="setup-summary">
        <ToneBadge tone={label.tone} label={label.label} />
        <span>{subject ? `Daemon job #${id} for ${subject} / ${percent}%` : `Daemon job #${id} queued / ${percent}%`}</span>
        <button type="button" class="icon-button" title="Refresh bootstrap job" aria-label="Refresh bootstrap job" disabled={blocked} onClick={() => void refreshBootstrapJob(ctx)}>
          {state.jobBusy === 'refresh' ? <SpinnerIcon /> : <RefreshIcon />}
        </button>
        <button type="button" class="icon-button" title="Cancel bootstrap job" aria-label="Cancel bootstrap job" disabled={blocked || !active} onClick={() => void cancelBootstrapJob(ctx)}>
          {state.jobBusy === 'cancel' ? <SpinnerIcon /> : <StopIcon />}
        </button>
        <button
          type="button"
          class="icon-button"
          title="Retry bootstrap job"
          aria-label="Retry bootstrap job"
          disabled={blocked || !(bootstrapJobRetryable(job) && state.retry) || active}
          onClick={() => void retryBootstrapJob(ctx)}
        >
          {state.jobBusy === 'retry' ? <SpinnerIcon /> : <RetryIcon />}
        </button>
        <button
          type="button"
          class="icon-button"
          title="Verify setup versions"
          aria-label="Verify setup versions after bootstrap job"
          disabled={state.busy || verifying || !native || !complete}
          onClick={() => {
            updateSetupState({ view: 'verify' });
            void runSetupVerification(ctx, null);
          }}
        >
          {verifying ? <SpinnerIcon /> : <CheckCircleIcon />}
        </button>
      </div>
      {complete && state.verification ? <ToneBadge tone={summary.tone} label={summary.label} /> : null}
      <div class={label.tone === 'warn' ? 'setup-progress warn' : 'setup-progress'} role="progressbar" aria-valuenow={percent}>
        <div style={{ width: `${percent}%` }} />
      </div>
      {timeline.slice(0, 5).map((entry, index) => {
        const detail = [str(entry.tool), str(entry.option_code), str(entry.platform), entry.duration_ms == null ? '' : `${num(entry.duration_ms)}ms`].filter((p) => p !== '').join(' / ');
        return (
          <div class="setup-row" key={index}>
            <div>
              <strong><OutsideText text={str(entry.label)} /></strong>
              <div class="quiet">
                <OutsideText text={detail || `${num(entry.progress_percent)}%`} />
              </div>
            </div>
            <ToneBadge tone={entryTone(entry)} label={`${num(entry.progress_percent)}%`} />
          </div>
        );
      })}
      {job.timeline_truncated === true || timeline.length > 5 ? <p class="quiet">More setup timeline entries are available from the daemon job record.</p> : null}
      <ActionRows label="Bootstrap job recovery actions" rows={bootstrapJobRecoveryActions(job)} />
    </div>
  );
}

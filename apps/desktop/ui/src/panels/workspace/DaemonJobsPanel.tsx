// The Daemon Jobs panel: the overview's job counts and the provider-hydration jobs (load,
// track, refresh, retry, replay). Job results and errors are never shown, only whether
// they exist.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { guardHydrationJobList, guardHydrationReplay, guardHydrationRetry } from '../../bridge/guards/daemonJobs';
import { MiniStat } from '../../shared';
import { PanelError } from '../../shared/daemonAbsent';
import { withJobRow } from '../../shared/jobRows';
import { PlayIcon, PreviewIcon, RefreshIcon, RetryIcon, SearchIcon, ServerCogIcon, SpinnerIcon } from '../../shared/icons';
import type { PanelBodyProps } from '../bodyTypes';
import {
  jobIsActive,
  jobIsRetryable,
  jobStatusLabel,
  mergeReplayJobs,
  transferText,
  type HydrationJob,
  type HydrationJobList,
} from './daemonJobsModel';
import { plural } from '../relayCommon';
import { useRemembered } from '../remembered';
import './daemonJobs.css';
import { OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;
type Busy = null | 'history' | 'refresh' | 'retry' | 'replayPreview' | 'replayApply';

const RETRY_REFUSAL = 'Only failed, canceled, or interrupted provider hydration jobs with saved replay metadata can be retried.';

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

// A job action: its icon and its name, both visible.
function IconButton({
  label,
  text,
  busy,
  disabled,
  onClick,
  icon,
}: {
  label: string;
  // The short visible name; `label` is the full one for assistive technology.
  text: string;
  busy: boolean;
  disabled: boolean;
  onClick: () => void;
  icon: JSX.Element;
}): JSX.Element {
  return (
    <button type="button" class="small-action labelled-icon-action" aria-label={label} title={label} disabled={disabled} onClick={onClick}>
      {busy ? <SpinnerIcon size={14} class="spin" /> : icon}
      <span>{text}</span>
    </button>
  );
}

function JobFacts({ job }: { job: HydrationJob }): JSX.Element {
  const status = jobStatusLabel(job);
  const transfer = transferText(job);
  return (
    <>
      <strong>{`Job #${job.job_id}`}</strong>
      <span class={`badge ${status.tone}`}>{status.label}</span>
      <span>{`${job.progress_percent}%`}</span>
      {transfer ? (
        <span class="job-transfer">
          <OutsideText text={transfer} />
        </span>
      ) : null}
      {job.path ? (
        <code class="job-path">
          <OutsideText text={job.path} />
        </code>
      ) : null}
    </>
  );
}

export function DaemonJobsPanel({ overview, root, refresh, notify }: PanelBodyProps): JSX.Element {
  const [tracked, setTrackedState] = useRemembered<HydrationJob | null>('daemonJobs.tracked', () => null);
  // The tracked id moves at once, so a fetch answered after the user moved on is dropped.
  const trackedId = useRef<number | null>(tracked?.job_id ?? null);
  const setTracked = (job: HydrationJob | null) => {
    trackedId.current = job?.job_id ?? null;
    setTrackedState(job);
    setList((shown) => withJobRow(shown, job as unknown as Record<string, unknown> | null));
  };
  const [list, setList] = useRemembered<HydrationJobList | null>('daemonJobs.list', () => null);
  const [lastRetry, setLastRetry] = useRemembered<Rec | null>('daemonJobs.retry', () => null);
  const [lastReplay, setLastReplay] = useRemembered<Rec | null>('daemonJobs.replay', () => null);
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  const native = hasNativeBridge();
  const latest = useRef({ tracked, root, list });
  latest.current = { tracked, root, list };

  const jobs = (overview?.jobs ?? {}) as Rec;
  const statusCounts = Array.isArray(jobs.status_counts) ? (jobs.status_counts as Rec[]) : [];
  const disabled = busy !== null || !native;

  const run = async (mode: Busy, work: () => Promise<void>) => {
    setError(null);
    setBusy(mode);
    try {
      await work();
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(null);
    }
  };

  const loadJobs = () => {
    if (!hasNativeBridge()) return;
    void run('history', async () => {
      const result = await invokeGuarded<HydrationJobList>('list_provider_hydration_jobs', { root, limit: 10 });
      guardHydrationJobList(result);
      setList(result);
      if (trackedId.current === null && result.jobs.length > 0) setTracked(result.jobs[0]);
      notify(`Loaded ${result.returned_job_count} provider hydration job${plural(result.returned_job_count)}.`);
    });
  };

  const refreshJob = async (background: boolean) => {
    const job = latest.current.tracked;
    if (!job || !hasNativeBridge()) return;
    const fetch = async () => {
      const result = await invokeGuarded<HydrationJob>('get_provider_hydration_job', { root: latest.current.root, jobId: job.job_id });
      if (trackedId.current === job.job_id) setTracked(result);
      return result;
    };
    if (background) {
      // Dropped on failure; the overview is not reloaded here, since its change is what
      // triggered this fetch.
      await fetch().catch(() => undefined);
      return;
    }
    await run('refresh', async () => {
      const result = await fetch();
      refresh();
      notify(`Provider hydration job #${result.job_id} is ${jobStatusLabel(result).label}.`);
    });
  };

  const retryJob = () => {
    const job = latest.current.tracked;
    if (!job || !hasNativeBridge()) return;
    if (!jobIsRetryable(job)) {
      setError(RETRY_REFUSAL);
      return;
    }
    void run('retry', async () => {
      const result = await invokeGuarded<Rec>('retry_provider_hydration_job', { root, jobId: job.job_id, confirmed: true });
      guardHydrationRetry(result);
      const next = result.job as HydrationJob;
      setLastRetry(result);
      setTracked(next);
      refresh();
      notify(`Retried provider hydration job #${result.source_job_id} as job #${next.job_id}.`);
    });
  };

  const replayJobs = (apply: boolean) => {
    if (!hasNativeBridge()) return;
    void run(apply ? 'replayApply' : 'replayPreview', async () => {
      const result = await invokeGuarded<Rec>('replay_provider_hydration_jobs', { root, apply, confirmed: apply, limit: 10 });
      guardHydrationReplay(result);
      setLastReplay(result);
      const merged = mergeReplayJobs(latest.current.list, result);
      setList(merged.list);
      if (merged.tracked) setTracked(merged.tracked);
      refresh();
      const n = count(apply ? result.replayed_count : result.replayable_count);
      notify(apply ? `Replayed ${n} provider hydration job${plural(n)}.` : `Replay preview found ${n} replayable job${plural(n)}.`);
    });
  };

  // A tracked job that is still running follows the overview's refreshes (which follow the
  // daemon's live events).
  useEffect(() => {
    if (jobIsActive(tracked)) void refreshJob(true);
  }, [overview, tracked?.job_id, tracked?.status]);

  const replay = lastReplay;
  return (
    <div class="daemon-jobs relay-rows">
      <PanelError text={error} overview={overview} gives="Background jobs (hydration, sync, bootstrap runs)" />
      <div class="mini-grid">
        <MiniStat label="Active" value={count(jobs.active_count)} />
        <MiniStat label="Failed" value={count(jobs.failed_count)} />
        <MiniStat label="Interrupted" value={count(jobs.interrupted_count)} />
        <MiniStat label="Repairs" value={count(jobs.repair_action_count)} />
        <MiniStat label="Hydration Retry" value={count(jobs.retryable_provider_hydration_job_count)} />
      </div>
      <div class="stack job-buckets">
        {statusCounts.length === 0 ? (
          <p class="quiet">No persisted jobs.</p>
        ) : (
          statusCounts.map((bucket) => (
            <div class="platform-row" key={String(bucket.name)}>
              <span><OutsideText text={String(bucket.name)} /></span>
              <strong>{count(bucket.count)}</strong>
            </div>
          ))
        )}
      </div>
      <div class="stack provider-hydration" aria-label="Provider hydration jobs">
        <div class="platform-row">
          <strong>Provider Hydration</strong>
          <span>{list ? `${list.provider_hydration_job_count} tracked` : 'Not loaded'}</span>
          <IconButton label="Load provider hydration jobs" text="Load jobs" busy={busy === 'history'} disabled={disabled} onClick={loadJobs} icon={<SearchIcon size={16} />} />
          <IconButton
            label="Preview interrupted provider hydration replay" text="Preview replay"
            busy={busy === 'replayPreview'}
            disabled={disabled}
            onClick={() => replayJobs(false)}
            icon={<PreviewIcon size={16} />}
          />
          <IconButton
            label="Replay interrupted provider hydration jobs" text="Replay"
            busy={busy === 'replayApply'}
            disabled={disabled}
            onClick={() => replayJobs(true)}
            icon={<PlayIcon size={16} />}
          />
        </div>
        {tracked ? (
          <div class="platform-row tracked-job">
            <JobFacts job={tracked} />
            {tracked.replay_available ? <span class="badge neutral">replay saved</span> : null}
            {tracked.result_available ? <span class="badge neutral">result withheld</span> : null}
            {tracked.error_available ? <span class="badge warn">error withheld</span> : null}
            <IconButton
              label="Refresh provider hydration job" text="Refresh"
              busy={busy === 'refresh'}
              disabled={disabled}
              onClick={() => void refreshJob(false)}
              icon={<RefreshIcon size={16} />}
            />
            <IconButton
              label="Retry provider hydration job" text="Retry"
              busy={busy === 'retry'}
              disabled={disabled || !jobIsRetryable(tracked)}
              onClick={retryJob}
              icon={<RetryIcon size={16} />}
            />
          </div>
        ) : null}
        {lastRetry ? (
          <div class="platform-row retry-summary">
            <span>{`Retried #${String(lastRetry.source_job_id)}`}</span>
            <span>{`as #${String((lastRetry.job as Rec | undefined)?.job_id ?? '')}`}</span>
          </div>
        ) : null}
        {replay ? (
          <div class="platform-row replay-summary">
            <strong>{replay.dry_run === true ? 'Replay Preview' : 'Replay Applied'}</strong>
            <span>{`${count(replay.candidate_count)} candidates`}</span>
            <span>{`${count(replay.replayable_count)} replayable`}</span>
            <span>{`${count(replay.replayed_count)} replayed`}</span>
            <span>{`${count(replay.blocked_count)} blocked`}</span>
            {replay.truncated === true ? <span>truncated</span> : null}
          </div>
        ) : null}
      </div>
      {list && list.jobs.length > 0 ? (
        <div class="stack job-list">
          {list.jobs.map((job) => (
            <div class="platform-row job-entry" key={job.job_id}>
              <JobFacts job={job} />
              {job.retry_available ? <span class="badge neutral">retry ready</span> : null}
              <IconButton
                label="Track provider hydration job" text="Track"
                busy={false}
                disabled={disabled}
                onClick={() => setTracked(job)}
                icon={<ServerCogIcon size={16} />}
              />
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}

// The logic of the Daemon Jobs panel: job wording, tones, byte sizes and the replay merge.
// No rendering here.
import type { Tone } from '../relayCommon';

type Rec = Record<string, unknown>;

export interface HydrationJob extends Rec {
  job_id: number;
  status: string;
  progress_percent: number;
  transfer_bytes_completed: number | null;
  transfer_bytes_total: number | null;
  path: string | null;
  replay_available: boolean;
  retry_available: boolean;
  result_available: boolean;
  error_available: boolean;
}

export interface HydrationJobList extends Rec {
  jobs: HydrationJob[];
  limit: number;
  provider_hydration_job_count: number;
  returned_job_count: number;
}

const ACTIVE = new Set(['queued', 'running', 'cancel_requested']);

export function jobIsActive(job: HydrationJob | null | undefined): boolean {
  return job ? ACTIVE.has(job.status) : false;
}

export function jobIsRetryable(job: HydrationJob | null | undefined): boolean {
  return !!job && job.retry_available === true && !jobIsActive(job);
}

export function jobStatusLabel(job: HydrationJob | null | undefined): { label: string; tone: Tone } {
  if (!job) return { label: 'not tracked', tone: 'neutral' };
  switch (job.status) {
    case 'queued':
    case 'running':
      return { label: job.status, tone: 'neutral' };
    case 'cancel_requested':
      return { label: 'cancel requested', tone: 'warn' };
    case 'completed':
      return { label: 'completed', tone: 'good' };
    case 'failed':
    case 'canceled':
    case 'interrupted':
      return { label: job.status, tone: 'bad' };
    default:
      return { label: String(job.status), tone: 'neutral' };
  }
}

export function byteSize(value: unknown): string | null {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return null;
  if (value < 1024) return `${value} B`;
  if (value < 1048576) return `${(value / 1024).toFixed(1)} KiB`;
  return `${(value / 1048576).toFixed(1)} MiB`;
}

export function transferText(job: HydrationJob): string | null {
  const done = byteSize(job.transfer_bytes_completed);
  const total = byteSize(job.transfer_bytes_total);
  if (done && total) return `${done} / ${total}`;
  return done ?? total;
}

// The replay's jobs go to the head of the loaded list (by id), cut to its limit.
export function mergeReplayJobs(list: HydrationJobList | null, replay: Rec): { tracked: HydrationJob | null; list: HydrationJobList | null } {
  const entries = Array.isArray(replay.entries) ? (replay.entries as Rec[]) : [];
  const jobs = entries.map((entry) => entry.job).filter((job): job is HydrationJob => !!job && typeof job === 'object');
  const tracked = jobs[0] ?? null;
  if (!list || jobs.length === 0) return { tracked, list };
  const ids = new Set(jobs.map((job) => job.job_id));
  const known = new Set(list.jobs.map((job) => job.job_id));
  const merged = [...jobs, ...list.jobs.filter((job) => !ids.has(job.job_id))].slice(0, list.limit);
  const added = jobs.filter((job) => !known.has(job.job_id)).length;
  return {
    tracked,
    list: {
      ...list,
      jobs: merged,
      provider_hydration_job_count: list.provider_hydration_job_count + added,
      returned_job_count: merged.length,
    },
  };
}

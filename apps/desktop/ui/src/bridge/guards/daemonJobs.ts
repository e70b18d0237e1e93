// Guards of the provider hydration job and cloud activity replies, and the Daemon Jobs and
// Cloud Activity panels' item guards, run on the parts of a reply after the command's own
// guard passed it.
import { sensitiveFieldGuard, walkGuard, walkReplyForSecrets, type FlagRule } from './replyWalk';
import type { Guard, Rec } from './shared';

const CLOUD_ACTIVITY_FLAGS = new Set([
  'token_path_returned',
  'token_value_returned',
  'raw_response_returned',
  'file_contents_returned',
  'secret_values_returned',
  'endpoint_returned',
  'token_env_returned',
]);

export const cloudActivityRule: FlagRule = (key) => CLOUD_ACTIVITY_FLAGS.has(key);

export const daemonJobGuards: Record<string, Guard> = {
  list_provider_hydration_jobs: sensitiveFieldGuard('provider hydration job list'),
  get_provider_hydration_job: sensitiveFieldGuard('provider hydration job'),
  retry_provider_hydration_job: sensitiveFieldGuard('provider hydration job retry'),
  replay_provider_hydration_jobs: sensitiveFieldGuard('provider hydration replay'),
  list_cloud_events: walkGuard('cloud activity', cloudActivityRule),
};

// Refuses "{label} included sensitive field {name}; refusing to render".
export function guardSensitiveItem(label: string, value: unknown): void {
  sensitiveFieldGuard(label)(value);
}

export function guardHydrationJobList(result: Rec): void {
  const jobs = Array.isArray(result.jobs) ? result.jobs : [];
  for (const job of jobs) guardSensitiveItem('provider hydration job', job);
}

export function guardHydrationRetry(result: Rec): void {
  guardSensitiveItem('provider hydration job', result.job);
}

export function guardHydrationReplay(result: Rec): void {
  const entries = Array.isArray(result.entries) ? (result.entries as Rec[]) : [];
  for (const entry of entries) {
    guardSensitiveItem('provider hydration replay entry', entry);
    if (entry.job !== null && entry.job !== undefined) guardSensitiveItem('provider hydration job', entry.job);
  }
}

export function guardCloudEvents(result: Rec): void {
  const events = Array.isArray(result.events) ? result.events : [];
  for (const event of events) walkReplyForSecrets('cloud activity event', event, cloudActivityRule);
}

// Item guards of the Daemon Jobs and Cloud Activity panels, run on the parts of a reply
// after the command's own guard passed it.
import { cloudActivityRule, findSensitiveField, walkReplyForSecrets } from '../guards';

type Rec = Record<string, unknown>;

// Refuses "{label} included sensitive field {name}; refusing to render".
export function guardSensitiveItem(label: string, value: unknown): void {
  const name = findSensitiveField(value);
  if (name !== undefined) throw new Error(`${label} included sensitive field ${name}; refusing to render`);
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

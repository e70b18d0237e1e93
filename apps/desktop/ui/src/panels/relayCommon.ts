// What the hosted relay areas share: the tone of a badge, the default hosted target and where
// the hosted forms start, and the wording of times and counts.
import { browserStore, readText, STORAGE_KEYS, type Store } from '../shell/storage';

export type Tone = 'good' | 'warn' | 'bad' | 'neutral';

export const DEFAULT_CLOUD_ENDPOINT = 'http://127.0.0.1:48767';
export const DEFAULT_CLOUD_ORG = 'org_default';
export const DEFAULT_TOKEN_ENV = 'ZORVEL_CLOUD_TOKEN';

// Where the hosted-vault forms start: the last replay's target, else the last enrollment's,
// else the defaults.
export function storedCloudTarget(store: Store = browserStore()): { endpoint: string; org: string; workspace: string } {
  const read = (key: string) => readText(store, key);
  return {
    endpoint: read(STORAGE_KEYS.replayEndpoint) ?? read(STORAGE_KEYS.enrollEndpoint) ?? DEFAULT_CLOUD_ENDPOINT,
    org: read(STORAGE_KEYS.replayOrg) ?? read(STORAGE_KEYS.enrollOrg) ?? DEFAULT_CLOUD_ORG,
    workspace: read(STORAGE_KEYS.replayWorkspace) ?? '',
  };
}

export function formatTime(seconds: unknown): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds === 0) return 'No runs';
  return new Date(seconds * 1000).toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

export function plural(n: number): string {
  return n === 1 ? '' : 's';
}

const sameEndpoint = (a: string, b: string) => a.trim().replace(/\/+$/, '') === b.trim().replace(/\/+$/, '');

// Whether a link's endpoint is one the person already uses: none named, the form's current
// one, or the one the last replay or enrollment kept. Any other waits for their Confirm.
export function endpointKnown(endpoint: string | undefined, current: string, store: Store = browserStore()): boolean {
  if (endpoint === undefined) return true;
  const saved = [current, readText(store, STORAGE_KEYS.replayEndpoint), readText(store, STORAGE_KEYS.enrollEndpoint)];
  return saved.some((known) => typeof known === 'string' && known !== '' && sameEndpoint(known, endpoint));
}

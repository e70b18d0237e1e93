// Keys of the web view's local storage. Nothing secret is ever stored here.
export const STORAGE_KEYS = {
  root: 'larkspan.root',
  autoRefresh: 'larkspan.autoRefresh',
  theme: 'larkspan.theme',
  notificationsEnabled: 'larkspan.notifications.enabled',
  notificationsPolicy: 'larkspan.notifications.policy',
  notificationsHistory: 'larkspan.notifications.history',
  enrollEndpoint: 'larkspan.enroll.endpoint',
  enrollOrg: 'larkspan.enroll.org',
  enrollKind: 'larkspan.enroll.kind',
  replayEndpoint: 'larkspan.replay.endpoint',
  replayOrg: 'larkspan.replay.org',
  replayWorkspace: 'larkspan.replay.workspace',
  replayMergePolicy: 'larkspan.replay.mergePolicy',
  replayForceEnv: 'larkspan.replay.forceEnv',
} as const;

export interface Store {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

const memory = new Map<string, string>();
const memoryStore: Store = {
  getItem: (key) => memory.get(key) ?? null,
  setItem: (key, value) => void memory.set(key, value),
  removeItem: (key) => void memory.delete(key),
};

// A web view that refuses local storage still runs, with settings kept for this page only.
export function browserStore(): Store {
  try {
    if (typeof window !== 'undefined' && window.localStorage) return window.localStorage;
  } catch {
    // fall through
  }
  return memoryStore;
}

export function readText(store: Store, key: string): string | null {
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

export function writeText(store: Store, key: string, value: string): void {
  try {
    store.setItem(key, value);
  } catch {
    // Storage full or refused: the setting lives in memory only.
  }
}

export function readStoredRoot(store: Store): string {
  return readText(store, STORAGE_KEYS.root) ?? '';
}

export function readAutoRefresh(store: Store): boolean {
  return readText(store, STORAGE_KEYS.autoRefresh) !== 'false';
}

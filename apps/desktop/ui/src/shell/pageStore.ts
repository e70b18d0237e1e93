// State that lives for the page's lifetime, outside any component, so a panel's forms and
// in-flight calls survive switching sections and refreshes.
import { useEffect, useState } from 'preact/hooks';

export interface PageStore<T extends object> {
  get(): T;
  update(change: Partial<T>): void;
  // Back to the state of a fresh page (tests).
  reset(): void;
  subscribe(listener: () => void): () => void;
  // The current state, re-rendering the calling component on every update.
  use(): T;
}

export function pageStore<T extends object>(initial: () => T): PageStore<T> {
  let state = initial();
  const listeners = new Set<() => void>();
  const notify = (): void => {
    for (const listener of listeners) listener();
  };
  const subscribe = (listener: () => void): (() => void) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  };
  return {
    get: () => state,
    update(change) {
      state = { ...state, ...change };
      notify();
    },
    reset() {
      state = initial();
      notify();
    },
    subscribe,
    use() {
      const [, setTick] = useState(0);
      useEffect(() => subscribe(() => setTick((n) => n + 1)), []);
      return state;
    },
  };
}

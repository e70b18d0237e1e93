// Panel state that outlives the panel: sections unmount their panels, but what a panel
// loaded stays for the life of the page (never in local storage).
import { useCallback, useState } from 'preact/hooks';

const memory = new Map<string, unknown>();

export type Setter<T> = (next: T | ((previous: T) => T)) => void;

export function useRemembered<T>(key: string, initial: () => T): [T, Setter<T>] {
  const [value, setValue] = useState<T>(() => (memory.has(key) ? (memory.get(key) as T) : initial()));
  const set = useCallback<Setter<T>>(
    (next) =>
      setValue((previous) => {
        const stored = typeof next === 'function' ? (next as (p: T) => T)(previous) : next;
        memory.set(key, stored);
        return stored;
      }),
    [key],
  );
  return [value, set];
}

// Tests start from a fresh page.
export function forgetRemembered(): void {
  memory.clear();
}

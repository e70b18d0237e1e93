// A small stand-in for the object the desktop program injects into the page.
type Handler = (payload: string) => void;

export interface FakeBridge {
  calls: Array<{ name: string; args: unknown }>;
  rawArgs: string[];
  fail(name: string, error: unknown): void;
  reply(name: string, value: unknown): void;
  emit(eventName: string, payload: unknown): void;
  listenerCount(eventName: string): number;
}

export function installFakeBridge(replies: Record<string, unknown>): FakeBridge {
  const answers = new Map<string, { ok: boolean; value: unknown }>();
  for (const [name, value] of Object.entries(replies)) answers.set(name, { ok: true, value });
  const listeners = new Map<string, Set<Handler>>();
  const state: FakeBridge = {
    calls: [],
    rawArgs: [],
    fail: (name, error) => void answers.set(name, { ok: false, value: error }),
    reply: (name, value) => void answers.set(name, { ok: true, value }),
    emit: (eventName, payload) => {
      for (const handler of listeners.get(eventName) ?? []) handler(JSON.stringify(payload));
    },
    listenerCount: (eventName) => listeners.get(eventName)?.size ?? 0,
  };
  (window as unknown as Record<string, unknown>).__LARKSPAN_BRIDGE__ = {
    invoke(name: string, argsJson: string): Promise<string> {
      state.rawArgs.push(argsJson);
      state.calls.push({ name, args: JSON.parse(argsJson) });
      const answer = answers.get(name);
      if (!answer) return Promise.reject(`Command ${name} not found`);
      if (!answer.ok) return Promise.reject(answer.value);
      return Promise.resolve(JSON.stringify(answer.value ?? null));
    },
    listen(eventName: string, callback: Handler) {
      const set = listeners.get(eventName) ?? new Set<Handler>();
      set.add(callback);
      listeners.set(eventName, set);
      return () => set.delete(callback);
    },
  };
  return state;
}

export function removeFakeBridge(): void {
  delete (window as unknown as Record<string, unknown>).__LARKSPAN_BRIDGE__;
}

// The page's only way to reach the desktop backend: a global object that the desktop
// program injects before any page script runs (see BRIDGE.md).

import { noteFailure } from './failures';

export type Unlisten = () => void;

export interface NativeBridge {
  invoke(name: string, argsJson: string, options?: unknown): Promise<string>;
  listen(eventName: string, callback: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
}

export const BRIDGE_GLOBAL = '__LARKSPAN_BRIDGE__';
export const DEEP_LINK_GET_CURRENT = 'plugin:deep-link|get_current';
export const OPENER_OPEN_URL = 'plugin:opener|open_url';
export const DEEP_LINK_EVENT = 'deep-link://new-url';
export const DAEMON_EVENTS = 'larkspan-daemon-events';

type BridgeHost = { [BRIDGE_GLOBAL]?: unknown };

function currentWindow(): BridgeHost | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as BridgeHost);
}

function bridgeOf(win: BridgeHost | undefined): NativeBridge | undefined {
  const candidate = win?.[BRIDGE_GLOBAL] as NativeBridge | undefined;
  if (candidate && typeof candidate === 'object' && typeof candidate.invoke === 'function') {
    return candidate;
  }
  return undefined;
}

// Evaluated afresh on every use: the bridge may appear after the module loaded.
export function hasNativeBridge(win: BridgeHost | undefined = currentWindow()): boolean {
  return bridgeOf(win) !== undefined;
}

function parseReply(text: unknown): unknown {
  if (typeof text !== 'string') return text ?? null;
  if (text === '') return null;
  return JSON.parse(text);
}

export type CommandArgs = Record<string, unknown>;

export async function invokeDesktopCommand<T = unknown>(
  command: string,
  args: CommandArgs = {},
  options?: unknown,
): Promise<T> {
  const bridge = bridgeOf(currentWindow());
  if (!bridge) {
    throw new Error(`Command ${command} needs the native desktop bridge`);
  }
  // JSON.stringify leaves out undefined members and keeps null ones, as the backend expects.
  const reply = await bridge.invoke(command, JSON.stringify(args ?? {}), options);
  return parseReply(reply) as T;
}

// The backend's lead for its own refusals ("invalid command: ") is a kind for logs; a person
// reads the sentence after it.
export function personText(text: string): string {
  const rest = text.replace(/^invalid command:\s*/, '');
  return rest === '' ? text : rest;
}

function plainErrorText(failure: unknown): string {
  if (failure instanceof Error) return personText(failure.message);
  if (failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string') {
    return personText((failure as { message: string }).message);
  }
  return personText(String(failure));
}

// The text of a failure; its typed facts (daemon absent, field) stay readable by that text.
export function errorText(failure: unknown): string {
  const text = plainErrorText(failure);
  noteFailure(failure, text);
  return text;
}

export interface DesktopEvent<T> {
  event: string;
  payload: T;
}

export async function listenDesktopEvent<T = unknown>(
  eventName: string,
  handler: (event: DesktopEvent<T>) => void,
): Promise<Unlisten> {
  const bridge = bridgeOf(currentWindow());
  if (!bridge || typeof bridge.listen !== 'function') {
    throw new Error(`Event ${eventName} needs the native desktop bridge`);
  }
  let active = true;
  const unlisten = await bridge.listen(eventName, (raw) => {
    if (!active) return;
    let payload: unknown;
    try {
      payload = parseReply(raw);
    } catch {
      return;
    }
    handler({ event: eventName, payload: payload as T });
  });
  return () => {
    if (!active) return;
    active = false;
    if (typeof unlisten === 'function') unlisten();
  };
}

export async function getCurrentDeepLinks(): Promise<string[] | null> {
  const links = await invokeDesktopCommand<unknown>(DEEP_LINK_GET_CURRENT, {});
  if (!Array.isArray(links)) return null;
  return links.filter((link): link is string => typeof link === 'string');
}

export function onDeepLinkUrls(handler: (urls: string[]) => void): Promise<Unlisten> {
  return listenDesktopEvent<unknown>(DEEP_LINK_EVENT, (event) => {
    const urls = Array.isArray(event.payload)
      ? event.payload.filter((url): url is string => typeof url === 'string')
      : [];
    handler(urls);
  });
}

export async function openExternalUrl(url: string): Promise<void> {
  await invokeDesktopCommand(OPENER_OPEN_URL, { url });
}

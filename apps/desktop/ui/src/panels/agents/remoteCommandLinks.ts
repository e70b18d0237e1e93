// Remote-command results links reach the page as deep-link events; this holds the latest one
// until the Remote Commands panel takes it (the panel may not be on screen when it arrives).
import { useEffect } from 'preact/hooks';
import { getCurrentDeepLinks, hasNativeBridge, onDeepLinkUrls } from '../../bridge';
import { pickDeepLink } from '../../shell/deepLinkParsers';
import type { ResultsLink } from './remoteCommandsModel';

type Handler = (link: ResultsLink) => void;

let pending: ResultsLink | null = null;
let installed = false;
const handlers = new Set<Handler>();

function deliver(urls: string[]): void {
  // The link a delivery acts on, by the shell's rules; other kinds are not this panel's.
  const { picked } = pickDeepLink(urls);
  if (picked?.kind !== 'remoteCommandResults') return;
  const link = picked.link;
  if (handlers.size === 0) {
    pending = link;
    return;
  }
  for (const handler of handlers) handler(link);
}

export function installRemoteCommandLinkListener(): void {
  if (installed || !hasNativeBridge()) return;
  installed = true;
  void getCurrentDeepLinks()
    .then((urls) => urls && deliver(urls))
    .catch(() => undefined);
  void onDeepLinkUrls(deliver).catch(() => undefined);
}

export function useResultsLinks(handler: Handler): void {
  useEffect(() => {
    handlers.add(handler);
    if (pending) {
      const link = pending;
      pending = null;
      handler(link);
    }
    return () => void handlers.delete(handler);
  }, [handler]);
}

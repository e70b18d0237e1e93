// Remote-command results links reach the page as deep-link events; this holds the latest one
// until the Remote Commands panel takes it (the panel may not be on screen when it arrives).
import { useEffect } from 'preact/hooks';
import { onDeepLink } from '../../shell/deepLinks';
import type { ResultsLink } from './remoteCommandsModel';

type Handler = (link: ResultsLink) => void;

let pending: ResultsLink | null = null;
let installed = false;
const handlers = new Set<Handler>();

function deliver(link: ResultsLink): void {
  if (handlers.size === 0) {
    pending = link;
    return;
  }
  for (const handler of handlers) handler(link);
}

// The shell's link receiver hands results links here.
export function installRemoteCommandLinkListener(): void {
  if (installed) return;
  installed = true;
  onDeepLink('remoteCommandResults', deliver);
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

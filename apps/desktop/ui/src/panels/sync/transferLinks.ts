// The Transfers panel's two link actions, for the shell's link dispatcher: each hands a parsed
// provider-run or provider-run-replay link to the mounted panel, or holds the latest one until
// the panel mounts. They only fill forms (and start a local replay preview); nothing is sent
// to a host the link names and Confirm is never ticked.
import { useEffect } from 'preact/hooks';
import type { ProviderRunLink, ProviderRunReplayLink } from '../../shell/deepLinkParsers';
import { onDeepLink } from '../../shell/deepLinks';

export type TransferLink = { kind: 'providerRun'; link: ProviderRunLink } | { kind: 'providerRunReplay'; link: ProviderRunReplayLink };
type Handler = (link: TransferLink) => void;

let pending: TransferLink | null = null;
const handlers = new Set<Handler>();

function deliver(link: TransferLink): void {
  if (handlers.size === 0) {
    pending = link;
    return;
  }
  for (const handler of handlers) handler(link);
}

export function loadProviderRunLink(link: ProviderRunLink): void {
  deliver({ kind: 'providerRun', link });
}

export function loadProviderRunReplayLink(link: ProviderRunReplayLink): void {
  deliver({ kind: 'providerRunReplay', link });
}

// The link waiting for a panel, taken (for tests and late mounts).
export function takePendingTransferLink(): TransferLink | null {
  const link = pending;
  pending = null;
  return link;
}

export function useTransferLinks(handler: Handler): void {
  useEffect(() => {
    handlers.add(handler);
    const link = takePendingTransferLink();
    if (link) handler(link);
    return () => void handlers.delete(handler);
  }, [handler]);
}

// The shell's link receiver hands both kinds here.
onDeepLink('providerRun', loadProviderRunLink);
onDeepLink('providerRunReplay', loadProviderRunReplayLink);

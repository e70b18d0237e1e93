// The one receiver of `larkspan://` links: the start-up links once per page load, then every
// delivery from a second start. Each delivery acts on at most one link (see `pickDeepLink`),
// handed to the action its panel registered; a panel not yet shown gets it when it registers.
import { getCurrentDeepLinks, hasNativeBridge, onDeepLinkUrls, type Unlisten } from '../bridge';
import { pickDeepLink, UNSUPPORTED_LINK_TEXT, type ParsedDeepLink } from './deepLinkParsers';

type Kind = ParsedDeepLink['kind'];
type LinkOf<K extends Kind> = Extract<ParsedDeepLink, { kind: K }>['link'];
type Action = (link: never) => void;

const actions = new Map<Kind, Set<Action>>();
const pending = new Map<Kind, unknown>();
let startupDispatched = false;

// Registers a panel's action for one kind of link; returns the unregistration.
export function onDeepLink<K extends Kind>(kind: K, action: (link: LinkOf<K>) => void): () => void {
  const set = actions.get(kind) ?? new Set<Action>();
  set.add(action as Action);
  actions.set(kind, set);
  if (pending.has(kind)) {
    const link = pending.get(kind) as LinkOf<K>;
    pending.delete(kind);
    action(link);
  }
  return () => void set.delete(action as Action);
}

export interface DeepLinkShell {
  // Clears the error banner, as every link action does first.
  clearError: () => void;
  // Shows the unsupported-link text in the error banner.
  fail: (text: string) => void;
  // Brings the panel of a link kind on screen.
  show: (kind: Kind) => void;
}

// Acts on one delivery; returns the kind acted on, if any.
export function dispatchDeepLinks(urls: readonly unknown[] | null | undefined, shell: DeepLinkShell): Kind | null {
  if (!urls || urls.length === 0) return null;
  const { picked, unsupported } = pickDeepLink(urls);
  if (!picked) {
    if (unsupported) shell.fail(UNSUPPORTED_LINK_TEXT);
    return null;
  }
  shell.clearError();
  shell.show(picked.kind);
  const registered = actions.get(picked.kind);
  if (registered && registered.size > 0) for (const action of registered) (action as (link: unknown) => void)(picked.link);
  else pending.set(picked.kind, picked.link);
  return picked.kind;
}

// Starts receiving links for the shell; returns the stop (also when listening began later).
export function receiveDeepLinks(shell: DeepLinkShell): () => void {
  if (!hasNativeBridge()) return () => undefined;
  let stopped = false;
  let unlisten: Unlisten | null = null;
  // The links the program was started with act once per page load.
  if (!startupDispatched) {
    startupDispatched = true;
    void getCurrentDeepLinks()
      .then((urls) => {
        if (!stopped) dispatchDeepLinks(urls, shell);
      })
      .catch(() => undefined);
  }
  onDeepLinkUrls((urls) => {
    if (!stopped) dispatchDeepLinks(urls, shell);
  })
    .then((stop) => {
      if (stopped) stop();
      else unlisten = stop;
    })
    .catch((caught: unknown) => {
      if (!stopped) shell.fail(caught instanceof Error ? caught.message : 'Deep link listener is unavailable.');
    });
  return () => {
    stopped = true;
    unlisten?.();
  };
}

// For tests: forget registrations and held links.
export function resetDeepLinks(): void {
  actions.clear();
  pending.clear();
  startupDispatched = false;
}

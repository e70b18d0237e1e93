// The one receiver of `larkspan://` links: the start-up links once per page load, then every
// delivery from a second start. Each delivery acts on at most one link (see `pickDeepLink`),
// handed to the action its panel registered; a panel not yet shown gets it when it registers.
import { getCurrentDeepLinks, hasNativeBridge, onDeepLinkUrls, type Unlisten } from '../bridge';
import { pickDeepLink, UNSUPPORTED_LINK_TEXT, type ParsedDeepLink } from './deepLinkParsers';

type Kind = ParsedDeepLink['kind'];
type LinkOf<K extends Kind> = Extract<ParsedDeepLink, { kind: K }>['link'];
type Action = (link: never, shell: DeepLinkShell) => void;

const actions = new Map<Kind, Set<Action>>();
const pending = new Map<Kind, { link: unknown; shell: DeepLinkShell }>();
// The latest link of each kind and the actions it was handed to, for listeners that arrive
// with a module loaded later (see `loadWithLinkListeners`).
const latest = new Map<Kind, { link: unknown; shell: DeepLinkShell; given: Set<Action> }>();
let startupDispatched = false;

// Registers a panel's action for one kind of link; returns the unregistration.
export function onDeepLink<K extends Kind>(
  kind: K,
  action: (link: LinkOf<K>, shell: DeepLinkShell) => void,
): () => void {
  const set = actions.get(kind) ?? new Set<Action>();
  set.add(action as Action);
  actions.set(kind, set);
  const held = pending.get(kind);
  if (held) {
    pending.delete(kind);
    latest.get(kind)?.given.add(action as Action);
    action(held.link as LinkOf<K>, held.shell);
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
  // Shows an action's notice in the banner.
  notify: (text: string) => void;
  // The workspace root the page works on.
  root: () => string | null;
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
  latest.set(picked.kind, { link: picked.link, shell, given: new Set(registered) });
  if (registered && registered.size > 0)
    for (const action of registered) (action as (link: unknown, shell: DeepLinkShell) => void)(picked.link, shell);
  else pending.set(picked.kind, { link: picked.link, shell });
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

// Loads a module whose link listeners register as it is evaluated (a section's chunk). Each
// listener it brings also gets the latest link of its kind that came before it, once: a link
// another panel already took (one kind may fill several panels) still reaches this one.
export async function loadWithLinkListeners<T>(load: () => Promise<T>): Promise<T> {
  const before = new Set<Action>();
  for (const set of actions.values()) for (const action of set) before.add(action);
  const module = await load();
  for (const [kind, held] of latest)
    for (const action of actions.get(kind) ?? []) {
      if (before.has(action) || held.given.has(action)) continue;
      held.given.add(action);
      (action as (link: unknown, shell: DeepLinkShell) => void)(held.link, held.shell);
    }
  return module;
}

// For tests: forget registrations and held links.
export function resetDeepLinks(): void {
  actions.clear();
  pending.clear();
  latest.clear();
  startupDispatched = false;
}

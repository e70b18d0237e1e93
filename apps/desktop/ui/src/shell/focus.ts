// Where keyboard focus goes when the page moves the user somewhere: a palette or section jump
// focuses the heading it scrolled to, and a button that disables itself or disappears while it
// works (Apply, Preview, Plan, Refresh, Dismiss) hands focus to something on screen instead of
// dropping it on <body>.

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';
// How long focus lost outside a panel waits for the page's own move before the section title
// takes it; longer than a palette choice takes to focus its heading.
export const FALLBACK_DELAY_MS = 300;

// Whether the element can be seen where it is: inside the window and not covered at its middle.
// A control in the sticky top bar is always so; scrolling to it would only move the page under
// the pointer, since the scroll padding below the bar can never be reached by the bar itself.
function onScreen(element: HTMLElement): boolean {
  const r = element.getBoundingClientRect();
  if (r.width === 0 || r.height === 0 || r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth) return false;
  const seen = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return seen !== null && (seen === element || element.contains(seen));
}

// Focuses an element that is not focusable by itself (a heading, a result line) without
// putting it in the tab order; `scroll` brings it into view (past the sticky top bar) when it
// is not on screen already.
export function focusTarget(element: Element | null, scroll = false): boolean {
  if (!(element instanceof HTMLElement)) return false;
  if (!element.matches(FOCUSABLE)) element.setAttribute('tabindex', '-1');
  element.focus({ preventScroll: !scroll || onScreen(element) });
  return document.activeElement === element;
}

// The panel heading whose text is `title`, or the section title when no panel is named.
export function headingFor(title: string | null): HTMLElement | null {
  if (title) {
    const found = Array.from(document.querySelectorAll('h2')).find((h) => (h.textContent ?? '').trim() === title);
    if (found) return found;
  }
  return document.querySelector('header.topbar h1');
}

const disabled = (element: Element) => element instanceof HTMLButtonElement && element.disabled;

// The element that last had focus and its panel, kept at focus time: once removed, an element
// no longer knows its panel.
let lastFocused: { element: Element; panel: Element | null } | null = null;
let waiting: { element: Element; panel: Element | null; until: number } | null = null;
// When the user last pressed the pointer on something that takes no focus: focus then leaves
// on purpose, and is not brought back.
let pointerBlurAt = 0;

const focusLost = () => document.activeElement === null || document.activeElement === document.body;

// The section title's pending turn, and for which lost element: a newer loss (or focus found
// again) cancels it, so a late turn never takes focus from a button that is coming back.
let fallback: { timer: ReturnType<typeof setTimeout>; element: Element } | null = null;

function cancelFallback(unless: Element | null = null): void {
  if (!fallback || fallback.element === unless) return;
  clearTimeout(fallback.timer);
  fallback = null;
}

// Focus that the page dropped on <body> (a busy button, a dismissed banner, a closed palette,
// a vanished control) goes to something on screen: in a panel, once its work is done, the
// panel's marked result, else the control itself when it is back, else the panel's heading;
// anywhere else the control when it is back, else the section title in the top bar.
function settle(): void {
  if (!focusLost() || Date.now() - pointerBlurAt < 1000) {
    waiting = null;
    cancelFallback();
    return;
  }
  if (!waiting) {
    if (!lastFocused) return;
    cancelFallback(lastFocused.element);
    if (fallback) return;
    waiting = { ...lastFocused, until: Date.now() + 30000 };
  }
  const { element, panel, until } = waiting;
  // A busy button comes back enabled when its work is done; wait for that.
  if (element.isConnected && disabled(element) && Date.now() < until) return;
  waiting = null;
  const back = element.isConnected && !disabled(element);
  if (panel?.isConnected) {
    if (focusTarget(panel.querySelector('[data-focus-result]'), true)) return;
    if (back && focusTarget(element, true)) return;
    if (focusTarget(panel.querySelector('h2'), true)) return;
  }
  if (back && focusTarget(element, true)) return;
  // The page may be about to focus something itself (a palette choice focuses the heading it
  // opened a moment later): the section title only takes focus that is still lost by then.
  const timer = setTimeout(() => {
    fallback = null;
    // A page torn down before the turn (a closed window, a finished test) has no document.
    if (typeof document === 'undefined') return;
    if (focusLost()) focusTarget(headingFor(null), true);
  }, FALLBACK_DELAY_MS);
  fallback = { timer, element };
}

let installed = false;

export function keepFocusInPanels(root: Document = document): void {
  if (installed) return;
  installed = true;
  root.addEventListener('focusin', (event) => {
    if (event.target instanceof Element && event.target !== root.body)
      lastFocused = { element: event.target, panel: event.target.closest('.panel') };
  });
  root.addEventListener(
    'pointerdown',
    (event) => {
      if (!(event.target instanceof Element) || !event.target.closest(FOCUSABLE)) pointerBlurAt = Date.now();
    },
    true,
  );
  new MutationObserver(() => settle()).observe(root.documentElement, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['disabled'],
  });
}

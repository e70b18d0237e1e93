// Where keyboard focus goes when the page moves the user somewhere: a palette or section jump
// focuses the heading it scrolled to, and a button that disables itself or disappears while it
// works (Apply, Preview, Plan) hands focus to its panel's result instead of dropping it on
// <body>.

// Focuses an element that is not focusable by itself (a heading, a result line) without
// putting it in the tab order.
export function focusTarget(element: Element | null, scroll = false): boolean {
  if (!(element instanceof HTMLElement)) return false;
  if (!element.matches('a[href], button, input, select, textarea, [tabindex]')) element.setAttribute('tabindex', '-1');
  element.focus({ preventScroll: !scroll });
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
let waiting: { element: Element; panel: Element; until: number } | null = null;

function settle(): void {
  const lost = document.activeElement === null || document.activeElement === document.body;
  if (!lost) {
    waiting = null;
    return;
  }
  if (!waiting) {
    const element = lastFocused?.element;
    const panel = lastFocused?.panel;
    if (!element || !panel || !panel.isConnected) return;
    waiting = { element, panel, until: Date.now() + 30000 };
  }
  const { element, panel, until } = waiting;
  // A busy button comes back enabled when its work is done; wait for that.
  if (element.isConnected && disabled(element) && Date.now() < until) return;
  waiting = null;
  // Once the work is done: the panel's marked result, else the button itself when it is back,
  // else the panel's heading.
  if (!panel.isConnected) return;
  if (focusTarget(panel.querySelector('[data-focus-result]'))) return;
  if (element.isConnected && !disabled(element) && focusTarget(element)) return;
  focusTarget(panel.querySelector('h2'));
}

let installed = false;

export function keepFocusInPanels(root: Document = document): void {
  if (installed) return;
  installed = true;
  root.addEventListener('focusin', (event) => {
    if (event.target instanceof Element && event.target !== root.body)
      lastFocused = { element: event.target, panel: event.target.closest('.panel') };
  });
  new MutationObserver(() => settle()).observe(root.documentElement, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['disabled'],
  });
}

import { render } from 'preact';
import './styles/base.css';
import { initTheme } from './shared';
import { AppShell } from './shell/AppShell';
import { removeStaticShell, STATIC_SHELL_ATTRIBUTE } from './shell/staticShell';

// The theme is in place before anything is drawn.
const theme = initTheme();

type RootHost = { __larkspanDesktopRoot?: HTMLElement };

function mount(): void {
  const host = window as unknown as RootHost;
  // A second evaluation of this module in the same window reuses the first render root.
  const element = host.__larkspanDesktopRoot ?? document.getElementById('root');
  if (!element) throw new Error('Missing Larkspan desktop root element');
  host.__larkspanDesktopRoot = element;
  removeStaticShell(element);
  render(<AppShell initialTheme={theme} />, element);
}

// The module is loaded async, so the page's static shell is drawn without waiting for it. It
// may run before the parser has finished the page, and it replaces the shell once the shell
// is on screen.
function start(): void {
  const hasShell = document.querySelector(`#root > [${STATIC_SHELL_ATTRIBUTE}]`) !== null;
  if (hasShell && typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(mount, 0));
  else mount();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else start();

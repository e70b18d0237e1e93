import { render } from 'preact';
import './styles/base.css';
import { initTheme } from './shared';
import { AppShell } from './shell/AppShell';

// The theme is in place before anything is drawn.
const theme = initTheme();

type RootHost = { __larkspanDesktopRoot?: HTMLElement };

function mount(): void {
  const host = window as unknown as RootHost;
  // A second evaluation of this module in the same window reuses the first render root.
  const element = host.__larkspanDesktopRoot ?? document.getElementById('root');
  if (!element) throw new Error('Missing Larkspan desktop root element');
  host.__larkspanDesktopRoot = element;
  render(<AppShell initialTheme={theme} />, element);
}

// The module is loaded async, so the page's static shell is drawn without waiting for it; it
// may run before the parser has finished that shell, which it takes over whole, and it takes
// it over once the shell is on screen.
function start(): void {
  const hasShell = document.querySelector('#root [data-static-shell]') !== null;
  if (hasShell && typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(mount, 0));
  else mount();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else start();

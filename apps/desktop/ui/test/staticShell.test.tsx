// The built page draws the shell's frame (rail, top bar, status tiles and the Workspace panels'
// headers) as static HTML before any script runs. The frame is the app's own first render with
// the panel bodies left out: LARKSPAN_ACCEPT_STATIC_SHELL=1 rewrites it after a change to that
// render.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initTheme } from '../src/shared';
import { AppShell } from '../src/shell/AppShell';
import { pageWithStaticShell, removeStaticShell } from '../src/shell/staticShell';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

const FRAME_FILE = join(__dirname, '..', 'src', 'shell', 'staticShell.html');
const PAGE_FILE = join(__dirname, '..', 'index.html');

let host: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  installFakeBridge({});
  host = document.createElement('div');
  document.body.appendChild(host);
});

afterEach(() => {
  render(null, host);
  host.remove();
  removeFakeBridge();
});

function mountApp(): void {
  render(<AppShell initialTheme={initTheme(localStorage, document.documentElement)} />, host);
}

// The app's first render in the desktop window, each panel reduced to its header.
function firstFrame(): string {
  mountApp();
  const copy = host.firstElementChild?.cloneNode(true) as HTMLElement;
  for (const panel of Array.from(copy.querySelectorAll('.content-grid > .panel'))) {
    for (const child of Array.from(panel.children)) if (!child.classList.contains('panel-header')) child.remove();
  }
  return copy.outerHTML;
}

const PAGE = `<head>
<link rel="stylesheet" crossorigin href="/assets/shared-1.css">
<link rel="stylesheet" crossorigin href="/assets/index-2.css">
</head><body><div id="root"></div></body>`;

describe('static shell of the built page', () => {
  it('is the app first render with the panel bodies left out', () => {
    const frame = firstFrame();
    if (process.env.LARKSPAN_ACCEPT_STATIC_SHELL === '1') writeFileSync(FRAME_FILE, `${frame}\n`);
    expect(readFileSync(FRAME_FILE, 'utf8').trim(), 'out of date: LARKSPAN_ACCEPT_STATIC_SHELL=1 npx vitest run').toBe(frame);
  });

  it('stands in the root in a shadow tree, with the page sheets in order, out of reach of clicks', () => {
    const sheets: Record<string, string> = { '/assets/shared-1.css': '.a{color:red}', '/assets/index-2.css': '.b{color:blue}' };
    const page = pageWithStaticShell(PAGE, '<div class="shell">x</div>\n', (href) => sheets[href]);
    expect(page).toContain(
      '<div id="root"><div data-static-shell inert aria-busy="true"><template shadowrootmode="open">' +
        '<style>.a{color:red}\n.b{color:blue}</style><div class="shell">x</div></template></div></div>',
    );
    expect(() => pageWithStaticShell(PAGE, 'x', () => undefined)).toThrow(/no stylesheet/);
    expect(() => pageWithStaticShell(PAGE, 'x', () => '</style><script>')).toThrow(/holds/);
    expect(() => pageWithStaticShell('<div id="root">y</div>', 'x', () => '')).toThrow(/no empty root/);
  });

  it('is out of the page lookups and gives way to the app', () => {
    const frame = document.createElement('div');
    frame.setAttribute('data-static-shell', '');
    frame.attachShadow({ mode: 'open' }).innerHTML = readFileSync(FRAME_FILE, 'utf8');
    host.append(frame);
    expect(frame.shadowRoot?.querySelector('.status-strip .metric')).not.toBeNull();
    expect(host.querySelector('.status-strip .metric, input, button')).toBeNull();
    expect(removeStaticShell(host)).toBe(true);
    mountApp();
    expect(host.querySelector('[data-static-shell]')).toBeNull();
    expect(host.children.length).toBe(1);
    expect(host.querySelector('.status-strip .metric')).not.toBeNull();
    expect(removeStaticShell(host)).toBe(false);
    expect(host.children.length).toBe(1);
  });

  it('says the page did not load when the app never takes the frame over, and gives way to a late app', () => {
    const inline = /<script>([\s\S]*?)<\/script>/.exec(readFileSync(PAGE_FILE, 'utf8'))?.[1] ?? '';
    vi.useFakeTimers();
    try {
      for (const takenOver of [false, true]) {
        host.id = 'root';
        host.innerHTML = '<div data-static-shell inert aria-busy="true"></div>';
        new Function(inline)();
        if (takenOver) removeStaticShell(host);
        vi.advanceTimersByTime(15000);
        expect(host.querySelector('[role="alert"]')?.textContent ?? null).toBe(
          takenOver ? null : 'This page did not load. Restart Larkspan to try again.',
        );
      }
      host.innerHTML = '<div data-static-shell></div>';
      new Function(inline)();
      vi.advanceTimersByTime(15000);
      expect(removeStaticShell(host)).toBe(true);
      mountApp();
      expect(host.querySelector('[role="alert"]')).toBeNull();
      expect(host.querySelector('.status-strip .metric')).not.toBeNull();
    } finally {
      vi.useRealTimers();
      host.removeAttribute('id');
    }
  });
});

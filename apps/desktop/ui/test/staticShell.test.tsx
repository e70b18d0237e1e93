// The served page holds a static copy of the shell's frame (rail, top bar, status tiles and the
// Workspace panels' headers), painted before any script runs; the app then takes over those
// same elements. The copy is the app's own first render with the panel bodies left out:
// LARKSPAN_ACCEPT_STATIC_SHELL=1 rewrites it after a change to that render.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initTheme } from '../src/shared';
import { AppShell } from '../src/shell/AppShell';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

const SHELL_FILE = join(__dirname, '..', 'src', 'shell', 'staticShell.html');
// Marks the copy until the app takes it over: nothing in it answers a click or a key yet.
const STATIC_MARKS = ' data-static-shell="" inert="" aria-busy="true"';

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

describe('static shell of the served page', () => {
  it('is the app first render with the panel bodies left out', () => {
    const frame = firstFrame();
    const marked = frame.replace(/^<div class="shell">/, `<div class="shell"${STATIC_MARKS}>`);
    expect(marked).not.toBe(frame);
    if (process.env.LARKSPAN_ACCEPT_STATIC_SHELL === '1') writeFileSync(SHELL_FILE, `${marked}\n`);
    expect(readFileSync(SHELL_FILE, 'utf8').trim(), 'out of date: LARKSPAN_ACCEPT_STATIC_SHELL=1 npx vitest run').toBe(
      marked,
    );
  });

  it('is taken over in place: the same elements stay, the marks go, the bodies arrive', async () => {
    host.innerHTML = readFileSync(SHELL_FILE, 'utf8').trim();
    const kept = ['.rail', '.topbar h1', '.status-strip', '.content-grid > .panel h2'].map((s) => host.querySelector(s));
    expect(kept.every(Boolean)).toBe(true);
    expect(host.querySelector('.content-grid > .panel > .panel-header + *')).toBeNull();
    await act(async () => mountApp());
    expect(host.children.length).toBe(1);
    expect(['.rail', '.topbar h1', '.status-strip', '.content-grid > .panel h2'].map((s) => host.querySelector(s))).toEqual(
      kept,
    );
    expect(host.querySelector('[data-static-shell], [inert], [aria-busy="true"].shell')).toBeNull();
    expect(host.querySelector('.content-grid > .panel > .panel-header + *')).not.toBeNull();
    expect(host.querySelectorAll('.rail').length).toBe(1);
  });
});

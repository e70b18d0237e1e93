import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A section's chunk waits on the page's load; held here, so the state before it arrives is
// seen whatever the machine's speed, and this file's module state starts empty.
const gate = vi.hoisted(() => {
  let open: () => void = () => undefined;
  const opened = new Promise<void>((resolve) => {
    open = resolve;
  });
  return { opened, open: () => open() };
});
vi.mock('../src/shell/afterLoad', async (importOriginal) => {
  const original = await importOriginal<typeof import('../src/shell/afterLoad')>();
  return {
    ...original,
    afterPageLoad: <T,>(load: () => Promise<T>) => gate.opened.then(load),
  };
});

import { initTheme } from '../src/shared';
import { AppShell } from '../src/shell/AppShell';

let host: HTMLElement;

async function settle(rounds = 6): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

beforeEach(() => {
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
});

afterEach(() => {
  render(null, host);
  host.remove();
});

describe('a section opened before its panels arrived', () => {
  it('shows its frames calmly while its panels load, then the panels', async () => {
    const theme = initTheme(localStorage, document.documentElement);
    await act(async () => {
      render(<AppShell initialTheme={theme} />, host);
    });
    await settle();
    await act(async () => {
      (host.querySelector('[aria-label="Open Secrets"]') as HTMLElement).click();
    });
    await settle(2);
    const panels = () => Array.from(host.querySelectorAll('.content-grid section.panel'));
    expect(panels().map((p) => p.querySelector('h2')?.textContent)).toEqual(['Env Setup', 'Secret Access', 'Vault Recipients']);
    for (const panel of panels()) {
      const pending = panel.querySelector('.panel-body-pending');
      expect(pending?.textContent).toBe('Loading this panel…');
      expect(pending?.getAttribute('aria-busy')).toBe('true');
    }
    expect(Array.from(host.querySelectorAll('.section-jump button')).map((b) => b.textContent)).toEqual([
      'Env Setup',
      'Secret Access',
      'Vault Recipients',
    ]);
    gate.open();
    await vi.waitFor(
      async () => {
        await settle(1);
        expect(host.querySelector('.panel-body-pending')).toBeNull();
      },
      { timeout: 5000 },
    );
    expect(host.querySelector('.panel-failure, .banner.danger')).toBeNull();
    for (const panel of panels()) expect(panel.children.length).toBeGreaterThan(1);
  });
});

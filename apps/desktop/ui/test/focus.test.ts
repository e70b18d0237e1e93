import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { FALLBACK_DELAY_MS, keepFocusInPanels } from '../src/shell/focus';
import { scrollToHeading } from '../src/shell/SearchPalette';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeAll(() => keepFocusInPanels());
afterEach(() => {
  document.body.innerHTML = '';
});

function panel(result: boolean): { section: HTMLElement; button: HTMLButtonElement } {
  const section = document.createElement('section');
  section.className = 'panel';
  section.innerHTML = `<h2>Env Setup</h2>${result ? '<div data-focus-result>applied</div>' : ''}<form><button type="button">Apply</button></form>`;
  document.body.appendChild(section);
  return { section, button: section.querySelector('button') as HTMLButtonElement };
}

describe('focus follows the user', () => {
  it.each([
    { name: 'a removed Apply hands focus to the marked result', result: true, change: 'remove', lands: '[data-focus-result]' },
    { name: 'a removed button without a result hands focus to the heading', result: false, change: 'remove', lands: 'h2' },
    { name: 'a button disabled while busy gets focus back when enabled', result: false, change: 'busy', lands: 'button' },
    { name: 'a busy button with a result hands focus to the result when done', result: true, change: 'busy', lands: '[data-focus-result]' },
  ])('$name', async ({ result, change, lands }) => {
    const { section, button } = panel(result);
    button.focus();
    expect(document.activeElement).toBe(button);
    if (change === 'remove') {
      button.closest('form')?.remove();
    } else {
      // WebKit's focus fixup: a focused button that turns disabled leaves focus on <body>.
      button.blur();
      button.disabled = true;
      await settle();
      expect(document.activeElement).toBe(document.body);
      button.disabled = false;
    }
    await settle();
    expect(document.activeElement).toBe(section.querySelector(lands));
  });

  // Outside a panel: the top bar's own buttons and the shell's banner.
  it.each([
    { name: 'a top bar button disabled while busy gets focus back', change: 'busy', lands: 'button' },
    { name: 'a dismissed banner hands focus to the section title', change: 'remove', lands: 'h1' },
  ])('$name', async ({ change, lands }) => {
    document.body.innerHTML = '<header class="topbar"><h1>Machine readiness</h1><button type="button">Refresh</button></header><section class="banner"><button type="button">Dismiss</button></section>';
    const button = document.querySelector(change === 'busy' ? 'header button' : '.banner button') as HTMLButtonElement;
    button.focus();
    if (change === 'remove') {
      button.closest('.banner')?.remove();
      // The section title waits a moment for a focus move of the page's own.
      await settle();
      expect(document.activeElement).toBe(document.body);
      await new Promise((resolve) => setTimeout(resolve, FALLBACK_DELAY_MS + 50));
    } else {
      button.blur();
      button.disabled = true;
      await settle();
      button.disabled = false;
    }
    await settle();
    expect(document.activeElement).toBe(document.querySelector(`header ${lands}`));
  });

  it('leaves focus where a press on blank space put it', async () => {
    const { section, button } = panel(true);
    button.focus();
    section.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    button.blur();
    section.querySelector('[data-focus-result]')?.setAttribute('data-x', '1');
    section.appendChild(document.createElement('p'));
    await settle();
    expect(document.activeElement).toBe(document.body);
  });

  it('a palette or section jump focuses the heading it scrolled to', () => {
    panel(false);
    window.scrollTo = () => undefined;
    scrollToHeading('Env Setup');
    expect(document.activeElement?.textContent).toBe('Env Setup');
    expect(document.activeElement?.getAttribute('tabindex')).toBe('-1');
  });
});

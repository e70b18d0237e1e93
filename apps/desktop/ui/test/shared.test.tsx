import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import {
  applyTheme,
  Badge,
  clampListLimit,
  initTheme,
  nextTheme,
  PanelHeader,
  readStoredTheme,
  storeTheme,
  themeLabel,
} from '../src/shared';
import { KeyIcon } from '../src/shared/icons';
import { matchPaletteEntries, PALETTE_ENTRIES } from '../src/shell/palette-entries';
import { SECTION_PANEL_TITLES } from '../src/panels/frames';
import { PREVIEW_ROOT, browserPreviewOverview } from '../src/shell/preview';
import { guardResponse } from '../src/bridge/guards';

describe('theme preference', () => {
  it('reads odd stored values as system and cycles back to no attribute', () => {
    localStorage.setItem('larkspan.theme', 'Dark');
    expect(readStoredTheme(localStorage)).toBe('system');
    expect(themeLabel('system')).toBe('Theme: system. Click for light.');
    const root = document.documentElement;
    let theme = initTheme(localStorage, root);
    const seen: string[] = [];
    for (let i = 0; i < 3; i += 1) {
      theme = nextTheme(theme);
      applyTheme(root, theme);
      storeTheme(localStorage, theme);
      seen.push(`${theme}:${localStorage.getItem('larkspan.theme')}:${root.getAttribute('data-theme')}`);
    }
    expect(seen).toEqual(['light:light:light', 'dark:dark:dark', 'system:null:null']);
  });

  it('survives a store that throws', () => {
    const broken = { getItem: () => { throw new Error('denied'); }, setItem() {}, removeItem() {} };
    expect(readStoredTheme(broken)).toBe('system');
  });
});

describe('shared components', () => {
  it.each([
    [0, 1],
    [-7, 1],
    [2.5, 3],
    [10000, 500],
    [Number.NaN, 50],
    [Number.POSITIVE_INFINITY, 50],
    ['20', 50],
    [undefined, 50],
  ])('clampListLimit(%s) is %i', (value, expected) => {
    expect(clampListLimit(value)).toBe(expected);
  });

  it('renders badge tones and the header icon at 18', () => {
    const host = document.createElement('div');
    render(
      <div>
        <Badge good={false} warn label="pending" />
        <Badge good={false} label="failed" />
        <Badge good warn label="ok" />
        <PanelHeader icon={<KeyIcon size={15} />} title="Secret Access" />
      </div>,
      host,
    );
    expect(Array.from(host.querySelectorAll('.badge')).map((b) => b.className)).toEqual([
      'badge warn',
      'badge bad',
      'badge good',
    ]);
    expect(host.querySelector('.panel-header svg')?.getAttribute('width')).toBe('18');
    expect(host.querySelector('.panel-header h2')?.textContent).toBe('Secret Access');
  });
});

describe('palette matching', () => {
  const labels = (query: string) => matchPaletteEntries(query).map((entry) => entry.label);
  it.each([
    ['cloud', ['Sync', 'Remote commands', 'Cloud sync', 'Cloud activity']],
    ['setup', ['Machine bootstrap', 'Setup plan', 'Env setup']],
    [
      '  WORK   space ',
      ['Workspace', 'Machine bootstrap', 'Package manager pin', 'Daemon jobs', 'System', 'App updates', 'Release', 'Native alerts', 'CLI next actions', 'Workspace replay'],
    ],
    ['pages', []],
  ])('%j', (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });

  it('matches everything for an empty query', () => {
    expect(labels('   ')).toEqual(PALETTE_ENTRIES.map((entry) => entry.label));
  });

  // Every panel of every section has its jump and a palette entry that opens it.
  it.each(Object.entries(SECTION_PANEL_TITLES))('every %s panel has a palette entry', (section, titles) => {
    const headings = PALETTE_ENTRIES.filter((entry) => entry.section === section).map((entry) => entry.heading);
    expect(titles.filter((title) => !headings.includes(title))).toEqual([]);
  });
});

describe('browser preview overview', () => {
  it('names the preview root and passes the overview guard', () => {
    const overview = browserPreviewOverview(null, new Date(1_700_000_000_900));
    expect(overview.root).toBe(PREVIEW_ROOT);
    expect(overview.generated_at).toBe(1_700_000_000);
    expect(overview.warnings).toEqual(['Native desktop bridge is unavailable in browser preview.']);
    expect(() => guardResponse('get_desktop_overview', overview)).not.toThrow();
    expect(browserPreviewOverview('/home/me/code').root).toBe('/home/me/code');
  });
});

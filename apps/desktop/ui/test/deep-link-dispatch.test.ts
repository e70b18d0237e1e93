import { afterEach, describe, expect, it } from 'vitest';
import {
  dispatchDeepLinks,
  loadWithLinkListeners,
  onDeepLink,
  resetDeepLinks,
  type DeepLinkShell,
} from '../src/shell/deepLinks';
import { UNSUPPORTED_LINK_TEXT } from '../src/shell/deepLinkParsers';

function shell() {
  const seen = { errors: [] as (string | null)[], shown: [] as string[], notices: [] as string[] };
  const value: DeepLinkShell = {
    clearError: () => seen.errors.push(null),
    fail: (text) => seen.errors.push(text),
    show: (kind) => seen.shown.push(kind),
    notify: (text) => seen.notices.push(text),
    root: () => '/w',
  };
  return { seen, value };
}

afterEach(() => resetDeepLinks());

describe('deep link dispatch', () => {
  it('hands the picked link to its action and opens its panel', () => {
    const { seen, value } = shell();
    const replays: unknown[] = [];
    const pins: unknown[] = [];
    onDeepLink('workspaceReplay', (link) => replays.push(link));
    onDeepLink('pinPackageManager', (link) => pins.push(link));
    const kind = dispatchDeepLinks(
      ['larkspan://setup/pin-package-manager?manager=npm', 'larkspan://workspace/replay?workspace=ws-1'],
      value,
    );
    expect(kind).toBe('workspaceReplay');
    expect(replays).toEqual([{ workspaceId: 'ws-1', endpoint: undefined, orgId: undefined, query: undefined, source: undefined }]);
    expect(pins).toEqual([]);
    expect(seen.errors).toEqual([null]);
    expect(seen.shown).toEqual(['workspaceReplay']);
  });

  it('holds a link until its panel registers, once', () => {
    const { value } = shell();
    dispatchDeepLinks(['larkspan://direct-transfer/provider-runs?transfer=t-1'], value);
    const runs: unknown[] = [];
    onDeepLink('providerRun', (link) => runs.push(link));
    onDeepLink('providerRun', (link) => runs.push(link));
    expect(runs).toHaveLength(1);
  });

  it('hands a link one panel took to a listener whose chunk loads later, once', async () => {
    const { value } = shell();
    const early: unknown[] = [];
    const late: unknown[] = [];
    onDeepLink('manifestRisk', (link) => early.push(link));
    dispatchDeepLinks(['larkspan://workspace/manifest-risk?workspace=ws-1&unsafe_remote_count=2'], value);
    // A held link (no listener yet) is taken by the loaded listener alone, not twice.
    dispatchDeepLinks(['larkspan://direct-transfer/provider-runs?transfer=t-1'], value);
    const runs: unknown[] = [];
    const loaded = await loadWithLinkListeners(async () => {
      onDeepLink('manifestRisk', (link) => late.push(link));
      onDeepLink('providerRun', (link) => runs.push(link));
      return 'chunk';
    });
    expect(loaded).toBe('chunk');
    expect(early).toHaveLength(1);
    expect(late).toEqual(early);
    expect(runs).toHaveLength(1);
    // A later load hands nothing again to listeners already given the link.
    await loadWithLinkListeners(async () => undefined);
    expect([early.length, late.length, runs.length]).toEqual([1, 1, 1]);
  });

  it.each([
    ['a token parameter', 'larkspan://workspace/replay?workspace=ws-1&token=abc'],
    ['an unknown kind', 'larkspan://workspace/delete?workspace=ws-1'],
    ['an underscore id', 'larkspan://workspace/replay?workspace=ws_1'],
    ['a callback without code or error', 'larkspan://auth/callback?state=s'],
  ])('refuses %s with the one unsupported text and runs nothing', (_name, link) => {
    const { seen, value } = shell();
    const ran: unknown[] = [];
    for (const kind of ['authCallback', 'workspaceReplay', 'manifestRisk'] as const) onDeepLink(kind, (l) => ran.push(l));
    expect(dispatchDeepLinks([link, link], value)).toBeNull();
    expect(seen.errors).toEqual([UNSUPPORTED_LINK_TEXT]);
    expect(seen.shown).toEqual([]);
    expect(ran).toEqual([]);
  });

  it('ignores links of other schemes and empty deliveries silently', () => {
    const { seen, value } = shell();
    expect(dispatchDeepLinks(['https://example.com/x'], value)).toBeNull();
    expect(dispatchDeepLinks([], value)).toBeNull();
    expect(dispatchDeepLinks(null, value)).toBeNull();
    expect(seen.errors).toEqual([]);
  });
});

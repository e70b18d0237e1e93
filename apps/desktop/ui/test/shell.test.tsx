import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initTheme } from '../src/shared';
import { AppShell, LIVE_REFRESH_MS } from '../src/shell/AppShell';
import { browserPreviewOverview } from '../src/shell/preview';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

let host: HTMLElement;

async function settle(rounds = 6): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

async function mount(): Promise<void> {
  const theme = initTheme(localStorage, document.documentElement);
  await act(async () => {
    render(<AppShell initialTheme={theme} />, host);
  });
  await settle();
}

async function click(element: Element | null | undefined): Promise<void> {
  expect(element).toBeTruthy();
  await act(async () => {
    (element as HTMLElement).click();
  });
  await settle(2);
}

const $ = (selector: string) => host.querySelector(selector);
const text = (selector: string) => $(selector)?.textContent ?? null;
const tile = (label: string) =>
  Array.from(host.querySelectorAll('.metric')).find((m) => m.querySelector('span')?.textContent === label);
const buttonWith = (label: string) =>
  Array.from(host.querySelectorAll('button')).find((b) => b.textContent?.trim() === label);
// The Release panel has a "Preflight" button too; the alerts panel comes after it.
const lastButtonWith = (label: string) =>
  Array.from(host.querySelectorAll('button')).filter((b) => b.textContent?.trim() === label).pop();

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  host = document.createElement('div');
  document.body.appendChild(host);
});

afterEach(() => {
  render(null, host);
  host.remove();
  removeFakeBridge();
});

describe('shell in browser preview', () => {
  it('names every icon-only button of the top bar for assistive technology', async () => {
    await mount();
    const buttons = Array.from(host.querySelectorAll('.topbar button.icon-button'));
    expect(buttons.length).toBeGreaterThanOrEqual(4);
    for (const button of buttons) {
      const name = button.getAttribute('aria-label') ?? '';
      expect(name.trim().length).toBeGreaterThan(0);
      expect(name).toBe(button.getAttribute('data-tip'));
    }
    expect($('[aria-label="Refresh"]')).not.toBeNull();
    expect($('[aria-label="Pause live refresh"]')).not.toBeNull();
    expect($('[aria-label="Native alerts require the desktop app"]')).not.toBeNull();
  });

  it('shows the preview overview and refuses actions with the bridge texts', async () => {
    await mount();
    expect(($('input[aria-label="Workspace root"]') as HTMLInputElement).value).toBe('Browser preview');
    expect(localStorage.getItem('larkspan.root')).toBe('Browser preview');
    expect(tile('Daemon')?.className).toBe('metric warn');
    expect(tile('Daemon')?.querySelector('strong')?.textContent).toBe('No endpoint');
    expect(tile('Alerts')?.querySelector('strong')?.textContent).toBe('Preview');
    expect(tile('Projects')?.querySelector('strong')?.textContent).toBe('0 indexed');
    expect(text('.first-run-guide h2')).toBe('Welcome - three steps and this machine is ready');
    expect($('[aria-label="Choose your code folder"]')).toBeNull();

    await click(buttonWith('Enable'));
    expect(text('.banner.danger')).toBe('Native notifications require the desktop app.');
    await click(lastButtonWith('Preflight'));
    expect(text('.banner.danger')).toBe('Notification preflight requires the desktop app.');
    await click(buttonWith('Install command line tools'));
    expect(text('.cli-install-error')).toContain('install_cli_tool');
  });

  it('switches sections from the rail and lists each section\'s panels', async () => {
    await mount();
    expect(text('h1')).toBe('Machine readiness');
    await click($('[aria-label="Open Sync"]'));
    expect(text('h1')).toBe('Cloud sync');
    expect(Array.from(host.querySelectorAll('.content-grid h2')).map((h) => h.textContent)).toEqual([
      'Cloud Sync',
      'ZorvelFS',
      'Cloud Activity',
      'Transfers',
      'Device Join',
      'Workspace Replay',
    ]);
    // Every panel of the section has its jump, in the same order.
    expect(Array.from(host.querySelectorAll('.section-jump button')).map((b) => b.textContent)).toEqual(
      Array.from(host.querySelectorAll('.content-grid h2')).map((h) => h.textContent),
    );
    expect($('.first-run-guide')).toBeNull();
    expect($('.rail-button.active')?.getAttribute('aria-label')).toBe('Open Sync');
  });

  it('toggles the palette with Ctrl+K and opens an entry with Enter', async () => {
    await mount();
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'K', ctrlKey: true }));
    });
    expect($('.palette-overlay')).not.toBeNull();
    const input = $('.palette-input input') as HTMLInputElement;
    await act(async () => {
      input.value = 'recipients';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(Array.from(host.querySelectorAll('.palette-row')).map((r) => r.firstChild?.textContent)).toEqual([
      'Vault recipients',
    ]);
    await act(async () => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    await settle(2);
    expect($('.palette-overlay')).toBeNull();
    expect(text('h1')).toBe('Secrets & env');
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', metaKey: true }));
    });
    const search = $('.palette-input input') as HTMLInputElement;
    await act(async () => {
      search.value = ' nothing here ';
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(text('.palette-empty')).toBe('Nothing matches " nothing here "');
  });

  // Closed without a choice, the palette gives focus back to what opened it.
  it.each([
    { name: 'Escape', close: (input: HTMLElement) => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })) },
    { name: 'a click beside it', close: () => $('.palette-overlay')?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })) },
  ])('closing the palette with $name gives focus back to its trigger', async ({ close }) => {
    await mount();
    const trigger = $('.palette-trigger') as HTMLButtonElement;
    trigger.focus();
    await click(trigger);
    // The palette focuses its input a moment after it opens.
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 60));
    });
    const input = $('.palette-input input') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    await act(async () => {
      close(input);
    });
    await settle(4);
    expect($('.palette-overlay')).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it('keeps the chosen theme across a reload', async () => {
    await mount();
    await click($('[aria-label="Theme: system. Click for light."]'));
    expect(localStorage.getItem('larkspan.theme')).toBe('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    render(null, host);
    document.documentElement.removeAttribute('data-theme');
    await mount();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect($('[aria-label="Theme: light. Click for dark."]')).not.toBeNull();
  });
});

describe('shell with a native bridge', () => {
  const overview = {
    ...browserPreviewOverview('/home/dev/code'),
    workspace_manifest_exists: true,
    manifest: { ...(browserPreviewOverview(null).manifest as object), manifest_exists: true },
    daemon: { endpoint_configured: true, health_checked: true, healthy: true },
  };

  it('loads with the argument shapes the backend expects', async () => {
    const bridge = installFakeBridge({
      suggest_desktop_workspace_root: '/home/dev/suggested',
      get_desktop_overview: overview,
      get_desktop_project_health: { projects: [] },
      get_desktop_project_hydration_plan: { projects: [] },
      update_desktop_tray_status: { labels: [], attention_level: 'clear', attention_count: 0 },
      list_cloud_access_profiles: { profiles: [] },
      get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
    });
    await mount();
    const call = (name: string) => bridge.calls.find((c) => c.name === name)?.args as Record<string, unknown>;
    expect(call('get_desktop_overview')).toEqual({ root: null });
    expect(call('get_desktop_project_health')).toEqual({ root: '/home/dev/code', input: { fetch: false } });
    expect(call('get_desktop_project_hydration_plan')).toEqual({
      root: '/home/dev/code',
      input: { all: false, limit: 100 },
    });
    const tray = call('update_desktop_tray_status').input as Record<string, unknown>;
    expect(tray.daemon_endpoint_configured).toBe(true);
    expect(tray.file_contents_returned).toBe(false);
    expect(call('get_desktop_notification_status')).toEqual({
      input: { request_permission: false, file_contents_returned: false, secret_values_returned: false },
    });
    expect(($('input[aria-label="Workspace root"]') as HTMLInputElement).value).toBe('/home/dev/code');
    expect(tile('Daemon')?.querySelector('strong')?.textContent).toBe('Healthy');
    expect(tile('Alerts')?.querySelector('strong')?.textContent).toBe('Paused');
    expect($('.first-run-guide')).toBeNull();
    expect($('[aria-label="Choose your code folder"]')).not.toBeNull();
  });

  it.each([
    ['the probe failed', { endpoint_configured: true, health_checked: true, healthy: false }],
    ['no daemon is configured', { endpoint_configured: false, health_checked: false, healthy: null }],
  ])('skips the daemon reads of the refresh when %s', async (_, daemon) => {
    const bridge = installFakeBridge({
      get_desktop_overview: { ...overview, daemon },
      update_desktop_tray_status: { labels: [], attention_level: 'clear', attention_count: 0 },
      list_cloud_access_profiles: { profiles: [] },
      get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
    });
    await mount();
    const names = bridge.calls.map((c) => c.name);
    expect(names).toContain('update_desktop_tray_status');
    expect(names).not.toContain('get_desktop_project_health');
    expect(names).not.toContain('get_desktop_project_hydration_plan');
  });

  it('guides a fresh folder with what this build does, and says calmly that it ships no command line tools', async () => {
    const fresh = { ...browserPreviewOverview('/home/dev/code'), daemon: { endpoint_configured: false, health_checked: false } };
    const bridge = installFakeBridge({ get_desktop_overview: fresh });
    bridge.fail('install_cli_tool', 'invalid command: the bundled `zorvel` is missing from this build');
    await mount();
    const guide = text('.first-run-guide') ?? '';
    expect(guide).toContain('None of this needs another program.');
    expect(guide).toContain('a separate program that is not part of this app');
    expect(guide).not.toContain('zorvel daemon start');
    await click(buttonWith('Install command line tools'));
    expect(text('.cli-install-error')).toBe(
      'This build does not include the zorvel command line tools; every step on this page works without them.',
    );
  });

  // A panel's failed action is said in that panel, under its header, until dismissed; the
  // shell's banner stays clear. The Native Alerts panel, outside the frames, does the same.
  it.each([
    { panel: 'Release', button: 'Preflight', command: 'get_desktop_release_preflight' },
    { panel: 'Native Alerts', button: 'Preflight', command: 'get_desktop_notification_packaging_preflight' },
  ])('a failed $command stands in $panel', async ({ panel, button, command }) => {
    const bridge = installFakeBridge({
      get_desktop_overview: overview,
      get_desktop_project_health: { projects: [] },
      get_desktop_project_hydration_plan: { projects: [] },
      update_desktop_tray_status: { labels: [], attention_level: 'clear', attention_count: 0 },
      list_cloud_access_profiles: { profiles: [] },
      get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
    });
    bridge.fail(command, 'the bundle folder `dist` could not be read');
    await mount();
    const section = () => Array.from(host.querySelectorAll('section.panel')).find((p) => p.querySelector('h2')?.textContent === panel);
    await click(Array.from(section()?.querySelectorAll('button') ?? []).find((b) => b.textContent?.trim() === button));
    expect(section()?.querySelector('.panel-failure')?.textContent).toBe('the bundle folder `dist` could not be read');
    expect($('.shell-top > .banner.danger')).toBeNull();
    await click(section()?.querySelector('.panel-failure [aria-label="Dismiss this error"]'));
    expect(section()?.querySelector('.panel-failure')).toBeNull();
  });

  it('shows refusals and backend errors as plain text', async () => {
    const bridge = installFakeBridge({
      get_desktop_overview: { ...overview, secret_values_returned: true },
    });
    await mount();
    expect(text('.banner.danger')).toBe('Desktop overview included sensitive fields; refusing to render');
    // A snapshot that was not read is said so on its tiles.
    expect(tile('Projects')?.querySelector('strong')?.textContent).toBe('Could not read');

    bridge.fail('get_desktop_overview', '<img src=x onerror="window.hacked=1"> daemon unreachable');
    await click($('[data-tip="Refresh"]'));
    expect(text('.banner.danger')).toBe('<img src=x onerror="window.hacked=1"> daemon unreachable');
    expect($('.banner img')).toBeNull();
  });

  it('greets a first start with the guide and its suggested folder, with no error and no unread tiles', async () => {
    const bridge = installFakeBridge({
      suggest_desktop_workspace_root: '/home/dev/code',
      get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
    });
    bridge.fail(
      'get_desktop_overview',
      Object.assign(new Error('invalid command: workspace root is unknown: no workspace folder is chosen yet; type or pick one'), { reason: 'root_unchosen' }),
    );
    await mount();
    expect($('.first-run-guide')).toBeTruthy();
    expect(text('.banner.danger')).toBeNull();
    expect(host.textContent).not.toContain('invalid command');
    expect(host.textContent).not.toContain('Could not read');
    expect(tile('Projects')?.querySelector('strong')?.textContent).toBe('No folder yet');
    expect(text('.first-run-use-suggested')).toBe('Use /home/dev/code');
    expect(text('.root-field-error')).toBeNull();

    // One press loads the folder.
    bridge.reply('get_desktop_overview', overview);
    await click($('.first-run-use-suggested'));
    expect(bridge.calls.filter((c) => c.name === 'get_desktop_overview').at(-1)?.args).toMatchObject({ root: '/home/dev/code' });
  });

  it('says a root that names no folder under the root box and in the guide, from the typed field only', async () => {
    const bridge = installFakeBridge({
      get_desktop_overview: overview,
      get_desktop_project_health: { projects: [] },
      get_desktop_project_hydration_plan: { projects: [] },
      update_desktop_tray_status: { labels: [], attention_level: 'clear', attention_count: 0 },
      list_cloud_access_profiles: { profiles: [] },
      get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
    });
    await mount();
    const missing = 'invalid command: workspace root `/home/dev/code-typo` does not exist';
    bridge.fail('get_desktop_overview', Object.assign(new Error(missing), { reason: 'root_missing' }));
    const box = $('input[aria-label="Workspace root"]') as HTMLInputElement;
    await act(async () => {
      box.value = '~/code-typo';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    await settle();
    const note = 'There is no folder at ~/code-typo. Check the spelling, or create the folder, then press Enter.';
    expect(text('.root-field-error')).toBe(note);
    expect(box.getAttribute('aria-invalid')).toBe('true');
    expect(text('.first-run-root-problem')).toBe(note);
    expect(text('.banner.danger')).toBeNull();

    // The same words without the typed field are an ordinary error, in the banner.
    bridge.fail('get_desktop_overview', missing);
    await click($('[data-tip="Refresh"]'));
    expect($('.root-field-error')).toBeNull();
    expect(text('.banner.danger')).toBe(missing.replace(/^invalid command: /, ''));

    bridge.reply('get_desktop_overview', overview);
    await click($('[data-tip="Refresh"]'));
    expect($('.root-field-error')).toBeNull();
    expect($('.first-run-root-problem')).toBeNull();
  });

  it('live-refreshes the applied root, leaves the box as typed and keeps an error until its owner succeeds or it is dismissed', async () => {
    vi.useFakeTimers();
    try {
      const bridge = installFakeBridge({
        get_desktop_overview: overview,
        get_desktop_project_health: { projects: [] },
        get_desktop_project_hydration_plan: { projects: [] },
        update_desktop_tray_status: { labels: [], attention_level: 'clear', attention_count: 0 },
        list_cloud_access_profiles: { profiles: [] },
      });
      const tick = async (ms: number) => {
        await act(async () => {
          await vi.advanceTimersByTimeAsync(ms);
        });
      };
      const theme = initTheme(localStorage, document.documentElement);
      await act(async () => {
        render(<AppShell initialTheme={theme} />, host);
      });
      await tick(10);
      const box = $('input[aria-label="Workspace root"]') as HTMLInputElement;
      expect(box.value).toBe('/home/dev/code');
      const overviewRoots = () => bridge.calls.filter((c) => c.name === 'get_desktop_overview').map((c) => (c.args as { root: unknown }).root);

      await act(async () => {
        box.value = '/home/dev/wor';
        box.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await tick(LIVE_REFRESH_MS);
      expect(overviewRoots().at(-1)).toBe('/home/dev/code');
      expect(box.value).toBe('/home/dev/wor');

      const projectsTile = () => tile('Projects')?.querySelector('strong')?.textContent;
      const figures = projectsTile();
      bridge.fail('get_desktop_overview', 'daemon unreachable');
      await tick(LIVE_REFRESH_MS);
      expect(text('.banner.danger')).toBe('daemon unreachable');
      // A read that failed keeps no figures of the last one on the tiles.
      expect(projectsTile()).toBe('Could not read');
      bridge.reply('get_desktop_overview', overview);
      await tick(LIVE_REFRESH_MS);
      expect($('.banner.danger')).toBeNull();
      expect(projectsTile()).toBe(figures);
      expect(box.value).toBe('/home/dev/wor');

      bridge.fail('get_desktop_overview', 'daemon unreachable');
      await tick(LIVE_REFRESH_MS);
      await act(async () => {
        ($('[aria-label="Dismiss this error"]') as HTMLElement).click();
      });
      expect($('.banner.danger')).toBeNull();

      // Enter applies the box: that root is loaded, and the live refresh follows it.
      bridge.reply('get_desktop_overview', { ...overview, root: '/home/dev/work' });
      await act(async () => {
        box.value = '/home/dev/work';
        box.dispatchEvent(new Event('input', { bubbles: true }));
        box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      });
      await tick(10);
      expect(overviewRoots().at(-1)).toBe('/home/dev/work');
      await tick(LIVE_REFRESH_MS);
      expect(overviewRoots().at(-1)).toBe('/home/dev/work');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the Daemon tile', () => {
  // The tile reads the same typed kinds as the panels: an answered probe whose token is refused
  // or missing is not healthy, and a file that cannot be used is not "No endpoint".
  it.each([
    ['healthy', { endpoint_configured: true, health_checked: true, healthy: true, health_failure: null }, 'Healthy', 'ok'],
    ['token refused', { endpoint_configured: true, health_checked: true, healthy: false, health_failure: 'daemon_token_refused' }, 'Token refused', 'danger'],
    ['token file gone', { endpoint_configured: true, health_checked: true, healthy: false, health_failure: 'daemon_token_missing' }, 'Token missing', 'danger'],
    ['still starting', { endpoint_configured: true, health_checked: true, healthy: false, health_failure: 'daemon_starting' }, 'Starting', 'warn'],
    ['another folder', { endpoint_configured: true, health_checked: true, healthy: false, health_failure: 'daemon_other_workspace' }, 'Other folder', 'danger'],
    ['refused', { endpoint_configured: true, health_checked: true, healthy: false, health_failure: 'daemon_refused' }, 'Offline', 'danger'],
    ['half-written file', { endpoint_configured: false, health_checked: false, healthy: null, health_failure: 'daemon_endpoint_half_written' }, 'Starting', 'warn'],
    ['unreadable file', { endpoint_configured: false, health_checked: false, healthy: null, health_failure: 'daemon_endpoint_unreadable' }, 'Endpoint unreadable', 'danger'],
    ['no file', { endpoint_configured: false, health_checked: false, healthy: null, health_failure: null }, 'No endpoint', 'warn'],
    ['unknown kind', { endpoint_configured: true, health_checked: true, healthy: true, health_failure: 'daemon_from_the_future' }, 'Healthy', 'ok'],
  ])('%s', async (_, daemon, value, tone) => {
    const { daemonTile } = await import('../src/shell/status');
    expect(daemonTile({ daemon }, false)).toEqual({ value, tone });
  });
});

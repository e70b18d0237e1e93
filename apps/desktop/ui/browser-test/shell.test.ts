import type { Server } from 'node:http';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { appMounted, ARTIFACTS, fakeBridgeScript, launch, screenshot, startServer } from './harness';

let server: Server;
let url: string;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ server, url } = await startServer());
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  await new Promise((done) => server?.close(done));
});

async function freshPage(initScript?: string): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (initScript) await context.addInitScript(initScript);
  const next = await context.newPage();
  await next.goto(url);
  await appMounted(next);
  return next;
}

const tileValue = (p: Page, label: string) =>
  p.locator('.metric', { has: p.locator(`span:text-is("${label}")`) }).locator('strong').textContent();

describe('browser preview', () => {
  beforeEach(async () => {
    page = await freshPage();
  });

  it('shows the preview texts and refuses actions with the bridge message', async () => {
    await expect.poll(() => page.inputValue('input[aria-label="Workspace root"]'), { timeout: 10000 }).toBe('Browser preview');
    expect(await tileValue(page, 'Daemon')).toBe('No endpoint');
    expect(await tileValue(page, 'Alerts')).toBe('Preview');
    expect(await page.getAttribute('.topbar [data-tip^="Native alerts"]', 'data-tip')).toBe(
      'Native alerts require the desktop app',
    );
    await page.getByRole('button', { name: 'Enable', exact: true }).click();
    expect(await page.textContent('.banner.danger')).toBe('Native notifications require the desktop app.');
    await page.waitForSelector('h2:text-is("Next Actions")');
    await screenshot(page, 'workspace');
    await page.reload();
    await expect.poll(() => page.inputValue('input[aria-label="Workspace root"]'), { timeout: 10000 }).toBe('Browser preview');
    await page.close();
  });

  it('gives every top-bar button a name in the accessibility tree', async () => {
    for (const name of ['Pause live refresh', 'Native alerts require the desktop app', 'Refresh']) {
      await expect.poll(() => page.locator('.topbar').getByRole('button', { name, exact: true }).count()).toBe(1);
    }
    const unnamed = await page.$$eval('.topbar button', (buttons) =>
      buttons.filter((b) => (b.getAttribute('aria-label') ?? b.textContent ?? '').trim() === '').length,
    );
    expect(unnamed).toBe(0);
    await page.close();
  });

  // Focus that comes back to a top-bar button after its work lands where the button is: the
  // page the user scrolled to stays put under the pointer.
  it('keeps the page where it is when Refresh gets the focus back', async () => {
    await page.waitForSelector('h2:text-is("Next Actions")');
    await page.evaluate(() => window.scrollTo({ top: 600, behavior: 'instant' }));
    const before = await page.evaluate(() => window.scrollY);
    expect(before).toBeGreaterThan(0);
    // The button busy as WebKit leaves it (focus dropped on <body>), then back.
    await page.evaluate(async () => {
      const refresh = document.querySelector('.topbar [aria-label="Refresh"]') as HTMLButtonElement;
      refresh.focus({ preventScroll: true });
      refresh.blur();
      refresh.disabled = true;
      await new Promise((resolve) => setTimeout(resolve, 50));
      refresh.disabled = false;
    });
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label')), { timeout: 10000 }).toBe('Refresh');
    await page.waitForTimeout(600);
    expect(await page.evaluate(() => window.scrollY)).toBe(before);
    await page.close();
  });

  it('switches sections and captures each one', async () => {
    const sections: Array<[string, string]> = [
      ['Projects', 'Projects'],
      ['Secrets', 'Secrets & env'],
      ['Agents', 'Agents & commands'],
      ['Sync', 'Cloud sync'],
    ];
    for (const [label, title] of sections) {
      await page.click(`[aria-label="Open ${label}"]`);
      expect(await page.textContent('h1')).toBe(title);
      await screenshot(page, label.toLowerCase());
    }
    await page.close();
  });

  it('opens the palette with Ctrl+K and jumps to a panel', async () => {
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.palette-overlay');
    // The input takes the focus a moment after the palette opens.
    await page.waitForFunction(() => document.activeElement?.matches('.palette-input input') === true);
    await page.keyboard.type('agent inbox');
    expect(await page.locator('.palette-row > span:first-child').allTextContents()).toEqual(['Agents', 'Agent inbox']);
    await page.keyboard.press('ArrowDown');
    expect(await page.textContent('.palette-row.active > span:first-child')).toBe('Agent inbox');
    await screenshot(page, 'palette');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.palette-overlay', { state: 'detached' });
    expect(await page.textContent('h1')).toBe('Agents & commands');
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.palette-overlay');
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.palette-overlay', { state: 'detached' });
    await page.close();
  });

  it('keeps the theme across a reload', async () => {
    await page.click('[aria-label="Theme: system. Click for light."]');
    await page.click('[aria-label="Theme: light. Click for dark."]');
    await page.reload();
    await appMounted(page);
    expect(await page.getAttribute('html', 'data-theme')).toBe('dark');
    expect(await page.evaluate(() => localStorage.getItem('larkspan.theme'))).toBe('dark');
    await screenshot(page, 'workspace-dark');
    await page.close();
  });
});

describe('with a native bridge', () => {
  const overview = {
    root: '/home/dev/code',
    workspace_manifest_exists: true,
    manifest: { manifest_exists: true, issues: [] },
    daemon: { endpoint_configured: true, health_checked: true, healthy: true },
    projects: { indexed_count: 4 },
    agents: { pending_count: 1, next_actions: ['zorvel agent inbox --json'] },
    jobs: { active_count: 2, failed_count: 0, interrupted_count: 0, next_actions: ['zorvel daemon jobs-summary --json'] },
    secret_access: { active_local_lease_count: 1 },
    readiness: { available: true, attention_count: 0 },
    cloud_sync: { configured: false },
    vault_fulfillment_history: { events: [] },
    file_contents_returned: false,
    secret_values_returned: false,
  };

  it('sends the documented argument shapes and shows the fixture data', async () => {
    page = await freshPage(
      fakeBridgeScript({
        suggest_desktop_workspace_root: null,
        get_desktop_overview: overview,
        get_desktop_project_health: { projects: [] },
        get_desktop_project_hydration_plan: { projects: [] },
        update_desktop_tray_status: { labels: ['4 projects'], attention_level: 'clear', attention_count: 0 },
        list_cloud_access_profiles: { profiles: [] },
        get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
      }),
    );
    await expect.poll(() => tileValue(page, 'Projects'), { timeout: 10000 }).toBe('4 indexed');
    const calls = (await page.evaluate(() => (window as unknown as { __bridgeCalls: unknown[] }).__bridgeCalls)) as Array<{
      name: string;
      args: Record<string, unknown>;
    }>;
    const args = (name: string) => calls.find((c) => c.name === name)?.args;
    expect(args('get_desktop_overview')).toEqual({ root: null });
    expect(args('get_desktop_project_hydration_plan')).toEqual({
      root: '/home/dev/code',
      input: { all: false, limit: 100 },
    });
    const tray = args('update_desktop_tray_status')?.input as Record<string, unknown>;
    expect(Object.keys(tray).every((key) => /^[a-z0-9_]+$/.test(key))).toBe(true);
    expect(tray.indexed_project_count).toBe(4);
    expect(await tileValue(page, 'Agents')).toBe('1 pending');
    expect(await page.locator('.command-list code').allTextContents()).toEqual([
      'zorvel agent inbox --json',
      'zorvel daemon jobs-summary --json',
    ]);
    await page.getByRole('button', { name: 'Enable', exact: true }).click();
    expect(await page.textContent('.toast[role="status"]')).toBe('Native alerts enabled.');
    expect(await tileValue(page, 'Alerts')).toBe('Enabled');
    expect(await page.evaluate(() => localStorage.getItem('larkspan.notifications.enabled'))).toBe('true');
    await page.hover('[data-tip="Pause native alerts"]');
    await screenshot(page, 'native-workspace');
    await page
      .locator('section.panel', { has: page.locator('h2:text-is("Native Alerts")') })
      .screenshot({ path: `${ARTIFACTS}/native-alerts-panel.png` });
    await page.close();
  });
});

// The root box keeps its width when its own refusal appears, at the window's sizes and at the
// narrower widths the page also lays out for; the refusal wraps under the box, on screen and
// over nothing else.
describe('the root box and its refusal', () => {
  const missingRoot = `(() => {
    window.__LARKSPAN_BRIDGE__ = {
      invoke(name, argsJson) {
        const args = JSON.parse(argsJson);
        if (name === 'get_desktop_overview' && typeof args.root === 'string' && args.root.includes('no-such-folder'))
          return Promise.reject({ message: 'invalid command: workspace root \`' + args.root + '\` does not exist', reason: 'root_missing' });
        const answers = {
          suggest_desktop_workspace_root: null,
          get_desktop_overview: { root: '/home/dev/code', projects: { indexed_count: 0 }, file_contents_returned: false, secret_values_returned: false },
          list_cloud_access_profiles: { profiles: [] },
          get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
        };
        return name in answers ? Promise.resolve(JSON.stringify(answers[name])) : Promise.reject('Command ' + name + ' not found');
      },
      listen() { return () => {}; },
    };
  })();`;

  it.each([
    { width: 1280, height: 800 },
    { width: 900, height: 640 },
    { width: 700, height: 640 },
    { width: 420, height: 760 },
  ])('at $width x $height', async ({ width, height }) => {
    const context = await browser.newContext({ viewport: { width, height } });
    await context.addInitScript(missingRoot);
    page = await context.newPage();
    await page.goto(url);
    const box = page.locator('input[aria-label="Workspace root"]');
    await expect.poll(() => box.inputValue(), { timeout: 10000 }).toBe('/home/dev/code');
    const before = await box.boundingBox();
    await box.fill('~/no-such-folder/with/a/long/path/that/has/to/wrap/somewhere/in/a/narrow/window');
    await box.press('Enter');
    const note = page.locator('.root-field-error');
    await note.waitFor();
    const input = await box.boundingBox();
    const under = await note.boundingBox();
    expect(input?.width).toBe(before?.width);
    expect(input!.width).toBeGreaterThanOrEqual(Math.min(150, width / 3));
    expect(under!.y).toBeGreaterThanOrEqual(input!.y + input!.height);
    expect(under!.x).toBeGreaterThanOrEqual(0);
    expect(under!.x + under!.width).toBeLessThanOrEqual(width);
    // In the top bar's flow: the bar grows to hold it, so it covers nothing below the bar.
    const bar = await page.locator('header.topbar').boundingBox();
    expect(under!.y + under!.height).toBeLessThanOrEqual(bar!.y + bar!.height);
    await screenshot(page, `root-note-${width}x${height}`);
    await context.close();
  });
});

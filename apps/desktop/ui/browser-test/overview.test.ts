// The overview with a fake native bridge: the status strip's tiles, the first-run guide of an
// empty folder, a live daemon event that updates the page, and the poll fallback once the
// subscription ends.
import type { Server } from 'node:http';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { appMounted, launch, screenshot, startServer } from './harness';

let server: Server;
let url: string;
let browser: Browser;

beforeAll(async () => {
  ({ server, url } = await startServer());
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  await new Promise((done) => server?.close(done));
});

type Rec = Record<string, unknown>;

// A bridge whose answers the test can change, and whose event listeners it can call.
function liveBridgeScript(fixtures: Rec): string {
  return `(() => {
    window.__fixtures = ${JSON.stringify(fixtures)};
    window.__bridgeCalls = [];
    window.__listeners = {};
    window.__emit = (name, payload) => (window.__listeners[name] || []).forEach((cb) => cb(JSON.stringify(payload)));
    window.__LARKSPAN_BRIDGE__ = {
      invoke(name, argsJson) {
        window.__bridgeCalls.push({ name, args: JSON.parse(argsJson) });
        if (!(name in window.__fixtures)) return Promise.reject('Command ' + name + ' not found');
        return Promise.resolve(JSON.stringify(window.__fixtures[name]));
      },
      listen(name, cb) {
        (window.__listeners[name] = window.__listeners[name] || []).push(cb);
        return () => { window.__listeners[name] = window.__listeners[name].filter((x) => x !== cb); };
      },
    };
  })();`;
}

const OVERVIEW_REFUSAL = 'Desktop overview included sensitive fields; refusing to render';

const NO_FLAGS = {
  token_path_returned: false,
  token_value_returned: false,
  raw_event_returned: false,
  detail_json_returned: false,
  file_contents_returned: false,
  secret_values_returned: false,
};

function overview(root: string, indexed: number, daemon: Rec): Rec {
  return {
    root,
    root_exists: true,
    workspace_manifest_exists: indexed > 0,
    manifest: { manifest_exists: indexed > 0, issue_count: 0, issues: [] },
    daemon,
    projects: { state_exists: indexed > 0, indexed_count: indexed, projects: [] },
    agents: { pending_count: 0, next_actions: [] },
    agent_inbox: { approval_actions: [] },
    jobs: { active_count: 0, failed_count: 0, interrupted_count: 0, next_actions: [] },
    readiness: { available: false, attention_count: 0, project_health: [], top_projects: [] },
    secret_access: { active_local_lease_count: 0 },
    setup_bootstrap_history: { events: [] },
    vault_fulfillment_history: { events: [] },
    cloud_sync: { configured: false },
    warnings: [],
    file_contents_returned: false,
    secret_values_returned: false,
  };
}

const base = (o: Rec): Rec => ({
  suggest_desktop_workspace_root: null,
  get_desktop_overview: o,
  get_desktop_project_health: { available: false, projects: [] },
  get_desktop_project_hydration_plan: { available: false, projects: [] },
  update_desktop_tray_status: { labels: [] },
  list_cloud_access_profiles: { profiles: [] },
  get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
});

async function open(fixtures: Rec): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript(liveBridgeScript(fixtures));
  const page = await context.newPage();
  await page.goto(url);
  await appMounted(page);
  return page;
}

const tile = (p: Page, label: string) =>
  p.locator('.metric', { has: p.locator(`span:text-is("${label}")`) }).locator('strong').textContent();

const calls = async (p: Page): Promise<Array<{ name: string; args: Rec }>> =>
  (await p.evaluate(() => (window as unknown as { __bridgeCalls: unknown[] }).__bridgeCalls)) as Array<{
    name: string;
    args: Rec;
  }>;

describe('overview', () => {
  it('shows the first-run guide and settled tiles for a fresh empty folder', async () => {
    const page = await open(base(overview('/home/dev/empty', 0, { endpoint_configured: false, health_checked: false })));
    await page.waitForSelector('.first-run-guide');
    expect(await page.textContent('.first-run-guide h2')).toBe('Welcome - three steps and this machine is ready');
    await expect.poll(() => tile(page, 'Daemon'), { timeout: 10000 }).toBe('No endpoint');
    expect(await tile(page, 'Workspace')).toBe('Not adopted');
    expect(await tile(page, 'Projects')).toBe('0 indexed');
    const values = await page.locator('.metric strong').allTextContents();
    expect(values).not.toContain('Checking');
    // No daemon: neither a subscription nor a poll is started.
    expect((await calls(page)).some((c) => c.name === 'start_daemon_event_subscription')).toBe(false);
    await screenshot(page, 'overview-first-run');
    await page.context().close();
  });

  it('applies a pushed daemon event and falls back to polling when the stream ends', async () => {
    const root = '/home/dev/code';
    const healthy = { endpoint_configured: true, health_checked: true, healthy: true };
    const page = await open({
      ...base(overview(root, 2, healthy)),
      start_daemon_event_subscription: {
        root,
        daemon_endpoint_configured: true,
        daemon_auth_used: false,
        subscription_started: true,
        subscription_id: 'sub-1',
        event_name: 'larkspan-daemon-events',
        after_id: 0,
        ...NO_FLAGS,
      },
      stop_daemon_event_subscription: { subscription_id: 'sub-1', stopped: true, ...NO_FLAGS },
      poll_daemon_events: {
        root,
        daemon_endpoint_configured: true,
        daemon_auth_used: false,
        after_id: 9,
        latest_event_id: 5,
        event_count: 3,
        job_event_count: 0,
        stream_error_count: 0,
        refresh_recommended: false,
        category_counts: [],
        ...NO_FLAGS,
      },
    });
    await expect.poll(() => tile(page, 'Projects'), { timeout: 10000 }).toBe('2 indexed');
    expect(await page.locator('.first-run-guide').count()).toBe(0);
    await expect.poll(async () => (await calls(page)).find((c) => c.name === 'start_daemon_event_subscription')?.args).toEqual({
      root,
      input: { after_id: 0, limit: 50, interval_ms: 250 },
    });
    await expect.poll(() => tile(page, 'Events')).toBe('Listening');
    const pollsBefore = (await calls(page)).filter((c) => c.name === 'poll_daemon_events').length;

    // The backend pushes one summary: the page reloads the overview, no page reload.
    await page.evaluate((r) => {
      const w = window as unknown as { __fixtures: Rec; __emit: (n: string, p: unknown) => void };
      (w.__fixtures.get_desktop_overview as Rec).projects = { state_exists: true, indexed_count: 3, projects: [] };
      w.__emit('larkspan-daemon-events', {
        subscription_id: 'sub-1',
        active: true,
        terminal: false,
        result: {
          root: r,
          daemon_endpoint_configured: true,
          daemon_auth_used: false,
          after_id: 0,
          latest_event_id: 9,
          event_count: 2,
          job_event_count: 1,
          stream_error_count: 0,
          refresh_recommended: true,
          category_counts: [{ name: 'jobs', count: 1 }],
          token_path_returned: false,
          token_value_returned: false,
          raw_event_returned: false,
          detail_json_returned: false,
          file_contents_returned: false,
          secret_values_returned: false,
        },
      });
    }, root);
    await expect.poll(() => tile(page, 'Projects'), { timeout: 10000 }).toBe('3 indexed');
    // While the subscription is live nothing polls.
    expect((await calls(page)).filter((c) => c.name === 'poll_daemon_events').length).toBe(pollsBefore);
    await screenshot(page, 'overview-live-event');

    // The stream ends: the poll takes over from the last event id seen.
    await page.evaluate((r) => {
      (window as unknown as { __emit: (n: string, p: unknown) => void }).__emit('larkspan-daemon-events', {
        subscription_id: 'sub-1',
        active: false,
        terminal: true,
        result: { root: r, daemon_endpoint_configured: true, event_count: 0, job_event_count: 0, stream_error_count: 1 },
      });
    }, root);
    await expect
      .poll(async () => (await calls(page)).filter((c) => c.name === 'poll_daemon_events')[pollsBefore]?.args, {
        timeout: 10000,
      })
      .toEqual({ root, input: { after_id: 9, limit: 50, interval_ms: 250 } });
    await expect.poll(() => tile(page, 'Events'), { timeout: 10000 }).toBe('3 updates');
    await screenshot(page, 'overview-poll-fallback');
    await page.context().close();
  });

  it('shows an offline daemon and the overview error without leaving tiles checking', async () => {
    const page = await open({
      ...base(overview('/home/dev/code', 1, { endpoint_configured: true, health_checked: true, healthy: false })),
    });
    await expect.poll(() => tile(page, 'Daemon'), { timeout: 10000 }).toBe('Offline');
    expect(await page.locator('.metric strong').allTextContents()).not.toContain('Checking');
    // An offline daemon gets neither the subscription nor the poll.
    expect((await calls(page)).some((c) => c.name.includes('daemon_event'))).toBe(false);
    await page.evaluate(() => {
      const w = window as unknown as { __fixtures: Rec };
      (w.__fixtures.get_desktop_overview as Rec).secret_values_returned = true;
    });
    await page.click('[aria-label="Refresh"]');
    await expect.poll(() => page.textContent('.banner.danger')).toBe(OVERVIEW_REFUSAL);
    // The refused overview is dropped, and the tiles say this read failed, not the older figures.
    expect(await tile(page, 'Projects')).toBe('Could not read');
    await page.context().close();
  });
});

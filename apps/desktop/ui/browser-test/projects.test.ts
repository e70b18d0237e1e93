// The Projects panel with a fake native bridge: rows, filters and search, hydrating one
// project, saving a remote, and the hydrate-ready job with its argument shapes.
import type { Server } from 'node:http';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, screenshot, startServer } from './harness';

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
const root = '/home/dev/code';

// Answers from fixtures the test can change; a fixture `{ __reject: text }` fails the call.
function bridgeScript(fixtures: Rec): string {
  return `(() => {
    window.__fixtures = ${JSON.stringify(fixtures)};
    window.__bridgeCalls = [];
    window.__LARKSPAN_BRIDGE__ = {
      invoke(name, argsJson) {
        window.__bridgeCalls.push({ name, args: JSON.parse(argsJson) });
        const f = window.__fixtures[name];
        if (f === undefined) return Promise.reject('Command ' + name + ' not found');
        if (f && f.__reject) return Promise.reject(f.__reject);
        return Promise.resolve(JSON.stringify(f));
      },
      listen() { return () => {}; },
    };
  })();`;
}

const FLAGS = { file_contents_returned: false, secret_values_returned: false };
const PLAN_ENTRY_FLAGS = { remote_returned: false, target_path_returned: false, ...FLAGS };

const overview: Rec = {
  root,
  workspace_manifest_exists: true,
  manifest: { manifest_exists: true, issues: [] },
  daemon: { endpoint_configured: true, health_checked: true, healthy: true },
  projects: {
    indexed_count: 3,
    projects: [
      { path: 'api', branch: 'main', default_branch: 'main', dirty: true, path_exists: true },
      { path: 'docs', branch: null, default_branch: null, dirty: false, path_exists: false },
      { path: 'web', branch: 'main', default_branch: 'main', dirty: false, path_exists: false },
    ],
  },
  agents: { pending_count: 0 },
  jobs: { active_count: 0, failed_count: 0, interrupted_count: 0 },
  readiness: { available: true, attention_count: 1, project_health: [] },
  secret_access: { active_local_lease_count: 0 },
  vault_fulfillment_history: { events: [] },
  cloud_sync: { configured: false },
  ...FLAGS,
};

const health = {
  root,
  daemon_endpoint_configured: true,
  daemon_auth_used: false,
  available: true,
  error: null,
  projects: [{ project: 'api', ready: false, readiness_state: 'attention', headline: 'Uncommitted changes', blocker_count: 2, ...FLAGS }],
  token_path_returned: false,
  token_value_returned: false,
  ...FLAGS,
};

const plan = {
  root,
  daemon_endpoint_configured: true,
  daemon_auth_used: false,
  available: true,
  error: null,
  project_filter: null,
  missing_only: true,
  limit: 100,
  hydrate_count: 1,
  projects: [
    { path: 'docs', branch: null, clone_mode: null, status: 'blocked', action: 'link_remote', reason: 'remote_missing', project_path_returned: true, ...PLAN_ENTRY_FLAGS },
    { path: 'web', branch: 'main', clone_mode: 'blobless', status: 'ready', action: 'hydrate', reason: 'target_missing', project_path_returned: true, ...PLAN_ENTRY_FLAGS },
  ],
  token_path_returned: false,
  token_value_returned: false,
  remote_returned: false,
  target_path_returned: false,
  ...FLAGS,
};

const resultFlags = {
  remote_returned: false,
  target_path_returned: false,
  token_path_returned: false,
  token_value_returned: false,
  ...FLAGS,
};

function job(status: string, extra: Rec = {}): Rec {
  return {
    root,
    job_id: 41,
    kind: 'projects.hydrate_ready',
    status,
    progress_percent: 50,
    active: ['queued', 'running', 'cancel_requested'].includes(status),
    terminal: ['completed', 'failed', 'canceled', 'interrupted'].includes(status),
    progress_available: true,
    result_available: false,
    progress_phase: 'cloning',
    current_path: 'web',
    current_index: 1,
    total_count: 2,
    checkpoints: [{ path: 'web', status: 'running', action: 'hydrate', reason: 'target_missing', progress_percent: 50, project_path_returned: true, ...PLAN_ENTRY_FLAGS }],
    hydrated_count: 0,
    skipped_count: 0,
    failed_count: 0,
    blocked_count: 0,
    ...resultFlags,
    ...extra,
  };
}

async function open(overrides: Rec = {}): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await context.addInitScript(
    bridgeScript({
      suggest_desktop_workspace_root: null,
      get_desktop_overview: overview,
      get_desktop_project_health: health,
      get_desktop_project_hydration_plan: plan,
      update_desktop_tray_status: { labels: [] },
      list_cloud_access_profiles: { profiles: [] },
      get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
      hydrate_desktop_project: { root, daemon_endpoint_configured: true, daemon_auth_used: false, path: 'web', branch: 'main', clone_mode: 'blobless', already_present: false, hydrated: true, ...resultFlags },
      register_desktop_project: { root, path: 'docs', branch: null, clone_mode: 'blobless', project_count: 3, updated_existing: true, remote_configured: true, ...resultFlags },
      queue_project_hydrate_ready_job: job('queued', { progress_available: false, progress_percent: 0 }),
      get_project_hydrate_ready_job: job('running'),
      cancel_project_hydrate_ready_job: job('cancel_requested'),
      ...overrides,
    }),
  );
  const page = await context.newPage();
  await page.goto(url);
  await page.click('[aria-label="Open Projects"]');
  await page.waitForSelector('.project-row');
  return page;
}

const calls = async (p: Page, name: string): Promise<Rec[]> =>
  ((await p.evaluate(() => (window as unknown as { __bridgeCalls: Array<{ name: string; args: Rec }> }).__bridgeCalls)) as Array<{
    name: string;
    args: Rec;
  }>)
    .filter((c) => c.name === name)
    .map((c) => c.args);

const rowOf = (p: Page, path: string) => p.locator(`.project-row[data-project="${path}"]`);
const toast = (p: Page) => p.textContent('.toast[role="status"]');

describe('projects panel', () => {
  it('lists projects with health and plan badges, filters and searches', async () => {
    const page = await open();
    await expect.poll(() => rowOf(page, 'api').locator('.badge').first().textContent(), { timeout: 10000 }).toBe('2 blockers');
    expect(await rowOf(page, 'web').locator('.badge').allTextContents()).toEqual(['hydrate', 'ready to hydrate', 'missing', 'clean']);
    expect(await rowOf(page, 'docs').locator('.quiet').textContent()).toBe('branch unknown - hydrate needed - remote not registered');
    expect(await page.locator('.projects-filters button').allTextContents()).toEqual(['All 3', 'Attention 1', 'Missing 2', 'Dirty 1']);
    const docsHydrate = rowOf(page, 'docs').getByRole('button', { name: 'Hydrate' });
    expect(await docsHydrate.isDisabled()).toBe(true);
    expect(await docsHydrate.getAttribute('data-tip')).toBe('remote not registered');
    await page.fill('input[aria-label="Search indexed projects"]', 'main dirty');
    expect(await page.locator('.project-row').count()).toBe(1);
    expect(await page.locator('.projects-search .badge').first().textContent()).toBe('1/3');
    await page.fill('input[aria-label="Search indexed projects"]', '');
    await page.click('.projects-filters button:has-text("Missing")');
    expect(await page.locator('.project-row').count()).toBe(2);
    await page.locator('section.panel', { has: page.locator('h2:text-is("Projects")') }).screenshot({ path: await shotPath('projects-panel') });
    await page.context().close();
  });

  it('falls back to the overview health rows, guarded, when the daemon view is unavailable', async () => {
    const local = { project: 'api', ready: true, readiness_state: 'ready', headline: 'Ready', blocker_count: 0, ...FLAGS };
    let page = await open({
      get_desktop_project_health: { ...health, available: false, projects: [] },
      get_desktop_overview: { ...overview, readiness: { available: true, project_health: [local] } },
    });
    await expect.poll(() => rowOf(page, 'api').locator('.badge').first().textContent(), { timeout: 10000 }).toBe('ready');
    expect(await page.locator('.projects-search .badge').allTextContents()).toContain('local health');
    await page.context().close();
    page = await open({
      get_desktop_project_health: { ...health, available: false, projects: [] },
      get_desktop_overview: {
        ...overview,
        readiness: { available: true, project_health: [{ ...local, secret_values_returned: true }] },
      },
    });
    await expect
      .poll(() => page.textContent('.projects-error'), { timeout: 10000 })
      .toBe('Project health for api exposed file contents or secret values.');
    expect(await rowOf(page, 'api').locator('.badge').first().textContent()).toBe('indexed');
    await page.context().close();
  });

  it('hydrates a project, saves a remote and copies the repair command', async () => {
    const page = await open();
    await rowOf(page, 'web').getByRole('button', { name: 'Hydrate' }).click();
    await expect.poll(() => toast(page)).toBe('Hydrated web on main.');
    expect(await calls(page, 'hydrate_desktop_project')).toEqual([{ root, input: { path: 'web' } }]);
    expect(await rowOf(page, 'web').locator('.badge:text-is("hydrated")').count()).toBe(1);

    const save = rowOf(page, 'docs').getByRole('button', { name: 'Save Remote' });
    expect(await save.isDisabled()).toBe(true);
    await page.fill('input[aria-label="Git remote for docs"]', '  git@example.test:acme/docs.git ');
    await save.click();
    await expect.poll(() => toast(page)).toBe('Updated docs; remote saved locally.');
    expect(await calls(page, 'register_desktop_project')).toEqual([
      { root, input: { path: 'docs', remote: 'git@example.test:acme/docs.git', branch: null, clone_mode: 'blobless', confirmed: true } },
    ]);
    expect(await page.inputValue('input[aria-label="Git remote for docs"]')).toBe('');

    await rowOf(page, 'docs').getByRole('button', { name: 'Copy CLI' }).click();
    await expect.poll(() => toast(page)).toBe('Hydration repair command copied.');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('zorvel project add docs --remote GIT_REMOTE_URL_HERE --root .');

    // A refusal from the backend is shown as its text, without the backend's kind lead.
    await page.evaluate(() => {
      (window as unknown as { __fixtures: Rec }).__fixtures.register_desktop_project = {
        __reject: 'invalid command: project registration remote must be an http(s), ssh, git, file, or scp-style SSH remote',
      };
    });
    await page.fill('input[aria-label="Git remote for docs"]', 'ext::sh');
    await save.click();
    await expect
      .poll(() => page.textContent('.projects-error'))
      .toBe('project registration remote must be an http(s), ssh, git, file, or scp-style SSH remote');
    await page.context().close();
  });

  it('queues, follows and cancels the hydrate-ready job', async () => {
    const page = await open();
    const ready = page.getByRole('button', { name: 'Hydrate Ready' });
    await expect.poll(() => ready.getAttribute('data-tip'), { timeout: 10000 }).toBe('Hydrate 1 ready project');
    await ready.click();
    await expect.poll(() => toast(page)).toBe('Hydrate-ready job #41 queued for 1 ready project.');
    expect(await calls(page, 'queue_project_hydrate_ready_job')).toEqual([
      { root, input: { project: null, all: false, limit: 100, confirmed: true } },
    ]);
    expect(await ready.isDisabled()).toBe(true);
    // The refreshed overview brings the active job up to date in the background.
    await expect.poll(() => page.textContent('.project-job-summary')).toBe('cloning 1/2 web; 0 hydrated, 0 skipped, 0 failed.');

    await page.click('[aria-label="Refresh hydrate-ready job"]');
    await expect.poll(() => toast(page)).toBe('Hydrate-ready job #41 is running.');
    expect((await calls(page, 'get_project_hydrate_ready_job'))[0]).toEqual({ root, jobId: 41 });
    expect(await page.textContent('.project-job-checkpoint')).toContain('web');
    await page.locator('.project-job-card').screenshot({ path: await shotPath('projects-job-card') });

    // The daemon reports the cancellation from now on, to the cancel and to later reads.
    await page.evaluate((row) => {
      (window as unknown as { __fixtures: Rec }).__fixtures.get_project_hydrate_ready_job = row;
    }, job('cancel_requested'));
    await page.click('[aria-label="Cancel hydrate-ready job"]');
    await expect.poll(() => toast(page)).toBe('Cancellation requested for hydrate-ready job #41.');
    expect(await calls(page, 'cancel_project_hydrate_ready_job')).toEqual([{ root, jobId: 41, confirmed: true }]);
    expect(await page.locator('.project-job-card .badge').last().textContent()).toBe('canceling');
    await screenshot(page, 'projects-section');
    await page.context().close();
  });
});

async function shotPath(name: string): Promise<string> {
  const { ARTIFACTS } = await import('./harness');
  const { mkdirSync } = await import('node:fs');
  mkdirSync(ARTIFACTS, { recursive: true });
  return `${ARTIFACTS}/${name}.png`;
}

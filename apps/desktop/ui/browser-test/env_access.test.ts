// The Env Setup and Secret Access panels in Chromium with a fake bridge: what the handlers
// send, what the page shows, and that typed values never reach the page text or storage.
import type { Server } from 'node:http';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { appMounted, ARTIFACTS, fakeBridgeScript, launch, startServer } from './harness';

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

const FLAGS = { file_contents_returned: false, secret_values_returned: false };
const ROOT = '/home/dev/code';
const action = (target: string) => ({
  code: 'set_local_encrypted',
  target,
  provider: null,
  action: `Store ${target} in the local vault`,
  mutates_local_state: true,
  requires_secret_value: true,
  ...FLAGS,
});
const plan = (over: Record<string, unknown>) => ({
  root: ROOT,
  project_path: 'api',
  project: 'api',
  apply: false,
  planned_action_count: 2,
  applied_action_count: 0,
  blocked_action_count: 2,
  local_values_read: 0,
  missing_count: 0,
  unlinked_secret_count: 0,
  provider_unavailable_count: 0,
  invalid_count: 0,
  vault_status: 'missing',
  vault_ready: false,
  vault_missing_count: 2,
  vault_orphan_count: 0,
  actions: [action('DATABASE_URL'), action('API_KEY')],
  blocked_actions: [],
  ...FLAGS,
  ...over,
});
const now = Math.floor(Date.now() / 1000);
const lease = {
  id: 12,
  project: 'api',
  key: 'API_KEY',
  device_id: 'dev_laptop',
  command: 'npm test',
  session: 'sess-1',
  created_at: now - 60,
  expires_at: now + 600,
  revoked_at: null,
  active: true,
};
const leases = (rows: unknown[]) => ({
  root: ROOT,
  state_exists: true,
  include_inactive: false,
  leases: rows,
  active_count: rows.length,
  active_expiring_soon_count: 0,
  next_expires_at: rows.length ? now + 600 : null,
  ...FLAGS,
});
const overview = {
  root: ROOT,
  workspace_manifest_exists: true,
  manifest: { manifest_exists: true, issues: [] },
  daemon: { endpoint_configured: false },
  projects: { indexed_count: 1, projects: [{ path: 'api' }] },
  secret_access: {
    active_local_lease_count: 1,
    active_unscoped_local_lease_count: 0,
    recent_events: [{ id: 4, kind: 'env_run_injected', project: 'api', env_command: 'test', variable_count: 2, local_secret_lease_count: 1, cloud_env_lease_count: 0 }],
  },
  readiness: { available: true, attention_count: 0 },
  cloud_sync: { configured: false },
  vault_fulfillment_history: { events: [] },
  ...FLAGS,
};

// Answers change over the test: `window.__setReply(name, value)` swaps one.
const swappable = `(() => {
  const bridge = window.__LARKSPAN_BRIDGE__;
  const replies = {};
  window.__setReply = (name, value) => { replies[name] = value; };
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (name, argsJson) => {
    if (name in replies) { window.__bridgeCalls.push({ name, args: JSON.parse(argsJson) }); return Promise.resolve(JSON.stringify(replies[name])); }
    return invoke(name, argsJson);
  };
})();`;

type Call = { name: string; args: Record<string, unknown> };
const calls = (page: Page) => page.evaluate(() => (window as unknown as { __bridgeCalls: Call[] }).__bridgeCalls);
const lastCall = async (page: Page, name: string) => (await calls(page)).filter((c) => c.name === name).at(-1);

describe('secrets section', () => {
  it('plans and applies env setup, then lists and revokes a lease', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(
      fakeBridgeScript({
        suggest_desktop_workspace_root: null,
        get_desktop_overview: overview,
        update_desktop_tray_status: { labels: [], attention_level: 'clear', attention_count: 0 },
        list_cloud_access_profiles: { profiles: [] },
        get_desktop_notification_status: { permission_state: 'granted', permission_granted: true },
        plan_env_setup: plan({}),
        apply_env_setup: plan({ apply: true, applied_action_count: 2, blocked_action_count: 0, planned_action_count: 2, vault_status: 'ready', vault_ready: true, vault_missing_count: 0 }),
        list_secret_leases: leases([lease]),
        revoke_secret_lease: { root: ROOT, id: 12, revoked: true, remaining_active_count: 0, ...FLAGS },
      }),
    );
    await context.addInitScript(swappable);
    const page = await context.newPage();
    await page.goto(url);
    await appMounted(page);
    await page.click('[aria-label="Open Secrets"]');
    const envPanel = page.locator('section.panel', { has: page.locator('h2:text-is("Env Setup")') });
    await envPanel.waitFor();
    expect(await envPanel.textContent()).toContain('No env setup plan.');

    await page.selectOption('select[aria-label="Env setup project"]', 'api');
    await envPanel.getByRole('button', { name: 'Plan', exact: true }).click();
    await expect.poll(() => envPanel.locator('input[type="password"]').count()).toBe(4);
    expect((await lastCall(page, 'plan_env_setup'))?.args).toEqual({ root: ROOT, input: { project: 'api' } });
    expect(await page.textContent('.toast[role="status"]')).toBe('Env setup found 2 actions.');
    expect(await envPanel.locator('.env-setup-apply-form label').allInnerTexts()).toEqual(['API_KEY', 'DATABASE_URL', 'Vault passphrase', 'Confirm vault passphrase']);

    await page.fill('input[aria-label="API_KEY"]', 'key-TYPED-1');
    await page.fill('input[aria-label="DATABASE_URL"]', ' postgres-TYPED-2');
    await page.fill('input[aria-label="Vault passphrase"]', 'phrase-TYPED-3');
    // A new vault: a second passphrase that differs is refused beside its box, never sent.
    await page.fill('input[aria-label="Confirm vault passphrase"]', 'phrase-TYPED-4');
    await envPanel.getByRole('button', { name: 'Apply', exact: true }).click();
    const mismatch = envPanel.locator('label:has(input[aria-label="Confirm vault passphrase"]) .field-error');
    await expect.poll(() => mismatch.textContent()).toBe('The two passphrases differ; type the same passphrase in both boxes.');
    expect(await page.locator('.banner.danger').count()).toBe(0);
    expect(await lastCall(page, 'apply_env_setup')).toBeUndefined();
    await page.screenshot({ path: `${ARTIFACTS}/env-setup-passphrase-mismatch.png` });
    await page.fill('input[aria-label="Confirm vault passphrase"]', 'phrase-TYPED-3');
    await page.screenshot({ path: `${ARTIFACTS}/env-setup-typed.png` });
    await envPanel.getByRole('button', { name: 'Apply', exact: true }).click();
    await expect.poll(() => page.textContent('.toast[role="status"]')).toBe('Env setup applied 2 actions.');
    expect((await lastCall(page, 'apply_env_setup'))?.args).toEqual({
      root: ROOT,
      input: {
        project: 'api',
        passphrase: 'phrase-TYPED-3',
        values: [
          { name: 'API_KEY', value: 'key-TYPED-1' },
          { name: 'DATABASE_URL', value: ' postgres-TYPED-2' },
        ],
      },
    });
    const pageText = await page.evaluate(() => document.documentElement.outerHTML + document.body.innerText);
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    for (const typed of ['key-TYPED-1', 'postgres-TYPED-2', 'phrase-TYPED-3']) {
      expect(pageText).not.toContain(typed);
      expect(stored).not.toContain(typed);
    }
    expect(await envPanel.locator('.policy-header .badge').textContent()).toBe('applied');
    // Under the APPLIED badge the empty form does not come back.
    expect(await envPanel.locator('.env-setup-apply-form').count()).toBe(0);
    expect(await envPanel.locator('.env-setup-applied').textContent()).toContain('Values stored in the local vault.');

    const accessPanel = page.locator('section.panel', { has: page.locator('h2:text-is("Secret Access")') });
    expect(await accessPanel.textContent()).toContain('Injected');
    await accessPanel.getByRole('button', { name: 'Leases', exact: true }).click();
    await accessPanel.locator('.secret-lease-row').waitFor();
    expect((await lastCall(page, 'list_secret_leases'))?.args).toEqual({ root: ROOT, includeInactive: false });
    expect(await accessPanel.locator('.secret-lease-row strong').textContent()).toBe('api / API_KEY');
    expect(await accessPanel.locator('.secret-lease-row').textContent()).toContain('npm test / dev_laptop');
    await page.screenshot({ path: `${ARTIFACTS}/secret-access-leases.png` });

    await page.evaluate((empty) => (window as unknown as { __setReply: (n: string, v: unknown) => void }).__setReply('list_secret_leases', empty), leases([]));
    await accessPanel.getByRole('button', { name: 'Revoke lease' }).click();
    await expect.poll(() => page.textContent('.toast[role="status"]')).toBe('Lease #12 revoked.');
    expect((await lastCall(page, 'revoke_secret_lease'))?.args).toEqual({ root: ROOT, leaseId: 12 });
    expect(await accessPanel.textContent()).toContain('No active secret leases.');
    await context.close();
  });
});

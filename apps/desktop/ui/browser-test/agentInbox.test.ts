// The Agent Inbox's vault pull (policy check, denial, approve-first fulfilment) and the Vault
// Recipients panel in Chromium with a fake bridge: what the handlers send, what the page
// shows, and that typed secrets are emptied after a call and never stored.
import type { Server } from 'node:http';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, screenshot, setBox, startServer } from './harness';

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

const ROOT = '/home/dev/code';
const FLAGS = { file_contents_returned: false, secret_values_returned: false };

// Each command answers its replies in turn and keeps repeating the last one.
function sequenceBridge(replies: Record<string, unknown[]>): string {
  return `(() => {
    const replies = ${JSON.stringify(replies)};
    const used = {};
    window.__bridgeCalls = [];
    window.__LARKSPAN_BRIDGE__ = {
      invoke(name, argsJson) {
        window.__bridgeCalls.push({ name, args: JSON.parse(argsJson) });
        const list = replies[name];
        if (!list) return Promise.reject('Command ' + name + ' not found');
        const n = used[name] ?? 0;
        used[name] = n + 1;
        return Promise.resolve(JSON.stringify(list[Math.min(n, list.length - 1)]));
      },
      listen() { return () => {}; },
    };
  })();`;
}

const calls = async (page: Page, name: string) =>
  ((await page.evaluate(() => (window as unknown as { __bridgeCalls: unknown[] }).__bridgeCalls)) as Array<{
    name: string;
    args: Record<string, any>;
  }>).filter((c) => c.name === name);

const toast = (page: Page) => page.textContent('.toast[role="status"]');
const banner = (page: Page) => page.textContent('.banner.danger');

const pull = {
  request_type: 'vault_pull',
  event_id: 4,
  status: 'pending',
  project: 'apps/web',
  key: 'API_KEY',
  operations: [
    { code: 'fulfill', label: 'Fulfill', daemon_available: true, mcp_available: false, cli_available: true, daemon_unavailable_reason: null },
  ],
};
const overview = {
  root: ROOT,
  daemon: { healthy: true },
  agents: { pending_count: 1, project_hydration_pending_count: 0, vault_pull_pending_count: 1 },
  agent_inbox: { approval_actions: [pull] },
  vault_fulfillment_history: {
    state_exists: true,
    fulfilled_count: 1,
    approved_count: 2,
    denied_count: 0,
    withheld_count: 0,
    written_count: 1,
    events: [
      { id: 1, key: 'DB_URL', project: 'apps/api', status: 'fulfilled', written: true, surface: 'desktop', request_event_id: 2, pull_event_id: 3, ciphertext_size: 321, ciphertext_sha256_present: true, created_at: 1_800_000_000 },
    ],
  },
  ...FLAGS,
};
const policy = (allowed: boolean) => ({
  root: ROOT,
  event_id: 4,
  project: 'apps/web',
  key: 'API_KEY',
  request_status: 'pending',
  policy_exists: true,
  allowed,
  matched_rule_index: 0,
  effect: allowed ? 'allow' : 'deny',
  reason: allowed ? 'matched allow rule' : 'matched deny rule',
  reason_returned: true,
  reason_withheld: false,
  command: null,
  session: null,
  device_id: 'dev_laptop',
  policy_path_returned: false,
  ...FLAGS,
});
const savedSession = {
  profile_id: 'cap_1',
  label: 'Laptop session',
  endpoint: 'http://127.0.0.1:48767',
  org_id: 'org_default',
  token_kind: 'session',
  token_prefix: 'lq_sess_',
  expires_at: Math.floor(Date.now() / 1000) + 5400,
  updated_at: 1,
};
const approval = { request_type: 'vault_pull', request_event_id: 4, status: 'approved', ...FLAGS };
const fulfilment = {
  request_type: 'vault_pull',
  request_event_id: 4,
  status: 'fulfilled',
  vault_pull: { project: 'apps/web', key: 'API_KEY', status: 'fulfilled', written: true, recipient_count: 2, ciphertext_size: 512, ...FLAGS },
  ...FLAGS,
};
const recipients = (approve: boolean, change: Record<string, unknown> = {}) => ({
  endpoint: 'https://cloud.example.test',
  workspace_id: 'ws_1',
  device_id: 'dev_laptop',
  project: 'apps/site',
  key: 'DATABASE_URL',
  recipient_count: 2,
  recipient_fingerprint_prefixes: ['age1aaaaaaaa', 'age1bbbbbbbb'],
  recipient_fingerprint_prefixes_returned: true,
  raw_recipient_fingerprints_returned: false,
  approval: {
    approval_exists: approve,
    approved: approve,
    recipient_set_matches_approval: approve,
    approved_at: approve ? 1_800_000_000 : null,
    approved_by: approve ? 'desktop' : null,
    reason: null,
    unapproved_recipient_count: approve ? 0 : 2,
    stale_approved_recipient_count: 0,
    recipient_fingerprints_returned: false,
    ...FLAGS,
  },
  approved_now: approve
    ? { written: true, replaced_existing: false, approved_at: 1_800_000_000, approved_by: 'desktop', reason_provided: false, recipient_fingerprints_returned: false, ...FLAGS }
    : null,
  token_value_returned: false,
  token_hash_returned: false,
  token_path_returned: false,
  private_identity_returned: false,
  ciphertext_returned: false,
  ciphertext_hex_returned: false,
  plaintext_values_returned: false,
  ...FLAGS,
  ...change,
});

describe('agent inbox vault pull', () => {
  it('checks the policy, stops on a denial with nothing sent, then approves and fulfils', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url });
    await context.addInitScript(
      sequenceBridge({
        get_desktop_overview: [overview],
        list_cloud_access_profiles: [{ profile_count: 1, profiles: [savedSession] }],
        check_vault_fulfillment_policy: [policy(false), policy(false), policy(true)],
        submit_agent_approval: [approval],
        submit_agent_fulfillment: [fulfilment],
        update_desktop_tray_status: [{}],
      }),
    );
    await context.addInitScript(() => localStorage.setItem('larkspan.replay.workspace', 'ws_1'));
    const page = await context.newPage();
    await page.goto(url);
    await page.click('[aria-label="Open Agents"]');
    const card = page.locator('.agent-approval-card[data-event-id="4"]');
    await card.waitFor();

    // The loaded profiles fill the empty access choice with the fitting one; a typed token
    // takes its place.
    await expect.poll(() => card.locator('select[aria-label="Saved access"]').inputValue()).toBe('cap_1');
    expect(await card.locator('.vault-pull-access').textContent()).toBe(
      'expires 2hLaptop sessionSaved access stays in the OS keychain.',
    );
    expect(await page.textContent('[aria-label="Vault fulfillment history"]')).toContain('1 fulfilled / 2 approved / 0 denied');
    expect(await page.textContent('.vault-history-row')).toContain('DB_URL / apps/api');

    await card.locator('input[aria-label="Workspace"]').fill('ws_1');
    await card.locator('input[aria-label="Token"]').fill('lq_sess_typed');
    expect(await card.locator('select[aria-label="Saved access"]').inputValue()).toBe('');
    await card.locator('input[aria-label="Hosted key passphrase"]').fill('hosted phrase');
    await card.locator('input[aria-label="Local vault passphrase"]').fill(' vault phrase ');
    await setBox(card.locator('input[aria-label="Confirm vault pull"]'));

    // Check: the badge and the repair card of a denied pull.
    await card.locator('button', { hasText: 'Check' }).click();
    await expect.poll(() => toast(page)).toBe('Vault policy denied for API_KEY.');
    expect(await card.locator('.vault-policy .badge').first().textContent()).toBe('denied');
    expect(await card.locator('.vault-policy-head small').textContent()).toBe('pending / device dev_laptop / matched deny rule');
    const repair = card.locator('.vault-policy-repair[data-code="inspect_policy"]');
    expect(await repair.locator('code').textContent()).toBe(
      'zorvel env hosted-policy check API_KEY apps/web --device-id dev_laptop --json',
    );
    await repair.locator('button', { hasText: 'Copy check' }).click();
    await expect.poll(() => toast(page)).toBe('Vault policy repair command copied.');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toContain('hosted-policy check API_KEY');
    expect((await calls(page, 'check_vault_fulfillment_policy'))[0].args).toEqual({
      root: ROOT,
      input: { event_id: 4, command: null, session: null, device_id: null },
    });

    // A denied check stops the fulfilment before any approval; the form keeps what was typed.
    await card.locator('button', { hasText: 'Approve + pull' }).click();
    await expect.poll(() => banner(page)).toBe('Vault policy denied API_KEY: matched deny rule.');
    expect(await calls(page, 'submit_agent_approval')).toHaveLength(0);
    expect(await calls(page, 'submit_agent_fulfillment')).toHaveLength(0);
    expect(await card.locator('input[aria-label="Token"]').inputValue()).toBe('lq_sess_typed');
    expect(await card.locator('input[aria-label="Confirm vault pull"]').isChecked()).toBe(true);

    // Allowed: approve first, then fulfil with the typed values; secrets are emptied after.
    await card.locator('button', { hasText: 'Approve + pull' }).click();
    await expect.poll(() => toast(page)).toBe('Vault pull #4 approved and fulfilled: local vault entry written.');
    expect((await calls(page, 'submit_agent_approval'))[0].args).toEqual({ root: ROOT, eventId: 4, decision: 'approve', reason: null });
    expect((await calls(page, 'submit_agent_fulfillment'))[0].args).toEqual({
      root: ROOT,
      eventId: 4,
      input: {
        confirmed: true,
        cloud_endpoint: 'http://127.0.0.1:48767',
        cloud_org_id: 'org_default',
        cloud_workspace_id: 'ws_1',
        cloud_device_id: null,
        cloud_token: 'lq_sess_typed',
        access_profile_id: null,
        hosted_key_passphrase: 'hosted phrase',
        vault_passphrase: ' vault phrase ',
        force: false,
      },
    });
    for (const field of ['Token', 'Hosted key passphrase', 'Local vault passphrase'])
      expect(await card.locator(`input[aria-label="${field}"]`).inputValue()).toBe('');
    expect(await card.locator('input[aria-label="Confirm vault pull"]').isChecked()).toBe(false);
    expect(await card.locator('input[aria-label="Workspace"]').inputValue()).toBe('ws_1');
    expect(await page.textContent('.last-vault-pull')).toContain('apps/web / API_KEY');
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(stored).not.toContain('phrase');
    expect(stored).not.toContain('lq_sess_typed');
    await screenshot(page, 'agent-inbox-vault-pull');
    await context.close();
  });
});

describe('vault recipients panel', () => {
  it('validates, reviews, approves, and leaves form and storage alone on a refusal', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
    await context.addInitScript(
      sequenceBridge({
        get_desktop_overview: [{ root: ROOT, ...FLAGS }],
        list_cloud_access_profiles: [{ profile_count: 0, profiles: [] }],
        update_desktop_tray_status: [{}],
        review_vault_recipient_approval: [
          recipients(false),
          recipients(true),
          recipients(false, { token_value_returned: true }),
        ],
      }),
    );
    const page = await context.newPage();
    await page.goto(url);
    await page.click('[aria-label="Open Secrets"]');
    const panel = page.locator('section.panel', { has: page.locator('h2:text-is("Vault Recipients")') });
    await panel.locator('input[aria-label="Endpoint"]').waitFor();
    expect(await panel.locator('.quiet').textContent()).toBe('No recipient review loaded.');

    await panel.locator('input[aria-label="Endpoint"]').fill(' https://cloud.example.test/ ');
    await panel.locator('input[aria-label="Workspace"]').fill('ws_1');
    await panel.locator('button', { hasText: 'Review' }).click();
    // The refusal stands beside its field, once, and not in the banner.
    const projectNote = panel.locator('label:has(> input[aria-label="Project"]) .field-error');
    await expect.poll(() => projectNote.textContent()).toBe('Project is required.');
    expect(await page.locator('.field-error').count()).toBe(1);
    expect(await page.locator('.shell-top > .banner.danger').count()).toBe(0);
    expect(await calls(page, 'review_vault_recipient_approval')).toHaveLength(0);

    // Review by Enter; the backend's normalised values come back into the form.
    await panel.locator('input[aria-label="Project"]').fill('apps/site');
    await panel.locator('input[aria-label="Key"]').fill('DATABASE_URL');
    await panel.locator('input[aria-label="Token"]').fill('lq_sess_typed');
    await panel.locator('input[aria-label="Key"]').press('Enter');
    await expect.poll(() => toast(page)).toBe('Reviewed 2 hosted recipients.');
    expect(await panel.locator('.vault-recipient-head .badge').textContent()).toBe('review');
    expect(await panel.locator('.vault-recipient-prefixes .tag').allTextContents()).toEqual(['age1aaaaaaaa', 'age1bbbbbbbb']);
    expect(await panel.locator('input[aria-label="Token"]').inputValue()).toBe('');
    expect(await panel.locator('input[aria-label="Endpoint"]').inputValue()).toBe('https://cloud.example.test');
    expect(await panel.locator('input[aria-label="Device"]').inputValue()).toBe('dev_laptop');

    // Approve Set sends the same record with approve true.
    await panel.locator('input[aria-label="Token"]').fill('lq_sess_second');
    await panel.locator('input[aria-label="Reason"]').fill(' rotated keys ');
    await panel.locator('button', { hasText: 'Approve Set' }).click();
    await expect.poll(() => toast(page)).toBe('Approved 2 hosted recipients.');
    expect((await calls(page, 'review_vault_recipient_approval'))[1].args).toEqual({
      root: ROOT,
      input: {
        endpoint: 'https://cloud.example.test',
        access_token: 'lq_sess_second',
        access_profile_id: null,
        org_id: 'org_default',
        workspace_id: 'ws_1',
        device_id: 'dev_laptop',
        project: 'apps/site',
        key: 'DATABASE_URL',
        approve: true,
        reason: 'rotated keys',
      },
    });
    expect(await panel.locator('.vault-recipient-head .badge').textContent()).toBe('approved');
    expect(await panel.locator('.mini-stat', { hasText: 'Written' }).locator('strong').textContent()).toBe('1');
    expect(await panel.locator('input[aria-label="Token"]').inputValue()).toBe('');
    const storage = () => page.evaluate(() => JSON.stringify({ ...localStorage }));
    const afterApprove = await storage();
    expect(JSON.parse(afterApprove)).toMatchObject({
      'larkspan.replay.endpoint': 'https://cloud.example.test',
      'larkspan.replay.org': 'org_default',
      'larkspan.replay.workspace': 'ws_1',
    });
    expect(afterApprove).not.toContain('lq_sess');
    await screenshot(page, 'vault-recipients-approved');

    // A refused reply drops the result and touches neither the form nor local storage.
    await panel.locator('input[aria-label="Workspace"]').fill('ws_2');
    await panel.locator('input[aria-label="Token"]').fill('lq_sess_third');
    await panel.locator('button', { hasText: 'Review' }).click();
    await expect.poll(() => banner(page)).toBe(
      'Vault recipient approval response included sensitive fields; refusing to render',
    );
    expect(await panel.locator('input[aria-label="Token"]').inputValue()).toBe('lq_sess_third');
    expect(await panel.locator('input[aria-label="Workspace"]').inputValue()).toBe('ws_2');
    expect(await storage()).toBe(afterApprove);
    expect(await panel.locator('.quiet').textContent()).toBe('No recipient review loaded.');
    await context.close();
  });
});

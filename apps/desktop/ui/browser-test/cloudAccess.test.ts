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

const profile = {
  profile_id: 'cap_0123456789abcdef0123',
  label: 'Work laptop',
  endpoint: 'http://127.0.0.1:48767',
  org_id: 'org_alpha',
  token_prefix: 'lq_sess_kkkkkkkk',
  token_kind: 'session',
  expires_at: Math.floor(Date.now() / 1000) + 3600,
  created_at: 1,
  updated_at: 2,
};

// A bridge whose deep-link listeners the test can call, answering from fixtures.
function bridgeScript(fixtures: Record<string, unknown>): string {
  return `(() => {
    const fixtures = ${JSON.stringify(fixtures)};
    const listeners = {};
    window.__bridgeCalls = [];
    window.__emit = (name, payload) => (listeners[name] || []).forEach((cb) => cb(JSON.stringify(payload)));
    window.__LARKSPAN_BRIDGE__ = {
      invoke(name, argsJson) {
        window.__bridgeCalls.push({ name, args: JSON.parse(argsJson) });
        if (!(name in fixtures)) return Promise.reject('Command ' + name + ' not found');
        return Promise.resolve(JSON.stringify(fixtures[name]));
      },
      listen(name, cb) { (listeners[name] = listeners[name] || []).push(cb); return () => {}; },
    };
  })();`;
}

const calls = async (page: Page) =>
  (await page.evaluate(() => (window as unknown as { __bridgeCalls: unknown[] }).__bridgeCalls)) as Array<{
    name: string;
    args: Record<string, any>;
  }>;

describe('cloud access panels', () => {
  it('signs in through the browser, completes the callback link and saves pasted access', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(
      bridgeScript({
        suggest_desktop_workspace_root: '/home/dev/code',
        get_desktop_overview: { root: '/home/dev/code', file_contents_returned: false, secret_values_returned: false },
        list_cloud_access_profiles: { profile_count: 1, profiles: [profile] },
        start_auth_login: {
          endpoint: 'http://127.0.0.1:48767',
          request_authenticated: false,
          authorization_url_returned: true,
          auth_login: {
            login_id: 'login_fake_1',
            authorization_url: 'http://127.0.0.1:48767/authorize?state=state_fake_1',
            flow: 'oidc_authorization_code',
            code_challenge_method: 'S256',
            response_type: 'code',
          },
        },
        'plugin:opener|open_url': null,
        complete_auth_login_callback: {
          endpoint: 'http://127.0.0.1:48767',
          accepted: true,
          login_id: 'login_fake_1',
          status: 'session_minted',
          session_minted: true,
          session_token_returned_once: true,
          session_token_saved_to_keychain: true,
          session_token_returned_to_ui: false,
          session_metadata: {
            session_prefix: 'sessp_fake_1',
            account_id: 'acct_fake',
            org_id: 'org_alpha',
            role: 'owner',
            scopes: ['workspace:read', 'workspace:write'],
            created_at: 1,
            expires_at: 2,
          },
          saved_profile: profile,
          profile_count: 1,
        },
        save_cloud_access_profile: { profile, profile_count: 1 },
      }),
    );
    const page = await context.newPage();
    await page.goto(url);
    await page.click('[aria-label="Open Sync"]');
    await page.getByRole('button', { name: 'Sign in', exact: true }).first().click();
    await page.waitForSelector('[data-testid="sign-in-start"]');
    const started = await calls(page);
    expect(started.find((c) => c.name === 'start_auth_login')?.args).toEqual({ input: { endpoint: 'http://127.0.0.1:48767' } });
    expect(started.find((c) => c.name === 'plugin:opener|open_url')?.args).toEqual({
      url: 'http://127.0.0.1:48767/authorize?state=state_fake_1',
    });

    await page.evaluate(() =>
      (window as unknown as { __emit: (n: string, p: unknown) => void }).__emit('deep-link://new-url', [
        'larkspan://auth/callback?state=state_fake_1&code=code_fake_1',
      ]),
    );
    await page.waitForSelector('[data-testid="sign-in-callback"] .badge.good');
    expect(await page.textContent('[data-testid="sign-in-callback"] strong')).toBe('Work laptop');
    expect(await page.textContent('[data-testid="current-session"] strong')).toBe('sessp_fake_1');
    expect(await page.inputValue('select[aria-label="Saved access"]')).toBe(profile.profile_id);
    const done = (await calls(page)).find((c) => c.name === 'complete_auth_login_callback');
    expect(done?.args.input).toMatchObject({ state: 'state_fake_1', code: 'code_fake_1', endpoint: 'http://127.0.0.1:48767' });
    await screenshot(page, 'cloud-access-signed-in');

    await page.fill('input[aria-label="Access"]', ' lq_live_pasted ');
    expect(await page.inputValue('select[aria-label="Saved access"]')).toBe('');
    expect(await page.isDisabled('button[aria-label="Orgs"]')).toBe(true);
    // The Cloud Sync panel of the same section has a Save button too.
    await page
      .locator('section.panel', { has: page.locator('input[aria-label="Access"]') })
      .getByRole('button', { name: 'Save', exact: true })
      .click();
    await expect.poll(async () => (await calls(page)).some((c) => c.name === 'save_cloud_access_profile')).toBe(true);
    const save = (await calls(page)).find((c) => c.name === 'save_cloud_access_profile');
    expect(save?.args.input).toEqual({
      endpoint: 'http://127.0.0.1:48767',
      org_id: 'org_alpha',
      label: 'Work laptop',
      expires_at: profile.expires_at,
      access_token: 'lq_live_pasted',
    });
    await context.close();
  });
});

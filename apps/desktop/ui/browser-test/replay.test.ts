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

const flags = {
  token_value_returned: false,
  token_hash_returned: false,
  token_path_returned: false,
  file_contents_sent: false,
  secret_values_sent: false,
  file_contents_returned: false,
  secret_values_returned: false,
};
const item = (n: number) => ({ workspace_id: `ws_${n}`, name: `Workspace ${n}`, project_count: n, env_key_count: 1, snapshot_count: 0 });

function bridgeScript(fixtures: Record<string, unknown>): string {
  return `(() => {
    const fixtures = ${JSON.stringify(fixtures)};
    window.__bridgeCalls = [];
    window.__LARKSPAN_BRIDGE__ = {
      invoke(name, argsJson) {
        window.__bridgeCalls.push({ name, args: JSON.parse(argsJson) });
        if (!(name in fixtures)) return Promise.reject('Command ' + name + ' not found');
        return Promise.resolve(JSON.stringify(fixtures[name]));
      },
      listen() { return () => {}; },
    };
  })();`;
}

const calls = async (page: Page) =>
  (await page.evaluate(() => (window as unknown as { __bridgeCalls: unknown[] }).__bridgeCalls)) as Array<{
    name: string;
    args: Record<string, any>;
  }>;

describe('workspace replay panel', () => {
  it('finds workspaces, picks one, previews and applies after Confirm', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(
      bridgeScript({
        suggest_desktop_workspace_root: '/home/dev/code',
        get_desktop_overview: { root: '/home/dev/code', file_contents_returned: false, secret_values_returned: false },
        list_cloud_access_profiles: { profile_count: 0, profiles: [] },
        list_cloud_workspaces: { ...flags, endpoint: 'http://127.0.0.1:48767', workspace_count: 8, workspaces: [1, 2, 3, 4, 5, 6, 7, 8].map(item) },
        apply_workspace_replay: {
          ...flags,
          dry_run: true,
          workspace_name: 'Workspace 3',
          project_count: 1,
          projects: [{ path: 'apps/web', package_manager: 'npm', javascript_package_manager_intent: null, env_contract: 'planned' }],
          env_contracts_planned: 1,
          snapshot_placeholder_entries: 4,
          indexed_project_count: 0,
        },
      }),
    );
    const page = await context.newPage();
    await page.goto(url);
    await page.click('[aria-label="Open Sync"]');
    await page.fill('input[aria-label="Access"]', 'lq_sess_pasted');
    await page.click('.workspace-find button');
    await page.waitForSelector('.workspace-picker');
    expect(await page.locator('.workspace-choice').count()).toBe(5);
    await page.locator('.workspace-choice', { hasText: 'Workspace 3' }).click();
    expect(await page.locator('.workspace-choice.selected').textContent()).toContain('ws_3');
    await page.check('input[aria-label="Merge rules"]');

    await page.click('.replay-actions button[aria-label="Preview"]');
    await page.waitForSelector('[data-testid="replay-result"]');
    expect(await page.locator('.replay-result-head').textContent()).toContain('preview');
    expect(await page.locator('.replay-mini').textContent()).toContain('4');
    const replayCall = (await calls(page)).find((c) => c.name === 'apply_workspace_replay');
    expect(replayCall?.args.input).toEqual({
      endpoint: 'http://127.0.0.1:48767',
      access_token: 'lq_sess_pasted',
      access_profile_id: null,
      workspace_id: 'ws_3',
      dry_run: true,
      force_env_contracts: false,
      merge_policy: true,
    });

    // The preview took the pasted token; Apply asks for Confirm before it runs.
    expect(await page.inputValue('input[aria-label="Access"]')).toBe('');
    await page.fill('input[aria-label="Access"]', 'lq_sess_pasted');
    await page.click('.replay-actions button[aria-label="Apply"]');
    expect((await calls(page)).filter((c) => c.name === 'apply_workspace_replay')).toHaveLength(1);
    await page.click('.replay-actions button[aria-label="Confirm apply"]');
    await page.waitForFunction(
      () => (window as unknown as { __bridgeCalls: Array<{ name: string }> }).__bridgeCalls.filter((c) => c.name === 'apply_workspace_replay').length === 2,
    );
    const applied = (await calls(page)).filter((c) => c.name === 'apply_workspace_replay')[1];
    expect(applied.args.input.dry_run).toBe(false);
    await screenshot(page, 'replay-panel');
    await context.close();
  });
});

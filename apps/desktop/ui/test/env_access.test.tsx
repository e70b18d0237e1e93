import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { EnvSetupPanel } from '../src/panels/secrets/EnvSetupPanel';
import { SecretAccessPanel } from '../src/panels/secrets/SecretAccessPanel';
import { envApplyInput, envSetupState, envValueTargets, expiryWhen, leaseLabel } from '../src/panels/secrets/envAccess';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from './fake-bridge';

const FLAGS = { file_contents_returned: false, secret_values_returned: false };
const action = (target: string, code = 'set_local_encrypted', requires = true) => ({
  code,
  target,
  provider: null,
  action: `store ${target}`,
  mutates_local_state: true,
  requires_secret_value: requires,
  ...FLAGS,
});
const plan = (over: Record<string, unknown> = {}) => ({
  root: '/w',
  project_path: 'app',
  project: 'web',
  apply: false,
  planned_action_count: 0,
  applied_action_count: 0,
  blocked_action_count: 0,
  local_values_read: 0,
  missing_count: 0,
  unlinked_secret_count: 0,
  provider_unavailable_count: 0,
  invalid_count: 0,
  vault_status: 'ready',
  vault_ready: true,
  vault_missing_count: 0,
  vault_orphan_count: 0,
  actions: [],
  blocked_actions: [],
  ...FLAGS,
  ...over,
});

describe('env setup rules', () => {
  it.each([
    ['not planned', null],
    ['applied', plan({ apply: true, applied_action_count: 2 })],
    ['invalid', plan({ apply: true, applied_action_count: 2, blocked_action_count: 1, invalid_count: 1 })],
    ['provider', plan({ provider_unavailable_count: 1, planned_action_count: 1 })],
    ['action', plan({ planned_action_count: 1 })],
    ['ready', plan()],
    ['vault', plan({ vault_ready: false })],
  ])('state word %s', (word, p) => {
    expect(envSetupState(p)).toBe(word);
  });

  it('asks once per target, in locale order, and reports the first missing one', () => {
    const p = plan({ actions: [action('b_key'), action('A_KEY'), action('b_key', 'link_local_encrypted'), action('PORT', 'x', false)] });
    expect(envValueTargets(p)).toEqual(['A_KEY', 'b_key']);
    expect(envApplyInput(p, { b_key: 'x' }, 'pw')).toEqual({ error: 'Value required for A_KEY.', field: 'A_KEY' });
    expect(envApplyInput(p, { A_KEY: ' a', b_key: 'b' }, '')).toEqual({ error: 'Local vault passphrase is required.', field: 'passphrase' });
    // A new vault's passphrase is typed twice; a mismatch never reaches the backend.
    expect(envApplyInput(p, { A_KEY: 'a', b_key: 'b' }, 'pw', 'pW')).toEqual({
      error: 'The two passphrases differ; type the same passphrase in both boxes.',
      field: 'confirm',
    });
    expect(envApplyInput(p, { A_KEY: 'a', b_key: 'b' }, 'pw', 'pw')).toHaveProperty('input.passphrase', 'pw');
    expect(envApplyInput(null, {}, 'pw')).toEqual({ error: 'Plan env setup before applying.' });
    // Sent exactly as typed; the workspace itself goes as null.
    expect(envApplyInput({ ...p, project_path: '.' }, { A_KEY: '  a ', b_key: 'b' }, ' pw ')).toEqual({
      input: { project: null, passphrase: ' pw ', values: [{ name: 'A_KEY', value: '  a ' }, { name: 'b_key', value: 'b' }] },
    });
  });

  it('labels leases and expiry times', () => {
    expect(leaseLabel({ revoked_at: 5, active: false, expires_at: 900 }, 100)).toBe('revoked');
    expect(leaseLabel({ revoked_at: null, active: false, expires_at: 900 }, 100)).toBe('expired');
    expect(leaseLabel({ revoked_at: null, active: true, expires_at: 161 }, 100)).toBe('2m');
    expect(leaseLabel({ revoked_at: null, active: true, expires_at: 101 }, 100)).toBe('1m');
    expect(expiryWhen(null, 100)).toBe('soon');
    expect(expiryWhen(100, 100)).toBe('now');
    expect(expiryWhen(400, 100)).toBe('in 5m');
  });
});

let host: HTMLElement;
let bridge: FakeBridge;
const notices: string[] = [];
const failures: Array<string | null> = [];
let refreshes = 0;

async function settle(rounds = 6): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

const overview = {
  root: '/w',
  projects: { projects: [{ path: 'app' }, { path: 'web' }] },
  secret_access: { active_local_lease_count: 1, active_local_lease_expiring_soon_count: 0, recent_events: [] },
};

async function mount(body: typeof EnvSetupPanel): Promise<void> {
  const Body = body;
  await act(async () => {
    render(<Body overview={overview} root="/w" refresh={() => (refreshes += 1)} notify={(t) => notices.push(t)} fail={(t) => failures.push(t)} />, host);
  });
  await settle();
}

async function typeInto(selector: string, text: string): Promise<void> {
  const input = host.querySelector(selector) as HTMLInputElement;
  expect(input).toBeTruthy();
  await act(async () => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function submit(selector: string): Promise<void> {
  await act(async () => {
    (host.querySelector(selector) as HTMLFormElement).dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
  await settle();
}

beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  notices.length = 0;
  failures.length = 0;
  refreshes = 0;
});

afterEach(() => {
  render(null, host);
  host.remove();
  removeFakeBridge();
});

describe('Env Setup panel', () => {
  // A folder without a contract is a fact, said calmly in the panel; other refusals stay errors.
  it.each([
    { reason: 'env contract `/w/.zorvel/env.yaml`: No such file or directory', note: 'The workspace has no env contract (.zorvel/env.yaml), so there is nothing to set up there.', error: null },
    { reason: 'env contract for project `app` was not found', note: 'The workspace has no env contract (.zorvel/env.yaml), so there is nothing to set up there.', error: null },
    { reason: 'I/O error: no env contract: `.zorvel/env.yaml` does not exist. Run `zorvel env init` first.', note: 'The workspace has no env contract (.zorvel/env.yaml), so there is nothing to set up there.', error: null },
    { reason: 'invalid command: project `../x` escapes the workspace', note: null, error: 'project `../x` escapes the workspace' },
  ])('plans a folder whose plan is refused with $reason', async ({ reason, note, error }) => {
    bridge = installFakeBridge({});
    bridge.fail('plan_env_setup', reason);
    await mount(EnvSetupPanel);
    await submit('.env-setup-plan-form');
    expect(host.querySelector('.env-setup-note')?.textContent ?? null).toBe(note);
    expect(failures.filter((f) => f !== null)).toEqual(error === null ? [] : [error]);
    // Nothing under a refusal contradicts it.
    if (error !== null) expect(host.textContent).not.toContain('has an env contract');
  });

  it('says nothing under a refused plan that contradicts it', async () => {
    bridge = installFakeBridge({});
    const parse = 'env contract `app/.zorvel/env.yaml` could not be parsed: line 3, column 3: bad indentation';
    bridge.fail('plan_env_setup', parse);
    const noContracts = { ...overview, readiness: { top_projects: [{ project: 'app', env_contract_exists: false }] } };
    await act(async () => {
      render(<EnvSetupPanel overview={noContracts} root="/w" refresh={() => undefined} notify={(t) => notices.push(t)} fail={(t) => failures.push(t)} />, host);
    });
    await settle();
    expect(host.textContent).toContain('No project here has an env contract');
    await submit('.env-setup-plan-form');
    expect(failures.filter((f) => f !== null)).toEqual([parse]);
    expect(host.textContent).not.toContain('has an env contract');
  });

  it('plans, applies the typed values once and forgets them', async () => {
    const planned = plan({ planned_action_count: 2, vault_ready: false, vault_missing_count: 2, actions: [action('B'), action('A')] });
    bridge = installFakeBridge({ plan_env_setup: planned });
    await mount(EnvSetupPanel);
    await act(async () => {
      const select = host.querySelector('select[aria-label="Env setup project"]') as HTMLSelectElement;
      select.value = 'app';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await submit('.env-setup-plan-form');
    expect(bridge.calls.at(-1)).toEqual({ name: 'plan_env_setup', args: { root: '/w', input: { project: 'app' } } });
    expect(notices.at(-1)).toBe('Env setup found 2 actions.');
    expect(host.querySelectorAll('.env-setup-apply-form input[type="password"]').length).toBe(4);
    const noteBeside = (label: string) =>
      host.querySelector(`label:has(> input[aria-label="${label}"]) .field-error`)?.textContent ?? null;

    // Each refusal stands beside its own box, in reading order, and never in the banner.
    await typeInto('input[aria-label="A"]', 'alpha-value');
    await submit('.env-setup-apply-form');
    expect(noteBeside('B')).toBe('Value required for B.');
    await typeInto('input[aria-label="B"]', ' beta-value');
    await submit('.env-setup-apply-form');
    expect(noteBeside('B')).toBeNull();
    expect(noteBeside('Vault passphrase')).toBe('Local vault passphrase is required.');
    await typeInto('input[aria-label="Vault passphrase"]', 'pw');
    await typeInto('input[aria-label="Confirm vault passphrase"]', 'pW');
    await submit('.env-setup-apply-form');
    expect(noteBeside('Confirm vault passphrase')).toBe('The two passphrases differ; type the same passphrase in both boxes.');
    expect(host.querySelectorAll('.field-error').length).toBe(1);
    expect(failures.filter((t) => t !== null)).toEqual([]);
    expect(bridge.calls.some((c) => c.name === 'apply_env_setup')).toBe(false);
    await typeInto('input[aria-label="Confirm vault passphrase"]', 'pw');

    // A failed apply keeps what was typed.
    bridge.fail('apply_env_setup', 'invalid command: env setup value for `B` is required');
    await submit('.env-setup-apply-form');
    expect((host.querySelector('input[aria-label="B"]') as HTMLInputElement).value).toBe(' beta-value');

    bridge.reply('apply_env_setup', plan({ apply: true, planned_action_count: 2, applied_action_count: 2, actions: [action('B'), action('A')] }));
    bridge.reply('plan_env_setup', planned);
    await submit('.env-setup-apply-form');
    expect(bridge.calls.at(-1)).toEqual({
      name: 'apply_env_setup',
      args: {
        root: '/w',
        input: { project: 'app', passphrase: 'pw', values: [{ name: 'A', value: 'alpha-value' }, { name: 'B', value: ' beta-value' }] },
      },
    });
    expect(notices.at(-1)).toBe('Env setup applied 2 actions.');
    expect(refreshes).toBe(1);
    expect(host.querySelector('.policy-header .badge')?.textContent).toBe('applied');
    expect(host.querySelector('.env-setup-apply-form')).toBeNull();
    for (const input of host.querySelectorAll<HTMLInputElement>('input[type="password"]')) expect(input.value).toBe('');
    expect(host.textContent).not.toContain('alpha-value');
    expect(localStorage.length).toBe(0);
  });

  it('shows no apply form when no action needs a value, and drops a reply that discloses', async () => {
    bridge = installFakeBridge({ plan_env_setup: plan({ planned_action_count: 1, actions: [action('PORT', 'x', false)] }) });
    await mount(EnvSetupPanel);
    await submit('.env-setup-plan-form');
    expect(bridge.calls.at(-1)?.args).toEqual({ root: '/w', input: { project: null } });
    expect(host.querySelector('.env-setup-apply-form')).toBeNull();
    expect(notices.at(-1)).toBe('Env setup found 1 action.');

    bridge.reply('plan_env_setup', plan({ secret_values_returned: true }));
    await submit('.env-setup-plan-form');
    expect(failures.at(-1)).toBe('Env setup response included sensitive fields; refusing to render');
    expect(host.textContent).toContain('No env setup plan.');
  });
});

describe('Secret Access panel', () => {
  const lease = (id: number, active = true) => ({
    id,
    project: 'app',
    key: `KEY_${id}`,
    device_id: null,
    command: null,
    session: null,
    created_at: 1,
    expires_at: Math.floor(Date.now() / 1000) + 200,
    revoked_at: active ? null : 2,
    active,
  });
  const listed = (leases: unknown[]) => ({
    root: '/w',
    state_exists: true,
    include_inactive: false,
    leases,
    active_count: leases.length,
    active_expiring_soon_count: leases.length,
    next_expires_at: leases.length ? Math.floor(Date.now() / 1000) + 200 : null,
    ...FLAGS,
  });

  it('loads the leases, revokes one and reloads the list', async () => {
    bridge = installFakeBridge({
      list_secret_leases: listed([lease(7)]),
      revoke_secret_lease: { root: '/w', id: 7, revoked: true, remaining_active_count: 0, ...FLAGS },
    });
    await mount(SecretAccessPanel);
    expect(host.querySelector('.secret-lease-row')).toBeNull();
    const load = Array.from(host.querySelectorAll('button')).find((b) => b.textContent?.trim() === 'Leases');
    await act(async () => load?.click());
    await settle();
    expect(bridge.calls.at(-1)).toEqual({ name: 'list_secret_leases', args: { root: '/w', includeInactive: false } });
    expect(host.querySelector('.secret-lease-row strong')?.textContent).toBe('app / KEY_7');
    expect(host.querySelector('.secret-lease-row')?.textContent).toContain('command / local device');
    expect(host.querySelector('.secret-lease-expiry')?.textContent).toBe('1 lease expire in 4m');

    bridge.reply('list_secret_leases', listed([]));
    await act(async () => (host.querySelector('button[aria-label="Revoke lease"]') as HTMLButtonElement).click());
    await settle();
    expect(bridge.calls.map((c) => c.name).slice(-2)).toEqual(['revoke_secret_lease', 'list_secret_leases']);
    expect(bridge.calls.at(-2)?.args).toEqual({ root: '/w', leaseId: 7 });
    expect(notices.at(-1)).toBe('Lease #7 revoked.');
    expect(refreshes).toBe(1);
    expect(host.textContent).toContain('No active secret leases.');
  });

  it('says an inactive lease was already inactive and disables its button', async () => {
    bridge = installFakeBridge({
      list_secret_leases: listed([lease(3, false)]),
      revoke_secret_lease: { root: '/w', id: 3, revoked: false, remaining_active_count: 0, ...FLAGS },
    });
    await mount(SecretAccessPanel);
    const load = Array.from(host.querySelectorAll('button')).find((b) => b.textContent?.trim() === 'Leases');
    await act(async () => load?.click());
    await settle();
    expect((host.querySelector('button[aria-label="Revoke lease"]') as HTMLButtonElement).disabled).toBe(true);
    expect(host.querySelector('.secret-lease-row .badge.bad')?.textContent).toBe('revoked');
  });
});

import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppUpdatesBody, resetKeptUpdateState, SystemBody } from '../src/panels/workspace/updateBodies';
import {
  projectRemoteIssues,
  releaseBadges,
  releaseFacts,
  releaseIssueLabel,
  systemFacts,
  updateCheckText,
  updateInstallText,
} from '../src/panels/workspace/updateTexts';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

const flags = { updater_endpoint_returned: false, signing_material_returned: false, file_contents_returned: false, secret_values_returned: false };
const check = (extra: Record<string, unknown>) => ({
  updater_configured: true,
  checked: true,
  update_available: false,
  current_version: '0.1.7',
  latest_version: null,
  error: null,
  ...flags,
  ...extra,
});

describe('update wordings', () => {
  it.each([
    [{ error: 'updater-not-configured', checked: false }, 'Automatic updates are not configured in this build.'],
    [{ error: 'release feed request failed', checked: false }, 'Update check failed: release feed request failed.'],
    [{ error: 'release feed signature is not valid.', checked: false }, 'Update check failed: release feed signature is not valid.'],
    [{ update_available: true, latest_version: '0.2.0' }, 'Version 0.2.0 is available (you have 0.1.7).'],
    [{ update_available: true }, 'An update is available (you have 0.1.7).'],
    [{}, "You're on the latest version (0.1.7)."],
    [{ checked: false }, 'Update status unknown.'],
  ])('check %o', (extra, wording) => expect(updateCheckText(check(extra))).toBe(wording));

  it.each([
    [
      { error: 'update download failed verification and was deleted: signature does not match' },
      'Update not installed: update download failed verification and was deleted: signature does not match.',
    ],
    [{ error: 'update package cannot be installed' }, 'Update not installed: update package cannot be installed.'],
    [
      { installed: true, error: 'update was installed, but Larkspan could not restart; start it again' },
      'Update installed: update was installed, but Larkspan could not restart; start it again.',
    ],
    [{ installed: true }, 'Update installed. Restarting Larkspan…'],
    [{ confirmation_required: true, update_available: true, latest_version: '0.2.0' }, 'Ready to install 0.2.0. Confirm to proceed.'],
    [{ confirmation_required: true, update_available: true }, 'Ready to install the update. Confirm to proceed.'],
    [{ update_available: true }, 'Update not installed.'],
    [{}, 'No update to install (you have 0.1.7).'],
  ])('install %o', (extra, wording) => expect(updateInstallText({ current_version: '0.1.7', ...extra })).toBe(wording));
});

describe('release and system facts', () => {
  it('counts blockers and attention and labels the first codes', () => {
    const preflight = {
      runtime_channel: 'release',
      platform: 'linux',
      blockers: ['missing-product-name', 'bundle-inactive', 'missing-bundle-icon'],
      warnings: ['updater-not-configured', 'some-new-code'],
      updater_endpoint_count: 0,
      ready_for_packaged_smoke: false,
      updater_insecure_transport_allowed: true,
    };
    const facts = releaseFacts(preflight);
    expect(facts.bundle).toBe('3 blocker(s)');
    expect(facts.smoke).toBe('5 attention');
    expect(facts.updates).toBe('Missing');
    const labels = releaseBadges(preflight).slice(11).map((b) => b.label);
    expect(labels).toEqual(['Product', 'Bundle', 'Icon', 'Updater']);
    expect(releaseIssueLabel('some-new-code')).toBe('some-new-code');
    expect(releaseBadges(preflight).find((b) => b.label === 'transport')?.tone).toBe('warn');
  });

  it('reads the daemon and manifest as the user expects', () => {
    expect(systemFacts(null).root).toBe('Checking');
    const facts = systemFacts({ root: '/w', daemon: { auth_required: null, health_checked: false, healthy: false }, manifest: { issue_count: 2 } });
    expect([facts.auth, facts.health, facts.manifest, facts.version]).toEqual(['Unknown', 'Not checked', '2 issues', 'Unknown']);
    const issues = projectRemoteIssues({
      manifest: {
        issues: [
          { project: 'a', code: 'project_remote_unsafe', message: 'm' },
          { project: null, code: 'project_remote_missing', message: 'n' },
          { project: 'b', code: 'project_path_missing', message: 'o' },
        ],
      },
    });
    expect(issues).toEqual([
      { project: 'a', message: 'm' },
      { project: '', message: 'n' },
    ]);
  });
});

describe('panels with a native bridge', () => {
  let host: HTMLElement;
  const notices: string[] = [];
  const failures: (string | null)[] = [];
  const props = {
    overview: null,
    root: '/w',
    refresh: () => undefined,
    notify: (t: string, tone?: string) => void notices.push(tone === 'warn' ? `warn: ${t}` : t),
    fail: (t: string | null) => void failures.push(t),
  };
  const settle = async () => {
    for (let i = 0; i < 4; i += 1) await act(async () => new Promise((r) => setTimeout(r, 0)));
  };
  const button = (label: string) => Array.from(host.querySelectorAll('button')).find((b) => b.textContent?.trim() === label);

  beforeEach(() => {
    resetKeptUpdateState();
    notices.length = 0;
    failures.length = 0;
    host = document.createElement('div');
    document.body.appendChild(host);
  });
  afterEach(() => {
    render(null, host);
    host.remove();
    removeFakeBridge();
  });

  it('installs in two steps and a new check leaves the confirm step', async () => {
    const offer = check({ update_available: true, latest_version: '0.2.0' });
    const bridge = installFakeBridge({
      check_desktop_update: offer,
      install_desktop_update: { confirmed: false, confirmation_required: true, update_available: true, downloaded: false, installed: false, current_version: '0.1.7', latest_version: '0.2.0', error: null, ...flags },
    });
    await act(async () => render(<AppUpdatesBody {...props} />, host));
    await settle();
    expect(notices).toEqual(['Version 0.2.0 is available (you have 0.1.7).']);
    await act(async () => button('Install 0.2.0')?.click());
    await settle();
    const installs = () => bridge.calls.filter((c) => c.name === 'install_desktop_update').map((c) => c.args);
    expect(installs()).toEqual([{ confirmed: false }]);
    expect(button('Confirm install & restart')).toBeTruthy();
    await act(async () => button('Confirm install & restart')?.click());
    await settle();
    expect(installs()).toEqual([{ confirmed: false }, { confirmed: true }]);
    await act(async () => button('Check now')?.click());
    await settle();
    expect(button('Install 0.2.0')).toBeTruthy();
  });

  it('says a failed check with a warning, never as a success', async () => {
    installFakeBridge({ check_desktop_update: check({ checked: false, error: 'feed unreachable' }) });
    await act(async () => render(<AppUpdatesBody {...props} />, host));
    await settle();
    await act(async () => button('Check now')?.click());
    await settle();
    expect(notices).toEqual(['warn: Update check failed: feed unreachable.']);
  });

  it('refuses a check whose version is not a safe text and keeps the old state', async () => {
    installFakeBridge({ check_desktop_update: check({ update_available: true, latest_version: 'v0.2.0' }) });
    await act(async () => render(<AppUpdatesBody {...props} />, host));
    await settle();
    expect(notices).toEqual([]);
    await act(async () => button('Check now')?.click());
    await settle();
    expect(failures.at(-1)).toBe('App update response included unsafe fields; refusing to render');
    expect(host.textContent).toContain('Not checked yet.');
  });

  it('repairs a project remote and shows what is left', async () => {
    const overview = {
      root: '/w',
      manifest: {
        issue_count: 4,
        issues: ['a', 'b', 'c', 'd'].map((project) => ({ project, code: 'project_remote_unsafe', message: 'unsafe remote' })),
      },
    };
    const bridge = installFakeBridge({
      get_desktop_telemetry: { enabled: false, endpoint: null, launch_count: 1, crash_count: 0, crash_messages_recorded: false, file_contents_returned: false, secret_values_returned: false },
      repair_desktop_project_remote: { path: 'a', branch: 'main', remaining_unsafe_remote_count: 3, remote_returned: false, target_path_returned: false, token_path_returned: false, token_value_returned: false, file_contents_returned: false, secret_values_returned: false },
    });
    await act(async () => render(<SystemBody {...props} overview={overview} />, host));
    await settle();
    expect(host.querySelectorAll('.remote-issue').length).toBe(3);
    expect(host.textContent).toContain('1 more manifest remote issue(s) need CLI repair.');
    const input = host.querySelector('input[aria-label="Safe Git remote for a"]') as HTMLInputElement;
    await act(async () => {
      input.value = 'git@example.com:org/a.git';
      input.dispatchEvent(new Event('input'));
    });
    await act(async () => button('Repair')?.click());
    await settle();
    expect(bridge.calls.find((c) => c.name === 'repair_desktop_project_remote')?.args).toEqual({
      root: '/w',
      input: { path: 'a', remote: 'git@example.com:org/a.git', confirmed: true },
    });
    expect(notices).toContain('Updated a on main; 3 unsafe remotes remain.');
    expect(host.textContent).toContain('a remote saved; 3 unsafe remote issues remain.');
  });
});

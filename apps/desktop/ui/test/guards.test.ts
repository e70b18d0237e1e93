import { describe, expect, it } from 'vitest';
import { AREA_GUARDS, guardResponse, responseGuards, UNGUARDED_COMMANDS } from '../src/bridge/guards';
import { checkTokenPrefix } from '../src/bridge/guards/cloudAccess';
import { guardDaemonEventPayload } from '../src/bridge/guards/overview';
import { remoteCommandRule } from '../src/bridge/guards/remoteCommands';
import { findSensitiveField, walkReplyForSecrets } from '../src/bridge/guards/replyWalk';
import {
  containsSecretMarker,
  containsSensitiveWord,
  hasControlCharacter,
  isSafeAuthorizationUrl,
  isUnsafeTrayLabel,
} from '../src/bridge/text-tests';
import { browserPreviewOverview } from '../src/shell/preview';

type Rec = Record<string, unknown>;

interface Case {
  command: string;
  good: unknown;
  bad: unknown;
  refusal: string;
}

const tray = { labels: ['Daemon healthy'], attention_level: 'clear', attention_count: 0, attention_label: 'All clear' };
const update = { current_version: '0.1.7', latest_version: '0.1.8' };
const releasePreflight = {
  platform: 'linux',
  runtime_channel: 'release',
  blockers: [],
  warnings: ['missing-bundle-icon'],
  updater_endpoint_count: 1,
};
const smoke = {
  artifact_count: 2,
  installer_artifact_count: 1,
  updater_artifact_count: 1,
  updater_signature_count: 1,
  signed_updater_pair_count: 1,
  zero_byte_artifact_count: 0,
  blocker_count: 0,
  warning_count: 0,
  issues: [{ code: 'missing-signature', severity: 'warning' }],
  manifest_kind: 'app-package-smoke',
  platform: 'linux-x86_64',
};
const send = {
  kind: 'job_failed',
  count: 3,
  sent: true,
  permission_state: 'granted',
  permission_granted: true,
  dedupe_key: 'job_failed:3',
  skipped_reason: null,
};
const preflight = {
  platform: 'linux',
  runtime_channel: 'debug',
  permission_state: 'prompt',
  blockers: [],
  warnings: ['debug-runtime-not-packaged-validation'],
};
const bootstrap = {
  current_platform: 'linux',
  progress: { completed_steps: [{ step_key: 'install-node', tool: 'node', platform: 'linux' }] },
  plan: { tools: [{ tool: 'node' }], groups: [{ code: 'runtimes', tools: ['node'] }], steps: [{ commands: ['apt-get install nodejs'] }] },
};
const orgSwitch = {
  accepted: true,
  session_token_returned_once: true,
  session_token_saved_to_keychain: true,
  saved_profile_updated: true,
  saved_profile: { token_kind: 'session', org_id: 'org-2', token_prefix: 'fs_mnfm_ab12' },
  account_id: 'acct-1',
  previous_org_id: 'org-1',
  org_id: 'org-2',
  previous_session_prefix: 'ses_91',
  session_metadata: { session_prefix: 'ses_92', account_id: 'acct-1', org_id: 'org-2', role: 'owner', scopes: ['read'] },
};
const orgList = {
  accepted: true,
  account_id: 'acct-1',
  current_org_id: 'org-1',
  current_session_prefix: 'ses_1',
  limit: 10,
  org_count: 2,
  orgs: [
    { org_id: 'org-1', role: 'owner' },
    { org_id: 'org-2', role: 'member', org_name: 'Team' },
  ],
};
const authStart = {
  authorization_url_returned: true,
  auth_login: { authorization_url: 'https://auth.example.test/authorize?client_id=desk&state=s1' },
};
const readHydration = {
  request: {
    background_job_kind: 'fs.provider.tree.hydrate',
    daemon_route: '/fs/linux-fuse-read-hydration/run-background',
    daemon_method: 'POST',
  },
  job: { job_id: 4, result: { secret_values_returned: false } },
};

const with_ = (base: unknown, change: Rec): Rec => ({ ...(base as Rec), ...change });

const CASES: Case[] = [
  {
    command: 'get_desktop_overview',
    good: browserPreviewOverview(null),
    bad: with_(browserPreviewOverview(null), {
      vault_fulfillment_history: { events: [{ ciphertext_hex_returned: true }] },
    }),
    refusal: 'Desktop overview included sensitive fields; refusing to render',
  },
  {
    command: 'get_desktop_project_health',
    good: { projects: [{ project: 'api' }] },
    bad: { projects: [{ project: 'api', secret_values_returned: true }] },
    refusal: 'Project health for api exposed file contents or secret values.',
  },
  {
    command: 'get_desktop_project_hydration_plan',
    good: { projects: [{ path: 'web' }] },
    bad: { remote_returned: true, projects: [] },
    refusal: 'Project hydration plan exposed remote_returned.',
  },
  {
    command: 'update_desktop_tray_status',
    good: tray,
    bad: with_(tray, { labels: ['Root /home/dev/code'] }),
    refusal: 'Desktop tray status response included unsafe fields; refusing to render',
  },
  {
    command: 'start_daemon_event_subscription',
    good: { event_name: 'larkspan-daemon-events', subscription_id: 'sub-1' },
    bad: { event_name: 'other-events' },
    refusal: 'Daemon event subscription response included unsafe fields; refusing to render',
  },
  {
    command: 'list_cloud_access_profiles',
    good: { profiles: [] },
    bad: { profiles: [], raw_keychain_error_returned: true },
    refusal: 'Cloud access profile response included sensitive fields; refusing to render',
  },
  {
    command: 'check_desktop_update',
    good: update,
    bad: with_(update, { latest_version: 'v1.0' }),
    refusal: 'App update response included unsafe fields; refusing to render',
  },
  {
    command: 'get_desktop_release_preflight',
    good: releasePreflight,
    bad: with_(releasePreflight, { warnings: ['see https-docs'] }),
    refusal: 'Desktop release preflight response included unsafe fields; refusing to render',
  },
  {
    command: 'check_desktop_release_package_smoke',
    good: smoke,
    bad: with_(smoke, { platform: 'plan9-arm' }),
    refusal: 'Desktop release package smoke response included unsafe fields; refusing to render',
  },
  {
    command: 'get_desktop_notification_status',
    good: { permission_state: 'prompt-with-rationale' },
    bad: { permission_state: 'maybe' },
    refusal: 'Desktop notification status response included unsafe fields; refusing to render',
  },
  {
    command: 'send_desktop_notification',
    good: send,
    bad: with_(send, { skipped_reason: 'token_missing' }),
    refusal: 'Desktop notification send response included unsafe fields; refusing to render',
  },
  {
    command: 'get_desktop_notification_packaging_preflight',
    good: preflight,
    bad: with_(preflight, { raw_config_returned: true }),
    refusal: 'Desktop notification packaging preflight response included unsafe fields; refusing to render',
  },
  {
    command: 'pin_package_manager',
    good: { plan: { files: [{ report: { file_contents_returned: 'true' } }] } },
    bad: { plan: { files: [{ report: { file_contents_returned: true } }] } },
    refusal: 'Package manager pin response included sensitive fields; refusing to render',
  },
  {
    command: 'review_setup_bootstrap',
    good: bootstrap,
    bad: with_(bootstrap, { plan: { steps: [{ commands: ['export API_KEY=1 password'] }] } }),
    refusal: 'Setup bootstrap response included sensitive fields; refusing to render',
  },
  {
    command: 'run_setup_bootstrap_command',
    good: { platform: 'linux', tool: 'node', status: 'completed', review: bootstrap },
    bad: { platform: 'linux', tool: 'node', status: 'completed', review: with_(bootstrap, { current_platform: 'token' }) },
    refusal: 'Setup bootstrap response included sensitive fields; refusing to render',
  },
  {
    command: 'get_setup_bootstrap_command_job',
    good: { kind: 'setup.bootstrap', status: 'running', timeline: [{ label: 'Started' }] },
    bad: { kind: 'setup.bootstrap', status: 'running', timeline: [{ label: 'stdout', stdout_returned: true }] },
    refusal: 'Setup bootstrap daemon job response included sensitive fields; refusing to render',
  },
  {
    command: 'get_provider_hydration_job',
    good: { job: { result: { bytes: 10 } } },
    bad: { job: { result: { secret_values_returned: true } } },
    refusal: 'provider hydration job included sensitive field secret_values_returned; refusing to render',
  },
  {
    command: 'register_desktop_project',
    good: { project: 'api' },
    bad: { project: 'api', target_path_returned: true, token_value_returned: true },
    refusal: 'Project registration response exposed target_path_returned.',
  },
  {
    command: 'get_project_hydrate_ready_job',
    good: { checkpoints: [{ path: 'api' }] },
    bad: { checkpoints: [{ path: 'api', remote_returned: true }] },
    refusal: 'Project hydrate-ready checkpoint for api exposed private fields.',
  },
  {
    command: 'review_setup_plan',
    good: { status: 'ready', actions: [{ code: 'install-node', target: 'api', action: 'install' }] },
    bad: { status: 'ready', blocked_actions: [{ reason: 'needs a credential', action: {} }] },
    refusal: 'Setup plan response included sensitive fields; refusing to render',
  },
  {
    command: 'verify_setup_versions',
    good: { checks: [{ tool: 'node' }] },
    bad: { checks: [{ tool: 'node', command_output_returned: true }] },
    refusal: 'Setup verification check included sensitive fields',
  },
  {
    command: 'review_vault_recipient_approval',
    good: { approval: {}, approved_now: null },
    bad: { approval: {}, approved_now: { recipient_fingerprints_returned: true } },
    refusal: 'Vault recipient approval response included sensitive fields; refusing to render',
  },
  {
    command: 'submit_agent_fulfillment',
    good: { vault_pull: { status: 'fulfilled' } },
    bad: { vault_pull: { secret_values_written: true } },
    refusal: 'Agent fulfillment response included sensitive fields; refusing to render',
  },
  {
    command: 'list_remote_command_inbox',
    good: { commands: [0, 1, 2, 3, 4].map((i) => ({ command: { id: i, token_env_returned: false } })) },
    bad: { commands: [0, 1, 2, 3, 4].map((i) => ({ command: { id: i, token_env_returned: i === 4 } })) },
    refusal: 'remote command inbox response reported commands[4].command.token_env_returned; refusing to render',
  },
  {
    command: 'list_cloud_events',
    good: { events: [{ kind: 'sync.push' }] },
    bad: { events: [{ kind: 'sync.push', note: 'NP_OMDO_abc' }] },
    refusal: 'cloud activity response included secret-looking text at events[0].note; refusing to render',
  },
  {
    command: 'decide_direct_transfer_request',
    good: { transfer: { operation: { issues_capability: false } } },
    bad: { transfer: { operation: { issues_capability: true } } },
    refusal: 'direct transfer decision response reported transfer.operation.issues_capability; refusing to render',
  },
  {
    command: 'get_device_enrollment_request_status',
    good: { request: { request_id: 'req-1', status: 'pending' } },
    bad: { request: { request_id: 'req-1', reason: null } },
    refusal: 'Device enrollment request metadata included unsafe fields; refusing to render',
  },
  {
    command: 'get_auth_login_config',
    good: { auth_login: { oidc: { authorization_endpoint: 'https://auth.example.test/authorize' } } },
    bad: { auth_login: { oidc: { authorization_endpoint: 'https://auth.example.test/a', client_secret_returned: true } } },
    refusal: 'desktop auth login oidc config included unsafe client_secret_returned',
  },
  {
    command: 'start_auth_login',
    good: authStart,
    bad: with_(authStart, { auth_login: { authorization_url: 'https://auth.example.test/a?client_secret=x' } }),
    refusal: 'desktop auth login start returned an unsafe authorization URL',
  },
  {
    command: 'complete_auth_login_callback',
    good: { session_minted: false, saved_profile: { token_prefix: 'fs_mnfm_12ab' } },
    bad: { session_minted: false, saved_profile: { token_prefix: '-----BEGIN' } },
    refusal: 'desktop auth login callback profile prefix included unsafe token prefix',
  },
  {
    command: 'get_current_cloud_session',
    good: { accepted: true, org_id: 'org-1', session: { org_id: 'org-1', session_prefix: 'ses_1' } },
    bad: { accepted: true, org_id: 'org-1', session: { org_id: 'org-2' } },
    refusal: 'desktop current session org did not match the request',
  },
  {
    command: 'logout_current_cloud_session',
    good: { accepted: true, provider_logout_url: 'https://auth.example.test/logout' },
    bad: { accepted: true, provider_logout_url: 'https://auth.example.test/logout?Token=abc' },
    refusal: 'desktop session logout provider URL was not a safe plain endpoint',
  },
  {
    command: 'list_current_account_orgs',
    good: orgList,
    bad: with_(orgList, { orgs: [orgList.orgs[0], orgList.orgs[0]] }),
    refusal: 'desktop account org list reported duplicate org ids',
  },
  {
    command: 'switch_current_account_org',
    good: orgSwitch,
    bad: with_(orgSwitch, { session_token: null }),
    refusal: 'desktop account org switch returned a raw session token to the UI',
  },
  {
    command: 'queue_zorvelfs_linux_fuse_read_hydration',
    good: readHydration,
    bad: with_(readHydration, { job: { job_id: 4, result: { note: 'AKIA0000' } } }),
    refusal: 'provider hydration job included sensitive field note; refusing to render',
  },
  {
    command: 'register_zorvelfs_macos_file_provider_domain',
    good: { dry_run: false, confirm: true, registered: true },
    bad: { dry_run: true, registered: true },
    refusal: 'macOS File Provider registration response included unsafe fields; refusing to render',
  },
  {
    command: 'register_zorvelfs_windows_cloud_sync_root',
    good: { dry_run: true, hresult: '0x80070005' },
    bad: { dry_run: true, hresult: 'access denied at C:\\Users' },
    refusal: 'Windows Cloud Files registration response included unsafe fields; refusing to render',
  },
  {
    command: 'connect_zorvelfs_windows_cloud_sync_root',
    good: { dry_run: true },
    bad: { dry_run: true, connected: true },
    refusal: 'Windows Cloud Files serve connect result reported unsafe fields.',
  },
];

describe('response guards', () => {
  it.each(CASES)('$command passes a clean reply and refuses a flagged one', ({ command, good, bad, refusal }) => {
    expect(() => guardResponse(command, good)).not.toThrow();
    expect(() => guardResponse(command, bad)).toThrow(refusal);
    try {
      guardResponse(command, bad);
    } catch (caught) {
      expect((caught as Error).message).toBe(refusal);
    }
  });

  it('covers the whole command surface it knows, and refuses unknown commands', () => {
    expect(Object.keys(responseGuards).length).toBeGreaterThan(100);
    for (const command of UNGUARDED_COMMANDS) expect(() => guardResponse(command, { anything: true })).not.toThrow();
    expect(() => guardResponse('made_up_command', {})).toThrow('refusing to render');
  });

  it('takes each command from exactly one area, and leaves the unguarded ones out of every area', () => {
    const commands = AREA_GUARDS.flatMap((area) => Object.keys(area));
    expect(commands.filter((command, index) => commands.indexOf(command) !== index)).toEqual([]);
    expect(UNGUARDED_COMMANDS.filter((command) => command in responseGuards)).toEqual([]);
  });

  it('checks a subscription payload and then its poll result', () => {
    expect(() => guardDaemonEventPayload({ result: { event_count: 1 } })).not.toThrow();
    expect(() => guardDaemonEventPayload({ result: { raw_event_returned: true } })).toThrow(
      'Daemon event poll response included unsafe fields; refusing to render',
    );
  });

  it('walks bare strings and names paths and keys as the texts promise', () => {
    expect(() => walkReplyForSecrets('remote command execution', 'ghp_x', remoteCommandRule)).toThrow(
      'remote command execution response included secret-looking text at value; refusing to render',
    );
    expect(() => walkReplyForSecrets('remote command inbox', { issues_capability: true }, remoteCommandRule)).not.toThrow();
    expect(findSensitiveField('xoxb-1')).toBe('text');
    expect(findSensitiveField({ list: ['ok', 'sk_live_1'] })).toBe('list');
    expect(findSensitiveField({ 'zl_vuj_key': 1 })).toBe('zl_vuj_key');
  });
});

describe('text tests', () => {
  it.each([
    ['plain project name', false, false],
    ['FS_MNFM_abc', true, true],
    ['starts with -----BEGIN OPENSSH PRIVATE KEY-----', true, true],
    ['access key AKIAXYZ', true, true],
    ['my password here', false, true],
    ['api_key set', false, true],
    ['KEY=VALUE', false, true],
    ['monkey', false, false],
  ])('%s: secret marker %s, sensitive word %s', (text, marker, word) => {
    expect(containsSecretMarker(text)).toBe(marker);
    expect(containsSensitiveWord(text)).toBe(word);
  });

  it.each([
    ['a\tb', true],
    ['a\u007fb', true],
    ['a\u0085b', true],
    ['a\u009fb', true],
    ['a\u00a0b', false],
    ['caf\u00e9', false],
  ])('%j: control character %s (C0, DEL and C1)', (text, control) => {
    expect(hasControlCharacter(text)).toBe(control);
  });

  it('judges tray labels, authorization URLs and token prefixes', () => {
    expect(isUnsafeTrayLabel('3 projects')).toBe(false);
    expect(isUnsafeTrayLabel('D:\\code')).toBe(true);
    expect(isUnsafeTrayLabel('-----begin')).toBe(false);
    expect(isSafeAuthorizationUrl('https://auth.example.test/a?state=1')).toBe(true);
    expect(isSafeAuthorizationUrl('file:///etc/passwd')).toBe(false);
    expect(isSafeAuthorizationUrl('https://auth.example.test/a?Refresh_Token=1')).toBe(false);
    expect(() => checkTokenPrefix('fs_mnfm_', 'p')).not.toThrow();
    expect(() => checkTokenPrefix('  ', 'p')).toThrow('p included unsafe token prefix');
  });
});

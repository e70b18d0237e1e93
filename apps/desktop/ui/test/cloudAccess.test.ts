import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  accessHealthLabel,
  accessProfileExpiry,
  authFlowSummary,
  authLifecycleSummary,
  authModeLabel,
  endpointKey,
  isApiTokenText,
  matchingAccessProfile,
  sessionNeedsSignIn,
  type AccessProfile,
} from '../src/panels/sync/cloudAccess';
import {
  changeReplayForm,
  chooseSavedAccess,
  cloudAccessState,
  completeSignInCallback,
  logoutSession,
  orgListAllowed,
  resetCloudAccess,
  saveCloudAccess,
  startBrowserSignIn,
  updateCloudAccess,
} from '../src/panels/sync/cloudAccessState';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

const NOW = 1_800_000_000;
const profile = (change: Partial<AccessProfile>): AccessProfile => ({
  profile_id: 'cap_1',
  label: 'a',
  endpoint: 'https://cloud.example.test',
  org_id: 'org_a',
  token_kind: 'session',
  token_prefix: 'lq_sess_aaaaaaaa',
  updated_at: 10,
  ...change,
});

describe('saved access rules', () => {
  it.each([
    [7200, 'session', 'expiring', 'expires 2h'],
    [7201, 'session', 'active', 'expires 2h'],
    [45 * 60, 'session', 'expiring', 'expires 45m'],
    [3570, 'session', 'expiring', 'expires 1h'],
    [3 * 86400, 'api', 'expiring', 'expires 3d'],
    [8 * 86400, 'api', 'active', 'expires 8d'],
    [30, 'session', 'expiring', 'expires 1m'],
    [90 * 60, 'session', 'expiring', 'expires 2h'],
    [47 * 3600, 'session', 'active', 'expires 47h'],
    [48 * 3600, 'session', 'active', 'expires 2d'],
    [604800, 'api', 'expiring', 'expires 7d'],
    [0, 'session', 'expired', 'expired'],
  ])('%i seconds left on a %s profile is %s', (left, kind, state, label) => {
    const expiry = accessProfileExpiry(profile({ token_kind: kind, expires_at: NOW + left }), NOW);
    expect(expiry.state).toBe(state);
    expect(expiry.label).toBe(label);
  });

  it('asks for sign-in only for an expiring session', () => {
    expect(sessionNeedsSignIn(profile({ expires_at: NOW + 7200 }), NOW)).toBe(true);
    expect(sessionNeedsSignIn(profile({ expires_at: NOW + 7201 }), NOW)).toBe(false);
    expect(sessionNeedsSignIn(profile({ token_kind: 'api', expires_at: NOW + 10 }), NOW)).toBe(false);
    expect(accessProfileExpiry(profile({}), NOW).label).toBe('expiry unknown');
  });

  it('matches the newest profile of the endpoint and org, ties by label', () => {
    const profiles = [
      profile({ profile_id: 'cap_b', label: 'b', endpoint: 'https://cloud.example.test/?x=1' }),
      profile({ profile_id: 'cap_a', label: 'a', endpoint: 'https://cloud.example.test#f' }),
      profile({ profile_id: 'cap_other', org_id: 'org_b', updated_at: 99 }),
    ];
    expect(matchingAccessProfile(profiles, 'https://cloud.example.test/', 'org_a')?.profile_id).toBe('cap_a');
    expect(matchingAccessProfile(profiles, 'not a url', 'org_a')).toBeNull();
    expect(endpointKey('  ')).toBeNull();
  });

  it('names health states and sign-in summaries', () => {
    expect(accessHealthLabel('usable')).toBe('keychain ready');
    expect(accessHealthLabel('missing_credential')).toBe('missing keychain item');
    expect(accessHealthLabel('something')).toBe('not checked');
    expect(isApiTokenText('  lq_live_x')).toBe(true);
    const config = {
      auth_login: {
        enabled: true,
        flow: 'oidc_authorization_code',
        oidc: {
          display_name: 'Fake ID',
          code_challenge_methods_supported: ['S256'],
          id_token_validation_configured: true,
          session_minting_configured: false,
          refresh_token_requested: true,
          rp_initiated_logout_configured: true,
        },
      },
    };
    expect(authModeLabel(null)).toBe('not checked');
    expect(authModeLabel({ auth_login: { enabled: false } })).toBe('token mode');
    expect(authModeLabel(config)).toBe('Fake ID');
    expect(authFlowSummary(config)).toBe('oidc_authorization_code / S256 / ID token verify / session pending');
    expect(authLifecycleSummary(config)).toBe('refresh pending / no revoke / logout ready');
  });

});

describe('saved access handlers', () => {
  beforeEach(() => {
    localStorage.clear();
    resetCloudAccess();
  });
  afterEach(() => removeFakeBridge());

  it('refuses to save without a future expiry and sends a rounded one', async () => {
    const bridge = installFakeBridge({
      save_cloud_access_profile: { profile: profile({ label: 'Laptop' }), profile_count: 1 },
      list_cloud_access_profiles: { profile_count: 1, profiles: [profile({ label: 'Laptop' })] },
    });
    changeReplayForm({ token: 'lq_sess_x', expiry: String(Math.floor(Date.now() / 1000) - 5) });
    await saveCloudAccess();
    expect(cloudAccessState().error).toBe('Access expiry must be a future unix timestamp');
    expect(bridge.calls).toHaveLength(0);

    changeReplayForm({ expiry: String(Math.floor(Date.now() / 1000) + 100.4) });
    await saveCloudAccess();
    const save = bridge.calls.find((c) => c.name === 'save_cloud_access_profile')?.args as Record<string, any>;
    expect(Number.isInteger(save.input.expires_at)).toBe(true);
    expect(save.input.access_token).toBe('lq_sess_x');
    expect(cloudAccessState().replay.token).toBe('');
    expect(cloudAccessState().replay.savedAccess).toBe('cap_1');
    expect(cloudAccessState().notice).toBe('Saved Laptop.');
  });

  it('forgets the saved profile on logout only when no token is pasted', async () => {
    const bridge = installFakeBridge({
      logout_current_cloud_session: { revoked: true, saved_profile_forgotten: false, session_prefix: 'p' },
    });
    updateCloudAccess({ profiles: { profile_count: 1, profiles: [profile({})] } });
    chooseSavedAccess('cap_1');
    await logoutSession();
    changeReplayForm({ token: 'lq_sess_pasted' });
    await logoutSession();
    const sent = bridge.calls.map((c) => (c.args as Record<string, any>).input);
    expect(sent[0].forget_saved_profile).toBe(true);
    expect(sent[0].access_profile_id).toBe('cap_1');
    expect(sent[1].forget_saved_profile).toBe(false);
    expect(sent[1].access_profile_id).toBeNull();
  });

  it('lists orgs only for session access', () => {
    installFakeBridge({});
    updateCloudAccess({ profiles: { profile_count: 1, profiles: [profile({ token_kind: 'api' })] } });
    chooseSavedAccess('cap_1');
    expect(orgListAllowed()).toBe(false);
    changeReplayForm({ token: 'lq_live_x' });
    expect(orgListAllowed()).toBe(false);
    changeReplayForm({ token: 'lq_sess_x' });
    expect(orgListAllowed()).toBe(true);
  });

  it('opens the authorization URL and completes the callback with the start endpoint', async () => {
    const bridge = installFakeBridge({
      start_auth_login: {
        endpoint: 'http://127.0.0.1:9',
        authorization_url_returned: true,
        auth_login: { authorization_url: 'http://127.0.0.1:9/authorize?state=s1', login_id: 'l1' },
      },
      'plugin:opener|open_url': null,
      complete_auth_login_callback: {
        endpoint: 'http://127.0.0.1:9',
        session_minted: true,
        session_token_returned_once: true,
        session_token_saved_to_keychain: true,
        status: 'session_minted',
        saved_profile: profile({ endpoint: 'http://127.0.0.1:9', org_id: null, label: 'OIDC sign-in' }),
        session_metadata: { session_prefix: 'sp', account_id: 'a', org_id: 'org_meta', role: 'owner', scopes: [] },
      },
      list_cloud_access_profiles: { profile_count: 1, profiles: [] },
    });
    changeReplayForm({ endpoint: '' });
    updateCloudAccess({ join: { ...cloudAccessState().join, endpoint: ' http://127.0.0.1:9/ ', org: 'o' } });
    await startBrowserSignIn();
    expect(bridge.calls.map((c) => c.name)).toEqual(['start_auth_login', 'plugin:opener|open_url']);
    expect(bridge.calls[1].args).toEqual({ url: 'http://127.0.0.1:9/authorize?state=s1' });
    await completeSignInCallback({ state: 's1', code: 'c1', error: null, error_description: null });
    const callback = bridge.calls.find((c) => c.name === 'complete_auth_login_callback')?.args as Record<string, any>;
    expect(callback.input).toEqual({
      endpoint: 'http://127.0.0.1:9',
      state: 's1',
      code: 'c1',
      error: null,
      error_description: null,
      label: 'OIDC sign-in',
    });
    expect(cloudAccessState().join.org).toBe('org_meta');
    expect(cloudAccessState().replay.org).toBe('org_meta');
    // Device Join's access choice follows the sign-in instead of staying on pasted access.
    expect(cloudAccessState().join.savedAccess).toBe(cloudAccessState().replay.savedAccess);
    expect(cloudAccessState().join.savedAccess).not.toBe('');
    expect(cloudAccessState().notice).toBe('Signed in and saved OIDC sign-in.');
  });
});

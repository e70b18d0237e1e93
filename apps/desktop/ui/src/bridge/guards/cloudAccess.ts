// Guards of saved cloud access, browser sign-in, sessions and organisations.
import { containsSecretMarker, hasControlCharacter, hasForeignTokenOrPem, isSafeAuthorizationUrl } from '../text-tests';
import { CONTENT_FLAGS, firstTrueFlag, flagsGuard, list, present, rec, refuse, same, text, type Guard } from './shared';

export const SESSION_FLAGS = [
  'session_tokens_returned',
  'session_token_hashes_returned',
  'token_path_returned',
  'file_contents_sent',
  'secret_values_sent',
  ...CONTENT_FLAGS,
];

export function assertFlagsFalse(label: string, value: unknown, flags: readonly string[]): void {
  const flag = firstTrueFlag(value, flags);
  if (flag !== undefined) refuse(`${label} included unsafe ${flag}`);
}

export function checkHostedMetadata(value: unknown, label: string): void {
  const t = typeof value === 'string' ? value : '';
  if (t.trim() === '' || t.length > 256 || containsSecretMarker(t) || hasControlCharacter(t)) {
    refuse(`${label} included unsafe metadata`);
  }
}

export function checkTokenPrefix(value: unknown, label: string): void {
  const t = (typeof value === 'string' ? value : '').trim();
  if (t === '' || t.length > 32 || hasControlCharacter(t) || hasForeignTokenOrPem(t)) {
    refuse(`${label} included unsafe token prefix`);
  }
}

export function checkSessionMetadata(value: unknown, label: string): void {
  const session = rec(value);
  checkHostedMetadata(session.session_prefix, `${label} prefix`);
  checkHostedMetadata(session.account_id, `${label} account`);
  checkHostedMetadata(session.org_id, `${label} org`);
  checkHostedMetadata(session.role, `${label} role`);
  for (const scope of list(session.scopes)) checkHostedMetadata(scope, `${label} scope`);
  if (session.label !== undefined && session.label !== null) checkHostedMetadata(session.label, `${label} label`);
}

const guardAccessProfiles = flagsGuard('Cloud access profile response included sensitive fields; refusing to render', [
  'token_value_returned',
  'token_hash_returned',
  'token_path_returned',
  'raw_keychain_error_returned',
  ...CONTENT_FLAGS,
]);

const AUTH_CONFIG_FLAGS = [
  'request_authenticated',
  'client_secret_returned',
  'provider_metadata_returned',
  'token_values_returned',
  'user_claims_returned',
  ...CONTENT_FLAGS,
];

const guardAuthLoginConfig: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop auth login config', r, AUTH_CONFIG_FLAGS);
  const login = rec(r.auth_login);
  assertFlagsFalse('desktop auth login response', login, AUTH_CONFIG_FLAGS.slice(1));
  if (login.oidc !== undefined && login.oidc !== null) {
    const oidc = rec(login.oidc);
    const endpoint = text(oidc.authorization_endpoint);
    if (endpoint !== undefined && containsSecretMarker(endpoint)) {
      refuse('desktop auth login oidc config included secret-like authorization endpoint');
    }
    assertFlagsFalse('desktop auth login oidc config', oidc, AUTH_CONFIG_FLAGS.slice(1));
  }
};

const AUTH_START_FLAGS = [
  'request_authenticated',
  'code_verifier_returned',
  'client_secret_returned',
  'provider_metadata_returned',
  'token_values_returned',
  'user_claims_returned',
  ...CONTENT_FLAGS,
];

export const guardAuthLoginStart: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop auth login start', r, AUTH_START_FLAGS);
  const login = rec(r.auth_login);
  assertFlagsFalse('desktop auth login start response', login, AUTH_START_FLAGS.slice(1));
  if (r.authorization_url_returned !== true) refuse('desktop auth login start did not return a browser URL');
  if (!isSafeAuthorizationUrl(login.authorization_url)) {
    refuse('desktop auth login start returned an unsafe authorization URL');
  }
};

const AUTH_CALLBACK_FLAGS = [
  'session_token_returned_to_ui',
  'session_token_hash_returned',
  'authorization_code_returned',
  'code_verifier_returned',
  'client_secret_returned',
  'provider_metadata_returned',
  'token_values_returned',
  'user_claims_returned',
  'token_value_returned',
  'token_hash_returned',
  'token_path_returned',
  'provider_refresh_token_persisted',
  'provider_refresh_token_returned',
  'provider_logout_url_returned',
  ...CONTENT_FLAGS,
];

const guardAuthLoginCallback: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop auth login callback', r, AUTH_CALLBACK_FLAGS);
  if (present(r.session_metadata)) {
    const prefix = text(rec(r.session_metadata).session_prefix);
    if (prefix !== undefined && containsSecretMarker(prefix)) {
      refuse('desktop auth login callback included secret-like session prefix');
    }
  }
  if (present(r.saved_profile)) {
    checkTokenPrefix(rec(r.saved_profile).token_prefix, 'desktop auth login callback profile prefix');
  }
  if (r.session_minted === true) {
    if (r.session_token_returned_once !== true) {
      refuse('desktop auth login callback did not confirm one-time session token return');
    }
    if (r.session_token_saved_to_keychain !== true || !present(r.saved_profile)) {
      refuse('desktop auth login callback did not save the session to the OS keychain');
    }
    if (rec(r.saved_profile).token_kind !== 'session') refuse('desktop auth login callback saved a non-session profile');
    if (!present(r.session_metadata)) refuse('desktop auth login callback minted a session without metadata');
  }
};

function currentSessionGuard(label: string): Guard {
  return (result) => {
    const r = rec(result);
    assertFlagsFalse(label, r, SESSION_FLAGS);
    if (r.accepted !== true) refuse(`${label} response was not accepted`);
    const session = rec(r.session);
    const prefix = text(session.session_prefix);
    if (prefix !== undefined && containsSecretMarker(prefix)) refuse(`${label} metadata included secret-like prefix`);
    if (session.org_id !== r.org_id) refuse(`${label} org did not match the request`);
  };
}

const guardSessionLogout: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop session logout', r, SESSION_FLAGS);
  if (r.accepted !== true) refuse('desktop session logout response was not accepted');
  if (present(r.provider_logout_url)) {
    const url = String(r.provider_logout_url);
    const plain = url.startsWith('http://') || url.startsWith('https://');
    if (!plain || /(token|secret|signature)=/i.test(url)) {
      refuse('desktop session logout provider URL was not a safe plain endpoint');
    }
  }
  const prefix = text(r.session_prefix);
  if (prefix !== undefined && containsSecretMarker(prefix)) {
    refuse('desktop session logout metadata included secret-like prefix');
  }
};

const ORG_LIST_FLAGS = [
  'session_tokens_returned',
  'session_token_hashes_returned',
  'token_value_returned',
  'token_hash_returned',
  'token_path_returned',
  'file_contents_sent',
  'secret_values_sent',
  ...CONTENT_FLAGS,
];

const guardAccountOrgList: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop account org list', r, ORG_LIST_FLAGS);
  if (r.accepted !== true) refuse('desktop account org list response was not accepted');
  checkHostedMetadata(r.account_id, 'desktop account org list account');
  checkHostedMetadata(r.current_org_id, 'desktop account org list current org');
  checkHostedMetadata(r.current_session_prefix, 'desktop account org list session prefix');
  if (present(r.after_org_id)) checkHostedMetadata(r.after_org_id, 'desktop account org list after org');
  if (present(r.next_after_org_id)) checkHostedMetadata(r.next_after_org_id, 'desktop account org list next org');
  const limit = r.limit;
  if (typeof limit !== 'number' || !Number.isFinite(limit) || limit < 1) {
    refuse('desktop account org list reported an invalid limit');
  }
  const orgs = list(r.orgs);
  if (r.org_count !== orgs.length || orgs.length > limit) {
    refuse('desktop account org list reported inconsistent pagination');
  }
  const seen = new Set<unknown>();
  for (const entry of orgs) {
    const org = rec(entry);
    checkHostedMetadata(org.org_id, 'desktop account org list org');
    checkHostedMetadata(org.role, 'desktop account org list role');
    if (present(org.org_name)) checkHostedMetadata(org.org_name, 'desktop account org list name');
    if (seen.has(org.org_id)) refuse('desktop account org list reported duplicate org ids');
    seen.add(org.org_id);
  }
};

const ORG_SWITCH_FLAGS = [
  'session_token_returned_to_ui',
  'session_token_hash_returned',
  'token_value_returned',
  'token_hash_returned',
  'token_path_returned',
  'file_contents_sent',
  'secret_values_sent',
  ...CONTENT_FLAGS,
];

const guardAccountOrgSwitch: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop account org switch', r, ORG_SWITCH_FLAGS);
  if (Object.prototype.hasOwnProperty.call(r, 'session_token')) {
    refuse('desktop account org switch returned a raw session token to the UI');
  }
  if (r.accepted !== true) refuse('desktop account org switch response was not accepted');
  if (r.session_token_returned_once !== true || r.session_token_saved_to_keychain !== true) {
    refuse('desktop account org switch did not prove the one-time session was saved to the OS keychain');
  }
  const profile = rec(r.saved_profile);
  if (r.saved_profile_updated !== true || profile.token_kind !== 'session') {
    refuse('desktop account org switch did not update a saved hosted session profile');
  }
  checkHostedMetadata(r.account_id, 'desktop account org switch account');
  checkHostedMetadata(r.previous_org_id, 'desktop account org switch previous org');
  checkHostedMetadata(r.org_id, 'desktop account org switch org');
  checkHostedMetadata(r.previous_session_prefix, 'desktop account org switch previous session');
  checkSessionMetadata(r.session_metadata, 'desktop account org switch session');
  const session = rec(r.session_metadata);
  if (session.org_id !== r.org_id) refuse('desktop account org switch session org did not match the selected org');
  if (session.account_id !== r.account_id) {
    refuse('desktop account org switch session account did not match the account');
  }
  if (profile.org_id !== r.org_id) {
    refuse('desktop account org switch saved profile org did not match the selected org');
  }
  checkTokenPrefix(profile.token_prefix, 'desktop account org switch saved profile prefix');
};

export const cloudAccessGuards: Record<string, Guard> = {
  ...same(
    guardAccessProfiles,
    'list_cloud_access_profiles',
    'save_cloud_access_profile',
    'forget_cloud_access_profile',
    'check_cloud_access_profile_health',
  ),
  get_auth_login_config: guardAuthLoginConfig,
  start_auth_login: guardAuthLoginStart,
  complete_auth_login_callback: guardAuthLoginCallback,
  get_current_cloud_session: currentSessionGuard('desktop current session'),
  renew_current_cloud_session: currentSessionGuard('desktop session renew'),
  logout_current_cloud_session: guardSessionLogout,
  list_current_account_orgs: guardAccountOrgList,
  switch_current_account_org: guardAccountOrgSwitch,
};

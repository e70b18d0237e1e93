// Rules of saved cloud access and browser sign-in that the Device Join and Workspace Replay
// panels share: which saved profile fits a form, a profile's expiry, health words, sign-in
// summaries, and reading an auth-callback deep link. Pure functions; no bridge calls.

export type Rec = Record<string, unknown>;
export type Tone = 'good' | 'warn' | 'bad' | 'neutral';

// The product's API-token and session-token prefixes.
export const API_TOKEN_PREFIX = 'lq_live_';
export const SESSION_TOKEN_PREFIX = 'lq_sess_';
export const SESSION_EXPIRING_SECONDS = 7200;
export const API_EXPIRING_SECONDS = 604800;

export interface AccessProfile {
  profile_id: string;
  label: string;
  endpoint: string;
  org_id: string | null;
  token_kind: string;
  token_prefix: string;
  expires_at?: number;
  updated_at: number;
}

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

export function profilesOf(list: Rec | null): AccessProfile[] {
  const profiles = list?.profiles;
  return Array.isArray(profiles) ? (profiles.filter((p) => p && typeof p === 'object') as AccessProfile[]) : [];
}

// The endpoint as the backend keeps it, without query and fragment; null when no URL.
export function endpointKey(endpoint: string): string | null {
  let text = endpoint.trim();
  const cut = text.search(/[?#]/);
  if (cut >= 0) text = text.slice(0, cut);
  text = text.replace(/\/+$/, '');
  if (text === '') return null;
  try {
    new URL(text);
  } catch {
    return null;
  }
  return text;
}

// The newest saved profile for this endpoint and org (ties by label).
export function matchingAccessProfile(profiles: AccessProfile[], endpoint: string, org: string): AccessProfile | null {
  const key = endpointKey(endpoint);
  if (key === null) return null;
  const wantedOrg = org.trim();
  const fits = profiles.filter((p) => endpointKey(str(p.endpoint)) === key && (p.org_id ?? '') === wantedOrg);
  fits.sort((a, b) => b.updated_at - a.updated_at || str(a.label).localeCompare(str(b.label)));
  return fits[0] ?? null;
}

export type ExpiryState = 'none' | 'expired' | 'expiring' | 'active';

// Each unit is rounded from the one below it, so 90 minutes read 2h.
export function timeLeftLabel(seconds: number): string {
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.round(minutes / 60);
  if (hours < 48) return `${hours}h`;
  return `${Math.round(hours / 24)}d`;
}

export function accessProfileExpiry(
  profile: Pick<AccessProfile, 'token_kind' | 'expires_at'>,
  nowSeconds = Math.floor(Date.now() / 1000),
): { state: ExpiryState; label: string; tone: Tone } {
  if (typeof profile.expires_at !== 'number') return { state: 'none', label: 'expiry unknown', tone: 'neutral' };
  const left = profile.expires_at - nowSeconds;
  if (left <= 0) return { state: 'expired', label: 'expired', tone: 'bad' };
  const window = profile.token_kind === 'session' ? SESSION_EXPIRING_SECONDS : API_EXPIRING_SECONDS;
  const state: ExpiryState = left <= window ? 'expiring' : 'active';
  return { state, label: `expires ${timeLeftLabel(left)}`, tone: state === 'expiring' ? 'warn' : 'good' };
}

export function isExpiredSession(profile: AccessProfile | null, now?: number): boolean {
  return profile?.token_kind === 'session' && accessProfileExpiry(profile, now).state === 'expired';
}

// The sentence that stops an action on an expired saved session; null for any other profile.
export function expiredSessionMessage(profile: AccessProfile | null, action: string, now?: number): string | null {
  return isExpiredSession(profile, now) ? `Saved hosted session is expired. Sign in again before ${action}.` : null;
}

export function sessionNeedsSignIn(profile: AccessProfile | null, now?: number): boolean {
  if (profile?.token_kind !== 'session') return false;
  const state = accessProfileExpiry(profile, now).state;
  return state === 'expired' || state === 'expiring';
}

export function isApiTokenText(token: string): boolean {
  return token.trim().startsWith(API_TOKEN_PREFIX);
}

const HEALTH: Record<string, [string, Tone]> = {
  usable: ['keychain ready', 'good'],
  expired: ['expired', 'bad'],
  missing_credential: ['missing keychain item', 'bad'],
  keychain_unavailable: ['keychain unavailable', 'warn'],
  ambiguous_credential: ['ambiguous keychain item', 'warn'],
  unreadable_credential: ['keychain unreadable', 'warn'],
  metadata_mismatch: ['metadata mismatch', 'bad'],
  profile_missing: ['profile missing', 'bad'],
};

export function accessHealthLabel(health: unknown): string {
  return HEALTH[str(health)]?.[0] ?? 'not checked';
}

export function accessHealthTone(health: unknown): Tone {
  return HEALTH[str(health)]?.[1] ?? 'neutral';
}

function oidcOf(config: Rec | null): Rec | null {
  const login = config?.auth_login as Rec | undefined;
  const oidc = login?.oidc;
  return login?.enabled === true && oidc && typeof oidc === 'object' ? (oidc as Rec) : null;
}

export function authModeLabel(config: Rec | null): string {
  if (!config) return 'not checked';
  const oidc = oidcOf(config);
  if (!oidc) return 'token mode';
  return str(oidc.display_name) || 'OIDC';
}

export function authFlowSummary(config: Rec | null): string {
  const oidc = oidcOf(config);
  if (!oidc) return 'PKCE-ready';
  const methods = Array.isArray(oidc.code_challenge_methods_supported) ? oidc.code_challenge_methods_supported : [];
  return [
    str((config?.auth_login as Rec).flow),
    methods.includes('S256') ? 'S256' : 'PKCE',
    oidc.id_token_validation_configured === true ? 'ID token verify' : 'ID token pending',
    oidc.session_minting_configured === true ? 'session mint' : 'session pending',
  ].join(' / ');
}

export function authLifecycleSummary(config: Rec | null): string {
  const oidc = oidcOf(config) ?? {};
  return [
    oidc.provider_refresh_configured === true
      ? 'refresh ready'
      : oidc.refresh_token_requested === true
        ? 'refresh pending'
        : 'no refresh',
    oidc.provider_token_revocation_configured === true ? 'revoke ready' : 'no revoke',
    oidc.rp_initiated_logout_configured === true ? 'logout ready' : 'no provider logout',
  ].join(' / ');
}

// The values of an auth-callback deep link as the callback command takes them.
export interface AuthCallbackLink {
  state: string;
  code: string | null;
  error: string | null;
  error_description: string | null;
}

export function localTime(seconds: unknown): string {
  return typeof seconds === 'number' ? new Date(seconds * 1000).toLocaleString() : 'unknown';
}

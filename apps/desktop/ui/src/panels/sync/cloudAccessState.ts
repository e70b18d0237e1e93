// The shared state of the hosted-service panels (Device Join and Workspace Replay): their
// forms, saved access, the current session, organisations and browser sign-in, with the
// handlers that change it. Panels subscribe with `useCloudAccess`; the auth-callback deep
// link is handled here so it completes whichever panel is on screen.
import { useEffect } from 'preact/hooks';
import {
  errorText,
  hasNativeBridge,
  invokeGuarded,
  openExternalUrl,
} from '../../bridge';
import { onDeepLink } from '../../shell/deepLinks';
import { browserStore, readStoredRoot, readText, STORAGE_KEYS, writeText } from '../../shell/storage';
import {
  authFlowSummary,
  authModeLabel,
  isApiTokenText,
  isExpiredSession,
  matchingAccessProfile,
  profilesOf,
  type AccessProfile,
  type AuthCallbackLink,
  type Rec,
} from './cloudAccess';
import { pageStore } from '../../shell/pageStore';
import { trimmedOrNull } from '../../shared';

export type AccessBusy = '' | 'load' | 'save' | 'forget' | 'health';

export interface JoinForm {
  endpoint: string;
  org: string;
  kind: string;
  displayName: string;
  deviceId: string;
  invite: string;
  savedAccess: string;
  token: string;
  note: string;
}

export type RequestMode = '' | 'request' | 'status';

export interface ReplayForm {
  endpoint: string;
  org: string;
  workspace: string;
  token: string;
  savedAccess: string;
  label: string;
  expiry: string;
}

export interface CloudAccessState {
  root: string | null;
  join: JoinForm;
  replay: ReplayForm;
  profiles: Rec | null;
  accessBusy: AccessBusy;
  health: Rec | null;
  session: Rec | null;
  renewal: Rec | null;
  logout: Rec | null;
  orgList: Rec | null;
  orgSwitch: Rec | null;
  sessionBusy: boolean;
  renewBusy: boolean;
  logoutBusy: boolean;
  orgsBusy: boolean;
  switchBusy: boolean;
  signInConfig: Rec | null;
  signInStart: Rec | null;
  signInCallback: Rec | null;
  authBusy: boolean;
  callbackBusy: boolean;
  enrollment: Rec | null;
  enrollmentRequest: Rec | null;
  enrollmentStatus: Rec | null;
  joining: boolean;
  requestMode: RequestMode;
  error: string;
  notice: string;
  // The panel the error and notice lines belong to: only that panel shows them.
  area: CloudArea;
  // The panel that started the browser sign-in; its callback reports there.
  signInArea: CloudArea;
}

// The panels that share this state, each with its own error and notice lines.
export type CloudArea = 'Device Join' | 'Workspace Replay' | 'Agent Inbox' | 'Vault Recipients';

const DEFAULT_ENDPOINT = 'http://127.0.0.1:48767';

function initialState(): CloudAccessState {
  const store = browserStore();
  const read = (key: string) => readText(store, key) ?? '';
  const joinEndpoint = read(STORAGE_KEYS.enrollEndpoint);
  const joinOrg = read(STORAGE_KEYS.enrollOrg);
  return {
    root: null,
    join: {
      endpoint: joinEndpoint || DEFAULT_ENDPOINT,
      org: joinOrg || 'org_default',
      kind: read(STORAGE_KEYS.enrollKind) || 'machine',
      displayName: '',
      deviceId: '',
      invite: '',
      savedAccess: '',
      token: '',
      note: '',
    },
    replay: {
      endpoint: read(STORAGE_KEYS.replayEndpoint) || joinEndpoint || DEFAULT_ENDPOINT,
      org: read(STORAGE_KEYS.replayOrg) || joinOrg || 'org_default',
      workspace: read(STORAGE_KEYS.replayWorkspace),
      token: '',
      savedAccess: '',
      label: '',
      expiry: '',
    },
    profiles: null,
    accessBusy: '',
    health: null,
    session: null,
    renewal: null,
    logout: null,
    orgList: null,
    orgSwitch: null,
    sessionBusy: false,
    renewBusy: false,
    logoutBusy: false,
    orgsBusy: false,
    switchBusy: false,
    signInConfig: null,
    signInStart: null,
    signInCallback: null,
    authBusy: false,
    callbackBusy: false,
    enrollment: null,
    enrollmentRequest: null,
    enrollmentStatus: null,
    joining: false,
    requestMode: '',
    error: '',
    notice: '',
    area: 'Workspace Replay',
    signInArea: 'Device Join',
  };
}

const pageState = pageStore<CloudAccessState>(initialState);
export const cloudAccessState = pageState.get;
export const updateCloudAccess = pageState.update;
export const resetCloudAccess = pageState.reset;

export function useCloudAccess(root: string | null): CloudAccessState {
  const state = pageState.use();
  useEffect(() => {
    if (root !== pageState.get().root) updateCloudAccess({ root });
  }, [root]);
  return state;
}


export function selectedProfile(s: CloudAccessState = pageState.get()): AccessProfile | null {
  const id = s.replay.savedAccess.trim();
  return id === '' ? null : (profilesOf(s.profiles).find((p) => p.profile_id === id) ?? null);
}

export function hasCloudAccess(form: ReplayForm): boolean {
  return form.token.trim() !== '' || form.savedAccess.trim() !== '';
}

export function accessUsable(s: CloudAccessState = pageState.get()): boolean {
  return hasCloudAccess(s.replay) && !isExpiredSession(selectedProfile(s));
}

export function orgListAllowed(s: CloudAccessState = pageState.get()): boolean {
  const profile = selectedProfile(s);
  return (
    accessUsable(s) &&
    (!profile || profile.token_kind === 'session') &&
    !isApiTokenText(s.replay.token) &&
    s.replay.endpoint.trim() !== ''
  );
}

export function sessionChangeAllowed(s: CloudAccessState = pageState.get()): boolean {
  const profile = selectedProfile(s);
  return accessUsable(s) && (!profile || profile.token_kind === 'session') && s.replay.org.trim() !== '';
}

function accessArgs(form: ReplayForm): Rec {
  return { access_token: trimmedOrNull(form.token), access_profile_id: trimmedOrNull(form.savedAccess) };
}

export function rootArg(): string | null {
  return pageState.get().root ?? (readStoredRoot(browserStore()) || null);
}

// Form changes: touching where or how to reach the service drops what was read with it.
export function changeReplayForm(change: Partial<ReplayForm>): void {
  const replay = { ...pageState.get().replay, ...change };
  if (change.token !== undefined && change.token.trim() !== '') replay.savedAccess = '';
  const access = ['endpoint', 'org', 'token', 'savedAccess'].some((k) => k in change);
  const reach = ['endpoint', 'token', 'savedAccess'].some((k) => k in change);
  updateCloudAccess({
    replay,
    ...(access ? { session: null, renewal: null, logout: null, health: null, orgSwitch: null } : {}),
    ...(reach ? { orgList: null } : {}),
  });
}

export function changeJoinForm(change: Partial<JoinForm>): void {
  const join = { ...pageState.get().join, ...change };
  if (change.token !== undefined && change.token.trim() !== '') join.savedAccess = '';
  if (change.savedAccess !== undefined && change.savedAccess !== '') join.token = '';
  updateCloudAccess({ join });
}

// Choosing a saved profile takes its endpoint, org and label; "" goes back to pasted access.
export function chooseSavedAccess(profileId: string): void {
  const profile = profilesOf(pageState.get().profiles).find((p) => p.profile_id === profileId);
  if (!profile) {
    changeReplayForm({ savedAccess: '', token: '', expiry: '' });
    return;
  }
  changeReplayForm({
    savedAccess: profile.profile_id,
    token: '',
    endpoint: profile.endpoint || pageState.get().replay.endpoint,
    org: profile.org_id ?? pageState.get().replay.org,
    label: profile.label || pageState.get().replay.label,
    expiry: typeof profile.expires_at === 'number' ? String(profile.expires_at) : '',
  });
}

// Sets the error or notice line of one panel (the other panels' lines are cleared with it:
// a panel never shows a message another panel caused).
export function tell(area: CloudArea, line: { error?: string; notice?: string }): void {
  const same = pageState.get().area === area;
  updateCloudAccess({
    area,
    error: line.error ?? (same ? pageState.get().error : ''),
    notice: line.notice ?? (same ? pageState.get().notice : ''),
  });
}

export async function run<T>(
  area: CloudArea,
  feature: string,
  busy: Partial<CloudAccessState>,
  idle: Partial<CloudAccessState>,
  work: () => Promise<T>,
): Promise<T | undefined> {
  tell(area, { error: '', notice: '' });
  if (!hasNativeBridge()) {
    tell(area, { error: `${feature} requires the native desktop app.` });
    return undefined;
  }
  updateCloudAccess(busy);
  try {
    return await work();
  } catch (failure) {
    tell(area, { error: errorText(failure) });
    return undefined;
  } finally {
    updateCloudAccess(idle);
  }
}

export async function loadAccessProfiles(area: CloudArea = 'Workspace Replay'): Promise<void> {
  if (!hasNativeBridge()) return;
  updateCloudAccess({ accessBusy: 'load' });
  try {
    const profiles = await invokeGuarded<Rec>('list_cloud_access_profiles', { root: rootArg() });
    updateCloudAccess({ profiles });
    const s = pageState.get();
    if (!s.replay.token.trim() && !s.replay.savedAccess.trim() && s.replay.workspace.trim()) {
      const match = matchingAccessProfile(profilesOf(profiles), s.replay.endpoint, s.replay.org);
      if (match) updateCloudAccess({ replay: { ...s.replay, savedAccess: match.profile_id, label: match.label } });
    }
  } catch (failure) {
    tell(area, { error: errorText(failure) });
  } finally {
    updateCloudAccess({ accessBusy: '' });
  }
}

function adoptProfile(profile: Rec, sessionOrg?: string): void {
  const org = (typeof profile.org_id === 'string' ? profile.org_id : null) ?? sessionOrg ?? null;
  updateCloudAccess({
    replay: {
      ...pageState.get().replay,
      endpoint: String(profile.endpoint ?? pageState.get().replay.endpoint),
      org: org ?? pageState.get().replay.org,
      token: '',
      savedAccess: String(profile.profile_id ?? ''),
      label: String(profile.label ?? ''),
      expiry: typeof profile.expires_at === 'number' ? String(profile.expires_at) : '',
    },
  });
}

export async function saveCloudAccess(): Promise<void> {
  updateCloudAccess({ session: null, renewal: null, logout: null, health: null });
  const form = pageState.get().replay;
  let expiresAt: number | null = null;
  await run('Workspace Replay', 'Saved cloud access', {}, {}, async () => {
    if (form.endpoint.trim() === '') throw new Error('Cloud endpoint is required.');
    if (form.token.trim() === '') throw new Error('Paste a scoped session or API token before saving access.');
    if (form.expiry.trim() !== '') {
      const value = Number(form.expiry.trim());
      if (!Number.isFinite(value) || value <= Math.floor(Date.now() / 1000)) {
        throw new Error('Access expiry must be a future unix timestamp');
      }
      expiresAt = Math.round(value);
    }
    updateCloudAccess({ accessBusy: 'save' });
    try {
      const saved = await invokeGuarded<Rec>('save_cloud_access_profile', {
        root: rootArg(),
        input: {
          endpoint: form.endpoint.trim(),
          org_id: trimmedOrNull(form.org),
          label: trimmedOrNull(form.label),
          expires_at: expiresAt,
          access_token: form.token.trim(),
        },
      });
      const profile = (saved.profile ?? {}) as Rec;
      adoptProfile(profile);
      await loadAccessProfiles();
      updateCloudAccess({ notice: `Saved ${String(profile.label ?? '')}.` });
    } finally {
      updateCloudAccess({ accessBusy: '' });
    }
  });
}

export async function forgetCloudAccess(): Promise<void> {
  const id = pageState.get().replay.savedAccess.trim();
  await run('Workspace Replay', 'Saved cloud access', { accessBusy: 'forget' }, { accessBusy: '' }, async () => {
    const result = await invokeGuarded<Rec>('forget_cloud_access_profile', { root: rootArg(), profileId: id });
    updateCloudAccess({ health: null, replay: { ...pageState.get().replay, savedAccess: '', token: '', expiry: '' } });
    await loadAccessProfiles();
    tell(pageState.get().area, { notice: result.forgotten === true ? 'Forgot saved access.' : 'Saved access was already gone.' });
  });
}

export async function checkCloudAccess(): Promise<void> {
  const id = pageState.get().replay.savedAccess.trim();
  await run('Workspace Replay', 'Saved cloud access', { accessBusy: 'health', health: null }, { accessBusy: '' }, async () => {
    const health = await invokeGuarded<Rec>('check_cloud_access_profile_health', { root: rootArg(), profileId: id });
    updateCloudAccess({ health });
  });
}

export async function inspectSession(): Promise<void> {
  const form = pageState.get().replay;
  await run('Workspace Replay', 'Hosted session inspection', { sessionBusy: true, session: null }, { sessionBusy: false }, async () => {
    const session = await invokeGuarded<Rec>('get_current_cloud_session', {
      root: rootArg(),
      input: { endpoint: form.endpoint, org_id: form.org.trim(), ...accessArgs(form) },
    });
    updateCloudAccess({ session });
  });
}

export async function renewSession(): Promise<void> {
  const form = pageState.get().replay;
  await run('Workspace Replay', 'Hosted session renewal', { renewBusy: true, renewal: null }, { renewBusy: false }, async () => {
    const renewal = await invokeGuarded<Rec>('renew_current_cloud_session', {
      root: rootArg(),
      input: { endpoint: form.endpoint, org_id: form.org.trim(), ...accessArgs(form), requested_ttl_seconds: null },
    });
    updateCloudAccess({ renewal, session: { ...renewal } });
    if (renewal.saved_profile_updated === true) await loadAccessProfiles();
  });
}

export async function logoutSession(): Promise<void> {
  const form = pageState.get().replay;
  const forget = form.savedAccess.trim() !== '' && form.token.trim() === '';
  await run('Workspace Replay', 'Hosted session logout', { logoutBusy: true, logout: null }, { logoutBusy: false }, async () => {
    const logout = await invokeGuarded<Rec>('logout_current_cloud_session', {
      root: rootArg(),
      input: { endpoint: form.endpoint, org_id: form.org.trim(), ...accessArgs(form), forget_saved_profile: forget },
    });
    updateCloudAccess({ logout, session: null });
    if (logout.saved_profile_forgotten === true) {
      updateCloudAccess({ replay: { ...pageState.get().replay, savedAccess: '', expiry: '' } });
      await loadAccessProfiles();
    }
  });
}

export async function listOrgs(): Promise<void> {
  const form = pageState.get().replay;
  await run('Workspace Replay', 'Account org discovery', { orgsBusy: true, orgList: null }, { orgsBusy: false }, async () => {
    const orgList = await invokeGuarded<Rec>('list_current_account_orgs', {
      root: rootArg(),
      input: { endpoint: form.endpoint, ...accessArgs(form), include_inactive: false, limit: 100, after_org_id: null },
    });
    updateCloudAccess({ orgList });
  });
}

export async function selectAccountOrg(orgId: string): Promise<void> {
  const form = pageState.get().replay;
  if (orgId === form.org.trim()) return;
  await run('Workspace Replay', 'Account org switch', { switchBusy: true, orgSwitch: null }, { switchBusy: false }, async () => {
    if (form.token.trim() !== '') throw new Error('Org switching needs saved access; clear the pasted token first.');
    const orgSwitch = await invokeGuarded<Rec>('switch_current_account_org', {
      root: rootArg(),
      input: {
        endpoint: form.endpoint,
        access_token: null,
        access_profile_id: trimmedOrNull(form.savedAccess),
        org_id: orgId,
        reason: 'desktop org picker',
      },
    });
    const profile = (orgSwitch.saved_profile ?? {}) as Rec;
    adoptProfile(profile);
    updateCloudAccess({
      orgSwitch,
      session: {
        endpoint: orgSwitch.endpoint,
        org_id: orgSwitch.org_id,
        accepted: true,
        session: orgSwitch.session_metadata,
      },
    });
    await loadAccessProfiles();
  });
}

function signInEndpoint(given?: string): string {
  return (given ?? '').trim() || pageState.get().join.endpoint.trim() || pageState.get().replay.endpoint.trim();
}

export async function checkSignIn(): Promise<void> {
  updateCloudAccess({ signInConfig: null, signInStart: null, signInCallback: null });
  const endpoint = signInEndpoint();
  await run('Device Join', 'Auth discovery', { authBusy: true }, { authBusy: false }, async () => {
    if (endpoint === '') throw new Error('Cloud endpoint is required.');
    const config = await invokeGuarded<Rec>('get_auth_login_config', { input: { endpoint } });
    updateCloudAccess({ signInConfig: config });
    writeText(browserStore(), STORAGE_KEYS.enrollEndpoint, String(config.endpoint ?? endpoint));
    const login = (config.auth_login ?? {}) as Rec;
    updateCloudAccess({
      notice:
        login.enabled === true && login.oidc
          ? `${authModeLabel(config)} sign-in is advertised with ${authFlowSummary(config)}.`
          : 'Cloud endpoint is in token mode.',
    });
  });
}

export async function startBrowserSignIn(given?: string, area: CloudArea = given === undefined ? 'Device Join' : 'Workspace Replay'): Promise<void> {
  updateCloudAccess({ signInStart: null, signInCallback: null, signInArea: area });
  const endpoint = signInEndpoint(given);
  await run(area, 'Browser sign-in', { authBusy: true }, { authBusy: false }, async () => {
    if (endpoint === '') throw new Error('Cloud endpoint is required.');
    const start = await invokeGuarded<Rec>('start_auth_login', { input: { endpoint } });
    const normalized = String(start.endpoint ?? endpoint);
    updateCloudAccess({
      signInStart: start,
      join: { ...pageState.get().join, endpoint: normalized },
      replay: { ...pageState.get().replay, endpoint: normalized },
    });
    writeText(browserStore(), STORAGE_KEYS.enrollEndpoint, normalized);
    await openExternalUrl(String((start.auth_login as Rec).authorization_url));
    tell(pageState.get().area, { notice: 'Browser sign-in opened. Larkspan will save the hosted session when the callback returns.' });
  });
}

export async function completeSignInCallback(link: AuthCallbackLink): Promise<void> {
  updateCloudAccess({ logout: null });
  const endpoint = String(pageState.get().signInStart?.endpoint ?? '') || pageState.get().join.endpoint.trim() || pageState.get().replay.endpoint.trim();
  await run(pageState.get().signInArea, 'Auth callback handling', { callbackBusy: true }, { callbackBusy: false }, async () => {
    if (endpoint === '') throw new Error('Cloud endpoint is required before completing browser sign-in.');
    const callback = await invokeGuarded<Rec>('complete_auth_login_callback', {
      root: rootArg(),
      input: {
        endpoint,
        state: link.state,
        code: link.code,
        error: link.error,
        error_description: link.error_description,
        label: pageState.get().replay.label.trim() || 'OIDC sign-in',
      },
    });
    updateCloudAccess({ signInCallback: callback });
    const metadata = callback.session_metadata as Rec | undefined;
    const profile = callback.saved_profile as Rec | undefined;
    if (profile) {
      const metadataOrg = typeof metadata?.org_id === 'string' ? metadata.org_id : undefined;
      adoptProfile(profile, metadataOrg);
      const org = (typeof profile.org_id === 'string' ? profile.org_id : undefined) ?? metadataOrg ?? pageState.get().join.org;
      // Device Join moves to the access just saved, unless a token is pasted there.
      const join = pageState.get().join;
      updateCloudAccess({
        join: {
          ...join,
          endpoint: String(profile.endpoint ?? join.endpoint),
          org,
          ...(join.token.trim() === '' ? { savedAccess: String(profile.profile_id ?? '') } : {}),
        },
      });
      await loadAccessProfiles();
    }
    if (metadata) {
      updateCloudAccess({
        session: { endpoint: callback.endpoint, org_id: metadata.org_id, accepted: true, session: metadata },
      });
    }
    updateCloudAccess({
      notice:
        callback.session_minted === true && profile
          ? `Signed in and saved ${String(profile.label ?? '')}.`
          : `OIDC callback ${String(callback.status ?? '')}.`,
    });
  });
}

// Deep links: the shell's link receiver hands auth callbacks here.
let listening = false;
export function listenForAuthCallbacks(): void {
  if (listening) return;
  listening = true;
  onDeepLink('authCallback', (link) => {
    const { state: linkState, code, error, errorDescription } = link;
    void completeSignInCallback({
      state: linkState,
      code: code ?? null,
      error: error ?? null,
      error_description: errorDescription ?? null,
    });
  });
}

if (typeof window !== 'undefined') listenForAuthCallbacks();

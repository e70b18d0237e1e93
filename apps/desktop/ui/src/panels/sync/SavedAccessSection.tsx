// The upper half of the Workspace Replay panel: the hosted endpoint and access (a pasted
// token or a saved profile whose token stays in the OS keychain), saving, forgetting and
// checking saved access, the current hosted session and the account's organisations.
import type { JSX } from 'preact';
import { hasNativeBridge } from '../../bridge';
import {
  accessHealthLabel,
  accessHealthTone,
  accessProfileExpiry,
  isApiTokenText,
  isExpiredSession,
  localTime,
  profilesOf,
  sessionNeedsSignIn,
  type Rec,
} from './cloudAccess';
import {
  accessUsable,
  changeReplayForm,
  checkCloudAccess,
  chooseSavedAccess,
  forgetCloudAccess,
  inspectSession,
  listOrgs,
  logoutSession,
  orgListAllowed,
  renewSession,
  saveCloudAccess,
  selectAccountOrg,
  selectedProfile,
  sessionChangeAllowed,
  startBrowserSignIn,
  type CloudAccessState,
} from './cloudAccessState';
import { BusyButton, Field, ToneBadge } from './CloudAccessParts';
import { NameOption, OutsideText } from '../../shared/outsideText';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const strings = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
const records = (value: unknown): Rec[] =>
  Array.isArray(value) ? value.filter((v): v is Rec => !!v && typeof v === 'object') : [];

function OrgControl({ state }: { state: CloudAccessState }): JSX.Element {
  const form = state.replay;
  const profile = selectedProfile(state);
  const orgs = records(state.orgList?.orgs);
  const usePicker =
    state.orgList !== null &&
    str(state.orgList.endpoint) === form.endpoint.trim() &&
    orgs.length > 0 &&
    profile?.token_kind === 'session' &&
    form.token.trim() === '';
  if (!usePicker) {
    return (
      <input
        type="text"
        aria-label="Org"
        placeholder="org_..."
        value={form.org}
        onInput={(e) => changeReplayForm({ org: (e.currentTarget as HTMLInputElement).value })}
      />
    );
  }
  const listed = orgs.some((o) => o.org_id === form.org.trim());
  return (
    <select
      aria-label="Org"
      value={form.org.trim()}
      disabled={state.switchBusy}
      onChange={(e) => void selectAccountOrg((e.currentTarget as HTMLSelectElement).value)}
    >
      {listed ? null : <NameOption value={form.org.trim()} label={form.org.trim() || 'Choose org'} />}
      {orgs.map((o) => (
        <NameOption value={str(o.org_id)} key={str(o.org_id)} label={(str(o.org_name) || str(o.org_id)) + ` (${str(o.role)})`} />
      ))}
    </select>
  );
}

function SessionLines({ state }: { state: CloudAccessState }): JSX.Element {
  const profile = selectedProfile(state);
  const health = state.health;
  const session = state.session?.session as Rec | undefined;
  const renewal = state.renewal;
  const renewed = renewal?.session as Rec | undefined;
  const logout = state.logout;
  const orgSwitch = state.orgSwitch;
  return (
    <>
      {isExpiredSession(profile) ? (
        <div class="current-session-line">
          <ToneBadge tone="bad" label="expired" />
          <strong>{profile?.label || 'Saved session'}</strong>
          <span>Sign in again before workspace discovery or replay.</span>
        </div>
      ) : null}
      {health && profile && health.profile_id === profile.profile_id ? (
        <div class="current-session-line" data-testid="access-health">
          <ToneBadge tone={accessHealthTone(health.health)} label={accessHealthLabel(health.health)} />
          <strong><OutsideText text={str(health.label) || 'Saved access'} /></strong>
          <span>
            {health.keychain_checked === true && health.keychain_readable === true && health.token_metadata_matches === true
              ? 'Keychain item is readable and metadata was verified.'
              : health.keychain_checked === true
                ? 'Review saved access; sign in again or forget this profile.'
                : 'No keychain read was needed for this health state.'}
          </span>
        </div>
      ) : null}
      {session ? (
        <div class="current-session-line" data-testid="current-session">
          <ToneBadge tone="good" label="session" />
          <strong><OutsideText text={str(session.session_prefix)} /></strong>
          <span><OutsideText text={str(session.role)} /></span>
          <span>{strings(session.scopes).slice(0, 2).join(', ') || 'scoped'}</span>
        </div>
      ) : null}
      {orgSwitch ? (
        <div class="current-session-line" data-testid="org-switch">
          <ToneBadge tone="good" label="switched" />
          <strong><OutsideText text={str(orgSwitch.org_id)} /></strong>
          <span><OutsideText text={str((orgSwitch.saved_profile as Rec | undefined)?.label)} /></span>
          <span>expires {localTime((orgSwitch.session_metadata as Rec | undefined)?.expires_at)}</span>
        </div>
      ) : null}
      {renewal ? (
        <div class="current-session-line" data-testid="session-renewal">
          <ToneBadge tone={renewal.renewed === true ? 'good' : 'neutral'} label={renewal.renewed === true ? 'renewed' : 'unchanged'} />
          <strong><OutsideText text={str(renewed?.session_prefix)} /></strong>
          <span>expires {localTime(renewed?.expires_at)}</span>
          <span>
            {renewal.saved_profile_updated === true ? 'Saved profile updated.' : `${String(renewal.granted_ttl_seconds)}s TTL.`}
          </span>
        </div>
      ) : null}
      {logout ? (
        <div class="current-session-line" data-testid="session-logout">
          <ToneBadge tone={logout.revoked === true ? 'good' : 'neutral'} label={logout.revoked === true ? 'signed out' : 'absent'} />
          <strong><OutsideText text={str(logout.session_prefix)} /></strong>
          <span>{logout.saved_profile_forgotten === true ? 'Saved profile forgotten.' : 'Saved access unchanged.'}</span>
        </div>
      ) : null}
    </>
  );
}

export function SavedAccessSection({
  state,
  replayBusy = false,
}: {
  state: CloudAccessState;
  replayBusy?: boolean;
}): JSX.Element {
  const form = state.replay;
  const native = hasNativeBridge();
  const profiles = profilesOf(state.profiles);
  const profile = selectedProfile(state);
  const expiry = profile ? accessProfileExpiry(profile) : null;
  const accessBusy = state.accessBusy !== '';
  const base = !native || replayBusy;
  const usable = accessUsable(state);
  const signInBusy = state.authBusy || state.callbackBusy;
  return (
    <div class="saved-access-section">
      <div class="join-form replay-form">
        <Field label="Endpoint">
          <input
            type="text"
            aria-label="Workspace Replay endpoint"
            value={form.endpoint}
            onInput={(e) => changeReplayForm({ endpoint: (e.currentTarget as HTMLInputElement).value })}
          />
        </Field>
        <div class="join-grid">
          <div class="org-picker-field">
            <Field label="Org">
              <OrgControl state={state} />
            </Field>
            <BusyButton
              label={state.switchBusy ? 'Switch' : 'Orgs'}
              tip="Load orgs for the selected hosted session"
              busy={state.orgsBusy || state.switchBusy}
              disabled={state.orgsBusy || state.switchBusy || accessBusy || base || !orgListAllowed(state)}
              onClick={() => void listOrgs()}
            />
          </div>
          <Field label="Workspace">
            <input
              type="text"
              aria-label="Workspace"
              placeholder="ws_..."
              value={form.workspace}
              onInput={(e) => changeReplayForm({ workspace: (e.currentTarget as HTMLInputElement).value })}
            />
          </Field>
        </div>
        <Field label="Access">
          <input
            type="password"
            aria-label="Access"
            placeholder="lq_sess_... or lq_live_..."
            autocomplete="off"
            value={form.token}
            onInput={(e) => changeReplayForm({ token: (e.currentTarget as HTMLInputElement).value })}
          />
        </Field>
        <div class="access-profile-grid">
          <Field label="Saved access">
            <select
              aria-label="Saved access"
              value={form.savedAccess}
              disabled={state.accessBusy === 'load'}
              onChange={(e) => chooseSavedAccess((e.currentTarget as HTMLSelectElement).value)}
            >
              <option value="">Use pasted access</option>
              {profiles.map((p) => (
                <NameOption value={p.profile_id} key={p.profile_id} label={`${p.label} (${p.token_kind})`} />
              ))}
            </select>
          </Field>
          <Field label="Label">
            <input
              type="text"
              aria-label="Label"
              placeholder="Work laptop"
              value={form.label}
              onInput={(e) => changeReplayForm({ label: (e.currentTarget as HTMLInputElement).value })}
            />
          </Field>
          <Field label="Expiry">
            <input
              type="text"
              inputMode="numeric"
              aria-label="Expiry"
              placeholder="unix seconds"
              value={form.expiry}
              onInput={(e) => changeReplayForm({ expiry: (e.currentTarget as HTMLInputElement).value })}
            />
          </Field>
        </div>
        <div class="access-profile-actions">
          <div class="access-profile-meta">
            <span data-testid="access-profile-meta">
              {profile ? profile.token_prefix : `${String(state.profiles?.profile_count ?? 0)} saved`}
            </span>
            {profile && expiry ? <ToneBadge tone={expiry.tone} label={expiry.label} /> : null}
          </div>
          <BusyButton label="Save" tip="Save pasted access to the OS keychain" busy={state.accessBusy === 'save'}
            disabled={base || accessBusy || form.token.trim() === ''} onClick={() => void saveCloudAccess()} />
          <BusyButton label="Forget" tip="Forget selected access profile" busy={state.accessBusy === 'forget'}
            disabled={base || accessBusy || form.savedAccess.trim() === ''} onClick={() => void forgetCloudAccess()} />
          <BusyButton label="Check" tip="Check whether the selected saved access still has a readable OS keychain item"
            busy={state.accessBusy === 'health'} disabled={base || accessBusy || form.savedAccess.trim() === ''}
            onClick={() => void checkCloudAccess()} />
          <BusyButton label="Session" busyLabel="Checking" tip="Inspect current hosted session" busy={state.sessionBusy}
            disabled={base || state.sessionBusy || accessBusy || !usable || form.org.trim() === ''}
            onClick={() => void inspectSession()} />
          <BusyButton label="Renew" busyLabel="Renewing"
            tip="Renew the current hosted session and refresh saved-profile expiry metadata" busy={state.renewBusy}
            disabled={base || state.renewBusy || state.logoutBusy || state.sessionBusy || accessBusy || !sessionChangeAllowed(state)}
            onClick={() => void renewSession()} />
          <BusyButton label="Logout" busyLabel="Signing out"
            tip="Revoke the current hosted session and forget the saved profile after cloud confirmation"
            busy={state.logoutBusy}
            disabled={base || state.logoutBusy || state.sessionBusy || accessBusy || !sessionChangeAllowed(state)}
            onClick={() => void logoutSession()} />
          {sessionNeedsSignIn(profile) ? (
            <BusyButton label="Sign in" busyLabel="Signing in" primary
              tip="Open browser sign-in and replace this saved hosted session" busy={signInBusy}
              disabled={base || signInBusy || accessBusy || form.endpoint.trim() === ''}
              onClick={() => void startBrowserSignIn(form.endpoint, 'Workspace Replay')} />
          ) : null}
        </div>
        {isApiTokenText(form.token) ? <span class="hint">API tokens cannot list orgs.</span> : null}
      </div>
      <SessionLines state={state} />
    </div>
  );
}

// Browser sign-in in the Device Join panel: check what the service advertises, open its
// sign-in page in the system browser, and show the callback's saved session.
import type { JSX } from 'preact';
import { hasNativeBridge } from '../../bridge';
import { authFlowSummary, authLifecycleSummary, authModeLabel, type Rec } from './cloudAccess';
import {
  changeJoinForm,
  checkSignIn,
  startBrowserSignIn,
  type CloudAccessState,
} from './cloudAccessState';
import { BusyButton, Field, ToneBadge } from './CloudAccessParts';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const strings = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];

function ConfigBlock({ config }: { config: Rec }): JSX.Element {
  const login = (config.auth_login ?? {}) as Rec;
  const oidc = login.enabled === true && login.oidc ? (login.oidc as Rec) : null;
  return (
    <div class="join-result auth-login-result" data-testid="sign-in-config">
      <div class="auth-login-head">
        <ToneBadge tone={oidc ? 'good' : 'neutral'} label={oidc ? 'oidc' : 'token'} />
        <strong>{authModeLabel(config)}</strong>
      </div>
      <span>{authFlowSummary(config)}</span>
      {oidc ? (
        <>
          <span>
            {str(oidc.client_id)} / {strings(oidc.scopes).join(' ')}
          </span>
          <span>{authLifecycleSummary(config)}</span>
        </>
      ) : null}
    </div>
  );
}

function StartBlock({ start }: { start: Rec }): JSX.Element {
  const login = (start.auth_login ?? {}) as Rec;
  return (
    <div class="join-result auth-login-result" data-testid="sign-in-start">
      <div class="auth-login-head">
        <ToneBadge tone="good" label="browser" />
        <strong>{str(login.login_id)}</strong>
      </div>
      <span>
        {str(login.flow)} / {str(login.code_challenge_method)}
      </span>
      <span>{str(login.response_type)} callback pending</span>
    </div>
  );
}

function CallbackBlock({ callback, busy }: { callback: Rec | null; busy: boolean }): JSX.Element | null {
  if (!callback) {
    if (!busy) return null;
    return (
      <div class="join-result auth-login-result" data-testid="sign-in-callback">
        <div class="auth-login-head">
          <ToneBadge tone="neutral" label="callback" />
          <strong>Completing sign-in</strong>
        </div>
        <span>Saving hosted session to the OS keychain.</span>
      </div>
    );
  }
  const profile = callback.saved_profile as Rec | undefined;
  const metadata = callback.session_metadata as Rec | undefined;
  const minted = callback.session_minted === true;
  const detail = metadata
    ? [str(metadata.role), strings(metadata.scopes).slice(0, 2).join(', ')].filter((t) => t !== '').join(' / ')
    : str(callback.flow);
  return (
    <div class="join-result auth-login-result" data-testid="sign-in-callback">
      <div class="auth-login-head">
        <ToneBadge tone={minted ? 'good' : 'neutral'} label={minted ? 'saved' : 'callback'} />
        <strong>{str(profile?.label) || str(callback.status)}</strong>
      </div>
      <span>{str(metadata?.session_prefix) || str(callback.login_id)}</span>
      <span>{detail || str(callback.flow)}</span>
    </div>
  );
}

export function SignInSection({ state }: { state: CloudAccessState }): JSX.Element {
  const busy = state.authBusy || state.callbackBusy;
  const native = hasNativeBridge();
  return (
    <div class="sign-in-section">
      <form class="join-form" onSubmit={(e) => e.preventDefault()}>
        <Field label="Endpoint">
          <input
            type="text"
            aria-label="Device Join endpoint"
            value={state.join.endpoint}
            onInput={(e) => changeJoinForm({ endpoint: (e.currentTarget as HTMLInputElement).value })}
          />
        </Field>
        <Field label="Org">
          <input
            type="text"
            aria-label="Device Join org"
            placeholder="org_..."
            value={state.join.org}
            onInput={(e) => changeJoinForm({ org: (e.currentTarget as HTMLInputElement).value })}
          />
        </Field>
        <div class="join-actions">
          <BusyButton
            label="Check sign-in"
            busyLabel="Checking"
            tip="Read the sign-in the hosted service advertises"
            busy={state.authBusy}
            disabled={busy || !native}
            onClick={() => void checkSignIn()}
          />
          <BusyButton
            label="Sign in"
            busyLabel="Opening"
            tip="Open browser sign-in for this hosted service"
            primary
            busy={state.authBusy}
            disabled={busy || !native}
            onClick={() => void startBrowserSignIn()}
          />
        </div>
      </form>
      {state.signInConfig ? <ConfigBlock config={state.signInConfig} /> : null}
      {state.signInStart ? <StartBlock start={state.signInStart} /> : null}
      <CallbackBlock callback={state.signInCallback} busy={state.callbackBusy} />
    </div>
  );
}

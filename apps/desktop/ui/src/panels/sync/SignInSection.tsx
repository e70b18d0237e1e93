// Browser sign-in results in the Device Join panel: what the service advertises, the login
// the system browser was opened for, and the callback's saved session.
import type { JSX } from 'preact';
import { authFlowSummary, authLifecycleSummary, authModeLabel, type Rec } from './cloudAccess';
import type { CloudAccessState } from './cloudAccessState';
import { ToneBadge } from './CloudAccessParts';
import { OutsideText } from '../../shared/outsideText';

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
        <strong><OutsideText text={str(login.login_id)} /></strong>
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
        <strong><OutsideText text={str(profile?.label) || str(callback.status)} /></strong>
      </div>
      <span><OutsideText text={str(metadata?.session_prefix) || str(callback.login_id)} /></span>
      <span>
        <OutsideText text={detail || str(callback.flow)} />
      </span>
    </div>
  );
}

// The sign-in result blocks, in the Device Join panel after its form.
export function SignInResults({ state }: { state: CloudAccessState }): JSX.Element {
  return (
    <>
      {state.signInConfig ? <ConfigBlock config={state.signInConfig} /> : null}
      {state.signInStart ? <StartBlock start={state.signInStart} /> : null}
      <CallbackBlock callback={state.signInCallback} busy={state.callbackBusy} />
    </>
  );
}

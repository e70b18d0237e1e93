// The Device Join panel: join with a one-time invite, or ask for approval and watch the
// request; the browser sign-in controls and results; the next actions for the enrolment.
import type { JSX } from 'preact';
import { hasNativeBridge } from '../../bridge';
import { profilesOf, type Rec } from './cloudAccess';
import { changeJoinForm, checkSignIn, startBrowserSignIn, type CloudAccessState } from './cloudAccessState';
import { BusyButton, Field, ToneBadge } from './CloudAccessParts';
import {
  DEVICE_KINDS,
  enrollmentNextActions,
  enrollmentState,
  enrollmentTone,
  joinAccessProfiles,
  type NextAction,
} from './enrollment';
import { joinCloud, prepareWorkspaceReplay, refreshEnrollmentStatus, requestEnrollment } from './enrollmentState';
import { SignInResults } from './SignInSection';
import { NameOption, OutsideText } from '../../shared/outsideText';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const value = (e: Event) => (e.currentTarget as HTMLInputElement).value;
const joined = (...parts: unknown[]) => parts.map(str).filter((t) => t !== '').join(' / ');

function EnrollmentBlocks({ state }: { state: CloudAccessState }): JSX.Element {
  const enrollment = state.enrollment;
  const current = state.enrollmentStatus ?? state.enrollmentRequest;
  const request = (current?.request ?? null) as Rec | null;
  const words = enrollmentState(current);
  return (
    <>
      {enrollment ? (
        <div class="join-result" data-testid="enrollment-result">
          <ToneBadge tone={enrollment.accepted === true ? 'good' : 'bad'} label={enrollment.created === true ? 'created' : 'updated'} />
          <strong><OutsideText text={str(enrollment.device_id)} /></strong>
          <span>{joined(enrollment.kind, enrollment.os, enrollment.arch)}</span>
        </div>
      ) : null}
      {current ? (
        <div class="join-result" data-testid="enrollment-request">
          <ToneBadge tone={enrollmentTone(words)} label={words} />
          <strong><OutsideText text={str(request?.request_id) || str(current.device_id)} /></strong>
          <span>
            {joined(request?.kind ?? current.kind, request?.os ?? current.os, request?.arch ?? current.arch)}
          </span>
        </div>
      ) : null}
      {!current && !enrollment ? (
        <p class="quiet">
          {hasNativeBridge()
            ? 'Paste a one-time invite from the dashboard.'
            : 'Open the Larkspan desktop app to join this machine.'}
        </p>
      ) : null}
    </>
  );
}

function NextActions({ state, refresh }: { state: CloudAccessState; refresh: () => void }): JSX.Element | null {
  const rows = enrollmentNextActions(state.enrollmentStatus ?? state.enrollmentRequest);
  if (rows.length === 0) return null;
  const native = hasNativeBridge();
  const signInBusy = state.authBusy || state.callbackBusy;
  const button = (row: NextAction) => {
    const busy =
      (row.code === 'refresh_status' && state.requestMode === 'status') ||
      (row.code === 'request_again' && state.requestMode === 'request') ||
      (row.code === 'start_auth' && signInBusy);
    const busyLabel = row.code === 'refresh_status' ? 'Checking' : row.code === 'request_again' ? 'Requesting' : 'Opening';
    const disabled =
      !native ||
      ((row.code === 'refresh_status' || row.code === 'request_again') && state.requestMode !== '') ||
      (row.code === 'start_auth' && signInBusy);
    const run = {
      prepare_workspace_replay: () => prepareWorkspaceReplay(),
      refresh_status: () => void refreshEnrollmentStatus(refresh),
      request_again: () => void requestEnrollment(refresh),
      start_auth: () => void startBrowserSignIn(undefined, 'Device Join'),
    }[row.code];
    return (
      <BusyButton label={row.button} busyLabel={busyLabel} tip={row.detail} busy={busy} disabled={disabled}
        primary={row.primary} onClick={run} />
    );
  };
  return (
    <div class="enrollment-recovery-list" aria-label="Device enrollment next actions">
      {rows.map((row) => (
        <article class="enrollment-recovery-row" key={row.code} data-code={row.code}>
          <div class="enrollment-recovery-head">
            <strong>{row.title}</strong>
            <ToneBadge tone={row.tone} label={row.primary ? 'next' : 'optional'} />
          </div>
          <span>
            <OutsideText text={row.detail} />
          </span>
          {button(row)}
        </article>
      ))}
    </div>
  );
}

export function DeviceJoinSection({ state, refresh }: { state: CloudAccessState; refresh: () => void }): JSX.Element {
  const native = hasNativeBridge();
  const join = state.join;
  const signInBusy = state.authBusy || state.callbackBusy;
  const offered = joinAccessProfiles(profilesOf(state.profiles), join.endpoint, join.org);
  return (
    <div class="sign-in-section">
      <form
        class="join-form"
        onSubmit={(e) => {
          e.preventDefault();
          void joinCloud(refresh);
        }}
      >
        <Field label="Endpoint">
          <input type="text" aria-label="Device Join endpoint" value={join.endpoint}
            onInput={(e) => changeJoinForm({ endpoint: value(e) })} />
        </Field>
        <div class="join-grid">
          <Field label="Org">
            <input type="text" aria-label="Device Join org" placeholder="org_..." value={join.org}
              onInput={(e) => changeJoinForm({ org: value(e) })} />
          </Field>
          <Field label="Kind">
            <select aria-label="Kind" value={join.kind} onChange={(e) => changeJoinForm({ kind: value(e) })}>
              {DEVICE_KINDS.map((kind) => (
                <option value={kind} key={kind}>
                  {kind}
                </option>
              ))}
            </select>
          </Field>
        </div>
        <Field label="Display">
          <input type="text" aria-label="Display" placeholder="This machine" value={join.displayName}
            onInput={(e) => changeJoinForm({ displayName: value(e) })} />
        </Field>
        <Field label="Device id">
          <input type="text" aria-label="Device id" placeholder="auto" value={join.deviceId}
            onInput={(e) => changeJoinForm({ deviceId: value(e) })} />
        </Field>
        <Field label="Invite">
          <input type="password" aria-label="Invite" placeholder="lq_join_..." autocomplete="off" value={join.invite}
            onInput={(e) => changeJoinForm({ invite: value(e) })} />
        </Field>
        <Field label="Access">
          <select aria-label="Device Join access" value={join.savedAccess}
            onChange={(e) => changeJoinForm({ savedAccess: value(e) })}>
            <option value="">Pasted access</option>
            {offered.map((p) => (
              <NameOption value={p.profile_id} key={p.profile_id} label={p.label} />
            ))}
          </select>
        </Field>
        <Field label="Scoped token">
          <input type="password" aria-label="Scoped token" placeholder="lq_sess_... / lq_live_..." autocomplete="off"
            value={join.token} onInput={(e) => changeJoinForm({ token: value(e) })} />
        </Field>
        <Field label="Request note">
          <textarea aria-label="Request note" placeholder="New machine needs access" value={join.note}
            onInput={(e) => changeJoinForm({ note: (e.currentTarget as HTMLTextAreaElement).value })} />
        </Field>
        <div class="join-actions">
          <button type="submit" class="small-action primary join-submit" aria-label="Join cloud"
            disabled={state.joining || !native}>
            {state.joining ? 'Joining' : 'Join cloud'}
          </button>
          <BusyButton label="Check sign-in" busyLabel="Checking" tip="Read the sign-in the hosted service advertises"
            busy={state.authBusy} disabled={state.authBusy || !native} onClick={() => void checkSignIn()} />
          <BusyButton label="Sign in" busyLabel="Opening" primary
            tip="Open browser sign-in and save the hosted session to the OS keychain" busy={state.authBusy}
            disabled={signInBusy || !native || join.endpoint.trim() === ''} onClick={() => void startBrowserSignIn(undefined, 'Device Join')} />
          <BusyButton label="Request approval" busyLabel="Requesting" primary
            tip="Create or reuse this machine's pending admin approval request" busy={state.requestMode === 'request'}
            disabled={state.requestMode !== '' || !native} onClick={() => void requestEnrollment(refresh)} />
          <BusyButton label="Refresh status" busyLabel="Checking" tip="Refresh this machine's enrollment request status"
            busy={state.requestMode === 'status'} disabled={state.requestMode !== '' || !native}
            onClick={() => void refreshEnrollmentStatus(refresh)} />
        </div>
      </form>
      <SignInResults state={state} />
      <EnrollmentBlocks state={state} />
      <NextActions state={state} refresh={refresh} />
    </div>
  );
}

// Device Join rules: which saved profiles fit the join form, the enrolment state of a
// request or its status, its words and tones, and the next actions offered for it.
import type { AccessProfile, Rec, Tone } from './cloudAccess';

export const DEVICE_KINDS = ['machine', 'server', 'agent', 'cloud_agent', 'ci', 'devcontainer'];

export type EnrollmentState = 'active' | 'revoked' | 'approved' | 'denied' | 'canceled' | 'pending' | 'unknown';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

// Profiles offered under "Access": same endpoint (trailing slashes aside) and a fitting org.
export function joinAccessProfiles(profiles: AccessProfile[], endpoint: string, org: string): AccessProfile[] {
  const wantedEndpoint = endpoint.trim().replace(/\/+$/, '');
  const wantedOrg = org.trim();
  return profiles.filter(
    (p) =>
      (endpoint.trim() === '' || p.endpoint === wantedEndpoint) &&
      (wantedOrg === '' || !p.org_id || p.org_id === wantedOrg),
  );
}

export function enrollmentState(result: Rec | null): EnrollmentState {
  if (!result) return 'unknown';
  if (result.device_active === true) return 'active';
  if (result.device_revoked === true) return 'revoked';
  const status = str((result.request as Rec | null | undefined)?.status);
  return status === 'approved' || status === 'denied' || status === 'canceled' || status === 'pending'
    ? status
    : 'unknown';
}

export function enrollmentTone(state: EnrollmentState): Tone {
  if (state === 'active' || state === 'approved') return 'good';
  if (state === 'pending') return 'warn';
  if (state === 'unknown') return 'neutral';
  return 'bad';
}

export function enrollmentStatusText(result: Rec): string {
  const state = enrollmentState(result);
  if (state === 'active') return `Device ${str(result.device_id)} is active in ${str(result.org_id)}.`;
  const request = result.request as Rec | null | undefined;
  if (request) return `Device enrollment ${str(request.request_id)} is ${state}.`;
  return `No enrollment request found for ${str(result.device_id)}.`;
}

export interface NextAction {
  code: 'prepare_workspace_replay' | 'refresh_status' | 'request_again' | 'start_auth';
  title: string;
  detail: string;
  button: string;
  tone: Tone;
  primary: boolean;
}

const PREPARE = (title: string, detail: string): NextAction => ({
  code: 'prepare_workspace_replay',
  title,
  detail,
  button: 'Prepare replay',
  tone: 'good',
  primary: true,
});

const REQUEST_AGAIN = (title: string, detail: string, tone: Tone): NextAction => ({
  code: 'request_again',
  title,
  detail,
  button: 'Request again',
  tone,
  primary: true,
});

const START_AUTH: NextAction = {
  code: 'start_auth',
  title: 'Use browser sign-in',
  detail: 'Save a scoped hosted session to the OS keychain before retrying this request.',
  button: 'Sign in',
  tone: 'neutral',
  primary: false,
};

export function enrollmentNextActions(result: Rec | null): NextAction[] {
  if (!result) return [];
  switch (enrollmentState(result)) {
    case 'active':
      return [
        PREPARE('Machine active', 'Workspace Replay can now pull workspace structure and safe setup metadata for this machine.'),
      ];
    case 'approved':
      return [
        PREPARE('Approval granted', 'Prepare Workspace Replay with this endpoint and org, then choose the workspace to materialize.'),
        {
          code: 'refresh_status',
          title: 'Confirm device state',
          detail: 'Refresh if the approval has not appeared as an active device on this machine yet.',
          button: 'Refresh',
          tone: 'neutral',
          primary: false,
        },
      ];
    case 'pending':
      return [
        {
          code: 'refresh_status',
          title: 'Waiting for approval',
          detail: 'Refresh after an admin approves, denies, or cancels this machine request.',
          button: 'Refresh',
          tone: 'warn',
          primary: true,
        },
      ];
    case 'denied':
      return [REQUEST_AGAIN('Request denied', 'Edit the request note or switch access, then ask for approval again.', 'bad'), START_AUTH];
    case 'canceled':
      return [REQUEST_AGAIN('Request canceled', 'Create a fresh approval request when this machine should join the org.', 'bad'), START_AUTH];
    case 'revoked':
      return [REQUEST_AGAIN('Device revoked', 'Ask for reactivation with a scoped profile that is allowed to request devices.', 'bad'), START_AUTH];
    default:
      return [
        REQUEST_AGAIN('No request found', 'Create an approval request for this machine or sign in with a saved hosted session.', 'neutral'),
        START_AUTH,
      ];
  }
}

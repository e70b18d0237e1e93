// Device Join handlers: join with an invite, request approval, refresh its status, and
// prepare Workspace Replay from the join form. They share the hosted-service panels' state.
import { invokeGuarded } from '../../bridge';
import { browserStore, STORAGE_KEYS, writeText } from '../../shell/storage';
import { matchingAccessProfile, profilesOf, type Rec } from './cloudAccess';
import { cloudAccessState, loadAccessProfiles, rootArg, run, tell, updateCloudAccess } from './cloudAccessState';
import { enrollmentStatusText } from './enrollment';
import { trimmedOrNull } from '../../shared';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

function rememberJoin(): void {
  const join = cloudAccessState().join;
  const store = browserStore();
  writeText(store, STORAGE_KEYS.enrollEndpoint, join.endpoint.trim());
  writeText(store, STORAGE_KEYS.enrollOrg, join.org.trim());
  writeText(store, STORAGE_KEYS.enrollKind, join.kind);
}

export async function joinCloud(refresh: () => void): Promise<void> {
  updateCloudAccess({ enrollment: null });
  const join = cloudAccessState().join;
  await run('Device Join', 'Device enrollment', {}, { joining: false }, async () => {
    if (join.endpoint.trim() === '') throw new Error('Cloud endpoint is required.');
    if (join.invite.trim() === '') throw new Error('Device invite is required.');
    updateCloudAccess({ joining: true });
    const enrollment = await invokeGuarded<Rec>('submit_device_enrollment', {
      root: rootArg(),
      input: {
        endpoint: join.endpoint.trim(),
        invite_token: join.invite.trim(),
        org_id: trimmedOrNull(join.org),
        device_id: trimmedOrNull(join.deviceId),
        display_name: trimmedOrNull(join.displayName),
        kind: trimmedOrNull(join.kind),
      },
    });
    rememberJoin();
    const now = cloudAccessState().join;
    updateCloudAccess({
      enrollment,
      join: {
        ...now,
        invite: '',
        deviceId: str(enrollment.device_id),
        displayName: str(enrollment.display_name) || now.displayName,
        kind: str(enrollment.kind) || now.kind,
      },
      notice: `Joined cloud as ${str(enrollment.device_id)}.`,
    });
    refresh();
    await loadAccessProfiles('Device Join');
  });
}

function requestArgs(withRequestFields: boolean): Rec {
  const join = cloudAccessState().join;
  const input: Rec = {
    endpoint: join.endpoint.trim(),
    access_token: trimmedOrNull(join.token),
    access_profile_id: trimmedOrNull(join.savedAccess),
    org_id: join.org.trim(),
    device_id: trimmedOrNull(join.deviceId),
  };
  if (withRequestFields) {
    input.display_name = trimmedOrNull(join.displayName);
    input.kind = trimmedOrNull(join.kind);
    input.reason = trimmedOrNull(join.note);
  }
  return { root: rootArg(), input };
}

function checkRequestForm(): void {
  const join = cloudAccessState().join;
  if (join.endpoint.trim() === '') throw new Error('Cloud endpoint is required.');
  if (join.org.trim() === '') throw new Error('Org is required.');
  if (join.token.trim() === '' && join.savedAccess.trim() === '') {
    throw new Error('Use a saved cloud profile or paste a scoped session/API token.');
  }
}

export async function requestEnrollment(refresh: () => void): Promise<void> {
  updateCloudAccess({ enrollmentRequest: null, enrollmentStatus: null });
  await run('Device Join', 'Device enrollment requests', {}, { requestMode: '' }, async () => {
    checkRequestForm();
    updateCloudAccess({ requestMode: 'request' });
    const result = await invokeGuarded<Rec>('request_device_enrollment', requestArgs(true));
    rememberJoin();
    const join = cloudAccessState().join;
    const request = (result.request ?? {}) as Rec;
    updateCloudAccess({
      enrollmentRequest: result,
      join: {
        ...join,
        token: '',
        note: '',
        deviceId: str(result.device_id),
        displayName: str(result.display_name) || str(request.display_name) || join.displayName,
        kind: str(result.kind) || join.kind,
      },
      notice: enrollmentStatusText(result),
    });
    refresh();
  });
}

export async function refreshEnrollmentStatus(refresh: () => void): Promise<void> {
  updateCloudAccess({ enrollmentStatus: null });
  await run('Device Join', 'Device enrollment status', {}, { requestMode: '' }, async () => {
    checkRequestForm();
    updateCloudAccess({ requestMode: 'status' });
    const result = await invokeGuarded<Rec>('get_device_enrollment_request_status', requestArgs(false));
    rememberJoin();
    updateCloudAccess({
      enrollmentStatus: result,
      join: { ...cloudAccessState().join, token: '', deviceId: str(result.device_id) },
      notice: enrollmentStatusText(result),
    });
    refresh();
  });
}

export function prepareWorkspaceReplay(): void {
  const s = cloudAccessState();
  const endpoint = s.join.endpoint.trim().replace(/\/+$/, '');
  const org = s.join.org.trim();
  if (endpoint === '') return tell('Device Join', { error: 'Cloud endpoint is required.', notice: '' });
  if (org === '') return tell('Device Join', { error: 'Org is required.', notice: '' });
  const profile = matchingAccessProfile(profilesOf(s.profiles), endpoint, org);
  tell('Device Join', { error: '', notice: '' });
  updateCloudAccess({
    replay: {
      ...s.replay,
      endpoint,
      org,
      token: '',
      ...(profile
        ? {
            savedAccess: profile.profile_id,
            label: profile.label,
            expiry: typeof profile.expires_at === 'number' ? String(profile.expires_at) : '',
          }
        : {}),
    },
    session: null,
    orgList: null,
  });
  const store = browserStore();
  writeText(store, STORAGE_KEYS.replayEndpoint, endpoint);
  writeText(store, STORAGE_KEYS.replayOrg, org);
  // The confirmation stands where the user asked for it.
  tell('Device Join', {
    notice: profile
      ? `Workspace Replay prepared for ${org} using ${profile.label}.`
      : `Workspace Replay prepared for ${org}. Choose saved access or paste a scoped session there.`,
  });
}

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  enrollmentNextActions,
  enrollmentState,
  enrollmentStatusText,
  joinAccessProfiles,
} from '../src/panels/sync/enrollment';
import { changeJoinForm, cloudAccessState, resetCloudAccess, updateCloudAccess } from '../src/panels/sync/cloudAccessState';
import { joinCloud, prepareWorkspaceReplay, requestEnrollment } from '../src/panels/sync/enrollmentState';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

const request = (status: string) => ({ request_id: 'enr_1', status, kind: 'machine' });

describe('enrollment rules', () => {
  it.each([
    [{ device_active: true, request: request('denied') }, 'active', ['prepare_workspace_replay']],
    [{ device_revoked: true, request: request('approved') }, 'revoked', ['request_again', 'start_auth']],
    [{ request: request('approved') }, 'approved', ['prepare_workspace_replay', 'refresh_status']],
    [{ request: request('pending') }, 'pending', ['refresh_status']],
    [{ request: request('denied') }, 'denied', ['request_again', 'start_auth']],
    [{ request: request('odd') }, 'unknown', ['request_again', 'start_auth']],
    [{ request: null }, 'unknown', ['request_again', 'start_auth']],
  ])('%j is %s', (result, state, codes) => {
    expect(enrollmentState(result)).toBe(state);
    expect(enrollmentNextActions(result).map((a) => a.code)).toEqual(codes);
  });

  it('words the status', () => {
    expect(enrollmentStatusText({ device_active: true, device_id: 'd', org_id: 'o' })).toBe('Device d is active in o.');
    expect(enrollmentStatusText({ request: request('pending'), device_id: 'd' })).toBe('Device enrollment enr_1 is pending.');
    expect(enrollmentStatusText({ request: null, device_id: 'd' })).toBe('No enrollment request found for d.');
  });

  it('offers profiles of the endpoint without its trailing slash and a fitting org', () => {
    const base = { label: 'x', token_kind: 'session', token_prefix: 'p', updated_at: 1 };
    const profiles = [
      { ...base, profile_id: 'a', endpoint: 'http://127.0.0.1:48767', org_id: 'org_a' },
      { ...base, profile_id: 'b', endpoint: 'http://127.0.0.1:48767', org_id: null },
      { ...base, profile_id: 'c', endpoint: 'http://127.0.0.1:48767', org_id: 'org_b' },
      { ...base, profile_id: 'd', endpoint: 'https://other', org_id: 'org_a' },
    ];
    expect(joinAccessProfiles(profiles, 'http://127.0.0.1:48767/', 'org_a').map((p) => p.profile_id)).toEqual(['a', 'b']);
  });
});

describe('enrollment handlers', () => {
  beforeEach(() => {
    localStorage.clear();
    resetCloudAccess();
  });
  afterEach(() => removeFakeBridge());

  it('refuses a blank invite and sends a trimmed one', async () => {
    const bridge = installFakeBridge({
      submit_device_enrollment: { device_id: 'dev-1', display_name: 'Box', kind: 'server', accepted: true, created: true },
    });
    changeJoinForm({ invite: '   ' });
    await joinCloud(() => undefined);
    expect(cloudAccessState().error).toBe('Device invite is required.');
    changeJoinForm({ invite: ' lq_join_abc ', kind: 'server', deviceId: ' ' });
    await joinCloud(() => undefined);
    expect((bridge.calls[0].args as Record<string, any>).input).toMatchObject({
      invite_token: 'lq_join_abc',
      kind: 'server',
      device_id: null,
    });
    expect(cloudAccessState().join.invite).toBe('');
    expect(cloudAccessState().join.deviceId).toBe('dev-1');
    expect(localStorage.getItem('larkspan.enroll.kind')).toBe('server');
  });

  it('needs access for a request and keeps token and profile apart', async () => {
    const bridge = installFakeBridge({
      request_device_enrollment: { device_id: 'dev-2', kind: 'machine', request: request('pending') },
    });
    await requestEnrollment(() => undefined);
    expect(cloudAccessState().error).toBe('Use a saved cloud profile or paste a scoped session/API token.');
    changeJoinForm({ savedAccess: 'cap_1' });
    changeJoinForm({ token: 'lq_sess_x' });
    expect(cloudAccessState().join.savedAccess).toBe('');
    changeJoinForm({ note: ' please ' });
    await requestEnrollment(() => undefined);
    expect((bridge.calls[0].args as Record<string, any>).input).toMatchObject({
      access_token: 'lq_sess_x',
      access_profile_id: null,
      reason: 'please',
    });
    expect(cloudAccessState().notice).toBe('Device enrollment enr_1 is pending.');
    expect(cloudAccessState().join.token).toBe('');
  });

  it('prepares Workspace Replay with the matching saved profile', () => {
    updateCloudAccess({
      profiles: {
        profiles: [
          { profile_id: 'cap_1', label: 'Laptop', endpoint: 'http://127.0.0.1:48767', org_id: 'org_default', token_kind: 'session', token_prefix: 'p', updated_at: 1 },
        ],
      },
    });
    changeJoinForm({ endpoint: 'http://127.0.0.1:48767//' });
    prepareWorkspaceReplay();
    expect(cloudAccessState().replay.savedAccess).toBe('cap_1');
    expect(cloudAccessState().replay.endpoint).toBe('http://127.0.0.1:48767');
    expect(cloudAccessState().notice).toBe('Workspace Replay prepared for org_default using Laptop.');
  });
});

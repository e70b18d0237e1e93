// Guards of device enrolment and workspace replay.
import { containsSecretMarker } from '../text-tests';
import { CONTENT_FLAGS, anyTrue, flagsGuard, rec, refuse, same, type Guard } from './shared';

const ENROLLMENT_REQUEST_FLAGS = [
  'token_value_returned',
  'token_hash_returned',
  'token_path_returned',
  'request_reasons_returned',
  'decision_reasons_returned',
  'file_contents_sent',
  'secret_values_sent',
  ...CONTENT_FLAGS,
];
const ENROLLMENT_FORBIDDEN_MEMBERS = ['reason', 'request_reason', 'decision_reason', 'workspace_ids', 'scopes', 'token'];
const ENROLLMENT_TEXT_MEMBERS = [
  'request_id',
  'org_id',
  'device_id',
  'display_name',
  'kind',
  'os',
  'arch',
  'requested_by_account_id',
  'requested_by_role',
  'decided_by_account_id',
  'status',
];

const guardEnrollmentRequest: Guard = (result) => {
  const r = rec(result);
  if (anyTrue(r, ENROLLMENT_REQUEST_FLAGS)) {
    refuse('Device enrollment request response included sensitive fields; refusing to render');
  }
  if (r.request === undefined || r.request === null) return;
  const request = rec(r.request);
  if (ENROLLMENT_FORBIDDEN_MEMBERS.some((member) => Object.prototype.hasOwnProperty.call(request, member))) {
    refuse('Device enrollment request metadata included unsafe fields; refusing to render');
  }
  if (ENROLLMENT_TEXT_MEMBERS.some((member) => typeof request[member] === 'string' && containsSecretMarker(request[member] as string))) {
    refuse('Device enrollment request metadata included token-shaped text; refusing to render');
  }
};

export const enrollmentGuards: Record<string, Guard> = {
  submit_device_enrollment: flagsGuard('Enrollment response included sensitive fields; refusing to render', [
    'token_value_returned',
    'token_path_returned',
    ...CONTENT_FLAGS,
  ]),
  ...same(guardEnrollmentRequest, 'request_device_enrollment', 'get_device_enrollment_request_status'),
  list_cloud_workspaces: flagsGuard('Workspace list response included sensitive fields; refusing to render', [
    'token_value_returned',
    'token_hash_returned',
    'token_path_returned',
    'file_contents_sent',
    'secret_values_sent',
    ...CONTENT_FLAGS,
  ]),
  apply_workspace_replay: flagsGuard('Workspace replay response included sensitive fields; refusing to render', [
    'token_value_returned',
    'token_path_returned',
    'file_contents_sent',
    'secret_values_sent',
    ...CONTENT_FLAGS,
  ]),
};

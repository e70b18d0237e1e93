// Guards of the System, App updates and Release panels.
import { isSafeAlertCode, isSafeIssueCode, isSafePlatformKey, isSafeVersionText } from '../text-tests';
import {
  CONTENT_FLAGS,
  PERMISSION_STATES,
  PLATFORMS,
  RUNTIME_CHANNELS,
  TOKEN_AND_CONTENT_FLAGS,
  anyTrue,
  codesAreSafe,
  flagsGuard,
  isWholeInRange,
  rec,
  same,
  simple,
  type Guard,
} from './shared';

const guardAppUpdate = simple('App update response included unsafe fields; refusing to render', (r) => {
  if (anyTrue(r, ['updater_endpoint_returned', 'signing_material_returned', ...CONTENT_FLAGS])) return true;
  if (!isSafeVersionText(r.current_version)) return true;
  return r.latest_version !== undefined && r.latest_version !== null && !isSafeVersionText(r.latest_version);
});

const guardReleasePreflight = simple('Desktop release preflight response included unsafe fields; refusing to render', (r) => {
  if (!PLATFORMS.includes(String(r.platform)) || !RUNTIME_CHANNELS.includes(String(r.runtime_channel))) return true;
  if (!codesAreSafe(r.blockers, isSafeIssueCode) || !codesAreSafe(r.warnings, isSafeIssueCode)) return true;
  if (!isWholeInRange(r.updater_endpoint_count, 0, 32)) return true;
  return anyTrue(r, [
    'config_path_returned',
    'raw_config_returned',
    'updater_endpoint_returned',
    'signing_material_returned',
    ...CONTENT_FLAGS,
  ]);
});

const SMOKE_COUNTS = [
  'artifact_count',
  'installer_artifact_count',
  'updater_artifact_count',
  'updater_signature_count',
  'signed_updater_pair_count',
  'zero_byte_artifact_count',
  'blocker_count',
  'warning_count',
];

const guardPackageSmoke = simple('Desktop release package smoke response included unsafe fields; refusing to render', (r) => {
  if (SMOKE_COUNTS.some((key) => !isWholeInRange(r[key], 0, 10000))) return true;
  if (!Array.isArray(r.issues) || r.issues.length > 64) return true;
  const badIssue = r.issues.some((issue) => {
    const i = rec(issue);
    if (!isSafeIssueCode(i.code)) return true;
    if (i.severity !== 'blocker' && i.severity !== 'warning') return true;
    return i.artifact_kind !== undefined && i.artifact_kind !== null && !isSafeIssueCode(i.artifact_kind);
  });
  if (badIssue) return true;
  if (r.manifest_kind !== 'app-package-smoke') return true;
  if (!isSafePlatformKey(r.platform)) return true;
  return anyTrue(r, [
    'file_names_returned',
    'file_paths_returned',
    'file_contents_returned',
    'signing_material_returned',
    'secret_values_returned',
  ]);
});

const guardNotificationPreflight = simple(
  'Desktop notification packaging preflight response included unsafe fields; refusing to render',
  (r) => {
    if (!PLATFORMS.includes(String(r.platform))) return true;
    if (!RUNTIME_CHANNELS.includes(String(r.runtime_channel))) return true;
    if (!PERMISSION_STATES.includes(String(r.permission_state))) return true;
    if (!codesAreSafe(r.blockers, isSafeAlertCode) || !codesAreSafe(r.warnings, isSafeAlertCode)) return true;
    return anyTrue(r, ['config_path_returned', 'raw_config_returned', ...TOKEN_AND_CONTENT_FLAGS]);
  },
);

export const updateGuards: Record<string, Guard> = {
  ...same(guardAppUpdate, 'check_desktop_update', 'install_desktop_update'),
  get_desktop_release_preflight: guardReleasePreflight,
  check_desktop_release_package_smoke: guardPackageSmoke,
  get_desktop_notification_packaging_preflight: guardNotificationPreflight,
  // The System panel drops a refused status silently, so this text never reaches the banner.
  get_desktop_telemetry: flagsGuard('Desktop telemetry status included sensitive fields; refusing to render', [
    ...CONTENT_FLAGS,
    'crash_messages_recorded',
  ]),
};

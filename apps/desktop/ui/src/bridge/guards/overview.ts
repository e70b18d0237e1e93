// Guards of the overview, the tray status, live daemon events and native alerts.
import { isSafeAlertCode, isSafeDedupeKey, isUnsafeTrayLabel } from '../text-tests';
import { CONTENT_FLAGS, HISTORY_FLAGS, PERMISSION_STATES, anyTrue, flagsGuard, list, rec, refuse, simple, type Guard } from './shared';

export const EVENT_FLAGS = [
  'token_path_returned',
  'token_value_returned',
  'raw_event_returned',
  'detail_json_returned',
  ...CONTENT_FLAGS,
];

export const ALERT_KINDS = [
  'job_failed',
  'approval_pending',
  'device_enrollment_pending',
  'device_enrollment_decided',
  'vault_pull_fulfilled',
  'lease_expiring',
  'daemon_offline',
  'readiness_attention',
];

const OVERVIEW_REFUSAL = 'Desktop overview included sensitive fields; refusing to render';
const MANIFEST_FLAGS = ['remote_returned', ...CONTENT_FLAGS];

export const guardDesktopOverview: Guard = simple(OVERVIEW_REFUSAL, (r) => {
  if (anyTrue(r, CONTENT_FLAGS)) return true;
  const manifest = rec(r.manifest);
  if (anyTrue(manifest, MANIFEST_FLAGS)) return true;
  if (list(manifest.issues).some((issue) => anyTrue(issue, MANIFEST_FLAGS))) return true;
  const history = rec(r.vault_fulfillment_history);
  if (anyTrue(history, HISTORY_FLAGS)) return true;
  return list(history.events).some((event) => anyTrue(event, HISTORY_FLAGS));
});

const guardTrayStatus = simple('Desktop tray status response included unsafe fields; refusing to render', (r) => {
  if (anyTrue(r, EVENT_FLAGS)) return true;
  const labels = list(r.labels);
  if (labels.length > 6) return true;
  if (!['clear', 'warn', 'bad'].includes(String(r.attention_level))) return true;
  if (typeof r.attention_count === 'number' && r.attention_count > 999) return true;
  if (labels.some((label) => typeof label === 'string' && isUnsafeTrayLabel(label))) return true;
  return typeof r.attention_label === 'string' && isUnsafeTrayLabel(r.attention_label);
});

export const guardDaemonEventPoll = flagsGuard(
  'Daemon event poll response included unsafe fields; refusing to render',
  EVENT_FLAGS,
);

const guardSubscriptionStart = simple(
  'Daemon event subscription response included unsafe fields; refusing to render',
  (r) => r.event_name !== 'larkspan-daemon-events' || anyTrue(r, EVENT_FLAGS),
);

export const guardDaemonEventPayload: Guard = (payload) => {
  const r = rec(payload);
  if (anyTrue(r, EVENT_FLAGS)) refuse('Daemon event subscription payload included unsafe fields; refusing to render');
  guardDaemonEventPoll(r.result);
};

export const guardNotificationStatus = simple(
  'Desktop notification status response included unsafe fields; refusing to render',
  (r) => !PERMISSION_STATES.includes(String(r.permission_state)) || anyTrue(r, EVENT_FLAGS),
);

export const guardNotificationSend = simple(
  'Desktop notification send response included unsafe fields; refusing to render',
  (r) => {
    if (!ALERT_KINDS.includes(String(r.kind))) return true;
    if (!PERMISSION_STATES.includes(String(r.permission_state))) return true;
    if (anyTrue(r, EVENT_FLAGS)) return true;
    if (r.dedupe_key !== undefined && r.dedupe_key !== null && !isSafeDedupeKey(r.dedupe_key)) return true;
    return r.skipped_reason !== undefined && r.skipped_reason !== null && !isSafeAlertCode(r.skipped_reason);
  },
);

export const overviewGuards: Record<string, Guard> = {
  get_desktop_overview: guardDesktopOverview,
  update_desktop_tray_status: guardTrayStatus,
  poll_daemon_events: guardDaemonEventPoll,
  start_daemon_event_subscription: guardSubscriptionStart,
  stop_daemon_event_subscription: flagsGuard(
    'Daemon event subscription stop response included unsafe fields; refusing to render',
    EVENT_FLAGS,
  ),
  get_desktop_notification_status: guardNotificationStatus,
  send_desktop_notification: guardNotificationSend,
};

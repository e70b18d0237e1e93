// The shell's native alerts: whether they are on, the OS permission, the policy, the sent
// history and the packaging preflight, with the handlers that change them. An alert goes out
// only while alerts are on, and once per dedupe key.
import { useCallback, useRef, useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../bridge';
import {
  appendAlertHistory,
  clearAlertHistory,
  readAlertHistory,
  readAlertPolicy,
  readAlertsEnabled,
  storeAlertPolicy,
  storeAlertsEnabled,
  type AlertCandidate,
  type AlertHistoryEntry,
  type AlertPolicy,
} from './alerts';
import type { Store } from './storage';

type Rec = Record<string, unknown>;

export interface NativeAlerts {
  enabled: boolean;
  busy: boolean;
  status: Rec | null;
  policy: AlertPolicy;
  history: AlertHistoryEntry[];
  preflight: Rec | null;
  preflightBusy: boolean;
  // The alerts button's name and hover text.
  tip: string;
  // The policy in force now, for timers and refreshes that outlive a render.
  policyNow: () => AlertPolicy;
  readStatus: (requestPermission: boolean) => Promise<Rec | null>;
  send: (candidate: AlertCandidate | null) => Promise<void>;
  toggle: (report?: (text: string | null) => void) => Promise<void>;
  changePolicy: (policy: AlertPolicy) => void;
  clearHistory: () => void;
  runPreflight: (report?: (text: string | null) => void) => Promise<void>;
}

export function useNativeAlerts(store: Store, setError: (text: string | null) => void, setNotice: (text: string | null) => void): NativeAlerts {
  const [alertsEnabled, setAlertsEnabled] = useState(() => readAlertsEnabled(store));
  const [alertBusy, setAlertBusy] = useState(false);
  const [notificationStatus, setNotificationStatus] = useState<Rec | null>(null);
  const [alertPolicy, setAlertPolicy] = useState<AlertPolicy>(() => readAlertPolicy(store));
  const [alertHistory, setAlertHistory] = useState<AlertHistoryEntry[]>(() => readAlertHistory(store));
  const [notificationPreflight, setNotificationPreflight] = useState<Rec | null>(null);
  const [preflightBusy, setPreflightBusy] = useState(false);
  const lastDedupeKey = useRef<string | null>(null);
  const latest = useRef({ enabled: alertsEnabled, policy: alertPolicy });
  latest.current = { enabled: alertsEnabled, policy: alertPolicy };

  const turnAlertsOff = useCallback(() => {
    setAlertsEnabled(false);
    storeAlertsEnabled(store, false);
    lastDedupeKey.current = null;
  }, [store]);

  const readNotificationStatus = useCallback(async (requestPermission: boolean): Promise<Rec | null> => {
    if (!hasNativeBridge()) return null;
    const status = await invokeGuarded<Rec>('get_desktop_notification_status', {
      input: { request_permission: requestPermission, file_contents_returned: false, secret_values_returned: false },
    });
    setNotificationStatus(status);
    return status;
  }, []);

  const sendAlert = useCallback(
    async (candidate: AlertCandidate | null) => {
      if (!candidate || !latest.current.enabled || !hasNativeBridge()) return;
      if (candidate.dedupe_key === lastDedupeKey.current) return;
      const result = await invokeGuarded<Rec>('send_desktop_notification', { input: candidate });
      setAlertHistory(appendAlertHistory(store, result, new Date()));
      setNotificationStatus({
        available: true,
        permission_state: result.permission_state,
        permission_granted: result.permission_granted,
        permission_requested: result.permission_requested,
        notification_sent: result.sent,
        skipped_reason: result.skipped_reason,
        token_path_returned: result.token_path_returned,
        token_value_returned: result.token_value_returned,
        raw_event_returned: result.raw_event_returned,
        detail_json_returned: result.detail_json_returned,
        file_contents_returned: result.file_contents_returned,
        secret_values_returned: result.secret_values_returned,
      });
      if (result.permission_granted !== true) {
        turnAlertsOff();
        return;
      }
      if (result.sent === true && typeof result.dedupe_key === 'string') lastDedupeKey.current = result.dedupe_key;
    },
    [store, turnAlertsOff],
  );

  // Failures go to `report`: the shell's banner for the top bar's bell, the panel's own line
  // for the Native Alerts panel.
  const toggleNativeAlerts = async (report: (text: string | null) => void = setError) => {
    if (!hasNativeBridge()) {
      report('Native notifications require the desktop app.');
      return;
    }
    if (alertsEnabled) {
      turnAlertsOff();
      setNotice('Native alerts paused.');
      return;
    }
    setAlertBusy(true);
    report(null);
    try {
      const status = await readNotificationStatus(true);
      if (status?.permission_granted === true) {
        setAlertsEnabled(true);
        storeAlertsEnabled(store, true);
        setNotice('Native alerts enabled.');
      } else {
        turnAlertsOff();
        setNotice('Native alerts need OS notification permission.');
      }
    } catch (caught) {
      report(errorText(caught));
    } finally {
      setAlertBusy(false);
    }
  };

  const changeAlertPolicy = (policy: AlertPolicy) => {
    setAlertPolicy(storeAlertPolicy(store, policy));
    lastDedupeKey.current = null;
  };

  const runNotificationPreflight = async (report: (text: string | null) => void = setError) => {
    if (!hasNativeBridge()) {
      report('Notification preflight requires the desktop app.');
      return;
    }
    setPreflightBusy(true);
    report(null);
    try {
      const result = await invokeGuarded<Rec>('get_desktop_notification_packaging_preflight');
      setNotificationPreflight(result);
      setNotice(
        result.ready_for_packaged_smoke === true
          ? 'Notification package preflight ready.'
          : 'Notification package preflight needs attention.',
      );
    } catch (caught) {
      report(errorText(caught));
    } finally {
      setPreflightBusy(false);
    }
  };

  const alertsTip = alertBusy
    ? 'Checking native alerts'
    : !hasNativeBridge()
      ? 'Native alerts require the desktop app'
      : alertsEnabled
        ? 'Pause native alerts'
        : 'Enable native alerts';

  return {
    enabled: alertsEnabled,
    busy: alertBusy,
    status: notificationStatus,
    policy: alertPolicy,
    history: alertHistory,
    preflight: notificationPreflight,
    preflightBusy,
    tip: alertsTip,
    policyNow: () => latest.current.policy,
    readStatus: readNotificationStatus,
    send: sendAlert,
    toggle: toggleNativeAlerts,
    changePolicy: changeAlertPolicy,
    clearHistory: () => setAlertHistory(clearAlertHistory(store)),
    runPreflight: runNotificationPreflight,
  };
}

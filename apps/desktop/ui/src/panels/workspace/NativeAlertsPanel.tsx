import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { Badge } from '../../shared';
import { BellIcon, SpinnerIcon, TrashIcon } from '../../shared/icons';
import {
  ALERT_KIND_LABELS,
  ALERT_KIND_ORDER,
  clockToMinutes,
  minutesToClock,
  summarizeAlertHistory,
  type AlertHistoryEntry,
  type AlertPolicy,
} from '../../shell/alerts';
import { PanelFrame } from '../PanelFrame';
import { OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;

const BRIDGE_LABEL = 'backend bridge';

const PREFLIGHT_CODE_LABELS: Record<string, string> = {
  'missing-product-name': 'Product',
  'missing-app-identifier': 'Identifier',
  'bundle-inactive': 'Bundle',
  'missing-bundle-targets': 'Targets',
  'missing-bundle-icon': 'Icon',
  'notification-permission-denied': 'Permission',
  'notification-permission-not-yet-granted': 'Permission',
  'debug-runtime-not-packaged-validation': 'Debug',
  'webview-notification-plugin-permission-not-exposed': BRIDGE_LABEL,
};

function codes(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function historyTime(entry: AlertHistoryEntry): string {
  return new Date(entry.occurred_at).toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

export interface NativeAlertsPanelProps {
  enabled: boolean;
  busy: boolean;
  status: Rec | null;
  policy: AlertPolicy;
  history: AlertHistoryEntry[];
  preflight: Rec | null;
  preflightBusy: boolean;
  // The panel's buttons say their failures in the panel: each action reports to `report`.
  onToggleEnabled: (report: (text: string | null) => void) => void;
  onPolicyChange: (policy: AlertPolicy) => void;
  onClearHistory: () => void;
  onPreflight: (report: (text: string | null) => void) => void;
}

export function NativeAlertsPanel(props: NativeAlertsPanelProps): JSX.Element {
  const { enabled, busy, status, policy, history, preflight } = props;
  const [failure, setFailure] = useState<string | null>(null);
  const granted = status?.permission_granted === true;
  const summary = summarizeAlertHistory(history);
  const blockers = codes(preflight?.blockers);
  const warnings = codes(preflight?.warnings);
  const ready = preflight?.ready_for_packaged_smoke === true;
  const pkg = !preflight ? 'Unchecked' : ready ? 'Ready' : `${blockers.length + warnings.length} attention`;
  const lastAlert =
    status?.notification_sent === true
      ? 'Sent'
      : typeof status?.skipped_reason === 'string' && status.skipped_reason !== ''
        ? status.skipped_reason
        : 'None';

  const setKind = (kind: keyof AlertPolicy['enabledKinds'], on: boolean) =>
    props.onPolicyChange({ ...policy, enabledKinds: { ...policy.enabledKinds, [kind]: on } });
  const setQuiet = (change: Partial<AlertPolicy['quietHours']>) =>
    props.onPolicyChange({ ...policy, quietHours: { ...policy.quietHours, ...change } });

  return (
    <PanelFrame
      icon={<BellIcon />}
      title="Native Alerts"
      action="local desktop policy"
      failure={failure}
      onDismissFailure={() => setFailure(null)}
    >
      <div class="policy-header">
        <Badge good={enabled && granted} label={enabled ? 'enabled' : 'paused'} />
        <div class="notification-actions">
          <button type="button" class="small-action" disabled={props.preflightBusy} onClick={() => props.onPreflight(setFailure)}>
            {props.preflightBusy ? <SpinnerIcon size={14} class="spin" /> : null}
            {props.preflightBusy ? 'Checking' : 'Preflight'}
          </button>
          <button type="button" class="small-action primary" disabled={busy} onClick={() => props.onToggleEnabled(setFailure)}>
            {busy ? <SpinnerIcon size={14} class="spin" /> : null}
            {enabled ? 'Pause' : 'Enable'}
          </button>
        </div>
      </div>
      <dl class="facts compact">
        <dt>Permission</dt>
        <dd>{typeof status?.permission_state === 'string' ? status.permission_state : 'unknown'}</dd>
        <dt>Last alert</dt>
        <dd>
          <OutsideText text={lastAlert} />
        </dd>
        <dt>Package</dt>
        <dd>
          <OutsideText text={pkg} />
        </dd>
      </dl>
      {preflight ? (
        <div class="notification-preflight">
          <Badge
            good={ready}
            warn={!ready}
            label={`${String(preflight.runtime_channel ?? '')} / ${String(preflight.platform ?? '')}`}
          />
          <Badge good={preflight.bundle_active === true} label="bundle" />
          <Badge good={preflight.icon_embedded === true} label="icon" />
          <Badge good={preflight.native_notification_plugin_registered === true} label="plugin" />
          <span class="badge neutral">
            {preflight.webview_notification_permission_exposed === true ? 'webview allowed' : BRIDGE_LABEL}
          </span>
          {[...blockers, ...warnings].slice(0, 3).map((code) => (
            <Badge key={code} good={false} warn label={PREFLIGHT_CODE_LABELS[code] ?? code} />
          ))}
        </div>
      ) : null}
      <div class="notification-kind-grid">
        {ALERT_KIND_ORDER.map((kind) => (
          <label key={kind}>
            <input
              type="checkbox"
              checked={policy.enabledKinds[kind]}
              onChange={(event) => setKind(kind, (event.currentTarget as HTMLInputElement).checked)}
            />
            {ALERT_KIND_LABELS[kind]}
          </label>
        ))}
      </div>
      <div class="notification-quiet-grid">
        <label class="quiet-toggle">
          <input
            type="checkbox"
            checked={policy.quietHours.enabled}
            onChange={(event) => setQuiet({ enabled: (event.currentTarget as HTMLInputElement).checked })}
          />
          Quiet Hours
        </label>
        <label>
          Start
          <input
            type="time"
            value={minutesToClock(policy.quietHours.startMinutes)}
            onChange={(event) =>
              setQuiet({
                startMinutes: clockToMinutes((event.currentTarget as HTMLInputElement).value, policy.quietHours.startMinutes),
              })
            }
          />
        </label>
        <label>
          End
          <input
            type="time"
            value={minutesToClock(policy.quietHours.endMinutes)}
            onChange={(event) =>
              setQuiet({
                endMinutes: clockToMinutes((event.currentTarget as HTMLInputElement).value, policy.quietHours.endMinutes),
              })
            }
          />
        </label>
      </div>
      <div class="notification-history">
        <div class="notification-history-head">
          <span class="badge neutral">{`${summary.entry_count} recent`}</span>
          {summary.attention_count !== 0 ? <Badge good={false} warn label={`${summary.attention_count} attention`} /> : null}
          <button type="button" class="small-action" disabled={history.length === 0} onClick={props.onClearHistory}>
            <TrashIcon size={14} />
            Clear
          </button>
        </div>
        {history.length > 0 ? (
          <div class="notification-history-list">
            {history.slice(0, 5).map((entry) => (
              <div class="notification-history-row" key={entry.id}>
                <strong>{ALERT_KIND_LABELS[entry.kind]}</strong>
                <span>
                  {[entry.sent ? 'sent' : (entry.skipped_reason ?? 'skipped'), String(entry.count), historyTime(entry)].join(
                    ' / ',
                  )}
                </span>
              </div>
            ))}
          </div>
        ) : (
          <p class="quiet">No local alert history yet.</p>
        )}
      </div>
    </PanelFrame>
  );
}

import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { Badge, MiniStat } from '../../shared';
import { SpinnerIcon, TrashIcon, WarningIcon } from '../../shared/icons';
import type { PanelBodyProps } from '../bodyTypes';
import { count, envRunKindLabel, expiryWarning, leaseLabel, list, rec, unixNow } from './envAccess';
import { OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;
type BusyMode = 'load' | 'revoke' | null;

const BRIDGE_REQUIRED = 'Secret lease controls require the native desktop app.';

function runTime(at: unknown): string {
  if (typeof at !== 'number') return 'No runs';
  return new Date(at * 1000).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export function SecretLeaseRow({
  lease,
  busy,
  disabled,
  nativeAvailable,
  onRevoke,
}: {
  lease: Rec;
  busy: boolean;
  disabled: boolean;
  nativeAvailable: boolean;
  onRevoke: (id: number) => void;
}): JSX.Element {
  const active = lease.active === true;
  const id = count(lease.id);
  return (
    <div class="secret-lease-row" data-lease-id={id}>
      <strong>
        <OutsideText text={`${String(lease.project ?? '')} / ${String(lease.key ?? '')}`} name />
      </strong>
      <span>{`${typeof lease.command === 'string' ? lease.command : 'command'} / ${
        typeof lease.device_id === 'string' ? lease.device_id : 'local device'
      }`}</span>
      <span class="row-badges">
        {typeof lease.session === 'string' ? (
          <span class="badge neutral">
            <OutsideText text={lease.session} />
          </span>
        ) : null}
        <Badge good={active} label={leaseLabel(lease, unixNow())} />
        <button
          type="button"
          class="icon-button"
          aria-label="Revoke lease"
          data-tip="Revoke lease"
          title="Revoke lease"
          disabled={disabled || !nativeAvailable || !active}
          onClick={() => onRevoke(id)}
        >
          {busy ? <SpinnerIcon size={14} class="spin" /> : <TrashIcon size={14} />}
        </button>
      </span>
    </div>
  );
}

// Audits secret use on this machine and revokes local secret leases on request.
export function SecretAccessPanel({ overview, root, refresh, notify, fail }: PanelBodyProps): JSX.Element {
  const nativeAvailable = hasNativeBridge();
  const [leaseList, setLeaseList] = useState<Rec | null>(null);
  const [busyMode, setBusyMode] = useState<BusyMode>(null);
  const [revokingId, setRevokingId] = useState<number | null>(null);

  const access = rec(overview?.secret_access);
  // A list loaded for another root is not shown.
  const shownList = leaseList && overview && leaseList.root === overview.root ? leaseList : null;

  const fetchLeases = async () => {
    const reply = await invokeGuarded<Rec>('list_secret_leases', { root, includeInactive: false });
    setLeaseList(reply);
  };

  const loadSecretLeases = async () => {
    fail(null);
    if (!nativeAvailable) {
      fail(BRIDGE_REQUIRED);
      return;
    }
    setBusyMode('load');
    try {
      await fetchLeases();
    } catch (caught) {
      fail(errorText(caught));
    } finally {
      setBusyMode(null);
    }
  };

  const revokeSecretLease = async (id: number) => {
    fail(null);
    if (!nativeAvailable) {
      fail(BRIDGE_REQUIRED);
      return;
    }
    setBusyMode('revoke');
    setRevokingId(id);
    try {
      const reply = await invokeGuarded<Rec>('revoke_secret_lease', { root, leaseId: id });
      await fetchLeases();
      refresh();
      const revokedId = count(reply.id);
      notify(reply.revoked === true ? `Lease #${revokedId} revoked.` : `Lease #${revokedId} was already inactive.`);
    } catch (caught) {
      fail(errorText(caught));
    } finally {
      setRevokingId(null);
      setBusyMode(null);
    }
  };

  const now = unixNow();
  const expiring = shownList ? count(shownList.active_expiring_soon_count) : count(access.active_local_lease_expiring_soon_count);
  const next = shownList ? shownList.next_expires_at : access.next_local_lease_expires_at;
  const leases = list(shownList?.leases).map(rec);
  const events = list(access.recent_events).map(rec);
  const unscoped = count(access.active_unscoped_local_lease_count);

  return (
    <div class="stack secret-access">
      <div class="mini-grid">
        <MiniStat label="Active leases" value={count(access.active_local_lease_count)} />
        <MiniStat label="Cloud leases" value={count(access.recent_cloud_env_lease_count)} />
        <MiniStat label="Cloud keys" value={count(access.recent_cloud_env_lease_key_count)} />
        <MiniStat label="Policy checks" value={count(access.cloud_policy_verified_count)} />
      </div>
      <div class="policy-header">
        <span>{runTime(access.latest_env_run_at)}</span>
        <Badge good={unscoped === 0} label={unscoped === 0 ? 'scoped' : 'unscoped'} />
      </div>
      {expiring > 0 ? (
        <p class="secret-lease-expiry">
          <WarningIcon size={14} />
          {expiryWarning(expiring, next, now)}
        </p>
      ) : null}
      <div class="notification-actions">
        <button type="button" class="small-action" disabled={busyMode !== null || !nativeAvailable} onClick={() => void loadSecretLeases()}>
          {busyMode === 'load' ? <SpinnerIcon size={14} class="spin" /> : null}
          Leases
        </button>
        {shownList ? <span class="badge neutral">{`${count(shownList.active_count)} active`}</span> : null}
      </div>
      {shownList ? (
        leases.length === 0 ? (
          <p class="quiet">No active secret leases.</p>
        ) : (
          <div class="command-list secret-lease-list">
            {leases.map((lease) => (
              <SecretLeaseRow
                key={String(lease.id)}
                lease={lease}
                busy={busyMode === 'revoke' && revokingId === lease.id}
                disabled={busyMode !== null}
                nativeAvailable={nativeAvailable}
                onRevoke={(id) => void revokeSecretLease(id)}
              />
            ))}
          </div>
        )
      ) : null}
      {events.length === 0 ? (
        <p class="quiet">No recent env runs.</p>
      ) : (
        <div class="command-list secret-access-runs">
          {events.map((event) => (
            <div class="secret-access-run" key={String(event.id)}>
              <strong>{envRunKindLabel(event.kind)}</strong>
              <span>
                <OutsideText
                  text={`${typeof event.project === 'string' ? event.project : 'workspace'} / ${
                    typeof event.env_command === 'string' ? event.env_command : 'command metadata'
                  }`}
                />
              </span>
              <span class="row-badges">
                <span class="badge neutral">{`${count(event.variable_count)} vars`}</span>
                <span class="badge neutral">{`${count(event.local_secret_lease_count)} local`}</span>
                <span class="badge neutral">{`${count(event.cloud_env_lease_count)} cloud`}</span>
              </span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

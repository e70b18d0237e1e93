// Bodies of the System, App updates and Release panels.
import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { Badge } from '../../shared';
import { SpinnerIcon, WarningIcon } from '../../shared/icons';
import { onDeepLink } from '../../shell/deepLinks';
import type { PanelBodies, PanelBodyProps } from '../bodyTypes';
import {
  count,
  latestVersionText,
  manifestRiskLine,
  preflightNotice,
  projectRemoteIssues,
  releaseBadges,
  releaseFacts,
  remoteRepairNotice,
  smokeBadges,
  smokeNotice,
  systemFacts,
  updateBadgeLabel,
  updateCheckText,
  updateInstallText,
  updateView,
  type Tone,
} from './updateTexts';
import { OutsideText, visibleText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;

// State that outlives a section switch, as the shell's own state does.
interface Kept {
  check: Rec | null;
  install: Rec | null;
  startupChecked: boolean;
  preflight: Rec | null;
  smoke: Rec | null;
  lastRepair: Rec | null;
  manifestRisk: ManifestRiskHandoff | null;
}

export interface ManifestRiskHandoff {
  workspaceId: string;
  issueCount: number;
  suppressedRemoteCount: number;
  source?: string;
}

const kept: Kept = {
  check: null,
  install: null,
  startupChecked: false,
  preflight: null,
  smoke: null,
  lastRepair: null,
  manifestRisk: null,
};
const riskListeners = new Set<(value: ManifestRiskHandoff | null) => void>();

// Called by the deep-link handler with a parsed manifest-risk link.
export function setManifestRiskHandoff(value: ManifestRiskHandoff | null): void {
  kept.manifestRisk = value;
  riskListeners.forEach((listener) => listener(value));
}

// A manifest-risk link shows its counts on the System panel's card until dismissed.
onDeepLink('manifestRisk', (link) =>
  setManifestRiskHandoff({
    workspaceId: link.workspaceId,
    issueCount: link.issueCount,
    suppressedRemoteCount: link.suppressedRemoteCount,
    source: link.source,
  }),
);

export function resetKeptUpdateState(): void {
  Object.assign(kept, { check: null, install: null, startupChecked: false, preflight: null, smoke: null, lastRepair: null, manifestRisk: null });
}

function Facts({ rows }: { rows: [string, string][] }): JSX.Element {
  return (
    <dl class="facts compact">
      {rows.map(([term, value]) => [<dt key={`t-${term}`}>{term}</dt>, <dd key={`d-${term}`}>
          <OutsideText text={value} />
        </dd>])}
    </dl>
  );
}

function Badges({ items }: { items: { label: string; tone: Tone }[] }): JSX.Element {
  return (
    <div class="row-badges">
      {items.map((item, index) =>
        item.tone === 'neutral' ? (
          <span key={`${index}:${item.label}`} class="badge neutral">
            {item.label}
          </span>
        ) : (
          <Badge key={`${index}:${item.label}`} good={item.tone === 'good'} warn={item.tone === 'warn'} label={item.label} />
        ),
      )}
    </div>
  );
}

// ---- App updates ----

export function AppUpdatesBody({ notify, fail: setError }: PanelBodyProps): JSX.Element {
  const native = hasNativeBridge();
  const [check, setCheck] = useState<Rec | null>(kept.check);
  const [install, setInstall] = useState<Rec | null>(kept.install);
  const [busy, setBusy] = useState(false);
  const keepCheck = (value: Rec | null) => setCheck((kept.check = value));
  const keepInstall = (value: Rec | null) => setInstall((kept.install = value));

  useEffect(() => {
    if (kept.startupChecked || !native) return undefined;
    kept.startupChecked = true;
    let alive = true;
    void invokeGuarded<Rec>('check_desktop_update')
      .then((reply) => {
        if (!alive) return;
        keepCheck(reply);
        if (!reply.error && reply.update_available === true) notify(updateCheckText(reply));
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);

  const checkNow = async () => {
    if (!native) {
      setError('Update checks require the desktop app.');
      return;
    }
    setBusy(true);
    setError(null);
    keepInstall(null);
    try {
      const reply = await invokeGuarded<Rec>('check_desktop_update');
      keepCheck(reply);
      notify(updateCheckText(reply), reply.error && reply.error !== 'updater-not-configured' ? 'warn' : 'ok');
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(false);
    }
  };

  const view = updateView(check, install);
  const installNow = async () => {
    if (!native) {
      setError('Update installs require the desktop app.');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const reply = await invokeGuarded<Rec>('install_desktop_update', { confirmed: view.confirmStep });
      keepInstall(reply);
      notify(updateInstallText(reply), reply.error ? 'warn' : 'ok');
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusy(false);
    }
  };

  const installed = typeof check?.current_version === 'string' ? check.current_version : typeof install?.current_version === 'string' ? install.current_version : 'Unknown';
  const status = install ? updateInstallText(install) : check ? updateCheckText(check) : 'Not checked yet.';
  const latest = typeof check?.latest_version === 'string' ? check.latest_version : null;
  return (
    <div class="stack app-updates">
      <div class="policy-header">
        <Badge good={view.upToDate || view.installed} warn={!(view.upToDate || view.installed)} label={updateBadgeLabel(view)} />
        <button type="button" class="small-action" disabled={busy || !native} onClick={() => void checkNow()}>
          {busy ? <SpinnerIcon size={14} class="spin" /> : null}
          {busy ? 'Checking' : 'Check now'}
        </button>
      </div>
      <Facts
        rows={[
          ['Installed', installed],
          ['Latest', latestVersionText(check, view)],
          ['Status', status],
        ]}
      />
      {view.offered && !view.installed ? (
        <button type="button" class="small-action primary" disabled={busy || !native} onClick={() => void installNow()}>
          {busy ? <SpinnerIcon size={14} class="spin" /> : null}
          {view.confirmStep ? 'Confirm install & restart' : `Install ${latest ?? 'update'}`}
        </button>
      ) : null}
    </div>
  );
}

// ---- Release ----

// What to do before a first preflight, in the words of where the page runs: inside the app
// the user only has to press Preflight.
export function releaseHint(native: boolean): string {
  return native
    ? 'Press Preflight to check this build before packaging or release smoke tests.'
    : 'Preflight checks the build of the desktop app; this browser preview has none to check.';
}

export function ReleaseBody({ notify, fail: setError }: PanelBodyProps): JSX.Element {
  const native = hasNativeBridge();
  const [preflight, setPreflight] = useState<Rec | null>(kept.preflight);
  const [smoke, setSmoke] = useState<Rec | null>(kept.smoke);
  const [preflightBusy, setPreflightBusy] = useState(false);
  const [smokeBusy, setSmokeBusy] = useState(false);
  const [bundleDir, setBundleDir] = useState('');
  const [platform, setPlatform] = useState('');
  const [installerOnly, setInstallerOnly] = useState(false);

  const runPreflight = async () => {
    if (!native) {
      setError('Release preflight requires the desktop app.');
      return;
    }
    setPreflightBusy(true);
    setError(null);
    try {
      const reply = await invokeGuarded<Rec>('get_desktop_release_preflight');
      setPreflight((kept.preflight = reply));
      notify(preflightNotice(reply));
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setPreflightBusy(false);
    }
  };

  const runSmoke = async () => {
    if (!native) {
      setError('Package smoke requires the desktop app.');
      return;
    }
    const dir = bundleDir.trim();
    if (dir === '') {
      setError('Bundle directory is required.');
      return;
    }
    setSmokeBusy(true);
    setError(null);
    try {
      const reply = await invokeGuarded<Rec>('check_desktop_release_package_smoke', {
        input: { bundle_dir: dir, platform: platform.trim() === '' ? null : platform.trim(), skip_updater_signatures: installerOnly },
      });
      setSmoke((kept.smoke = reply));
      notify(smokeNotice(reply));
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setSmokeBusy(false);
    }
  };

  const facts = releaseFacts(preflight);
  return (
    <div class="stack release-body">
      <div class="policy-header">
        <Badge good={preflight?.ready_for_packaged_smoke === true} warn={preflight?.ready_for_packaged_smoke !== true} label={preflight?.ready_for_packaged_smoke === true ? 'bundle ready' : 'unchecked'} />
        <button type="button" class="small-action" disabled={preflightBusy || !native} onClick={() => void runPreflight()}>
          {preflightBusy ? <SpinnerIcon size={14} class="spin" /> : null}
          {preflightBusy ? 'Checking' : 'Preflight'}
        </button>
      </div>
      <Facts
        rows={[
          ['Runtime', facts.runtime],
          ['Bundle', facts.bundle],
          ['Updates', facts.updates],
          ['Endpoint', facts.endpoint],
          ['Smoke', facts.smoke],
        ]}
      />
      {preflight ? <Badges items={releaseBadges(preflight)} /> : <p class="quiet">{releaseHint(native)}</p>}
      <div class="release-form">
        <label>
          Bundle dir
          <input type="text" spellcheck={false} value={bundleDir} onInput={(e) => setBundleDir((e.target as HTMLInputElement).value)} />
        </label>
        <label>
          Platform
          <input type="text" spellcheck={false} placeholder="current" value={platform} onInput={(e) => setPlatform((e.target as HTMLInputElement).value)} />
        </label>
        <label class="checkbox-inline">
          <input type="checkbox" checked={installerOnly} onChange={(e) => setInstallerOnly((e.target as HTMLInputElement).checked)} />
          Installer only
        </label>
        <button type="button" class="small-action" disabled={smokeBusy || !native || bundleDir.trim() === ''} onClick={() => void runSmoke()}>
          {smokeBusy ? <SpinnerIcon size={14} class="spin" /> : null}
          {smokeBusy ? 'Checking' : 'Package Smoke'}
        </button>
      </div>
      {smoke ? <Badges items={smokeBadges(smoke)} /> : null}
    </div>
  );
}

// ---- System ----

function UsageTelemetryCard({ root }: { root: string | null }): JSX.Element {
  const [status, setStatus] = useState<Rec | null>(null);
  const [endpoint, setEndpoint] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const rootArg = (): Rec => (root ? { root } : {});

  const load = async () => {
    try {
      const reply = await invokeGuarded<Rec>('get_desktop_telemetry', rootArg());
      if (reply.crash_messages_recorded === true) throw new Error('refused');
      setStatus(reply);
      setEndpoint(typeof reply.endpoint === 'string' ? reply.endpoint : '');
    } catch {
      setStatus(null);
    }
  };
  useEffect(() => {
    void load();
  }, [root]);

  const setEnabled = async (enabled: boolean) => {
    setBusy(true);
    setMessage(null);
    try {
      const trimmed = endpoint.trim();
      const reply = await invokeGuarded<Rec>('set_desktop_telemetry_settings', {
        ...rootArg(),
        input: { enabled, endpoint: trimmed === '' ? null : trimmed },
      });
      setStatus(reply);
      setMessage(enabled ? 'Telemetry enabled: count-only metrics.' : 'Telemetry disabled.');
    } catch (caught) {
      setMessage(errorText(caught));
    } finally {
      setBusy(false);
    }
  };

  const exportNow = async () => {
    setBusy(true);
    setMessage(null);
    try {
      const reply = await invokeGuarded<Rec>('export_desktop_telemetry', rootArg());
      setMessage(reply.exported === true ? `Exported ${count(reply.metric_count)} count metrics.` : `Export did not succeed: ${String(reply.status)}`);
      await load();
    } catch (caught) {
      setMessage(errorText(caught));
    } finally {
      setBusy(false);
    }
  };

  const enabled = status?.enabled === true;
  return (
    <div class="telemetry-card">
      <strong>Usage telemetry</strong>
      <p class="quiet">
        Off by default. When enabled, only two counters leave this machine - app launches and crash count - as OpenTelemetry metrics to your own collector. Never any paths, messages, names, files, or secrets.
      </p>
      <Facts
        rows={[
          ['Status', status ? (enabled ? 'Enabled' : 'Disabled') : 'Unavailable'],
          ['Launches', status ? String(count(status.launch_count)) : '-'],
          ['Crashes', status ? String(count(status.crash_count)) : '-'],
          ['Last export', typeof status?.last_export_status === 'string' ? status.last_export_status : 'Never'],
        ]}
      />
      <input
        type="text"
        aria-label="OpenTelemetry collector endpoint"
        spellcheck={false}
        disabled={busy}
        placeholder="http://127.0.0.1:4318"
        value={endpoint}
        onInput={(e) => setEndpoint((e.target as HTMLInputElement).value)}
      />
      <div class="telemetry-actions">
        {enabled ? (
          <>
            <button type="button" class="small-action" disabled={busy} onClick={() => void setEnabled(false)}>
              Disable
            </button>
            <button type="button" class="small-action" disabled={busy} onClick={() => void exportNow()}>
              Export now
            </button>
          </>
        ) : (
          <button type="button" class="small-action primary" disabled={busy || endpoint.trim() === ''} onClick={() => void setEnabled(true)}>
            Enable telemetry
          </button>
        )}
      </div>
      {message ? (
        <p class="quiet">
          <OutsideText text={message} />
        </p>
      ) : null}
    </div>
  );
}

export function SystemBody({ overview, root, refresh, notify, fail: setError }: PanelBodyProps): JSX.Element {
  const native = hasNativeBridge();
  const [remotes, setRemotes] = useState<Record<string, string>>({});
  const [busyPath, setBusyPath] = useState<string | null>(null);
  const [lastRepair, setLastRepair] = useState<Rec | null>(kept.lastRepair);
  const [risk, setRisk] = useState<ManifestRiskHandoff | null>(kept.manifestRisk);

  useEffect(() => {
    riskListeners.add(setRisk);
    return () => {
      riskListeners.delete(setRisk);
    };
  }, []);

  const repair = async (path: string, remote: string) => {
    setError(null);
    setLastRepair((kept.lastRepair = null));
    if (!native) {
      setError('Project remote repair requires the native desktop app.');
      return;
    }
    const p = path.trim();
    const r = remote.trim();
    if (p === '') {
      setError('Project path is required.');
      return;
    }
    if (r === '') {
      setError('Project remote is required.');
      return;
    }
    setBusyPath(p);
    try {
      const reply = await invokeGuarded<Rec>('repair_desktop_project_remote', { root, input: { path: p, remote: r, confirmed: true } });
      setLastRepair((kept.lastRepair = reply));
      setRemotes((current) => {
        const next = { ...current };
        delete next[String(reply.path)];
        return next;
      });
      notify(remoteRepairNotice(reply));
      refresh();
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setBusyPath(null);
    }
  };

  const facts = systemFacts(overview);
  const issues = projectRemoteIssues(overview);
  const daemon = (overview?.daemon ?? null) as Rec | null;
  const warnings = Array.isArray(overview?.warnings) ? (overview?.warnings as unknown[]).map(String) : [];
  const remaining = count(lastRepair?.remaining_unsafe_remote_count);
  return (
    <div class="stack system-body">
      <Facts
        rows={[
          ['Root', facts.root],
          ['Daemon', facts.daemon],
          ['Auth', facts.auth],
          ['Health', facts.health],
          ['Manifest', facts.manifest],
          ['Version', facts.version],
          ['Disclosure', facts.disclosure],
        ]}
      />
      <UsageTelemetryCard root={typeof overview?.root === 'string' ? overview.root : null} />
      {risk ? (
        <div class="manifest-risk-card">
          <WarningIcon size={16} />
          <strong>{`Manifest risk from ${risk.source ?? 'deep link'}`}</strong>
          <span>{manifestRiskLine(risk)}</span>
          <p class="quiet">Repair listed local manifest issues below, then push workspace metadata.</p>
          <button type="button" class="small-action" onClick={() => setManifestRiskHandoff(null)}>
            Dismiss
          </button>
        </div>
      ) : null}
      {issues.slice(0, 3).map((issue, index) => (
        <div class="remote-issue" key={`${index}:${issue.project}`}>
          <div class="platform-row">
            <WarningIcon size={16} />
            <span>
              {issue.project ? (
                <>
                  <OutsideText text={issue.project} />
                  {': '}
                  <OutsideText text={issue.message} />
                </>
              ) : (
                <OutsideText text={issue.message} />
              )}
            </span>
          </div>
          {issue.project ? (
            <div class="remote-repair-row">
              <input
                type="text"
                aria-label={`Safe Git remote for ${visibleText(issue.project)}`}
                spellcheck={false}
                placeholder="git@example.com:org/repo.git"
                disabled={busyPath === issue.project}
                value={remotes[issue.project] ?? ''}
                onInput={(e) => setRemotes({ ...remotes, [issue.project]: (e.target as HTMLInputElement).value })}
              />
              <button
                type="button"
                class="small-action primary"
                title={`Save a safe remote for ${visibleText(issue.project)}`}
                disabled={busyPath === issue.project || !native || (remotes[issue.project] ?? '').trim() === ''}
                onClick={() => void repair(issue.project, remotes[issue.project] ?? '')}
              >
                {busyPath === issue.project ? <SpinnerIcon size={14} class="spin" /> : null}
                Repair
              </button>
            </div>
          ) : null}
        </div>
      ))}
      {issues.length > 3 ? <p class="quiet">{`${issues.length - 3} more manifest remote issue(s) need CLI repair.`}</p> : null}
      {lastRepair ? (
        <p class="quiet">
          <OutsideText text={String(lastRepair.path)} />
          {` remote saved; ${remaining} unsafe remote issue${remaining === 1 ? '' : 's'} remain.`}
        </p>
      ) : null}
      {typeof daemon?.health_error === 'string' ? (
        <div class="platform-row">
          <WarningIcon size={16} />
          <span>
            <OutsideText text={daemon.health_error} />
          </span>
        </div>
      ) : null}
      {warnings.map((warning, index) => (
        <div class="platform-row" key={`w-${index}`}>
          <WarningIcon size={16} />
          <span>
            <OutsideText text={warning} />
          </span>
        </div>
      ))}
    </div>
  );
}

export const updatesBodies: PanelBodies = {
  System: SystemBody,
  'App updates': AppUpdatesBody,
  Release: ReleaseBody,
};

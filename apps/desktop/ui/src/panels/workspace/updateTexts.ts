// Wordings and labels of the System, App updates and Release panels, kept apart from the
// components so they can be tested on their own.
import { daemonTile } from '../../shell/status';
type Rec = Record<string, unknown>;

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
const plural = (n: number): string => (n === 1 ? '' : 's');
export const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// The backend's own reason after a short lead: a refused or tampered download is not a
// case for trying again, so the page never swaps the reason for generic advice.
export function failureWithReason(lead: string, reason: unknown): string {
  const why = typeof reason === 'string' ? reason.trim() : '';
  if (why === '') return `${lead}.`;
  return `${lead}: ${why}${/[.!?]$/.test(why) ? '' : '.'}`;
}

export function updateCheckText(result: Rec): string {
  const latest = text(result.latest_version);
  const current = String(result.current_version ?? '');
  if (result.error === 'updater-not-configured') return 'Automatic updates are not configured in this build.';
  if (result.error) return failureWithReason('Update check failed', result.error);
  if (result.update_available === true)
    return latest ? `Version ${latest} is available (you have ${current}).` : `An update is available (you have ${current}).`;
  if (result.checked === true) return `You're on the latest version (${current}).`;
  return 'Update status unknown.';
}

export function updateInstallText(result: Rec): string {
  const latest = text(result.latest_version);
  if (result.error) return failureWithReason(result.installed === true ? 'Update installed' : 'Update not installed', result.error);
  if (result.installed === true) return 'Update installed. Restarting Larkspan…';
  if (result.confirmation_required === true && result.update_available === true)
    return latest ? `Ready to install ${latest}. Confirm to proceed.` : 'Ready to install the update. Confirm to proceed.';
  if (result.update_available === true) return 'Update not installed.';
  return `No update to install (you have ${String(result.current_version ?? '')}).`;
}

export interface UpdateView {
  upToDate: boolean;
  offered: boolean;
  confirmStep: boolean;
  installed: boolean;
}

export function updateView(check: Rec | null, install: Rec | null): UpdateView {
  return {
    upToDate: !!check && check.checked === true && check.update_available !== true && !check.error,
    offered: !!check && check.update_available === true,
    confirmStep: !!install && install.confirmation_required === true && install.update_available === true && !install.error,
    installed: !!install && install.installed === true,
  };
}

export function updateBadgeLabel(view: UpdateView): string {
  if (view.installed) return 'restarting';
  if (view.offered) return 'update available';
  if (view.upToDate) return 'up to date';
  return 'unchecked';
}

export function latestVersionText(check: Rec | null, view: UpdateView): string {
  const latest = text(check?.latest_version);
  if (latest) return latest;
  if (view.upToDate) return text(check?.current_version) ?? 'Unknown';
  return 'Unchecked';
}

const RELEASE_LABELS: Record<string, string> = {
  'missing-product-name': 'Product',
  'missing-app-version': 'Version',
  'missing-app-identifier': 'Identifier',
  'bundle-inactive': 'Bundle',
  'missing-bundle-targets': 'Targets',
  'missing-bundle-icon': 'Icon',
  'deep-link-scheme-missing': 'Deep Link',
  'updater-not-configured': 'Updater',
  'updater-artifacts-missing': 'Update Artifacts',
  'updater-endpoints-missing': 'Updater Endpoint',
  'updater-https-endpoint-missing': 'HTTPS Endpoint',
  'updater-channel-missing': 'Release Channel',
  'updater-signature-missing': 'Updater Signature',
  'updater-plugin-not-registered': 'Updater Plugin',
  'updater-insecure-transport': 'Secure Transport',
  'debug-runtime-not-packaged-validation': 'Debug',
  'signed-update-smoke-required': 'Update Smoke',
};

const SMOKE_LABELS: Record<string, string> = {
  'unsupported-platform-key': 'Platform',
  'bundle-dir-missing': 'Bundle',
  'bundle-dir-not-directory': 'Bundle',
  'bundle-dir-read-failed': 'Bundle',
  'missing-installer-artifact': 'Installer',
  'missing-updater-artifact': 'Update Artifact',
  'missing-updater-signature': 'Signature',
  'orphaned-updater-signature': 'Signature',
  'zero-byte-artifact': 'Artifact',
  'bundle-scan-depth-limited': 'Scan',
  'bundle-entry-read-failed': 'Scan',
  'bundle-entry-type-unavailable': 'Scan',
  'bundle-symlink-skipped': 'Symlink',
  'bundle-entry-path-unavailable': 'Path',
};

export const releaseIssueLabel = (code: string): string => RELEASE_LABELS[code] ?? code;
export const smokeIssueLabel = (code: string): string => SMOKE_LABELS[code] ?? code;

const codes = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

export interface ReleaseFacts {
  runtime: string;
  bundle: string;
  updates: string;
  endpoint: string;
  smoke: string;
}

export function releaseFacts(preflight: Rec | null): ReleaseFacts {
  if (!preflight) return { runtime: 'Unchecked', bundle: 'Unchecked', updates: 'Unchecked', endpoint: 'Unchecked', smoke: 'Unchecked' };
  const blockers = codes(preflight.blockers);
  const attention = blockers.length + codes(preflight.warnings).length;
  return {
    runtime: `${String(preflight.runtime_channel)} / ${String(preflight.platform)}`,
    bundle: preflight.ready_for_packaged_smoke === true ? 'Ready' : `${blockers.length} blocker(s)`,
    updates:
      preflight.ready_for_signed_update_smoke === true ? 'Ready' : preflight.updater_configured === true ? 'Incomplete' : 'Missing',
    endpoint: `${count(preflight.updater_endpoint_count)} configured`,
    smoke: attention > 0 ? `${attention} attention` : 'Clean',
  };
}

export type Tone = 'good' | 'warn' | 'neutral';

export function releaseBadges(preflight: Rec): { label: string; tone: Tone }[] {
  const flag = (key: string, label: string) => ({ label, tone: (preflight[key] === true ? 'good' : 'warn') as Tone });
  const issues = [...codes(preflight.blockers), ...codes(preflight.warnings)].slice(0, 4);
  return [
    flag('product_name_configured', 'product'),
    flag('version_configured', 'version'),
    flag('bundle_active', 'bundle'),
    flag('icon_embedded', 'icon'),
    flag('deep_link_scheme_configured', 'deep link'),
    { label: 'updater', tone: preflight.updater_configured === true ? 'neutral' : 'warn' },
    flag('updater_create_artifacts_configured', 'artifacts'),
    flag('updater_https_endpoints_configured', 'https'),
    flag('updater_larkspan_channel_configured', 'channel'),
    { label: 'transport', tone: preflight.updater_insecure_transport_allowed === true ? 'warn' : 'good' },
    flag('ready_for_signed_update_smoke', 'signed update'),
    ...issues.map((code) => ({ label: releaseIssueLabel(code), tone: 'warn' as Tone })),
  ];
}

export function smokeBadges(smoke: Rec): { label: string; tone: Tone }[] {
  const attention = count(smoke.blocker_count) + count(smoke.warning_count);
  const issues = Array.isArray(smoke.issues) ? smoke.issues.slice(0, 4) : [];
  return [
    smoke.ready_for_installer_smoke === true ? { label: 'installer ready', tone: 'good' } : { label: 'installer', tone: 'warn' },
    smoke.ready_for_signed_update_smoke === true ? { label: 'update ready', tone: 'good' } : { label: 'update', tone: 'warn' },
    { label: String(smoke.platform), tone: 'neutral' },
    { label: `${count(smoke.artifact_count)} artifact(s)`, tone: 'neutral' },
    { label: `${count(smoke.signed_updater_pair_count)} signed pair(s)`, tone: 'neutral' },
    ...(attention > 0 ? [{ label: `${attention} attention`, tone: 'warn' as Tone }] : []),
    ...issues.map((issue) => ({ label: smokeIssueLabel(String((issue as Rec).code)), tone: 'warn' as Tone })),
  ];
}

export function preflightNotice(preflight: Rec): string {
  if (preflight.ready_for_signed_update_smoke === true) return 'Release and signed update preflight ready.';
  if (preflight.ready_for_packaged_smoke === true) return 'Installer preflight ready; signed updater still needs work.';
  return 'Release preflight needs attention.';
}

export function smokeNotice(smoke: Rec): string {
  if (smoke.ready_for_signed_update_smoke === true) return 'Package and signed update smoke ready.';
  if (smoke.ready_for_installer_smoke === true) return 'Package smoke ready; signed update artifact needs work.';
  return 'Package smoke needs attention.';
}

// ---- System panel ----

export interface SystemFacts {
  root: string;
  daemon: string;
  auth: string;
  health: string;
  manifest: string;
  version: string;
  disclosure: string;
}

export function systemFacts(overview: Rec | null): SystemFacts {
  const daemon = (overview?.daemon ?? null) as Rec | null;
  const manifest = (overview?.manifest ?? null) as Rec | null;
  const issues = count(manifest?.issue_count);
  return {
    root: text(overview?.root) ?? 'Checking',
    daemon: text(daemon?.endpoint) ?? 'No endpoint metadata',
    auth: daemon?.auth_required === true ? 'Required' : daemon?.auth_required === false ? 'Not required' : 'Unknown',
    health: daemon?.health_checked === true ? daemonTile(overview, false).value : 'Not checked',
    manifest: issues > 0 ? `${issues} issue${plural(issues)}` : manifest?.manifest_exists === true ? 'Clean' : 'Missing',
    version: text(daemon?.health_version) ?? 'Unknown',
    disclosure:
      overview?.secret_values_returned === true || overview?.file_contents_returned === true ? 'Check required' : 'Metadata only',
  };
}

export interface RemoteIssue {
  project: string;
  message: string;
}

// Manifest issues whose code starts with `project_remote`, in the overview's order; an
// issue without a project keeps an empty one (it gets no repair form).
export function projectRemoteIssues(overview: Rec | null): RemoteIssue[] {
  const manifest = (overview?.manifest ?? null) as Rec | null;
  const issues = Array.isArray(manifest?.issues) ? (manifest?.issues as Rec[]) : [];
  return issues
    .filter((issue) => String(issue.code ?? '').startsWith('project_remote'))
    .map((issue) => ({ project: typeof issue.project === 'string' ? issue.project : '', message: String(issue.message ?? '') }));
}

export function remoteRepairNotice(reply: Rec): string {
  const branch = text(reply.branch);
  const remaining = count(reply.remaining_unsafe_remote_count);
  const rest = remaining > 0 ? `${remaining} unsafe remote${plural(remaining)} remain` : 'manifest remote issues cleared';
  return `Updated ${String(reply.path)}${branch ? ` on ${branch}` : ''}; ${rest}.`;
}

export function manifestRiskLine(handoff: { workspaceId: string; issueCount: number; suppressedRemoteCount: number }): string {
  return `${handoff.workspaceId} / ${handoff.issueCount} issue${plural(handoff.issueCount)} / ${handoff.suppressedRemoteCount} suppressed`;
}

// Pure helpers of the Agent Inbox panel: availability of fulfilment, texts and tones.
import { HISTORY_FLAGS } from '../../bridge/guards/shared';
import { formatTime, storedCloudTarget } from '../relayCommon';
import { shellQuoteArg } from '../projects/projectsModel';
import { expiredSessionMessage, type AccessProfile, type Tone } from '../sync/cloudAccess';
import { trimmedOrNull } from '../../shared';

type Rec = Record<string, unknown>;

export const rec = (v: unknown): Rec => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : {});
export const list = (v: unknown): Rec[] => (Array.isArray(v) ? v.map(rec) : []);
export const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export const isVaultPull = (request: Rec): boolean => request.request_type === 'vault_pull';
export const kindWord = (request: Rec): string => (isVaultPull(request) ? 'Vault pull' : 'Project hydration');

export interface Availability {
  available: boolean;
  label: string;
  tooltip: string;
  approveFirst: boolean;
}

export function fulfillmentAvailability(request: Rec, daemonUsable: boolean): Availability {
  const pending = request.status === 'pending';
  const vault = isVaultPull(request);
  const label = vault ? (pending ? 'Approve + pull' : 'Pull') : pending ? 'Approve + hydrate' : 'Fulfill';
  const no = (tooltip: string): Availability => ({ available: false, label, tooltip, approveFirst: pending });
  const op = list(request.operations).find((o) => o.code === 'fulfill');
  if (!op) return no('Fulfillment is not available for this request');
  if (op.daemon_available === false)
    return no(
      typeof op.daemon_unavailable_reason === 'string'
        ? op.daemon_unavailable_reason
        : 'Fulfillment is not available through the local daemon',
    );
  if (!daemonUsable) return no('Start zorveld to fulfill from desktop');
  if (request.status !== 'pending' && request.status !== 'approved')
    return no('Only pending or approved requests can be fulfilled from desktop');
  const tooltip = vault
    ? 'Fulfill this vault pull with one-time cloud vault credentials'
    : pending
      ? 'Approve this request and hydrate the project'
      : 'Fulfill this request';
  return { available: true, label, tooltip, approveFirst: pending };
}

export function writeText(pull: Rec): string {
  if (pull.overwritten === true) return 'local vault entry overwritten';
  if (pull.written === true) return 'local vault entry written';
  if (pull.already_present === true) return 'local vault entry already present';
  return 'local vault unchanged';
}

export function targetLine(request: Rec): string {
  const parts = [request.project, request.key].filter((p): p is string => typeof p === 'string' && p !== '');
  return parts.length > 0 ? parts.join(' / ') : 'unknown target';
}

export const REMOTE_NOT_RECORDED = 'not recorded: an approval of this request clones nothing, so ask for it again';

// Where an approval of a hydration fetches from: the remote its request bound, as the core
// shows it (never a credential or a local path), or that it bound none; null for a vault pull.
export function fetchesFrom(request: Rec): { text: string; recorded: boolean } | null {
  if (isVaultPull(request)) return null;
  return typeof request.remote === 'string' && request.remote !== ''
    ? { text: request.remote, recorded: true }
    : { text: REMOTE_NOT_RECORDED, recorded: false };
}

export interface VaultPullForm {
  endpoint: string;
  org: string;
  workspace: string;
  device: string;
  token: string;
  savedAccess: string;
  hostedKeyPassphrase: string;
  vaultPassphrase: string;
  force: boolean;
  confirmed: boolean;
}

export function initialVaultPullForm(): VaultPullForm {
  return {
    ...storedCloudTarget(),
    device: '',
    token: '',
    savedAccess: '',
    hostedKeyPassphrase: '',
    vaultPassphrase: '',
    force: false,
    confirmed: false,
  };
}


export const VAULT_PULL_ACTION = 'vault pull fulfillment';

// The saved access the form names, when the loaded profiles hold it.
export function chosenProfile(form: VaultPullForm, profiles: AccessProfile[]): AccessProfile | null {
  const id = form.savedAccess.trim();
  return id === '' ? null : (profiles.find((p) => p.profile_id === id) ?? null);
}

// The checks of a vault-pull fulfilment in order; null when the form may be sent.
export function vaultPullFormError(form: VaultPullForm, profile: AccessProfile | null = null, now?: number): string | null {
  if (!form.confirmed) return 'Confirm vault pull fulfillment first.';
  if (form.endpoint.trim() === '') return 'Cloud endpoint is required.';
  if (form.workspace.trim() === '') return 'Workspace id is required.';
  if (form.hostedKeyPassphrase.trim() === '') return 'Hosted key passphrase is required.';
  if (form.vaultPassphrase.trim() === '') return 'Local vault passphrase is required.';
  return expiredSessionMessage(profile, VAULT_PULL_ACTION, now);
}

// Choosing a saved profile takes its endpoint and org and drops a pasted token; "None" keeps it.
export function savedAccessChange(profileId: string, profiles: AccessProfile[]): Partial<VaultPullForm> {
  const profile = profiles.find((p) => p.profile_id === profileId);
  if (!profile) return { savedAccess: '' };
  return {
    savedAccess: profile.profile_id,
    token: '',
    ...(typeof profile.endpoint === 'string' && profile.endpoint !== '' ? { endpoint: profile.endpoint } : {}),
    ...(typeof profile.org_id === 'string' && profile.org_id !== '' ? { org: profile.org_id } : {}),
  };
}

export function fulfillmentInput(form: VaultPullForm): Rec {
  return {
    confirmed: true,
    cloud_endpoint: form.endpoint.trim(),
    cloud_org_id: trimmedOrNull(form.org),
    cloud_workspace_id: form.workspace.trim(),
    cloud_device_id: trimmedOrNull(form.device),
    cloud_token: trimmedOrNull(form.token),
    access_profile_id: trimmedOrNull(form.savedAccess),
    hosted_key_passphrase: form.hostedKeyPassphrase,
    vault_passphrase: form.vaultPassphrase,
    force: form.force,
  };
}

export function fulfillmentNotice(reply: Rec, approved: boolean): string {
  const part = approved ? 'approved and ' : '';
  const pull = reply.vault_pull;
  if (reply.request_type === 'vault_pull' && pull !== null && typeof pull === 'object')
    return `Vault pull #${String(reply.request_event_id)} ${part}${String(reply.status)}: ${writeText(rec(pull))}.`;
  return `${kindWord(reply)} #${String(reply.request_event_id)} ${part}${String(reply.status)}.`;
}

// ---- local hosted-vault policy check ----

export function policyWord(check: Rec | null): string {
  if (!check) return 'not checked';
  if (check.policy_exists === false) return 'no local policy';
  return check.allowed === true ? 'allowed' : 'denied';
}

export function policyTone(check: Rec | null): Tone {
  if (!check) return 'neutral';
  if (check.policy_exists === false) return 'warn';
  return check.allowed === true ? 'good' : 'bad';
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

export function policyContext(check: Rec | null): string {
  if (!check) return 'Run preflight before pulling';
  const session = text(check.session);
  const device = text(check.device_id);
  const reason =
    check.reason_returned === true && text(check.reason) !== null
      ? String(check.reason)
      : check.reason_withheld === true
        ? 'reason withheld'
        : null;
  return [text(check.request_status), session && `session ${session}`, device && `device ${device}`, reason]
    .filter((part): part is string => part !== null && part !== '')
    .join(' / ');
}

export function policyCheckCommand(check: Rec): string {
  const parts = ['zorvel env hosted-policy check', shellQuoteArg(String(check.key ?? '')), shellQuoteArg(String(check.project ?? ''))];
  const optional: Array<[string, unknown]> = [
    ['--command', check.command],
    ['--session', check.session],
    ['--device-id', check.device_id],
  ];
  for (const [flag, value] of optional) if (typeof value === 'string') parts.push(`${flag} ${shellQuoteArg(value)}`);
  parts.push('--json');
  return parts.join(' ');
}

export interface PolicyRepair {
  code: 'inspect_policy' | 'init_policy';
  label: string;
  tip: string;
  command: string;
}

// What the user can run to look into or set up the policy of a pull that was not allowed.
export function policyRepairs(check: Rec | null): PolicyRepair[] {
  if (!check || check.allowed === true) return [];
  if (check.policy_exists === true)
    return [
      {
        code: 'inspect_policy',
        label: 'Copy check',
        tip: 'Copy a local hosted vault policy check command with this request context.',
        command: policyCheckCommand(check),
      },
    ];
  return [
    {
      code: 'init_policy',
      label: 'Copy init',
      tip: 'Copy a local hosted vault policy init command for this project.',
      command: `zorvel env hosted-policy init ${shellQuoteArg(String(check.project ?? ''))}`,
    },
    {
      code: 'inspect_policy',
      label: 'Copy check',
      tip: 'Copy a local hosted vault policy check command for this key.',
      command: policyCheckCommand(check),
    },
  ];
}

export function policyDeniedMessage(check: Rec, fallbackKey: unknown): string {
  const key = text(check.key) ?? String(fallbackKey ?? '');
  const reason = text(check.reason) ?? 'no matching local rule';
  return `Vault policy denied ${key}: ${reason}.`;
}

export function policyInput(eventId: number, form: VaultPullForm): Rec {
  return { event_id: eventId, command: null, session: null, device_id: trimmedOrNull(form.device) };
}

// ---- vault fulfilment history ----


const flagged = (r: Rec): boolean => HISTORY_FLAGS.some((flag) => r[flag] === true);

export function historyWithheld(history: Rec): boolean {
  return flagged(history) || list(history.events).some(flagged);
}

export function historyEventWord(event: Rec): string {
  const status = typeof event.status === 'string' ? event.status : '';
  if (status === 'fulfilled') {
    if (event.overwritten === true) return 'overwritten';
    if (event.already_present === true) return 'already present';
    if (event.written === true) return 'written';
    return 'fulfilled';
  }
  return status === '' ? 'recorded' : status;
}

export function historyEventTone(event: Rec): Tone {
  if (event.status === 'denied' || event.overwritten === true) return 'bad';
  if (event.status === 'approved' || event.status === 'requested') return 'warn';
  if (event.status === 'fulfilled' || event.written === true || event.already_present === true) return 'good';
  return 'neutral';
}

export function historyEventTitle(event: Rec): string {
  return `${text(event.key) ?? 'vault key'} / ${text(event.project) ?? 'workspace'}`;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function historyEventDetail(event: Rec): string {
  const request = num(event.request_event_id);
  const pull = num(event.pull_event_id);
  const size = num(event.ciphertext_size);
  const created = num(event.created_at);
  return [
    text(event.surface),
    text(event.requested_by),
    request !== null ? `request #${request}` : null,
    pull !== null ? `pull #${pull}` : null,
    size !== null ? `${size} bytes` : null,
    event.ciphertext_sha256_present === true ? 'hash recorded' : null,
    created !== null ? formatTime(created) : null,
  ]
    .filter((part): part is string => part !== null)
    .join(' / ');
}

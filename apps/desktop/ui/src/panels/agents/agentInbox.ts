// Pure helpers of the Agent Inbox panel: availability of fulfilment, texts and tones.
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

const stored = (key: string): string | null => {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
};

export function initialVaultPullForm(): VaultPullForm {
  return {
    endpoint: stored('larkspan.replay.endpoint') ?? stored('larkspan.enroll.endpoint') ?? 'http://127.0.0.1:48767',
    org: stored('larkspan.replay.org') ?? stored('larkspan.enroll.org') ?? 'org_default',
    workspace: stored('larkspan.replay.workspace') ?? '',
    device: '',
    token: '',
    savedAccess: '',
    hostedKeyPassphrase: '',
    vaultPassphrase: '',
    force: false,
    confirmed: false,
  };
}

const orNull = (t: string): string | null => (t.trim() === '' ? null : t.trim());

// The checks of a vault-pull fulfilment in order; null when the form may be sent.
export function vaultPullFormError(form: VaultPullForm): string | null {
  if (!form.confirmed) return 'Confirm vault pull fulfillment first.';
  if (form.endpoint.trim() === '') return 'Cloud endpoint is required.';
  if (form.workspace.trim() === '') return 'Workspace id is required.';
  if (form.hostedKeyPassphrase.trim() === '') return 'Hosted key passphrase is required.';
  if (form.vaultPassphrase.trim() === '') return 'Local vault passphrase is required.';
  return null;
}

export function fulfillmentInput(form: VaultPullForm): Rec {
  return {
    confirmed: true,
    cloud_endpoint: form.endpoint.trim(),
    cloud_org_id: orNull(form.org),
    cloud_workspace_id: form.workspace.trim(),
    cloud_device_id: orNull(form.device),
    cloud_token: orNull(form.token),
    access_profile_id: orNull(form.savedAccess),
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

// The logic of the Cloud Activity panel: event kinds and their wording and tones, the filters
// with their stored start, and the cloud event input with its checks. No rendering here.
import { containsSecretMarker } from '../../bridge/text-tests';
import { clampListLimit } from '../../shared';
import { readText, STORAGE_KEYS, type Store } from '../../shell/storage';
import { DEFAULT_CLOUD_ENDPOINT, DEFAULT_CLOUD_ORG, DEFAULT_TOKEN_ENV, plural, type Tone } from '../relayCommon';

type Rec = Record<string, unknown>;

export const CLOUD_EVENT_KINDS: Array<[string, string]> = [
  ['workspace.indexed', 'Workspace indexed'],
  ['workspace.replayed', 'Workspace replayed'],
  ['device.enrolled', 'Device enrolled'],
  ['device.revoked', 'Device revoked'],
  ['remote_command.created', 'Remote command created'],
  ['remote_command.decided', 'Remote command decided'],
  ['remote_command.result_reported', 'Remote command result'],
  ['env.run_injected', 'Env run injected'],
  ['env.run_blocked', 'Env run blocked'],
  ['env.secret_read_failed', 'Env secret read failed'],
  ['direct_transfer.created', 'Transfer created'],
  ['direct_transfer.decided', 'Transfer decided'],
  ['direct_transfer.provider_run_reported', 'Transfer run reported'],
];

export interface CloudFilters {
  endpoint: string;
  orgId: string;
  workspaceId: string;
  deviceId: string;
  kind: string;
  limit: number;
  tokenEnv: string;
}

export interface CloudCursor {
  afterAcceptedAt: number | null;
  afterEventId: string;
}

export const FIRST_PAGE: CloudCursor = { afterAcceptedAt: null, afterEventId: '' };

export function initialCloudFilters(store: Store): CloudFilters {
  const replayEndpoint = readText(store, STORAGE_KEYS.replayEndpoint);
  const replayOrg = readText(store, STORAGE_KEYS.replayOrg);
  const useReplay = !!replayEndpoint || !!replayOrg;
  const endpoint = (useReplay ? replayEndpoint : readText(store, STORAGE_KEYS.enrollEndpoint)) || DEFAULT_CLOUD_ENDPOINT;
  const orgId = (useReplay ? replayOrg : readText(store, STORAGE_KEYS.enrollOrg)) || DEFAULT_CLOUD_ORG;
  return {
    endpoint,
    orgId,
    workspaceId: readText(store, STORAGE_KEYS.replayWorkspace) ?? '',
    deviceId: '',
    kind: '',
    limit: 50,
    tokenEnv: DEFAULT_TOKEN_ENV,
  };
}

export function kindLabel(kind: string): string {
  const listed = CLOUD_EVENT_KINDS.find(([value]) => value === kind);
  if (listed) return listed[1];
  return kind
    .split(/[._-]/)
    .filter((piece) => piece !== '')
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join(' ');
}

export function eventTone(kind: string): Tone {
  const lower = kind.toLowerCase();
  if (['failed', 'blocked', 'denied', 'revoked', 'error', 'cleanup'].some((w) => lower.includes(w))) return 'bad';
  if (
    ['created', 'approved', 'accepted', 'completed', 'enrolled', 'indexed', 'replayed', 'reported', 'injected'].some((w) =>
      lower.includes(w),
    )
  )
    return 'good';
  return 'neutral';
}

export function metadataText(metadata: unknown): string | null {
  if (metadata === null || metadata === undefined) return null;
  if (Array.isArray(metadata)) return `${metadata.length} metadata item${plural(metadata.length)}`;
  if (typeof metadata === 'object') {
    const n = Object.keys(metadata as Rec).length;
    return n === 0 ? null : `${n} metadata key${plural(n)}`;
  }
  return 'metadata present';
}

export function eventSummary(event: Rec): string {
  const parts = [event.project, event.session, event.subject, metadataText(event.metadata)].filter(
    (part): part is string => typeof part === 'string' && part !== '',
  );
  return parts.length > 0 ? parts.join(' / ') : String(event.device_id ?? '');
}

// The cursor of the next older page, when the held result offers one.
export function nextCursor(result: Rec | null): CloudCursor | null {
  if (!result || result.has_more !== true) return null;
  const at = result.next_after_accepted_at;
  const id = result.next_after_event_id;
  if (typeof at !== 'number' || typeof id !== 'string' || id === '') return null;
  return { afterAcceptedAt: at, afterEventId: id };
}

export type CloudInput = {
  endpoint: string;
  org_id: string;
  workspace_id: string | null;
  device_id: string | null;
  kind: string | null;
  limit: number;
  after_accepted_at: number | null;
  after_event_id: string | null;
  token_env: string | null;
};

const optional = (text: string): string | null => {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
};

// The command input, or the first refusal text; nothing is sent on a refusal.
export function buildCloudEventInput(filters: CloudFilters, cursor: CloudCursor): { input: CloudInput } | { error: string } {
  const at = cursor.afterAcceptedAt;
  const id = cursor.afterEventId.trim();
  if ((at === null) !== (id === '')) return { error: 'Cloud activity cursors need both accepted time and event id.' };
  for (const [field, value] of [
    ['Endpoint', filters.endpoint],
    ['Org', filters.orgId],
  ] as const) {
    if (value.trim() === '') return { error: `${field} is required.` };
    if (containsSecretMarker(value)) return { error: `${field} appears to contain a secret value.` };
  }
  if ([filters.workspaceId, filters.deviceId, filters.kind, filters.tokenEnv].some((v) => containsSecretMarker(v))) {
    return { error: 'Public metadata appears to contain a secret value.' };
  }
  return {
    input: {
      endpoint: filters.endpoint.trim(),
      org_id: filters.orgId.trim(),
      workspace_id: optional(filters.workspaceId),
      device_id: optional(filters.deviceId),
      kind: optional(filters.kind),
      limit: clampListLimit(filters.limit),
      after_accepted_at: at,
      after_event_id: id === '' ? null : id,
      token_env: optional(filters.tokenEnv),
    },
  };
}

// The filters as sent: trimmed texts, the clamped limit.
export function sentFilters(input: CloudInput): CloudFilters {
  return {
    endpoint: input.endpoint,
    orgId: input.org_id,
    workspaceId: input.workspace_id ?? '',
    deviceId: input.device_id ?? '',
    kind: input.kind ?? '',
    limit: input.limit,
    tokenEnv: input.token_env ?? '',
  };
}

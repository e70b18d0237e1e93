// Parsers of the `larkspan://` links other tools hand to the desktop. A link never carries a
// secret and never runs a change by itself: a parser accepts a link whole or refuses it.
import { containsSecretMarker } from '../bridge/text-tests';

export interface AuthCallbackLink {
  state: string;
  code?: string;
  error?: string;
  errorDescription?: string;
  source?: string;
}

export interface RemoteCommandResultsLink {
  endpoint?: string;
  orgId?: string;
  workspaceId?: string;
  deviceId?: string;
  source?: string;
}

export interface ProviderRunLink {
  endpoint?: string;
  orgId?: string;
  transferId: string;
  deviceId?: string;
  executionStatus?: string;
  source?: string;
}

export interface ProviderRunReplayLink {
  endpoint?: string;
  orgId?: string;
  preview: boolean;
  source?: string;
}

export interface ManifestRiskLink {
  endpoint?: string;
  orgId?: string;
  workspaceId: string;
  issueCount: number;
  unsafeRemoteCount: number;
  suppressedRemoteCount: number;
  source?: string;
}

export interface WorkspaceReplayLink {
  endpoint?: string;
  orgId?: string;
  workspaceId: string;
  query?: string;
  source?: string;
}

export interface PinPackageManagerLink {
  project?: string;
  manager?: string;
  source?: string;
}

// Link ids: 1 to 128 characters, no underscore.
const LINK_ID = /^[A-Za-z0-9][A-Za-z0-9.:-]{0,127}$/;
const SOURCE = /^[A-Za-z0-9._:-]{1,48}$/;
const SENSITIVE = /(token|secret|password|key|cipher|value|credential|auth)/i;
const CALLBACK_VALUE = /^[A-Za-z0-9._~:/+=%-]{1,4096}$/;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f]/;

class Refused extends Error {}
const refuse = (): never => {
  throw new Refused();
};

// The URL when its scheme, host and path are exactly these and every query key is listed.
function open(text: string, host: string, path: string, keys: string[]): URL {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return refuse();
  }
  if (url.protocol !== 'larkspan:' || url.host !== host) refuse();
  if (url.pathname.replace(/\/+$/, '') !== path) refuse();
  for (const key of url.searchParams.keys()) if (!keys.includes(key)) refuse();
  return url;
}

export function readLinkParam(url: URL, key: string): string | undefined {
  const value = url.searchParams.get(key);
  if (value === null) return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed;
}

const either = (url: URL, ...keys: string[]): string | undefined => {
  for (const key of keys) {
    const value = readLinkParam(url, key);
    if (value !== undefined) return value;
  }
  return undefined;
};

export function isPlainHttpEndpoint(text: string): boolean {
  if (containsSecretMarker(text)) return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  if (url.username !== '' || url.password !== '') return false;
  return url.search === '' && url.hash === '' && !text.includes('?') && !text.includes('#');
}

export function readLinkCount(url: URL, key: string): number | 'invalid' {
  const value = readLinkParam(url, key);
  if (value === undefined) return 0;
  return /^[0-9]{1,6}$/.test(value) ? Number(value) : 'invalid';
}

export function isSafeRelativeProjectPath(text: string): boolean {
  if (text.length > 240 || CONTROL.test(text) || text.includes('=') || text.includes('\\')) return false;
  if (text.startsWith('/') || /^[A-Za-z]:/.test(text)) return false;
  const pieces = text.split('/').filter((piece) => piece !== '');
  return pieces.length > 0 && pieces.every((piece) => piece !== '.' && piece !== '..');
}

export function isSafeCallbackValue(text: string, max: number): boolean {
  return text.length <= max && !CONTROL.test(text) && !containsSecretMarker(text) && CALLBACK_VALUE.test(text);
}

const checkedId = (value: string | undefined, markerTest = true): string | undefined => {
  if (value === undefined) return undefined;
  if (!LINK_ID.test(value) || (markerTest && containsSecretMarker(value))) refuse();
  return value;
};

const checkedSource = (value: string | undefined, markerTest = true): string | undefined => {
  if (value === undefined) return undefined;
  if (!SOURCE.test(value) || (markerTest && containsSecretMarker(value))) refuse();
  return value;
};

const checkedEndpoint = (value: string | undefined): string | undefined => {
  if (value !== undefined && !isPlainHttpEndpoint(value)) refuse();
  return value;
};

function attempt<T>(parse: () => T): T | null {
  try {
    return parse();
  } catch (caught) {
    if (caught instanceof Refused) return null;
    throw caught;
  }
}

export function parseAuthCallbackLink(text: string): AuthCallbackLink | null {
  return attempt(() => {
    const url = open(text, 'auth', '/callback', ['state', 'code', 'error', 'error_description', 'source']);
    const state = readLinkParam(url, 'state');
    const code = readLinkParam(url, 'code');
    const error = readLinkParam(url, 'error');
    const errorDescription = readLinkParam(url, 'error_description');
    if (state === undefined || !isSafeCallbackValue(state, 512)) refuse();
    if (code !== undefined && !isSafeCallbackValue(code, 4096)) refuse();
    if (error !== undefined && !isSafeCallbackValue(error, 256)) refuse();
    if (errorDescription !== undefined && (!isSafeCallbackValue(errorDescription, 512) || SENSITIVE.test(errorDescription))) refuse();
    if (code === undefined && error === undefined) refuse();
    const source = readLinkParam(url, 'source');
    if (source !== undefined && !SOURCE.test(source)) refuse();
    return { state: state as string, code, error, errorDescription, source };
  });
}

export function parseRemoteCommandResultsLink(text: string): RemoteCommandResultsLink | null {
  return attempt(() => {
    const url = open(text, 'remote-command', '/results', [
      'endpoint', 'org', 'org_id', 'workspace', 'workspace_id', 'device', 'device_id', 'target_device_id', 'source',
    ]);
    const endpoint = checkedEndpoint(readLinkParam(url, 'endpoint'));
    const orgId = checkedId(either(url, 'org_id', 'org'));
    const workspaceId = checkedId(either(url, 'workspace_id', 'workspace'));
    const deviceId = checkedId(either(url, 'device_id', 'target_device_id', 'device'));
    if (orgId === undefined && workspaceId === undefined && deviceId === undefined) refuse();
    const source = checkedSource(readLinkParam(url, 'source'));
    return { endpoint, orgId, workspaceId, deviceId, source };
  });
}

export function parseProviderRunLink(text: string): ProviderRunLink | null {
  return attempt(() => {
    const url = open(text, 'direct-transfer', '/provider-runs', [
      'endpoint', 'org', 'org_id', 'transfer', 'transfer_id', 'device', 'device_id', 'execution_status', 'status', 'source',
    ]);
    const endpoint = checkedEndpoint(readLinkParam(url, 'endpoint'));
    const orgId = checkedId(either(url, 'org_id', 'org'));
    const transferId = checkedId(either(url, 'transfer_id', 'transfer'));
    if (transferId === undefined) refuse();
    const deviceId = checkedId(either(url, 'device_id', 'device'));
    const executionStatus = either(url, 'execution_status', 'status');
    if (executionStatus !== undefined && !['completed', 'failed', 'canceled'].includes(executionStatus)) refuse();
    const source = checkedSource(readLinkParam(url, 'source'));
    return { endpoint, orgId, transferId: transferId as string, deviceId, executionStatus, source };
  });
}

export function parseProviderRunReplayLink(text: string): ProviderRunReplayLink | null {
  return attempt(() => {
    const url = open(text, 'direct-transfer', '/provider-run-replay', ['endpoint', 'org', 'org_id', 'preview', 'source']);
    const endpoint = checkedEndpoint(readLinkParam(url, 'endpoint'));
    const orgId = checkedId(either(url, 'org_id', 'org'));
    if (endpoint === undefined && orgId === undefined) refuse();
    const preview = readLinkParam(url, 'preview');
    if (preview !== undefined && preview !== 'true' && preview !== 'false') refuse();
    const source = checkedSource(readLinkParam(url, 'source'));
    return { endpoint, orgId, preview: preview !== 'false', source };
  });
}

export function parseManifestRiskLink(text: string): ManifestRiskLink | null {
  return attempt(() => {
    const url = open(text, 'workspace', '/manifest-risk', [
      'endpoint', 'org', 'org_id', 'workspace', 'workspace_id', 'issue_count', 'unsafe_remote_count', 'suppressed_remote_count', 'source',
    ]);
    const workspaceId = checkedId(either(url, 'workspace_id', 'workspace'));
    if (workspaceId === undefined) refuse();
    const endpoint = checkedEndpoint(readLinkParam(url, 'endpoint'));
    const orgId = checkedId(either(url, 'org_id', 'org'));
    const counts = ['issue_count', 'unsafe_remote_count', 'suppressed_remote_count'].map((key) => readLinkCount(url, key));
    if (counts.some((c) => c === 'invalid')) refuse();
    const [issueCount, unsafeRemoteCount, suppressedRemoteCount] = counts as number[];
    if (issueCount === 0 && unsafeRemoteCount === 0 && suppressedRemoteCount === 0) refuse();
    const source = checkedSource(readLinkParam(url, 'source'));
    return { endpoint, orgId, workspaceId: workspaceId as string, issueCount, unsafeRemoteCount, suppressedRemoteCount, source };
  });
}

export function parseWorkspaceReplayLink(text: string): WorkspaceReplayLink | null {
  return attempt(() => {
    const url = open(text, 'workspace', '/replay', ['endpoint', 'org', 'org_id', 'workspace', 'workspace_id', 'query', 'source']);
    const workspaceId = checkedId(either(url, 'workspace_id', 'workspace'), false);
    if (workspaceId === undefined) refuse();
    const endpoint = checkedEndpoint(readLinkParam(url, 'endpoint'));
    const orgId = checkedId(either(url, 'org_id', 'org'), false);
    const query = readLinkParam(url, 'query');
    if (query !== undefined && (query.length > 128 || query.includes('=') || SENSITIVE.test(query))) refuse();
    const source = checkedSource(readLinkParam(url, 'source'), false);
    return { endpoint, orgId, workspaceId: workspaceId as string, query, source };
  });
}

export function parsePinPackageManagerLink(text: string): PinPackageManagerLink | null {
  return attempt(() => {
    const url = open(text, 'setup', '/pin-package-manager', ['manager', 'package_manager', 'path', 'project', 'source']);
    const project = either(url, 'project', 'path');
    if (project !== undefined && !isSafeRelativeProjectPath(project)) refuse();
    const manager = either(url, 'manager', 'package_manager');
    if (manager !== undefined && !['npm', 'pnpm', 'yarn', 'bun'].includes(manager)) refuse();
    const source = readLinkParam(url, 'source');
    if (source !== undefined && !SOURCE.test(source)) refuse();
    return { project, manager, source };
  });
}

export type ParsedDeepLink =
  | { kind: 'authCallback'; link: AuthCallbackLink }
  | { kind: 'remoteCommandResults'; link: RemoteCommandResultsLink }
  | { kind: 'providerRun'; link: ProviderRunLink }
  | { kind: 'providerRunReplay'; link: ProviderRunReplayLink }
  | { kind: 'manifestRisk'; link: ManifestRiskLink }
  | { kind: 'workspaceReplay'; link: WorkspaceReplayLink }
  | { kind: 'pinPackageManager'; link: PinPackageManagerLink };

export const UNSUPPORTED_LINK_TEXT =
  'Unsupported Larkspan link. Workspace replay, manifest risk, remote-command results, direct-transfer provider runs/replay, setup pin, and auth callback links are accepted.';

const PARSERS: Array<(text: string) => ParsedDeepLink | null> = [
  (t) => wrap('authCallback', parseAuthCallbackLink(t)),
  (t) => wrap('remoteCommandResults', parseRemoteCommandResultsLink(t)),
  (t) => wrap('providerRun', parseProviderRunLink(t)),
  (t) => wrap('providerRunReplay', parseProviderRunReplayLink(t)),
  (t) => wrap('manifestRisk', parseManifestRiskLink(t)),
  (t) => wrap('workspaceReplay', parseWorkspaceReplayLink(t)),
  (t) => wrap('pinPackageManager', parsePinPackageManagerLink(t)),
];

function wrap<K extends ParsedDeepLink['kind']>(kind: K, link: unknown): ParsedDeepLink | null {
  return link === null ? null : ({ kind, link } as ParsedDeepLink);
}

// The one link a delivery acts on: parsers in their order, each over the whole list; null
// with `unsupported` when a `larkspan:` link was given and none was accepted.
export function pickDeepLink(urls: readonly unknown[] | null | undefined): { picked: ParsedDeepLink | null; unsupported: boolean } {
  const texts = (urls ?? []).filter((u): u is string => typeof u === 'string');
  for (const parse of PARSERS)
    for (const text of texts) {
      const parsed = parse(text);
      if (parsed) return { picked: parsed, unsupported: false };
    }
  return { picked: null, unsupported: texts.some((t) => t.startsWith('larkspan:')) };
}

// Workspace discovery and replay: the search, the workspace picker, the two replay options,
// preview and apply, and what a deep link fills in. The shared form (endpoint, org,
// workspace, access) and the error and notice lines live in the cloud access state.
import { invokeGuarded } from '../../bridge';
import type { ManifestRiskLink, WorkspaceReplayLink } from '../../shell/deepLinkParsers';
import { onDeepLink } from '../../shell/deepLinks';
import { browserStore, readText, STORAGE_KEYS, writeText } from '../../shell/storage';
import { isExpiredSession, matchingAccessProfile, profilesOf, type Rec } from './cloudAccess';
import {
  cloudAccessState,
  hasCloudAccess,
  loadAccessProfiles,
  rootArg,
  run,
  selectedProfile,
  tell,
  updateCloudAccess,
} from './cloudAccessState';
import { pageStore } from '../../shell/pageStore';
import { trimmedOrNull } from '../../shared';
import { endpointKnown } from '../relayCommon';

export type ReplayBusy = '' | 'preview' | 'apply';

export interface ReplayState {
  filter: string;
  mergePolicy: boolean;
  forceEnv: boolean;
  workspaceList: Rec | null;
  listing: boolean;
  replayResult: Rec | null;
  replayBusy: ReplayBusy;
  // A link naming an endpoint the person does not use, waiting for their Confirm.
  pendingLink: ReplayLink | null;
}

export type ReplayLink = { kind: 'workspaceReplay'; link: WorkspaceReplayLink } | { kind: 'manifestRisk'; link: ManifestRiskLink };

function initialReplay(): ReplayState {
  const store = browserStore();
  return {
    filter: '',
    mergePolicy: readText(store, STORAGE_KEYS.replayMergePolicy) === 'true',
    forceEnv: readText(store, STORAGE_KEYS.replayForceEnv) === 'true',
    workspaceList: null,
    listing: false,
    replayResult: null,
    replayBusy: '',
    pendingLink: null,
  };
}

const pageState = pageStore<ReplayState>(initialReplay);
export const replayState = pageState.get;
export const updateReplay = pageState.update;
export const resetReplay = pageState.reset;
export const useReplay = pageState.use;


export function workspacesOf(list: Rec | null): Rec[] {
  const items = list?.workspaces;
  return Array.isArray(items) ? (items as Rec[]) : [];
}

function accessArgs(): Rec {
  const form = cloudAccessState().replay;
  return { access_token: trimmedOrNull(form.token), access_profile_id: trimmedOrNull(form.savedAccess) };
}

// The first failing precondition's sentence, or null.
function accessProblem(action: 'workspace discovery' | 'workspace replay'): string | null {
  const form = cloudAccessState().replay;
  if (!hasCloudAccess(form)) return 'Cloud access token or saved access profile is required.';
  if (isExpiredSession(selectedProfile()))
    return `Saved hosted session is expired. Sign in again before ${action}.`;
  return null;
}

export async function findCloudWorkspaces(): Promise<void> {
  updateReplay({ workspaceList: null });
  const form = cloudAccessState().replay;
  await run('Workspace Replay', 'Workspace discovery', {}, {}, async () => {
    const problem =
      form.endpoint.trim() === ''
        ? 'Cloud endpoint is required.'
        : form.org.trim() === ''
          ? 'Org id is required.'
          : accessProblem('workspace discovery');
    if (problem) {
      tell('Workspace Replay', { error: problem });
      return;
    }
    updateReplay({ listing: true });
    try {
      const list = (await invokeGuarded('list_cloud_workspaces', {
        root: rootArg(),
        input: {
          endpoint: form.endpoint.trim(),
          ...accessArgs(),
          org_id: form.org.trim(),
          query: trimmedOrNull(pageState.get().filter),
          limit: 25,
        },
      })) as Rec;
      const store = browserStore();
      writeText(store, STORAGE_KEYS.replayEndpoint, form.endpoint.trim());
      writeText(store, STORAGE_KEYS.replayOrg, form.org.trim());
      updateReplay({ workspaceList: list });
      const items = workspacesOf(list);
      if (items.length === 1) {
        const only = cloudAccessState().replay;
        updateCloudAccess({ replay: { ...only, workspace: String(items[0].workspace_id ?? '') } });
      }
      const count = Number(list.workspace_count ?? 0);
      tell('Workspace Replay', { notice: `Found ${count} workspace${count === 1 ? '' : 's'}.` });
    } finally {
      updateReplay({ listing: false });
    }
  });
}

// `refresh` reloads the workspace overview after an apply.
export async function applyWorkspaceReplay(dryRun: boolean, refresh?: () => void | Promise<void>): Promise<void> {
  updateReplay({ replayResult: null });
  const form = cloudAccessState().replay;
  await run('Workspace Replay', 'Workspace replay', {}, {}, async () => {
    const problem =
      form.endpoint.trim() === ''
        ? 'Cloud endpoint is required.'
        : form.workspace.trim() === ''
          ? 'Workspace id is required.'
          : accessProblem('workspace replay');
    if (problem) {
      tell('Workspace Replay', { error: problem });
      return;
    }
    updateReplay({ replayBusy: dryRun ? 'preview' : 'apply' });
    try {
      const result = (await invokeGuarded('apply_workspace_replay', {
        root: rootArg(),
        input: {
          endpoint: form.endpoint.trim(),
          ...accessArgs(),
          workspace_id: form.workspace.trim(),
          dry_run: dryRun,
          force_env_contracts: pageState.get().forceEnv,
          merge_policy: pageState.get().mergePolicy,
        },
      })) as Rec;
      const store = browserStore();
      writeText(store, STORAGE_KEYS.replayEndpoint, form.endpoint.trim());
      writeText(store, STORAGE_KEYS.replayOrg, form.org.trim());
      writeText(store, STORAGE_KEYS.replayWorkspace, form.workspace.trim());
      writeText(store, STORAGE_KEYS.replayMergePolicy, String(pageState.get().mergePolicy));
      writeText(store, STORAGE_KEYS.replayForceEnv, String(pageState.get().forceEnv));
      updateReplay({ replayResult: result });
      const current = cloudAccessState().replay;
      updateCloudAccess({ replay: { ...current, token: '' } });
      const count = Number(result.project_count ?? 0);
      updateCloudAccess({
        notice: dryRun ? `Replay preview found ${count} projects.` : `Replay applied ${count} projects.`,
      });
      if (!dryRun) {
        try {
          await Promise.all([refresh?.(), loadAccessProfiles()]);
        } catch (failure) {
          tell('Workspace Replay', { error: `Workspace refresh failed: ${String(failure)}` });
        }
      }
    } finally {
      updateReplay({ replayBusy: '' });
    }
  });
}

// Fills the form from a link: endpoint and org from the link (else the form's), the fitting
// saved access, an empty pasted token. Nothing is invoked and nothing is stored.
function fillFromLink(link: { endpoint?: string; orgId?: string; workspaceId: string }, filter?: string): Rec | null {
  const s = cloudAccessState();
  const endpoint = link.endpoint ?? s.replay.endpoint;
  const org = link.orgId ?? s.replay.org;
  const profile = matchingAccessProfile(profilesOf(s.profiles), endpoint, org);
  updateReplay({ workspaceList: null, replayResult: null, ...(filter !== undefined ? { filter } : {}) });
  tell('Workspace Replay', { error: '' });
  updateCloudAccess({
    replay: {
      ...s.replay,
      endpoint,
      org,
      workspace: link.workspaceId,
      token: '',
      savedAccess: profile?.profile_id ?? '',
      label: profile ? profile.label : s.replay.label,
      expiry: profile
        ? typeof profile.expires_at === 'number'
          ? String(profile.expires_at)
          : ''
        : s.replay.expiry,
    },
  });
  return profile as Rec | null;
}

function fillWorkspaceReplayLink(link: WorkspaceReplayLink): void {
  const profile = fillFromLink(link, link.query ?? pageState.get().filter);
  const source = link.source ?? 'deep link';
  tell('Workspace Replay', {
    notice: profile
      ? `Loaded ${link.workspaceId} from ${source} using ${String(profile.label)}.`
      : `Loaded ${link.workspaceId} from ${source}. Choose saved access or paste a scoped session.`,
  });
}

// A link for the form's or a saved endpoint fills the form at once; any other waits in its
// own card, and the form keeps what it held until the person confirms.
function offer(pending: ReplayLink, fill: () => void): void {
  if (endpointKnown(pending.link.endpoint, cloudAccessState().replay.endpoint, browserStore())) {
    updateReplay({ pendingLink: null });
    fill();
  } else updateReplay({ pendingLink: pending });
}

export function loadWorkspaceReplayLink(link: WorkspaceReplayLink): void {
  offer({ kind: 'workspaceReplay', link }, () => fillWorkspaceReplayLink(link));
}

// The manifest-risk hand-off fills the same fields; the System panel shows its own notice.
export function loadManifestRiskReplayForm(link: ManifestRiskLink): void {
  offer({ kind: 'manifestRisk', link }, () => void fillFromLink(link));
}

// The waiting link, confirmed: it fills the form as a known one would.
export function takePendingReplayLink(): void {
  const pending = pageState.get().pendingLink;
  updateReplay({ pendingLink: null });
  if (pending?.kind === 'workspaceReplay') fillWorkspaceReplayLink(pending.link);
  else if (pending) fillFromLink(pending.link);
}

export function dismissPendingReplayLink(): void {
  updateReplay({ pendingLink: null });
}

// The shell's link receiver hands replay links here, and manifest-risk links too (the System
// panel shows their counts).
onDeepLink('workspaceReplay', loadWorkspaceReplayLink);
onDeepLink('manifestRisk', loadManifestRiskReplayForm);

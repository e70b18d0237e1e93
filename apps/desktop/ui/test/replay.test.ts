import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { changeReplayForm, cloudAccessState, resetCloudAccess, updateCloudAccess } from '../src/panels/sync/cloudAccessState';
import {
  applyWorkspaceReplay,
  findCloudWorkspaces,
  replayState,
  resetReplay,
  updateReplay,
} from '../src/panels/sync/replayState';
import { loadManifestRiskReplayForm, loadWorkspaceReplayLink } from '../src/panels/sync/replayBodies';
import { parseWorkspaceReplayLink } from '../src/shell/deepLinkParsers';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

const item = (id: string) => ({ workspace_id: id, name: id, project_count: 1, env_key_count: 2, snapshot_count: 0 });
const flags = {
  token_value_returned: false,
  token_hash_returned: false,
  token_path_returned: false,
  file_contents_sent: false,
  secret_values_sent: false,
  file_contents_returned: false,
  secret_values_returned: false,
};
const list = (ids: string[]) => ({ endpoint: 'https://cloud.example.test', workspace_count: ids.length, workspaces: ids.map(item), ...flags });
const result = (dryRun: boolean, projects: number) => ({ ...flags, dry_run: dryRun, project_count: projects, projects: [], workspace_name: 'W' });

beforeEach(() => {
  localStorage.clear();
  resetCloudAccess();
  resetReplay();
  changeReplayForm({ endpoint: ' https://cloud.example.test ', org: ' org_a ', workspace: '', token: 'lq_sess_x' });
});
afterEach(removeFakeBridge);

describe('workspace discovery', () => {
  it('sends the trimmed search and selects the only workspace', async () => {
    const bridge = installFakeBridge({ list_cloud_workspaces: list(['ws_1']) });
    updateReplay({ filter: '  ' });
    await findCloudWorkspaces();
    expect(bridge.calls[0].args).toEqual({
      root: null,
      input: {
        endpoint: 'https://cloud.example.test',
        access_token: 'lq_sess_x',
        access_profile_id: null,
        org_id: 'org_a',
        query: null,
        limit: 25,
      },
    });
    expect(cloudAccessState().replay.workspace).toBe('ws_1');
    expect(cloudAccessState().notice).toBe('Found 1 workspace.');
    expect(localStorage.getItem('larkspan.replay.org')).toBe('org_a');

    bridge.reply('list_cloud_workspaces', list(['a', 'b']));
    changeReplayForm({ workspace: 'kept' });
    await findCloudWorkspaces();
    expect(cloudAccessState().replay.workspace).toBe('kept');
    expect(cloudAccessState().notice).toBe('Found 2 workspaces.');
  });

  it('stops at the first missing precondition and refuses unsafe replies', async () => {
    const bridge = installFakeBridge({ list_cloud_workspaces: { ...list([]), token_hash_returned: true } });
    changeReplayForm({ org: ' ' });
    await findCloudWorkspaces();
    expect(cloudAccessState().error).toBe('Org id is required.');
    expect(bridge.calls).toHaveLength(0);
    changeReplayForm({ org: 'org_a' });
    await findCloudWorkspaces();
    expect(cloudAccessState().error).toBe('Workspace list response included sensitive fields; refusing to render');
    expect(replayState().workspaceList).toBeNull();
    expect(localStorage.getItem('larkspan.replay.endpoint')).toBeNull();
  });
});

describe('workspace replay', () => {
  it('previews with the options, stores them and drops the pasted token', async () => {
    const bridge = installFakeBridge({ apply_workspace_replay: result(true, 0) });
    changeReplayForm({ workspace: ' ws_1 ', org: '' });
    updateReplay({ mergePolicy: true, forceEnv: true });
    await applyWorkspaceReplay(true);
    expect((bridge.calls[0].args as any).input).toEqual({
      endpoint: 'https://cloud.example.test',
      access_token: 'lq_sess_x',
      access_profile_id: null,
      workspace_id: 'ws_1',
      dry_run: true,
      force_env_contracts: true,
      merge_policy: true,
    });
    expect(cloudAccessState().notice).toBe('Replay preview found 0 projects.');
    expect(cloudAccessState().replay.token).toBe('');
    expect(localStorage.getItem('larkspan.replay.org')).toBe('');
    expect(localStorage.getItem('larkspan.replay.mergePolicy')).toBe('true');
    resetReplay();
    expect(replayState().forceEnv).toBe(true);

    await applyWorkspaceReplay(false);
    expect(cloudAccessState().error).toBe('Cloud access token or saved access profile is required.');
    expect(bridge.calls).toHaveLength(1);
  });

  it('refreshes the workspace after an apply', async () => {
    installFakeBridge({ apply_workspace_replay: result(false, 2), list_cloud_access_profiles: { profile_count: 0, profiles: [] } });
    changeReplayForm({ workspace: 'ws_1' });
    let refreshed = 0;
    await applyWorkspaceReplay(false, () => void (refreshed += 1));
    expect(refreshed).toBe(1);
    expect(cloudAccessState().notice).toBe('Replay applied 2 projects.');
    expect(replayState().replayResult?.project_count).toBe(2);
  });
});

describe('replay links', () => {
  const saved = {
    profile_id: 'cap_9',
    label: 'Laptop',
    endpoint: 'https://cloud.example.test',
    org_id: 'acme',
    token_kind: 'session',
    token_prefix: 'lq_sess_',
    updated_at: 1,
  };

  it('fills the form with the fitting saved access and invokes nothing', () => {
    const bridge = installFakeBridge({});
    updateCloudAccess({ profiles: { profile_count: 1, profiles: [saved] } });
    updateReplay({ workspaceList: list(['x']), replayResult: result(true, 1) });
    const link = parseWorkspaceReplayLink('larkspan://workspace/replay?workspace_id=ws-7&org_id=acme&query=web&source=email');
    expect(link).not.toBeNull();
    loadWorkspaceReplayLink(link!);
    const form = cloudAccessState().replay;
    expect([form.workspace, form.org, form.savedAccess, form.token, form.label]).toEqual(['ws-7', 'acme', 'cap_9', '', 'Laptop']);
    expect(replayState().filter).toBe('web');
    expect(replayState().workspaceList).toBeNull();
    expect(replayState().replayResult).toBeNull();
    expect(cloudAccessState().notice).toBe('Loaded ws-7 from email using Laptop.');
    expect(bridge.calls).toHaveLength(0);
    expect(localStorage.getItem('larkspan.replay.workspace')).toBeNull();

    loadWorkspaceReplayLink({ workspaceId: 'ws_8', orgId: 'org_other' });
    expect(cloudAccessState().replay.savedAccess).toBe('');
    expect(cloudAccessState().notice).toBe('Loaded ws_8 from deep link. Choose saved access or paste a scoped session.');
  });

  it('fills the same fields from a manifest-risk hand-off', () => {
    updateCloudAccess({ profiles: { profile_count: 1, profiles: [saved] } });
    loadManifestRiskReplayForm({ workspaceId: 'ws_r', orgId: 'acme', issueCount: 1, unsafeRemoteCount: 0, suppressedRemoteCount: 0 });
    const form = cloudAccessState().replay;
    expect([form.workspace, form.savedAccess, form.token]).toEqual(['ws_r', 'cap_9', '']);
  });
});

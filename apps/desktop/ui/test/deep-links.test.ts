import { describe, expect, it } from 'vitest';
import {
  parseAuthCallbackLink,
  parseManifestRiskLink,
  parsePinPackageManagerLink,
  parseProviderRunLink,
  parseProviderRunReplayLink,
  parseRemoteCommandResultsLink,
  parseWorkspaceReplayLink,
  pickDeepLink,
} from '../src/shell/deepLinkParsers';

const replay = 'larkspan://workspace/replay?workspace_id=ws-1&org=acme&endpoint=https://cloud.example';

describe('deep link parsers', () => {
  it.each([
    ['replay', parseWorkspaceReplayLink, replay, { workspaceId: 'ws-1', orgId: 'acme', endpoint: 'https://cloud.example' }],
    ['replay with a trailing slash', parseWorkspaceReplayLink, 'larkspan://workspace/replay/?workspace=ws-1', { workspaceId: 'ws-1' }],
    ['workspace_id wins, empty falls back', parseWorkspaceReplayLink, 'larkspan://workspace/replay?workspace_id=&workspace=ws-2', { workspaceId: 'ws-2' }],
    ['auth callback', parseAuthCallbackLink, 'larkspan://auth/callback?state=s1&code=c0de', { state: 's1', code: 'c0de' }],
    ['results', parseRemoteCommandResultsLink, 'larkspan://remote-command/results?target_device_id=dev-1&source=hosted', { deviceId: 'dev-1', source: 'hosted' }],
    ['provider run', parseProviderRunLink, 'larkspan://direct-transfer/provider-runs?transfer=t-1&status=failed', { transferId: 't-1', executionStatus: 'failed' }],
    ['replay preview by default', parseProviderRunReplayLink, 'larkspan://direct-transfer/provider-run-replay?org=acme', { orgId: 'acme', preview: true }],
    ['replay preview off', parseProviderRunReplayLink, 'larkspan://direct-transfer/provider-run-replay?org=acme&preview=false', { preview: false }],
    ['manifest risk', parseManifestRiskLink, 'larkspan://workspace/manifest-risk?workspace=ws-1&unsafe_remote_count=2', { workspaceId: 'ws-1', unsafeRemoteCount: 2, issueCount: 0 }],
    ['pin', parsePinPackageManagerLink, 'larkspan://setup/pin-package-manager?path=apps/web&manager=pnpm', { project: 'apps/web', manager: 'pnpm' }],
  ])('accepts %s', (_name, parse, link, expected) => {
    expect(parse(link)).toMatchObject(expected);
  });

  it.each([
    ['a capital host', parseWorkspaceReplayLink, 'larkspan://Workspace/replay?workspace=ws-1'],
    ['an unlisted key', parseWorkspaceReplayLink, `${replay}&extra=1`],
    ['a token key', parseWorkspaceReplayLink, `${replay}&token=abc`],
    ['a query with "="', parseWorkspaceReplayLink, `${replay}&query=a%3Db`],
    ['a query with "key"', parseWorkspaceReplayLink, `${replay}&query=monkey`],
    ['an id with an underscore', parseWorkspaceReplayLink, 'larkspan://workspace/replay?workspace=ws_1'],
    ['an endpoint with a query', parseWorkspaceReplayLink, 'larkspan://workspace/replay?workspace=w&endpoint=https%3A%2F%2Fh%2F%3Fa%3D1'],
    ['an endpoint with a user', parseWorkspaceReplayLink, 'larkspan://workspace/replay?workspace=w&endpoint=https%3A%2F%2Fu%40h'],
    ['an endpoint with a fragment', parseWorkspaceReplayLink, 'larkspan://workspace/replay?workspace=w&endpoint=https%3A%2F%2Fh%23f'],
    ['another scheme', parseWorkspaceReplayLink, 'https://workspace/replay?workspace=w'],
    ['zero counts', parseManifestRiskLink, 'larkspan://workspace/manifest-risk?workspace=ws-1&issue_count=0'],
    ['a seven-digit count', parseManifestRiskLink, 'larkspan://workspace/manifest-risk?workspace=ws-1&issue_count=1234567'],
    ['a callback with only state', parseAuthCallbackLink, 'larkspan://auth/callback?state=s1'],
    ['a description with a space', parseAuthCallbackLink, 'larkspan://auth/callback?state=s1&error=denied&error_description=no%20way'],
    ['a preview that is not a boolean', parseProviderRunReplayLink, 'larkspan://direct-transfer/provider-run-replay?org=a&preview=yes'],
    ['an unknown status', parseProviderRunLink, 'larkspan://direct-transfer/provider-runs?transfer=t&status=running'],
    ['results without ids', parseRemoteCommandResultsLink, 'larkspan://remote-command/results?source=x'],
    ['a parent path', parsePinPackageManagerLink, 'larkspan://setup/pin-package-manager?project=../x'],
    ['an absolute path', parsePinPackageManagerLink, 'larkspan://setup/pin-package-manager?project=/etc'],
    ['a drive path', parsePinPackageManagerLink, 'larkspan://setup/pin-package-manager?project=C:x'],
    ['an unknown manager', parsePinPackageManagerLink, 'larkspan://setup/pin-package-manager?manager=pip'],
    ['garbage', parseWorkspaceReplayLink, 'not a url'],
  ])('refuses %s', (_name, parse, link) => {
    expect(parse(link)).toBeNull();
  });

  it('picks by parser order over the whole delivery, then the first link', () => {
    const pin = 'larkspan://setup/pin-package-manager?manager=npm';
    const second = 'larkspan://workspace/replay?workspace=ws-2';
    expect(pickDeepLink([pin, replay, second]).picked).toMatchObject({ kind: 'workspaceReplay', link: { workspaceId: 'ws-1' } });
    expect(pickDeepLink([`${replay}&extra=1`, 'https://elsewhere'])).toEqual({ picked: null, unsupported: true });
    expect(pickDeepLink(['https://elsewhere'])).toEqual({ picked: null, unsupported: false });
    expect(pickDeepLink(null)).toEqual({ picked: null, unsupported: false });
  });
});

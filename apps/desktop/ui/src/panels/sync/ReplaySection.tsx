// The lower half of the Workspace Replay panel: find a workspace, pick it, preview and apply.
import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { hasNativeBridge } from '../../bridge';
import { Badge, MiniStat } from '../../shared';
import type { Rec } from './cloudAccess';
import { BusyButton, ToneBadge } from './CloudAccessParts';
import { accessUsable, changeReplayForm, type CloudAccessState } from './cloudAccessState';
import {
  applyWorkspaceReplay,
  dismissPendingReplayLink,
  findCloudWorkspaces,
  takePendingReplayLink,
  updateReplay,
  workspacesOf,
  type ReplayState,
} from './replayState';
import { OutsideText } from '../../shared/outsideText';
import { LinkOffer } from '../linkOffer';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const num = (value: unknown): number => (typeof value === 'number' ? value : 0);

function intentBadge(intent: Rec): JSX.Element {
  return <ToneBadge tone={intent.pinned === true ? 'good' : 'neutral'} label={`${str(intent.manager)}${intent.pinned === true ? ' pinned' : ''}`} />;
}

function ReplayResult({ result }: { result: Rec }): JSX.Element {
  const dryRun = result.dry_run === true;
  const projects = Array.isArray(result.projects) ? (result.projects as Rec[]) : [];
  return (
    <div class="replay-result" data-testid="replay-result">
      <div class="replay-result-head">
        <Badge good={!dryRun || num(result.project_count) > 0} label={dryRun ? 'preview' : 'applied'} />
        <strong><OutsideText text={str(result.workspace_name)} /></strong>
      </div>
      <div class="mini-grid replay-mini">
        <MiniStat label="Projects" value={num(result.project_count)} />
        <MiniStat
          label="Env"
          value={num(result.env_contracts_written) + num(result.env_contracts_planned) + num(result.env_contracts_skipped)}
        />
        <MiniStat label="Files" value={num(result.snapshot_placeholder_entries)} />
        <MiniStat label="Indexed" value={num(result.indexed_project_count)} />
      </div>
      <div class="replay-project-list">
        {projects.slice(0, 3).map((p) => {
          const intent = p.javascript_package_manager_intent as Rec | null;
          return (
            <div class="replay-project" key={str(p.path)}>
              <OutsideText text={str(p.path)} name />
              <div class="row-badges">
                {intent ? intentBadge(intent) : str(p.package_manager) ? <ToneBadge tone="neutral" label={str(p.package_manager)} /> : null}
              </div>
              <strong><OutsideText text={str(p.env_contract)} /></strong>
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function ReplaySection({
  access,
  replay,
  refresh,
}: {
  access: CloudAccessState;
  replay: ReplayState;
  refresh: () => void;
}): JSX.Element {
  const native = hasNativeBridge();
  const usable = accessUsable(access);
  const busy = replay.replayBusy !== '';
  const list = replay.workspaceList;
  const items = workspacesOf(list);
  // Apply writes into the workspace folder, so it asks once more before it runs.
  const [confirming, setConfirming] = useState(false);
  return (
    <div class="workspace-replay">
      {replay.pendingLink ? (
        <LinkOffer
          label={replay.pendingLink.kind === 'workspaceReplay' ? 'A workspace replay link' : 'A manifest-risk link'}
          endpoint={replay.pendingLink.link.endpoint ?? ''}
          facts={[
            ['Endpoint', replay.pendingLink.link.endpoint],
            ['Org', replay.pendingLink.link.orgId],
            ['Workspace', replay.pendingLink.link.workspaceId],
          ]}
          action="Use link"
          busy={busy || replay.listing}
          onUse={takePendingReplayLink}
          onDismiss={dismissPendingReplayLink}
        />
      ) : null}
      <div class="workspace-find">
        <label>
          <span>Filter</span>
          <input
            type="text"
            aria-label="Filter"
            placeholder="name, id, project"
            value={replay.filter}
            onInput={(e) => updateReplay({ filter: (e.currentTarget as HTMLInputElement).value })}
          />
        </label>
        <BusyButton
          busy={replay.listing}
          busyLabel="Finding"
          label="Find"
          tip="Find hosted workspaces of this org"
          disabled={replay.listing || busy || !native || !usable}
          onClick={() => void findCloudWorkspaces()}
        />
      </div>
      {list ? (
        items.length === 0 ? (
          <p class="quiet">No workspaces matched.</p>
        ) : (
          <div class="workspace-picker">
            {items.slice(0, 5).map((w) => {
              const id = str(w.workspace_id);
              return (
                <button
                  type="button"
                  key={id}
                  class={id === access.replay.workspace.trim() ? 'workspace-choice selected' : 'workspace-choice'}
                  onClick={() => changeReplayForm({ workspace: id })}
                >
                  <strong><OutsideText text={str(w.name)} /></strong>
                  <small>
                    <OutsideText text={id} />
                  </small>
                  <span class="row-badges">
                    <ToneBadge tone="neutral" label={`${num(w.project_count)} projects`} />
                    <ToneBadge tone="neutral" label={`${num(w.env_key_count)} env`} />
                    <ToneBadge tone="neutral" label={`${num(w.snapshot_count)} snaps`} />
                  </span>
                </button>
              );
            })}
          </div>
        )
      ) : null}
      <div class="replay-options">
        <label>
          <input
            type="checkbox"
            aria-label="Merge rules"
            checked={replay.mergePolicy}
            onChange={(e) => updateReplay({ mergePolicy: (e.currentTarget as HTMLInputElement).checked })}
          />
          Merge rules
        </label>
        <label>
          <input
            type="checkbox"
            aria-label="Refresh env"
            checked={replay.forceEnv}
            onChange={(e) => updateReplay({ forceEnv: (e.currentTarget as HTMLInputElement).checked })}
          />
          Refresh env
        </label>
      </div>
      <form
        class="replay-actions"
        onSubmit={(e) => {
          e.preventDefault();
          void applyWorkspaceReplay(true, refresh);
        }}
      >
        <button type="submit" class="small-action" title="Preview the replay; nothing is written" aria-label="Preview" disabled={busy || !native || !usable}>
          {replay.replayBusy === 'preview' ? 'Previewing' : 'Preview'}
        </button>
        <BusyButton
          primary
          busy={replay.replayBusy === 'apply'}
          busyLabel="Applying"
          label={confirming ? 'Confirm apply' : 'Apply'}
          tip="Write the replayed metadata into this workspace folder"
          disabled={busy || !native || !usable}
          onClick={() => {
            if (!confirming) return setConfirming(true);
            setConfirming(false);
            void applyWorkspaceReplay(false, refresh);
          }}
        />
        {confirming ? (
          <button type="button" class="small-action" aria-label="Cancel apply" onClick={() => setConfirming(false)}>
            Cancel
          </button>
        ) : null}
      </form>
      {replay.replayResult ? (
        <ReplayResult result={replay.replayResult} />
      ) : native ? (
        <p class="quiet">Preview first, then apply metadata.</p>
      ) : (
        <p class="quiet">Open the Larkspan desktop app to replay a workspace.</p>
      )}
    </div>
  );
}

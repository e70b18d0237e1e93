// The Linux FUSE area: plan a mount as a dry run, start and stop daemon mounts, list them,
// and queue provider read hydration.
import type { JSX } from 'preact';
import { Badge, MiniStat } from '../../shared';
import { PlayIcon, PreviewIcon, StopIcon, SaveIcon } from '../../shared/icons';
import {
  consumeNative,
  dryRunMount,
  queueReadHydration,
  queueReadyReadHydration,
  startMount,
  stopMount,
  type PanelContext,
} from './zorvelfsActions';
import { ActionButton, AreaRefusal, CheckBox, IconAction, TextField } from './zorvelfsFields';
import { jobStatusLabel, list, num, prefillFrom, updateZorvelFs, type Rec, type ZorvelFsState } from './zorvelfsModel';
import { OutsideText } from '../../shared/outsideText';

interface AreaProps {
  s: ZorvelFsState;
  ctx: PanelContext;
  native: boolean;
}

function DryRunView({ dryRun }: { dryRun: Rec }): JSX.Element {
  const requests = list(dryRun.provider_hydration_requests).slice(0, 5);
  return (
    <div class="stack zorvelfs-dry-run">
      <div>
        <strong><OutsideText text={String(dryRun.mount_point)} /></strong>{' '}
        <Badge good={dryRun.ready_to_mount === true} label={dryRun.ready_to_mount === true ? 'ready' : 'blocked'} />
      </div>
      <div class="mini-grid">
        <MiniStat label="Nodes" value={num(dryRun.node_count)} />
        <MiniStat label="Dirs" value={num(dryRun.directory_count)} />
        <MiniStat label="Files" value={num(dryRun.file_count)} />
        <MiniStat label="Provider Reads" value={num(dryRun.provider_hydration_request_count)} />
        <MiniStat label="Ready Reads" value={num(dryRun.ready_provider_hydration_request_count)} />
        <MiniStat label="Blockers" value={num(dryRun.blocker_count)} />
      </div>
      <p class="quiet"><OutsideText text={String(dryRun.message ?? '')} /></p>
      {(Array.isArray(dryRun.blockers) ? dryRun.blockers : []).slice(0, 3).map((text, i) => (
        <p key={i} class="quiet zorvelfs-blocker">
          <OutsideText text={String(text)} />
        </p>
      ))}
      <ul class="stack zorvelfs-requests" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
        {requests.map((request) => (
          <li key={String(request.inode)} class="zorvelfs-request">
            <strong>
              <OutsideText text={String(request.path)} />
            </strong>{' '}
            <span class="quiet">
              {String(request.provider)}
              {typeof request.bucket === 'string' ? ` / ${request.bucket}` : ''}
            </span>{' '}
            <Badge
              good={request.ready_for_background_job === true}
              label={request.ready_for_background_job === true ? 'ready' : 'blocked'}
            />
            {typeof request.size === 'number' ? <span class="quiet"> {request.size} B</span> : null}
            <IconAction
              title="Use read hydration request"
              busy={false}
              disabled={false}
              onClick={() => updateZorvelFs(prefillFrom(request, dryRun))}
            >
              <SaveIcon size={14} />
            </IconAction>
          </li>
        ))}
      </ul>
      {dryRun.provider_hydration_requests_truncated === true ? (
        <p class="quiet">More provider reads available.</p>
      ) : null}
    </div>
  );
}

function ReadHydrationBlock({ s, ctx, native }: AreaProps): JSX.Element {
  const read = s.readResult;
  const ready = s.readyReadResult;
  const request = (read?.request ?? {}) as Rec;
  const job = (read?.job ?? null) as Rec | null;
  const readyReads = num(s.dryRun?.ready_provider_hydration_request_count);
  return (
    <div class="stack zorvelfs-read-hydration">
      <div>
        <span class="eyebrow">read hydration</span>{' '}
        <Badge good={read?.queued === true} label={read ? jobStatusLabel(job) : 'idle'} />
      </div>
      <details>
        <summary>Queue options</summary>
        <form
          class="stack"
          onSubmit={(event) => {
            event.preventDefault();
            void queueReadHydration(ctx);
          }}
        >
          <TextField s={s} name="readFile" label="File" />
          <TextField s={s} name="readScope" label="Scope" />
          <TextField s={s} name="provider" label="Provider" />
          <TextField s={s} name="bucket" label="Bucket" />
          <TextField s={s} name="endpoint" label="Endpoint" />
          <TextField s={s} name="region" label="Region" />
          <TextField s={s} name="accessEnv" label="Access env" />
          <TextField s={s} name="secretEnv" label="Secret env" />
          <div class="toggle-row">
            <ActionButton
              label="Queue"
              submit
              busy={s.readBusy}
              disabled={!native || s.readBusy || s.readFile.trim() === '' || s.mountPoint.trim() === ''}
            />
            <ActionButton
              label="Queue ready"
              busy={s.readyReadBusy}
              disabled={!native || s.readyReadBusy || s.mountPoint.trim() === '' || readyReads <= 0}
              onClick={() => void queueReadyReadHydration(ctx)}
            />
          </div>
        </form>
      </details>
      <CheckBox s={s} name="readDryRun" label="Dry run" />
      {read ? (
        <div class="stack zorvelfs-read-result">
          <div class="mini-grid">
            <MiniStat label="Job" value={`#${String(job?.job_id ?? '')}`} />
            <MiniStat label="Inode" value={num(read.inode)} />
            <MiniStat label="Size" value={num(request.size)} />
            <MiniStat label="Ready" value={request.ready_for_background_job === true ? 1 : 0} />
          </div>
          <p class="quiet">
            <OutsideText text={String(read.path)} /> via {String(request.provider)}
            {typeof request.bucket === 'string' ? `/${request.bucket}` : ''}.
          </p>
        </div>
      ) : null}
      {ready ? (
        <div class="stack zorvelfs-ready-result">
          <div class="mini-grid">
            <MiniStat label="Queued" value={num(ready.queued_count)} />
            <MiniStat label="Ready" value={num(ready.ready_provider_hydration_request_count)} />
            <MiniStat label="Skipped" value={num(ready.skipped_count)} />
            <MiniStat label="Limit" value={num(ready.effective_limit)} />
          </div>
          <p class="quiet">
            Ready reads for {String(ready.scope)} at {String(ready.mount_point)}.
            {ready.truncated === true ? ' More ready reads remain.' : ''}
          </p>
        </div>
      ) : null}
    </div>
  );
}

function MountRow({ s, ctx, native, mount }: AreaProps & { mount: Rec }): JSX.Element {
  const id = num(mount.id);
  const running = mount.status === 'running';
  const nativeBusy = s.nativeBusy !== null;
  return (
    <li class="zorvelfs-mount" data-mount-id={id}>
      <strong><OutsideText text={String(mount.mount_point)} /></strong> <span class="quiet"><OutsideText text={String(mount.message)} /></span>
      <span class="row-badges">
        <span class="badge">
          <OutsideText text={String(mount.path)} />
        </span>
        <span class="badge"><OutsideText text={String(mount.status)} /></span>
      </span>
      {running ? (
        <span class="row-actions">
          <IconAction
            title="Preview native operation consumption"
            busy={s.nativeBusy === 'consume-preview' && s.consumingMountId === id}
            disabled={!native || nativeBusy}
            onClick={() => void consumeNative(ctx, id, true)}
          >
            <PreviewIcon size={14} />
          </IconAction>
          <IconAction
            title="Consume served native operations"
            busy={s.nativeBusy === 'consume-apply' && s.consumingMountId === id}
            disabled={!native || nativeBusy || !s.queueConfirmed}
            onClick={() => void consumeNative(ctx, id, false)}
          >
            <PlayIcon size={14} />
          </IconAction>
          <IconAction
            title="Stop mount"
            busy={s.mountBusy === 'stop' && s.stoppingMountId === id}
            disabled={!native || !s.lifecycleConfirmed || s.mountBusy !== null}
            onClick={() => void stopMount(ctx, id)}
          >
            <StopIcon size={14} />
          </IconAction>
        </span>
      ) : null}
    </li>
  );
}

export function LinuxFuseArea(props: AreaProps): JSX.Element {
  const { s, ctx, native } = props;
  const mounts = s.mounts;
  const canStart = native && s.lifecycleConfirmed && s.dryRun?.ready_to_mount === true && s.mountBusy === null;
  return (
    <div class="stack zorvelfs-linux">
      <AreaRefusal s={s} area="linux" />
      <details>
        <summary>Mount options</summary>
        <form
          class="stack"
          onSubmit={(event) => {
            event.preventDefault();
            void dryRunMount(ctx);
          }}
        >
          <TextField s={s} name="mountPath" label="Path" />
          <TextField s={s} name="mountPoint" label="Mount" />
          <TextField s={s} name="mountLimit" label="Limit" numeric />
          <ActionButton label="Dry run" primary submit busy={s.mountBusy === 'dry-run'} disabled={!native || s.mountBusy !== null} />
        </form>
      </details>
      <div class="toggle-row">
        <CheckBox s={s} name="lifecycleConfirmed" label="Confirm" />
        <ActionButton label="Start" busy={s.mountBusy === 'start'} disabled={!canStart} onClick={() => void startMount(ctx)} />
      </div>
      {s.dryRun ? <DryRunView dryRun={s.dryRun} /> : null}
      <ReadHydrationBlock {...props} />
      {s.lifecycleLine !== null ? (
        <p class="quiet zorvelfs-lifecycle">
          <OutsideText text={s.lifecycleLine} />
        </p>
      ) : null}
      {mounts ? (
        mounts.daemon_endpoint_configured !== true ? (
          <p class="quiet">No local daemon endpoint.</p>
        ) : (
          <div class="stack zorvelfs-mounts">
            <div>
              <span class="eyebrow">daemon mounts</span>{' '}
              <Badge
                good={mounts.mount_lifecycle_available === true}
                label={mounts.mount_lifecycle_available === true ? 'available' : 'unavailable'}
              />
            </div>
            {list(mounts.mounts).length === 0 ? (
              <p class="quiet">No daemon mounts.</p>
            ) : (
              <ul class="stack" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
                {list(mounts.mounts).map((mount) => (
                  <MountRow key={String(mount.id)} {...props} mount={mount} />
                ))}
              </ul>
            )}
          </div>
        )
      ) : null}
    </div>
  );
}

// The ZorvelFS panel's actions: each checks what it can before sending, calls one command,
// passes the reply through its response guard, stores it and reports one notice or error.
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import {
  type Rec,
  list,
  mountInput,
  num,
  optionalText,
  parseLimit,
  plural,
  prefillAfterDryRun,
  readHydrationInput,
  readyReadHydrationInput,
  updateZorvelFs,
  vfsRefreshDue,
  zorvelFsState,
} from './zorvelfsModel';
import { adapterLabel } from './zorvelfsModel';
import { refuseIn } from './zorvelfsFields';

export interface PanelContext {
  root: string | null;
  notify: (text: string) => void;
  refresh: () => void;
}

function call(ctx: PanelContext, command: string, args: Rec = {}): Promise<Rec> {
  return invokeGuarded<Rec>(command, { root: ctx.root, ...args });
}

// Clears the banner; false (with the area's text shown) without the native bridge.
function begin(text: string): boolean {
  updateZorvelFs({ error: null, refusal: null });
  if (hasNativeBridge()) return true;
  updateZorvelFs({ error: text });
  return false;
}

function fail(failure: unknown): void {
  updateZorvelFs({ error: errorText(failure) });
}

export async function runPreflight(ctx: PanelContext): Promise<void> {
  if (!begin('ZorvelFS preflight requires the native desktop app.')) return;
  updateZorvelFs({ preflightBusy: true });
  try {
    const result = await call(ctx, 'preflight_zorvelfs');
    updateZorvelFs({ preflight: result });
    const n = num(result.adapter_count);
    ctx.notify(`ZorvelFS checked ${n} native adapter${plural(n)}.`);
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ preflightBusy: false });
  }
}

async function listMounts(ctx: PanelContext): Promise<Rec> {
  const result = await call(ctx, 'list_zorvelfs_linux_fuse_mounts');
  updateZorvelFs({ mounts: result });
  return result;
}

export async function loadMounts(ctx: PanelContext): Promise<void> {
  if (!begin('ZorvelFS mount controls require the native desktop app.')) return;
  updateZorvelFs({ mountBusy: 'list' });
  try {
    const result = await listMounts(ctx);
    const n = num(result.count);
    ctx.notify(
      result.daemon_endpoint_configured === true
        ? `ZorvelFS daemon reports ${n} mount${plural(n)}.`
        : 'ZorvelFS daemon is not configured yet.',
    );
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ mountBusy: null });
  }
}

export async function dryRunMount(ctx: PanelContext): Promise<void> {
  if (!begin('ZorvelFS mount dry-run requires the native desktop app.')) return;
  const limit = parseLimit(zorvelFsState().mountLimit);
  if (limit === null) return refuseIn('linux', 'ZorvelFS plan limit must be greater than zero.');
  updateZorvelFs({ mountBusy: 'dry-run' });
  try {
    const result = await call(ctx, 'dry_run_zorvelfs_linux_fuse_mount', { input: mountInput(zorvelFsState(), limit) });
    updateZorvelFs({ dryRun: result, ...prefillAfterDryRun(zorvelFsState(), result) });
    ctx.notify(
      result.ready_to_mount === true
        ? 'ZorvelFS Linux FUSE dry-run is ready to mount.'
        : 'ZorvelFS Linux FUSE dry-run found blockers.',
    );
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ mountBusy: null });
  }
}

export async function startMount(ctx: PanelContext): Promise<void> {
  if (!begin('ZorvelFS mount start requires the native desktop app.')) return;
  const s = zorvelFsState();
  if (!s.lifecycleConfirmed) return refuseIn('linux', 'Confirm lifecycle changes before starting a ZorvelFS mount.');
  if (!s.dryRun || s.dryRun.ready_to_mount !== true) {
    return refuseIn('linux', 'Run a clean ZorvelFS dry-run before starting the mount.');
  }
  const limit = parseLimit(s.mountLimit);
  if (limit === null) return refuseIn('linux', 'ZorvelFS plan limit must be greater than zero.');
  updateZorvelFs({ mountBusy: 'start' });
  try {
    const result = await call(ctx, 'start_zorvelfs_linux_fuse_mount', {
      input: { ...mountInput(s, limit), confirmed: true },
    });
    updateZorvelFs({ startResult: result, lifecycleLine: String(result.message ?? ''), lifecycleConfirmed: false });
    await listMounts(ctx);
    ctx.notify(result.started === true ? `ZorvelFS mount started at ${String(result.mount_point)}.` : String(result.message ?? ''));
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ mountBusy: null });
  }
}

export async function stopMount(ctx: PanelContext, mountId: number): Promise<void> {
  if (!begin('ZorvelFS mount stop requires the native desktop app.')) return;
  if (!zorvelFsState().lifecycleConfirmed) {
    return refuseIn('linux', 'Confirm lifecycle changes before stopping a ZorvelFS mount.');
  }
  updateZorvelFs({ mountBusy: 'stop', stoppingMountId: mountId });
  try {
    const result = await call(ctx, 'stop_zorvelfs_linux_fuse_mount', { input: { mount_id: mountId, confirmed: true } });
    updateZorvelFs({ stopResult: result, lifecycleLine: String(result.message ?? ''), lifecycleConfirmed: false });
    await listMounts(ctx);
    const id = (result.mount as Rec | undefined)?.id;
    ctx.notify(result.stopped === true ? `ZorvelFS mount #${String(id)} stopped.` : String(result.message ?? ''));
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ mountBusy: null, stoppingMountId: null });
  }
}

export async function queueReadHydration(ctx: PanelContext): Promise<void> {
  if (!begin('ZorvelFS read hydration requires the native desktop app.')) return;
  const s = zorvelFsState();
  if (s.readFile.trim() === '') return refuseIn('linux', 'ZorvelFS read hydration path is required.');
  if (s.mountPoint.trim() === '') return refuseIn('linux', 'ZorvelFS mount path is required.');
  updateZorvelFs({ readBusy: true });
  try {
    const result = await call(ctx, 'queue_zorvelfs_linux_fuse_read_hydration', { input: readHydrationInput(s) });
    updateZorvelFs({ readResult: result });
    const job = (result.job ?? {}) as Rec;
    ctx.notify(`ZorvelFS queued provider hydration job #${String(job.job_id)} for ${String(result.path)}.`);
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ readBusy: false });
  }
}

export async function queueReadyReadHydration(ctx: PanelContext): Promise<void> {
  if (!begin('ZorvelFS ready read hydration requires the native desktop app.')) return;
  const s = zorvelFsState();
  if (s.mountPoint.trim() === '') return refuseIn('linux', 'ZorvelFS mount path is required.');
  updateZorvelFs({ readyReadBusy: true });
  try {
    const result = await call(ctx, 'queue_zorvelfs_linux_fuse_ready_read_hydration', {
      input: readyReadHydrationInput(s),
    });
    updateZorvelFs({ readyReadResult: result });
    const n = num(result.queued_count);
    ctx.notify(
      result.queued === true
        ? `ZorvelFS queued ${n} ready read hydration job${plural(n)}.`
        : 'ZorvelFS found no ready read hydration jobs to queue.',
    );
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ readyReadBusy: false });
  }
}

async function listQueue(ctx: PanelContext): Promise<Rec> {
  const s = zorvelFsState();
  const result = await call(ctx, 'list_zorvelfs_native_operations', {
    input: { adapter: s.nativeAdapter, include_inactive: s.includeInactive },
  });
  updateZorvelFs({ nativeOps: result });
  return result;
}

export async function loadQueue(ctx: PanelContext): Promise<void> {
  if (!begin('ZorvelFS native operation queue requires the native desktop app.')) return;
  updateZorvelFs({ nativeBusy: 'list' });
  try {
    const result = await listQueue(ctx);
    const n = num(result.operation_count);
    ctx.notify(
      result.daemon_endpoint_configured === true
        ? `ZorvelFS native queue has ${n} operation${plural(n)}.`
        : 'ZorvelFS daemon is not configured yet.',
    );
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ nativeBusy: null });
  }
}

export async function stageNative(ctx: PanelContext, apply: boolean): Promise<void> {
  if (!begin('ZorvelFS native staging requires the native desktop app.')) return;
  const s = zorvelFsState();
  if (apply && !s.queueConfirmed) {
    return refuseIn('native', 'Confirm queue writes before applying ZorvelFS native staging.');
  }
  const limit = parseLimit(s.nativeLimit);
  if (limit === null) return refuseIn('native', 'ZorvelFS native stage limit must be greater than zero.');
  updateZorvelFs({ nativeBusy: apply ? 'apply' : 'preview' });
  try {
    const result = await call(ctx, 'stage_zorvelfs_native_operations', {
      input: { path: optionalText(s.nativePath), adapter: s.nativeAdapter, limit, apply, confirmed: apply },
    });
    updateZorvelFs({ stageResult: result });
    if (apply) {
      updateZorvelFs({ queueConfirmed: false });
      await listQueue(ctx);
      const n = num(result.staged_count);
      ctx.notify(`ZorvelFS staged ${n} native operation${plural(n)}.`);
    } else {
      const n = num(result.operation_count);
      ctx.notify(`ZorvelFS preview found ${n} native operation${plural(n)}.`);
    }
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ nativeBusy: null });
  }
}

export async function consumeNative(ctx: PanelContext, mountId: number, preview: boolean): Promise<void> {
  if (!begin('ZorvelFS native operation consumption requires the native desktop app.')) return;
  const s = zorvelFsState();
  if (!preview && !s.queueConfirmed) {
    return refuseIn('linux', 'Confirm queue writes before consuming ZorvelFS native operations.');
  }
  const limit = parseLimit(s.nativeLimit);
  if (limit === null) {
    return refuseIn('linux', 'ZorvelFS native operation consume limit must be greater than zero.');
  }
  updateZorvelFs({ nativeBusy: preview ? 'consume-preview' : 'consume-apply', consumingMountId: mountId });
  try {
    const result = await call(ctx, 'consume_zorvelfs_linux_fuse_native_operations', {
      input: { mount_id: mountId, dry_run: preview, confirmed: !preview, limit, lease_seconds: null },
    });
    updateZorvelFs({ consumeResult: result });
    if (!preview) {
      updateZorvelFs({ queueConfirmed: false });
      await listQueue(ctx);
    }
    const n = num(preview ? result.would_complete_count : result.completed_count);
    ctx.notify(
      preview ? `ZorvelFS would consume ${n} operation${plural(n)}.` : `ZorvelFS consumed ${n} operation${plural(n)}.`,
    );
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ nativeBusy: null, consumingMountId: null });
  }
}

export async function runNativeWorker(ctx: PanelContext): Promise<void> {
  if (!begin('ZorvelFS native worker requires the native desktop app.')) return;
  const s = zorvelFsState();
  if (!s.queueConfirmed) return refuseIn('native', 'Confirm queue writes before running the ZorvelFS native worker.');
  const limit = parseLimit(s.nativeLimit);
  if (limit === null) return refuseIn('native', 'ZorvelFS native worker limit must be greater than zero.');
  updateZorvelFs({ nativeBusy: 'run' });
  try {
    const result = await call(ctx, 'run_zorvelfs_native_worker', {
      input: { adapter: s.nativeAdapter, limit, lease_seconds: null, confirmed: true },
    });
    updateZorvelFs({ workerResult: result, queueConfirmed: false });
    ctx.refresh();
    ctx.notify(`ZorvelFS native worker job #${String(result.job_id)} queued.`);
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ nativeBusy: null });
  }
}

export async function recoverNative(ctx: PanelContext): Promise<void> {
  if (!begin('ZorvelFS native recovery requires the native desktop app.')) return;
  const s = zorvelFsState();
  if (!s.queueConfirmed) return refuseIn('native', 'Confirm queue writes before recovering ZorvelFS native operations.');
  updateZorvelFs({ nativeBusy: 'recover' });
  try {
    const result = await call(ctx, 'recover_zorvelfs_native_operations', {
      input: { adapter: s.nativeAdapter, force: true, confirmed: true },
    });
    updateZorvelFs({ recoverResult: result, queueConfirmed: false });
    await listQueue(ctx);
    const n = num(result.recovered_count);
    ctx.notify(`ZorvelFS recovered ${n} native operation${plural(n)}.`);
  } catch (failure) {
    fail(failure);
  } finally {
    updateZorvelFs({ nativeBusy: null });
  }
}

// Reloads the lists already loaded when a daemon-event batch carries vfs events; silent.
export async function onDaemonEvents(ctx: PanelContext, batch: Rec): Promise<void> {
  const id = vfsRefreshDue(zorvelFsState(), batch);
  if (id === null) return;
  updateZorvelFs({ lastVfsEventId: id });
  const s = zorvelFsState();
  if (!hasNativeBridge() || s.vfsRefreshing) return;
  const mounts = s.mounts !== null && s.mountBusy === null;
  const queue = s.nativeOps !== null && s.nativeBusy === null;
  if (!mounts && !queue) return;
  updateZorvelFs({ vfsRefreshing: true });
  try {
    if (mounts) await listMounts(ctx).catch(() => undefined);
    if (queue) await listQueue(ctx).catch(() => undefined);
  } finally {
    updateZorvelFs({ vfsRefreshing: false });
  }
}

// The adapter a worker or recovery result names, else the selected one.
export function resultAdapterLabel(result: Rec): string {
  return adapterLabel(result.adapter ?? zorvelFsState().nativeAdapter);
}

export { list };

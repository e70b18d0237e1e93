// The Windows Cloud Files area: register, inspect and unregister the sync root through the
// daemon, create placeholders, apply availability, repair the queue, and connect or
// disconnect a serve source. Every change has a preview twin (but disconnect) and needs the
// area's confirm box; on this system the daemon's replies say what Windows alone can do.
import type { JSX } from 'preact';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { Badge, MiniStat } from '../../shared';
import type { PanelContext } from './zorvelfsActions';
import { ActionButton, AreaRefusal, CheckBox, refuseIn, TextField } from './zorvelfsFields';
import {
  inspectState,
  list,
  num,
  optionalText,
  parseLimit,
  plural,
  unregisterState,
  updateZorvelFs,
  windowsState,
  zorvelFsState,
  type Rec,
  type ZorvelFsState,
} from './zorvelfsModel';
import { OutsideText } from '../../shared/outsideText';

interface AreaProps {
  s: ZorvelFsState;
  ctx: PanelContext;
  native: boolean;
}

const refuse = (text: string) => refuseIn('windows', text);

async function act(bridgeText: string, mode: string | null, body: () => Promise<void>): Promise<void> {
  updateZorvelFs({ error: null, refusal: null });
  if (!hasNativeBridge()) return void updateZorvelFs({ error: bridgeText });
  if (mode !== null) updateZorvelFs({ windowsBusy: mode });
  try {
    await body();
  } catch (failure) {
    updateZorvelFs({ error: errorText(failure) });
  } finally {
    if (mode !== null) updateZorvelFs({ windowsBusy: null });
  }
}

function call(ctx: PanelContext, command: string, args: Rec): Promise<Rec> {
  return invokeGuarded<Rec>(command, { root: ctx.root, ...args });
}

function syncRoot(): string | null {
  return optionalText(zorvelFsState().windowsSyncRoot);
}

const unticked = (apply: boolean) => apply && !zorvelFsState().syncRootConfirmed;
const untick = (apply: boolean) => (apply ? { syncRootConfirmed: false } : {});

export function registerWindows(ctx: PanelContext, apply: boolean): Promise<void> {
  return act('Windows Cloud Files registration requires the native desktop app.', apply ? 'register-apply' : 'register-preview', async () => {
    if (unticked(apply)) return refuse('Confirm Windows sync-root changes before registering.');
    const root = syncRoot();
    if (root === null) return refuse('Windows sync root is required.');
    const s = zorvelFsState();
    const limit = parseLimit(s.windowsLimit);
    if (limit === null) return refuse('Windows Cloud Files plan limit must be greater than zero.');
    const r = await call(ctx, 'register_zorvelfs_windows_cloud_sync_root', {
      input: {
        path: optionalText(s.windowsPath),
        sync_root: root,
        sync_root_id: null,
        provider_name: null,
        display_name: null,
        provider_version: null,
        hydration_policy: null,
        population_policy: null,
        in_sync_policy: null,
        hardlink_policy: null,
        limit,
        apply,
        confirmed: apply,
        create_sync_root_dir: s.windowsCreateDir,
        update_existing: false,
        mark_in_sync_on_root: false,
        disable_on_demand_population_on_root: false,
      },
    });
    updateZorvelFs({ windowsRegister: r, ...untick(apply) });
    ctx.notify(
      !apply
        ? `Windows Cloud Files preview found ${num(r.placeholder_count)} placeholder${plural(r.placeholder_count)}.`
        : r.registered === true
          ? `Windows Cloud Files registered ${String(r.sync_root_path)}.`
          : 'Windows Cloud Files registration returned an action result.',
    );
  });
}

export function unregisterWindows(ctx: PanelContext, apply: boolean): Promise<void> {
  return act('Windows Cloud Files unregister requires the native desktop app.', apply ? 'unregister-apply' : 'unregister-preview', async () => {
    if (unticked(apply)) return refuse('Confirm Windows sync-root changes before unregistering.');
    const root = syncRoot();
    if (root === null) return refuse('Windows sync root is required.');
    const r = await call(ctx, 'unregister_zorvelfs_windows_cloud_sync_root', { input: { sync_root: root, apply, confirmed: apply } });
    updateZorvelFs({ windowsUnregister: r, ...untick(apply) });
    ctx.notify(
      !apply
        ? `Windows Cloud Files unregister preview checked ${String(r.sync_root_path)}.`
        : r.unregistered === true
          ? `Windows Cloud Files unregistered ${String(r.sync_root_path)}.`
          : 'Windows Cloud Files unregister returned an action result.',
    );
  });
}

export function inspectWindows(ctx: PanelContext): Promise<void> {
  return act('Windows Cloud Files inspect requires the native desktop app.', 'inspect', async () => {
    const root = syncRoot();
    if (root === null) return refuse('Windows sync root is required.');
    const r = await call(ctx, 'inspect_zorvelfs_windows_cloud_sync_root', { input: { sync_root: root } });
    updateZorvelFs({ windowsInspect: r });
    ctx.notify(
      r.inspected === true
        ? `Windows Cloud Files inspected ${String(r.sync_root_path)}.`
        : `Windows Cloud Files inspect checked ${String(r.sync_root_path)}.`,
    );
  });
}

export function placeholdersWindows(ctx: PanelContext, apply: boolean): Promise<void> {
  return act(
    'Windows Cloud Files placeholder creation requires the native desktop app.',
    apply ? 'placeholders-apply' : 'placeholders-preview',
    async () => {
      if (unticked(apply)) return refuse('Confirm Windows sync-root changes before creating placeholders.');
      const root = syncRoot();
      if (root === null) return refuse('Windows sync root is required.');
      const limit = parseLimit(zorvelFsState().windowsLimit);
      if (limit === null) return refuse('Windows Cloud Files placeholder limit must be greater than zero.');
      const r = await call(ctx, 'create_zorvelfs_windows_cloud_placeholders', {
        input: {
          sync_root: root,
          worker: 'desktop-windows-cloud-placeholders',
          limit,
          lease_seconds: 300,
          apply,
          confirmed: apply,
          mark_in_sync: true,
          disable_on_demand_population: false,
          stop_on_error: true,
        },
      });
      updateZorvelFs({ windowsPlaceholders: r, ...untick(apply) });
      ctx.notify(
        apply
          ? `Windows Cloud Files created ${num(r.created_count)} placeholder${plural(r.created_count)}.`
          : `Windows Cloud Files placeholder preview selected ${num(r.selected_count)} operation${plural(r.selected_count)}.`,
      );
    },
  );
}

export function availabilityWindows(ctx: PanelContext, apply: boolean): Promise<void> {
  return act(
    'Windows Cloud Files availability changes require the native desktop app.',
    apply ? 'availability-apply' : 'availability-preview',
    async () => {
      if (unticked(apply)) return refuse('Confirm Windows sync-root changes before applying pin state.');
      const root = syncRoot();
      if (root === null) return refuse('Windows sync root is required.');
      const limit = parseLimit(zorvelFsState().windowsLimit);
      if (limit === null) return refuse('Windows Cloud Files availability limit must be greater than zero.');
      const r = await call(ctx, 'apply_zorvelfs_windows_cloud_availability', {
        input: {
          sync_root: root,
          worker: 'desktop-windows-cloud-availability',
          limit,
          lease_seconds: 300,
          apply,
          confirmed: apply,
          recurse: true,
          stop_on_error: true,
        },
      });
      updateZorvelFs({ windowsAvailability: r, ...untick(apply) });
      ctx.notify(
        apply
          ? `Windows Cloud Files applied ${num(r.applied_count)} availability operation${plural(r.applied_count)}.`
          : `Windows Cloud Files availability preview selected ${num(r.selected_count)} operation${plural(r.selected_count)}.`,
      );
    },
  );
}

export function repairWindows(ctx: PanelContext, apply: boolean): Promise<void> {
  return act('Windows Cloud Files queue repair requires the native desktop app.', apply ? 'repair-apply' : 'repair-preview', async () => {
    const s = zorvelFsState();
    if (unticked(apply)) return refuse('Confirm Windows sync-root changes before repairing the queue.');
    if (apply && !s.windowsRetryFailed && !s.windowsRecoverLeases) return refuse('Choose at least one Windows queue repair action.');
    const root = syncRoot();
    if (root === null) return refuse('Windows sync root is required.');
    const limit = parseLimit(s.windowsLimit);
    if (limit === null) return refuse('Windows Cloud Files repair limit must be greater than zero.');
    const r = await call(ctx, 'repair_zorvelfs_windows_cloud_queue', {
      input: {
        sync_root: root,
        limit,
        retry_failed: s.windowsRetryFailed,
        recover_claimed: s.windowsRecoverLeases,
        force_recover: s.windowsForceRecover,
        apply,
        confirmed: apply,
      },
    });
    updateZorvelFs({ windowsRepair: r, ...untick(apply) });
    const planned = num(r.planned_retry_count) + num(r.planned_recover_count);
    ctx.notify(
      apply
        ? `Windows Cloud Files retried ${num(r.retried_count)} and recovered ${num(r.recovered_count)}.`
        : `Windows Cloud Files repair preview planned ${planned} action${plural(planned)}.`,
    );
  });
}

async function loadConnections(ctx: PanelContext): Promise<void> {
  const r = await call(ctx, 'list_zorvelfs_windows_cloud_connections', {});
  updateZorvelFs({ windowsConnections: r });
}

export function refreshWindowsConnections(ctx: PanelContext): Promise<void> {
  return act('Windows Cloud Files serving requires the native desktop app.', null, () => loadConnections(ctx));
}

export function connectWindows(ctx: PanelContext, apply: boolean): Promise<void> {
  return act('Windows Cloud Files serving requires the native desktop app.', apply ? 'serve-connect' : 'serve-preview', async () => {
    if (unticked(apply)) return refuse('Confirm Windows sync-root changes before connecting a serve source.');
    const root = syncRoot();
    const source = optionalText(zorvelFsState().windowsServeSource);
    if (root === null || source === null) return refuse('Windows sync root and serve source directory are required.');
    const r = await call(ctx, 'connect_zorvelfs_windows_cloud_sync_root', {
      input: { sync_root: root, source_root: source, apply, confirmed: apply },
    });
    updateZorvelFs({ windowsConnect: r, ...untick(apply) });
    if (r.connected === true) await loadConnections(ctx);
    ctx.notify(
      r.connected === true
        ? `Windows Cloud Files serving connection #${num(r.connection_id)} is live.`
        : r.dry_run === true
          ? 'Windows Cloud Files serve preview completed.'
          : 'Windows Cloud Files serve connect returned an action result.',
    );
  });
}

export function disconnectWindows(ctx: PanelContext, connectionId: number): Promise<void> {
  return act('Windows Cloud Files serving requires the native desktop app.', 'serve-disconnect', async () => {
    if (!zorvelFsState().syncRootConfirmed) return refuse('Confirm Windows sync-root changes before disconnecting a serve connection.');
    const r = await call(ctx, 'disconnect_zorvelfs_windows_cloud_connection', { connectionId, confirmed: true });
    updateZorvelFs({ syncRootConfirmed: false });
    await loadConnections(ctx);
    ctx.notify(
      r.disconnected === true
        ? `Windows Cloud Files serve connection #${num(r.connection_id)} disconnected.`
        : 'Windows Cloud Files serve disconnect returned an action result.',
    );
  });
}

// " HRESULT {h}." and " Error metadata available." as the result carries them.
function notes(r: Rec): string {
  let out = '';
  if (r.hresult_returned === true) out += ` HRESULT ${typeof r.hresult === 'string' ? r.hresult : 'available'}.`;
  if (r.error_returned === true) out += ' Error metadata available.';
  return out;
}

function statusNote(r: Rec): string {
  const status = Array.isArray(r.provider_status) ? r.provider_status.map(String) : [];
  return status.length > 0 ? ` Status ${status.join(', ')}.` : '';
}

export function WindowsArea({ s, ctx, native }: AreaProps): JSX.Element {
  const state = windowsState(s.windowsRegister);
  const busy = s.windowsBusy !== null;
  const off = !native || busy;
  const locked = off || !s.syncRootConfirmed;
  const b = (mode: string) => s.windowsBusy === mode;
  const reg = s.windowsRegister;
  const unreg = s.windowsUnregister;
  const ins = s.windowsInspect;
  const ph = s.windowsPlaceholders;
  const av = s.windowsAvailability;
  const rep = s.windowsRepair;
  const con = s.windowsConnect;
  const connections = list(s.windowsConnections?.connections);
  const rootDir = [ins, reg, unreg].some((r) => r?.sync_root_is_dir === true) ? 1 : 0;
  return (
    <div class="stack zorvelfs-windows">
      <div>
        <span class="eyebrow">windows cloud files</span>{' '}
        <Badge good={state === 'registered' || state === 'ready' || state === 'preview'} label={state} />
      </div>
      <AreaRefusal s={s} area="windows" />
      <details>
        <summary>Sync root options</summary>
        <form
          class="stack"
          onSubmit={(event) => {
            event.preventDefault();
            void registerWindows(ctx, false);
          }}
        >
          <TextField s={s} name="windowsPath" label="Path" />
          <TextField s={s} name="windowsSyncRoot" label="Sync root" />
          <TextField s={s} name="windowsLimit" label="Limit" numeric />
          <div class="toggle-row">
            <ActionButton label="Preview" submit busy={b('register-preview')} disabled={off} />
            <ActionButton label="Register" busy={b('register-apply')} disabled={locked} onClick={() => void registerWindows(ctx, true)} />
            <ActionButton label="Inspect" busy={b('inspect')} disabled={off} onClick={() => void inspectWindows(ctx)} />
            <ActionButton label="Preview files" busy={b('placeholders-preview')} disabled={off} onClick={() => void placeholdersWindows(ctx, false)} />
            <ActionButton label="Create files" busy={b('placeholders-apply')} disabled={locked} onClick={() => void placeholdersWindows(ctx, true)} />
            <ActionButton label="Preview pins" busy={b('availability-preview')} disabled={off} onClick={() => void availabilityWindows(ctx, false)} />
            <ActionButton label="Apply pins" busy={b('availability-apply')} disabled={locked} onClick={() => void availabilityWindows(ctx, true)} />
            <ActionButton label="Preview repair" busy={b('repair-preview')} disabled={off} onClick={() => void repairWindows(ctx, false)} />
            <ActionButton label="Repair queue" busy={b('repair-apply')} disabled={locked} onClick={() => void repairWindows(ctx, true)} />
            <ActionButton label="Check" busy={b('unregister-preview')} disabled={off} onClick={() => void unregisterWindows(ctx, false)} />
            <ActionButton label="Unregister" busy={b('unregister-apply')} disabled={locked} onClick={() => void unregisterWindows(ctx, true)} />
          </div>
        </form>
      </details>
      <details>
        <summary>Serve connections</summary>
        <form
          class="stack"
          onSubmit={(event) => {
            event.preventDefault();
            void connectWindows(ctx, false);
          }}
        >
          <TextField s={s} name="windowsServeSource" label="Serve source" />
          <div class="toggle-row">
            <ActionButton label="Preview" submit busy={b('serve-preview')} disabled={off} />
            <ActionButton label="Connect" busy={b('serve-connect')} disabled={locked} onClick={() => void connectWindows(ctx, true)} />
            <ActionButton label="Refresh" busy={false} disabled={!native} onClick={() => void refreshWindowsConnections(ctx)} />
          </div>
        </form>
        {con ? (
          <p class="quiet zorvelfs-windows-serve-line">
            Serve {con.connected === true ? 'connected' : con.dry_run === true ? 'preview' : 'attempted'}: callbacks{' '}
            {(Array.isArray(con.callbacks) ? con.callbacks.map(String) : []).join(', ')}
            {con.error_returned === true ? '. Blocked reason metadata available.' : ''}
          </p>
        ) : null}
        {s.windowsConnections ? (
          connections.length === 0 ? (
            <p class="quiet">No active serve connections.</p>
          ) : (
            <ul class="stack" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
              {connections.map((c) => (
                <li key={String(c.connection_id)} class="zorvelfs-windows-connection">
                  <strong>Connection #{String(c.connection_id)}</strong> fetches {num(c.fetch_callbacks)} / bytes {num(c.bytes_served)} /
                  populations {num(c.population_callbacks)} / placeholders {num(c.placeholders_served)}
                  {num(c.fetch_failures) > 0 ? ` / failures ${num(c.fetch_failures)}` : ''}{' '}
                  <ActionButton
                    label="Disconnect"
                    busy={false}
                    disabled={locked}
                    onClick={() => void disconnectWindows(ctx, num(c.connection_id))}
                  />
                </li>
              ))}
            </ul>
          )
        ) : null}
      </details>
      <div class="toggle-row">
        <CheckBox s={s} name="windowsCreateDir" label="Create dir" />
        <CheckBox s={s} name="windowsRetryFailed" label="Retry failed" />
        <CheckBox s={s} name="windowsRecoverLeases" label="Recover leases" />
        <CheckBox s={s} name="windowsForceRecover" label="Force recover" />
        <CheckBox s={s} name="syncRootConfirmed" label="Confirm sync-root changes" />
      </div>
      <div class="mini-grid">
        <MiniStat label="Placeholders" value={num(reg?.placeholder_count)} />
        <MiniStat label="Dirs" value={num(reg?.directory_placeholder_count)} />
        <MiniStat label="Files" value={num(reg?.file_placeholder_count)} />
        <MiniStat label="Root dir" value={rootDir} />
        <MiniStat label="Selected" value={num(ph?.selected_count)} />
        <MiniStat label="Created" value={num(ph?.created_count)} />
        <MiniStat label="Pin rows" value={num(av?.pin_count)} />
        <MiniStat label="Free rows" value={num(av?.evict_count)} />
        <MiniStat label="Applied" value={num(av?.applied_count)} />
        <MiniStat label="Failed" value={num(rep?.failed_count)} />
        <MiniStat label="Expired" value={num(rep?.expired_claimed_count)} />
        <MiniStat label="Planned" value={num(rep?.planned_retry_count) + num(rep?.planned_recover_count)} />
        <MiniStat label="Repaired" value={num(rep?.retried_count) + num(rep?.recovered_count)} />
      </div>
      {ins ? (
        <p class="quiet zorvelfs-windows-inspect-line">
          Inspect {inspectState(ins)} for {String(ins.sync_root_path)}.
          {typeof ins.provider_name === 'string' ? ` Provider ${ins.provider_name}.` : ''}
          {statusNote(ins)}
          {notes(ins)}
        </p>
      ) : null}
      {ph ? (
        <p class="quiet zorvelfs-windows-placeholders-line">
          {ph.dry_run === true ? 'Placeholder preview' : 'Placeholder create'} selected {num(ph.selected_count)} row
          {plural(ph.selected_count)} at {String(ph.sync_root_path)}; created {num(ph.created_count)}, failed {num(ph.failed_count)}.
          {num(ph.operation_hresult_count) > 0 ? ' HRESULT metadata available.' : ''}
        </p>
      ) : null}
      {av ? (
        <p class="quiet zorvelfs-windows-availability-line">
          {av.dry_run === true ? 'Availability preview' : 'Availability apply'} selected {num(av.selected_count)} row
          {plural(av.selected_count)} at {String(av.sync_root_path)}; pins {num(av.pin_count)}, free {num(av.evict_count)}, applied{' '}
          {num(av.applied_count)}, failed {num(av.failed_count)}.
          {num(av.operation_hresult_count) > 0 ? ' HRESULT metadata available.' : ''}
        </p>
      ) : null}
      {rep ? (
        <p class="quiet zorvelfs-windows-repair-line">
          {rep.dry_run === true ? 'Repair preview' : 'Repair apply'} checked {num(rep.operation_count)} row{plural(rep.operation_count)} at{' '}
          {String(rep.sync_root_path)}; planned {num(rep.planned_retry_count) + num(rep.planned_recover_count)}, retried{' '}
          {num(rep.retried_count)}, recovered {num(rep.recovered_count)}, failed {num(rep.failed_count)}.{statusNote(rep)}
          {rep.error_returned === true ? ' Error metadata available.' : ''}
        </p>
      ) : null}
      {reg ? (
        <p class="quiet zorvelfs-windows-register-line">
          {reg.registered === true ? 'Registered' : reg.registration_attempted === true ? 'Registration attempted' : 'Preview'}{' '}
          <OutsideText text={String(reg.sync_root_path)} /> for <OutsideText text={String(reg.path)} />.{notes(reg)}
        </p>
      ) : null}
      {unreg ? (
        <p class="quiet zorvelfs-windows-unregister-line">
          {unreg.unregistered === true ? 'Unregistered' : unreg.unregister_attempted === true ? 'Unregister attempted' : 'Unregister preview'}{' '}
          {String(unreg.sync_root_path)}; {unregisterState(unreg)}.{notes(unreg)}
        </p>
      ) : null}
    </div>
  );
}

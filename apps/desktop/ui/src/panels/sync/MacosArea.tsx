// The macOS File Provider area: plan a domain through the daemon, check (and on macOS apply)
// registration and removal, list domains, create and disconnect daemon serves, and preview
// or apply availability. On other systems the checks explain why and the applies fail with
// the command's error.
import type { JSX } from 'preact';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { Badge, MiniStat } from '../../shared';
import type { PanelContext } from './zorvelfsActions';
import { ActionButton, AreaRefusal, CheckBox, refuseIn, TextField } from './zorvelfsFields';
import {
  entries,
  list,
  macosDomainFor,
  macosState,
  num,
  optionalText,
  parseLimit,
  plural,
  updateZorvelFs,
  zorvelFsState,
  type Rec,
  type ZorvelFsState,
} from './zorvelfsModel';

interface AreaProps {
  s: ZorvelFsState;
  ctx: PanelContext;
  native: boolean;
}

// Clears the banner, checks the bridge, runs `body` with the area busy.
async function act(text: string, body: () => Promise<void>): Promise<void> {
  updateZorvelFs({ error: null, refusal: null });
  if (!hasNativeBridge()) return void updateZorvelFs({ error: text });
  updateZorvelFs({ macosBusy: true });
  try {
    await body();
  } catch (failure) {
    updateZorvelFs({ error: errorText(failure) });
  } finally {
    updateZorvelFs({ macosBusy: false });
  }
}

function planInput(s: ZorvelFsState, limit: number): Rec {
  return {
    path: optionalText(s.macosPath),
    domain_identifier: optionalText(s.macosDomain),
    display_name: optionalText(s.macosDisplay),
    extension_bundle_identifier: optionalText(s.macosExtension),
    document_storage_path: optionalText(s.macosStorage),
    limit,
  };
}

const refuse = (text: string) => refuseIn('macos', text);

export function planMacos(ctx: PanelContext): Promise<void> {
  return act('macOS File Provider planning requires the native desktop app.', async () => {
    const limit = parseLimit(zorvelFsState().macosLimit);
    if (limit === null) return refuse('macOS File Provider plan limit must be greater than zero.');
    const r = await invokeGuarded<Rec>('plan_zorvelfs_macos_file_provider_domain', {
      root: ctx.root,
      input: planInput(zorvelFsState(), limit),
    });
    updateZorvelFs({ macosPlan: r });
    ctx.notify(`macOS File Provider plan found ${num(r.placeholder_count)} placeholder${plural(r.placeholder_count)}.`);
  });
}

export function registerMacos(ctx: PanelContext, apply: boolean): Promise<void> {
  return act('macOS File Provider registration requires the native desktop app.', async () => {
    const s = zorvelFsState();
    if (apply && !s.domainConfirmed) return refuse('Confirm macOS File Provider domain changes before registering.');
    const limit = parseLimit(s.macosLimit);
    if (limit === null) return refuse('macOS File Provider plan limit must be greater than zero.');
    const serveId = s.macosServe?.serve_id;
    const r = await invokeGuarded<Rec>('register_zorvelfs_macos_file_provider_domain', {
      root: ctx.root,
      input: { ...planInput(s, limit), serve_id: typeof serveId === 'number' ? serveId : null, apply, confirmed: apply },
    });
    updateZorvelFs({ macosRegister: r, ...(apply ? { domainConfirmed: false } : {}) });
    const id = String(r.domain_identifier);
    if (!apply) {
      ctx.notify(
        r.registration_available === true
          ? `macOS File Provider domain ${id} is ready to register.`
          : 'macOS File Provider registration needs macOS and the bundled extension.',
      );
    } else {
      ctx.notify(r.registered === true ? `macOS File Provider domain ${id} registered.` : 'macOS File Provider registration returned an action result.');
    }
  });
}

export function unregisterMacos(ctx: PanelContext, apply: boolean): Promise<void> {
  return act('macOS File Provider domain removal requires the native desktop app.', async () => {
    const s = zorvelFsState();
    if (apply && !s.domainConfirmed) return refuse('Confirm macOS File Provider domain changes before removing.');
    const domain = macosDomainFor(s, true);
    if (domain === null) return refuse('Preview a domain plan or enter a domain identifier before removal.');
    const r = await invokeGuarded<Rec>('unregister_zorvelfs_macos_file_provider_domain', {
      input: { domain_identifier: domain, apply, confirmed: apply },
    });
    updateZorvelFs({ macosUnregister: r, ...(apply ? { domainConfirmed: false } : {}) });
    const id = String(r.domain_identifier);
    ctx.notify(
      !apply
        ? `macOS File Provider domain removal check completed for ${id}.`
        : r.removed === true
          ? `macOS File Provider domain ${id} removed. User data is preserved.`
          : 'macOS File Provider domain removal returned an action result.',
    );
  });
}

export function listMacosDomains(ctx: PanelContext): Promise<void> {
  return act('macOS File Provider domain listing requires the native desktop app.', async () => {
    const r = await invokeGuarded<Rec>('list_zorvelfs_macos_file_provider_domains');
    updateZorvelFs({ macosDomains: r });
    ctx.notify(
      r.list_available === true
        ? `macOS File Provider reports ${num(r.domain_count)} registered domain${plural(r.domain_count)}.`
        : 'macOS File Provider domain listing is only available on macOS.',
    );
  });
}

export function serveMacos(ctx: PanelContext, apply: boolean): Promise<void> {
  return act('macOS File Provider serve creation requires the native desktop app.', async () => {
    const s = zorvelFsState();
    if (apply && !s.domainConfirmed) return refuse('Confirm macOS File Provider domain changes before creating a serve.');
    const domain = macosDomainFor(s, false);
    if (domain === null) return refuse('Preview a domain plan or enter a domain identifier before creating a serve.');
    const r = await invokeGuarded<Rec>('connect_zorvelfs_macos_file_provider_serve', {
      root: ctx.root,
      input: {
        path: optionalText(s.macosPath),
        domain_identifier: domain,
        provider: optionalText(s.serveProvider),
        provider_endpoint: optionalText(s.serveEndpoint),
        region: optionalText(s.serveRegion),
        access_key_env: optionalText(s.serveAccessEnv),
        secret_key_env: optionalText(s.serveSecretEnv),
        force_path_style: s.servePathStyle,
        apply,
        confirmed: apply,
      },
    });
    updateZorvelFs({ macosServe: r, ...(apply ? { domainConfirmed: false } : {}) });
    if (!apply) {
      ctx.notify(`macOS serve preview matched ${num(r.scope_entry_count)} manifest entr${entries(r.scope_entry_count)} in scope.`);
    } else {
      ctx.notify(
        r.connected === true
          ? `macOS File Provider serve ${r.serve_id ?? '?'} created; register the domain to hand it to the extension.`
          : 'macOS File Provider serve returned an action result.',
      );
    }
  });
}

export function listMacosServes(ctx: PanelContext): Promise<void> {
  return act('macOS File Provider serve listing requires the native desktop app.', async () => {
    const r = await invokeGuarded<Rec>('list_zorvelfs_macos_file_provider_serves', { root: ctx.root });
    updateZorvelFs({ macosServes: r });
    ctx.notify(`The daemon reports ${num(r.serve_count)} macOS File Provider serve${plural(r.serve_count)}.`);
  });
}

export function disconnectMacosServe(ctx: PanelContext, serveId: number): Promise<void> {
  return act('macOS File Provider serve disconnect requires the native desktop app.', async () => {
    if (!zorvelFsState().domainConfirmed) return refuse('Confirm macOS File Provider domain changes before disconnecting a serve.');
    const r = await invokeGuarded<Rec>('disconnect_zorvelfs_macos_file_provider_serve', {
      root: ctx.root,
      serveId,
      confirmed: true,
    });
    updateZorvelFs({ domainConfirmed: false, macosServes: null });
    ctx.notify(`macOS File Provider serve ${String(r.serve_id)} disconnected.`);
  });
}

export function availabilityMacos(ctx: PanelContext, apply: boolean): Promise<void> {
  return act('macOS File Provider availability requires the native desktop app.', async () => {
    const s = zorvelFsState();
    if (apply && !s.domainConfirmed) return refuse('Confirm macOS File Provider domain changes before applying availability.');
    const r = await invokeGuarded<Rec>('apply_zorvelfs_macos_file_provider_availability', {
      root: ctx.root,
      input: { domain_identifier: macosDomainFor(s, true), limit: 100, apply, confirmed: apply },
    });
    updateZorvelFs({ macosAvailability: r, ...(apply ? { domainConfirmed: false } : {}) });
    ctx.notify(
      apply
        ? `macOS availability applied ${num(r.applied_count)} of ${num(r.selected_count)} row${plural(r.selected_count)}.`
        : `macOS availability preview selected ${num(r.selected_count)} row${plural(r.selected_count)} (${num(r.pin_count)} pin, ${num(r.evict_count)} free-space).`,
    );
  });
}

function platformReason(r: Rec, available: boolean, readyText: string): string {
  if (available) return readyText;
  return r.os_supported === true ? 'extension bundle is not embedded in this app build.' : 'requires macOS.';
}

export function MacosArea({ s, ctx, native }: AreaProps): JSX.Element {
  const state = macosState(s.macosPlan);
  const off = !native || s.macosBusy;
  const plan = s.macosPlan;
  const reg = s.macosRegister;
  const unreg = s.macosUnregister;
  const avail = s.macosAvailability;
  const serve = s.macosServe;
  const serves = list(s.macosServes?.serves);
  const domains = list(s.macosDomains?.domains);
  return (
    <div class="stack zorvelfs-macos">
      <div>
        <span class="eyebrow">macOS file provider</span> <Badge good={state !== 'idle'} label={state} />
      </div>
      <AreaRefusal s={s} area="macos" />
      <details>
        <summary>Domain plan options</summary>
        <form
          class="stack"
          onSubmit={(event) => {
            event.preventDefault();
            void planMacos(ctx);
          }}
        >
          <TextField s={s} name="macosPath" label="Path" />
          <TextField s={s} name="macosDomain" label="Domain" />
          <TextField s={s} name="macosDisplay" label="Display" accessibleName="File Provider display name" />
          <TextField s={s} name="macosExtension" label="Extension" />
          <TextField s={s} name="macosStorage" label="Storage" />
          <TextField s={s} name="macosLimit" label="Limit" numeric />
          <div class="toggle-row">
            <ActionButton label="Preview" submit busy={s.macosBusy} disabled={off} />
            <ActionButton label="Check register" busy={false} disabled={off} onClick={() => void registerMacos(ctx, false)} />
            <ActionButton label="Register" busy={false} disabled={off || !s.domainConfirmed} onClick={() => void registerMacos(ctx, true)} />
            <ActionButton label="Check remove" busy={false} disabled={off} onClick={() => void unregisterMacos(ctx, false)} />
            <ActionButton
              label="Remove domain"
              busy={false}
              disabled={off || !s.domainConfirmed}
              onClick={() => void unregisterMacos(ctx, true)}
            />
            <ActionButton label="Domains" busy={false} disabled={off} onClick={() => void listMacosDomains(ctx)} />
            <ActionButton label="Preview pins" busy={false} disabled={off} onClick={() => void availabilityMacos(ctx, false)} />
            <ActionButton
              label="Apply pins"
              busy={false}
              disabled={off || !s.domainConfirmed}
              onClick={() => void availabilityMacos(ctx, true)}
            />
          </div>
        </form>
      </details>
      <details>
        <summary>Serve connections</summary>
        <form
          class="stack"
          onSubmit={(event) => {
            event.preventDefault();
            void serveMacos(ctx, false);
          }}
        >
          <TextField s={s} name="serveProvider" label="Provider" />
          <TextField s={s} name="serveEndpoint" label="Endpoint" />
          <TextField s={s} name="serveRegion" label="Region" />
          <TextField s={s} name="serveAccessEnv" label="Access key env" />
          <TextField s={s} name="serveSecretEnv" label="Secret key env" />
          <CheckBox s={s} name="servePathStyle" label="Path-style" />
          <div class="toggle-row">
            <ActionButton label="Preview serve" submit busy={false} disabled={off} />
            <ActionButton label="Create serve" busy={false} disabled={off || !s.domainConfirmed} onClick={() => void serveMacos(ctx, true)} />
            <ActionButton label="Serves" busy={false} disabled={off} onClick={() => void listMacosServes(ctx)} />
          </div>
        </form>
        {serve ? (
          <p class="quiet zorvelfs-macos-serve-line">
            Serve {serve.dry_run === true ? 'preview' : 'create'}: {num(serve.scope_entry_count)} in-scope entr
            {entries(serve.scope_entry_count)} ({String(serve.source_label)})
            {typeof serve.serve_id === 'number' ? `, serve id ${serve.serve_id} ready for registration.` : '.'}
          </p>
        ) : null}
        {serves.length > 0 ? (
          <ul class="stack" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
            {serves.map((row) => (
              <li key={String(row.id)} class="zorvelfs-macos-serve">
                #{String(row.id)} {String(row.domain_identifier)} ({String(row.scope)}) fetches {num(row.fetch_count)}, bytes{' '}
                {num(row.bytes_served)}, failures {num(row.failure_count)}{' '}
                <ActionButton
                  label="Disconnect"
                  busy={false}
                  disabled={off || !s.domainConfirmed}
                  onClick={() => void disconnectMacosServe(ctx, num(row.id))}
                />
              </li>
            ))}
          </ul>
        ) : null}
      </details>
      <CheckBox s={s} name="domainConfirmed" label="Confirm domain changes" />
      <div class="mini-grid">
        <MiniStat label="Placeholders" value={num(plan?.placeholder_count)} />
        <MiniStat label="Dirs" value={num(plan?.directory_placeholder_count)} />
        <MiniStat label="Files" value={num(plan?.file_placeholder_count)} />
        <MiniStat label="Blockers" value={num(plan?.blocker_count)} />
        <MiniStat label="Warnings" value={num(plan?.warning_count)} />
        <MiniStat label="Domains" value={num(s.macosDomains?.domain_count)} />
      </div>
      {plan ? (
        <p class="quiet zorvelfs-macos-plan-line">
          {String(plan.domain_identifier)} stores {String(plan.display_name)} at {String(plan.document_storage_path)}.
          {plan.replicated_extension_required === true ? ' Replicated extension required.' : ''}
        </p>
      ) : null}
      {reg ? (
        <p class="quiet zorvelfs-macos-register-line">
          Registration {reg.dry_run === true ? 'check' : 'apply'} for {String(reg.domain_identifier)}:{' '}
          {reg.dry_run === true
            ? platformReason(reg, reg.registration_available === true, 'ready on this machine.')
            : reg.registered === true
              ? 'registered.'
              : `outcome ${String(reg.outcome ?? 'unknown')}.`}
        </p>
      ) : null}
      {unreg ? (
        <p class="quiet zorvelfs-macos-remove-line">
          Removal {unreg.dry_run === true ? 'check' : 'apply'} for {String(unreg.domain_identifier)}:{' '}
          {unreg.dry_run === true
            ? platformReason(unreg, unreg.unregistration_available === true, 'available. Removal never deletes user data.')
            : unreg.removed === true
              ? 'removed. User data preserved.'
              : `outcome ${String(unreg.outcome ?? 'unknown')}.`}
        </p>
      ) : null}
      {avail ? (
        <p class="quiet zorvelfs-macos-availability-line">
          Availability {avail.dry_run === true ? 'preview' : 'apply'}: {num(avail.selected_count)} selected ({num(avail.pin_count)}{' '}
          pin, {num(avail.evict_count)} free-space)
          {avail.dry_run === true
            ? '.'
            : `, ${num(avail.applied_count)} applied, ${num(avail.failed_count)} failed${
                typeof avail.first_failure_outcome === 'string' ? ` (${avail.first_failure_outcome})` : ''
              }.`}{' '}
          Workspace files are never deleted.
        </p>
      ) : null}
      {domains.length > 0 ? (
        <ul class="stack" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
          {domains.map((d) => (
            <li key={String(d.domain_identifier)}>
              {String(d.domain_identifier)} ({String(d.display_name)})
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

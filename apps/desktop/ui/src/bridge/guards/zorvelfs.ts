// Guards of the ZorvelFS panel: mounts, native operations and the platform adapters.
import { isSafeHresult } from '../text-tests';
import { sensitiveFieldGuard } from './replyWalk';
import { CONTENT_FLAGS, TOKEN_AND_CONTENT_FLAGS, anyTrue, flagsGuard, list, present, rec, refuse, simple, type Guard, type Rec } from './shared';

function mountFails(mount: unknown): boolean {
  const m = rec(mount);
  return anyTrue(m, CONTENT_FLAGS) || list(m.actions).some((a) => anyTrue(a, CONTENT_FLAGS));
}

function entryFails(entry: unknown): boolean {
  return anyTrue(entry, CONTENT_FLAGS);
}

const TC = TOKEN_AND_CONTENT_FLAGS;
const dry = (r: Rec) => r.dry_run === true;
const unconfirmed = (r: Rec) => r.dry_run === false && r.confirm !== true;
const badHresult = (r: Rec) => present(r.hresult) && !isSafeHresult(r.hresult);

const providerJobRefusal = sensitiveFieldGuard('provider hydration job');

export const zorvelfsGuards: Record<string, Guard> = {
  preflight_zorvelfs: simple(
    'ZorvelFS preflight response included sensitive fields; refusing to render',
    (r) => anyTrue(r, CONTENT_FLAGS) || list(r.adapters).some(entryFails),
  ),
  list_zorvelfs_linux_fuse_mounts: simple(
    'ZorvelFS mount list response included sensitive fields; refusing to render',
    (r) => anyTrue(r, TC) || list(r.mounts).some(mountFails),
  ),
  dry_run_zorvelfs_linux_fuse_mount: simple(
    'ZorvelFS mount dry-run response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.native_api_called === true ||
      r.mutates_filesystem === true ||
      r.dry_run !== true ||
      r.started === true ||
      list(r.provider_hydration_requests).some(entryFails) ||
      (present(r.mount) && mountFails(r.mount)),
  ),
  start_zorvelfs_linux_fuse_mount: simple(
    'ZorvelFS mount start response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.dry_run === true ||
      list(r.provider_hydration_requests).some(entryFails) ||
      (present(r.mount) && mountFails(r.mount)),
  ),
  stop_zorvelfs_linux_fuse_mount: simple(
    'ZorvelFS mount stop response included sensitive fields; refusing to render',
    (r) => anyTrue(r, TC) || mountFails(r.mount),
  ),
  queue_zorvelfs_linux_fuse_read_hydration: (result) => {
    const r = rec(result);
    const request = rec(r.request);
    const refused =
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.native_api_called === true ||
      anyTrue(request, CONTENT_FLAGS) ||
      request.background_job_kind !== 'fs.provider.tree.hydrate' ||
      request.daemon_route !== '/fs/linux-fuse-read-hydration/run-background' ||
      request.daemon_method !== 'POST';
    if (refused) refuse('ZorvelFS read hydration response included unsafe fields; refusing to render');
    providerJobRefusal(r.job);
  },
  queue_zorvelfs_linux_fuse_ready_read_hydration: (result) => {
    const r = rec(result);
    const entries = list(r.entries).map(rec);
    const refused =
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.native_api_called === true ||
      entries.some((e) => anyTrue(e, CONTENT_FLAGS) || e.native_api_called === true || entryFails(e.request));
    if (refused) refuse('ZorvelFS ready read hydration response included unsafe fields; refusing to render');
    for (const entry of entries) providerJobRefusal(entry.job);
  },
  list_zorvelfs_native_operations: simple(
    'ZorvelFS native operations response included sensitive fields; refusing to render',
    (r) => anyTrue(r, TC) || list(r.operations).some(entryFails),
  ),
  stage_zorvelfs_native_operations: simple(
    'ZorvelFS native stage response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.native_api_called === true ||
      list(r.staged_operations).some(entryFails),
  ),
  consume_zorvelfs_linux_fuse_native_operations: simple(
    'ZorvelFS native operation consumption response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.native_api_called === true ||
      (dry(r) && r.mutates_sqlite_state === true) ||
      list(r.completed_operations).some(entryFails) ||
      list(r.would_complete_operations).some(entryFails),
  ),
  run_zorvelfs_native_worker: flagsGuard('ZorvelFS native worker response included unsafe fields; refusing to render', [
    'token_path_returned',
    'token_value_returned',
    'result_returned',
    'error_returned',
    ...CONTENT_FLAGS,
  ]),
  recover_zorvelfs_native_operations: simple(
    'ZorvelFS native recovery response included sensitive fields; refusing to render',
    (r) => anyTrue(r, TC) || list(r.recovered).some(entryFails),
  ),
  plan_zorvelfs_macos_file_provider_domain: simple(
    'macOS File Provider plan response included unsafe fields; refusing to render',
    (r) => anyTrue(r, TC) || r.mutates_filesystem === true || r.native_api_called === true,
  ),
  register_zorvelfs_macos_file_provider_domain: simple(
    'macOS File Provider registration response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      (dry(r) && anyTrue(r, ['native_api_called', 'register_attempted', 'registered'])) ||
      unconfirmed(r),
  ),
  unregister_zorvelfs_macos_file_provider_domain: simple(
    'macOS File Provider removal response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.user_data_deleted === true ||
      (dry(r) && anyTrue(r, ['native_api_called', 'remove_attempted', 'removed'])) ||
      unconfirmed(r),
  ),
  list_zorvelfs_macos_file_provider_domains: simple(
    'macOS File Provider domain list included unsafe fields; refusing to render',
    (r) => {
      if (anyTrue(r, TC) || r.mutates_filesystem === true) return true;
      const domains = list(r.domains).map(rec);
      if (r.domain_count !== domains.length) return true;
      return domains.some((d) => {
        const id = String(d.domain_identifier ?? '');
        return id.includes('/') || id.includes('\\') || id.length > 128 || String(d.display_name ?? '').length > 128;
      });
    },
  ),
  connect_zorvelfs_macos_file_provider_serve: simple(
    'macOS File Provider serve response included unsafe fields; refusing to render',
    (r) => anyTrue(r, TC) || (dry(r) && (r.connected === true || present(r.serve_id))) || unconfirmed(r),
  ),
  list_zorvelfs_macos_file_provider_serves: simple(
    'macOS File Provider serve list included unsafe fields; refusing to render',
    (r) => {
      if (anyTrue(r, TC)) return true;
      const serves = list(r.serves).map(rec);
      if (r.serve_count !== serves.length) return true;
      return serves.some((s) => {
        const source = String(s.source_label ?? '');
        return String(s.domain_identifier ?? '').length > 128 || source.length > 128 || source.includes('://');
      });
    },
  ),
  disconnect_zorvelfs_macos_file_provider_serve: flagsGuard(
    'macOS File Provider serve disconnect response included unsafe fields; refusing to render',
    TC,
  ),
  apply_zorvelfs_macos_file_provider_availability: simple(
    'macOS File Provider availability response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.workspace_files_deleted === true ||
      (dry(r) && (r.native_api_called === true || (typeof r.applied_count === 'number' && r.applied_count > 0))) ||
      unconfirmed(r) ||
      r.selected_count !== Number(r.pin_count ?? 0) + Number(r.evict_count ?? 0),
  ),
  register_zorvelfs_windows_cloud_sync_root: simple(
    'Windows Cloud Files registration response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      (dry(r) && anyTrue(r, ['mutates_filesystem', 'native_api_called', 'registration_attempted', 'registered'])) ||
      unconfirmed(r) ||
      badHresult(r),
  ),
  unregister_zorvelfs_windows_cloud_sync_root: simple(
    'Windows Cloud Files unregister response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.deletes_sync_root_directory === true ||
      (dry(r) && anyTrue(r, ['mutates_filesystem', 'native_api_called', 'unregister_attempted', 'unregistered'])) ||
      unconfirmed(r) ||
      badHresult(r),
  ),
  inspect_zorvelfs_windows_cloud_sync_root: simple(
    'Windows Cloud Files inspect response included unsafe fields; refusing to render',
    (r) => anyTrue(r, TC) || r.sync_root_identity_returned === true || r.mutates_filesystem === true || badHresult(r),
  ),
  create_zorvelfs_windows_cloud_placeholders: simple(
    'Windows Cloud Files placeholder response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.file_identity_returned === true ||
      (dry(r) && anyTrue(r, ['mutates_filesystem', 'mutates_sqlite_state', 'native_api_called'])) ||
      unconfirmed(r),
  ),
  apply_zorvelfs_windows_cloud_availability: simple(
    'Windows Cloud Files availability response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      (dry(r) && anyTrue(r, ['mutates_filesystem', 'mutates_sqlite_state', 'native_api_called'])) ||
      unconfirmed(r),
  ),
  repair_zorvelfs_windows_cloud_queue: simple(
    'Windows Cloud Files repair response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      anyTrue(r, ['sync_root_identity_returned', 'operation_paths_returned', 'operation_errors_returned']) ||
      r.mutates_filesystem === true ||
      (dry(r) && r.mutates_sqlite_state === true) ||
      unconfirmed(r),
  ),
  connect_zorvelfs_windows_cloud_sync_root: simple(
    'Windows Cloud Files serve connect result reported unsafe fields.',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      (dry(r) && anyTrue(r, ['connect_attempted', 'connected', 'native_api_called'])),
  ),
  list_zorvelfs_windows_cloud_connections: flagsGuard(
    'Windows Cloud Files serve connection list reported unsafe fields.',
    TC,
  ),
  disconnect_zorvelfs_windows_cloud_connection: flagsGuard(
    'Windows Cloud Files serve disconnect result reported unsafe fields.',
    TC,
  ),
};

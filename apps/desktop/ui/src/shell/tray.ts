import { overviewDisclosure } from './alerts';

type Rec = Record<string, unknown>;

function part(overview: Rec, name: string): Rec {
  const value = overview[name];
  return typeof value === 'object' && value !== null ? (value as Rec) : {};
}

export function trayStatusInput(overview: Rec): Rec {
  const daemon = part(overview, 'daemon');
  const secrets = part(overview, 'secret_access');
  const readiness = part(overview, 'readiness');
  const cloud = part(overview, 'cloud_sync');
  return {
    daemon_endpoint_configured: daemon.endpoint_configured === true,
    daemon_healthy: typeof daemon.healthy === 'boolean' ? daemon.healthy : null,
    indexed_project_count: part(overview, 'projects').indexed_count ?? 0,
    pending_approval_count: part(overview, 'agents').pending_count ?? 0,
    active_job_count: part(overview, 'jobs').active_count ?? 0,
    failed_job_count: part(overview, 'jobs').failed_count ?? 0,
    active_local_lease_count: secrets.active_local_lease_count ?? 0,
    expiring_local_lease_count: secrets.active_local_lease_expiring_soon_count ?? 0,
    readiness_available: readiness.available === true,
    readiness_attention_count: readiness.attention_count ?? 0,
    cloud_sync_configured: cloud.configured === true,
    cloud_sync_last_status: cloud.last_status ?? null,
    ...overviewDisclosure(overview),
  };
}

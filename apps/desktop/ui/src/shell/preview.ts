// The overview shown when the page runs without the native bridge: every count 0, every
// flag false, every optional value null and every list empty.
export const PREVIEW_ROOT = 'Browser preview';
export const PREVIEW_WARNING = 'Native desktop bridge is unavailable in browser preview.';

type Rec = Record<string, unknown>;

function record(flags: string[], counts: string[], nulls: string[], lists: string[], extra: Rec = {}): Rec {
  const out: Rec = {};
  for (const key of flags) out[key] = false;
  for (const key of counts) out[key] = 0;
  for (const key of nulls) out[key] = null;
  for (const key of lists) out[key] = [];
  return { ...out, ...extra };
}

export function browserPreviewOverview(root: string | null, now: Date = new Date()): Rec {
  return {
    root: root ?? PREVIEW_ROOT,
    root_exists: false,
    workspace_manifest_exists: false,
    manifest: record(
      ['manifest_exists', 'project_path_returned', 'remote_returned', 'file_contents_returned', 'secret_values_returned'],
      ['project_count', 'issue_count', 'unsafe_remote_count', 'invalid_path_count', 'duplicate_path_count'],
      [],
      ['issues', 'next_actions'],
    ),
    generated_at: Math.floor(now.getTime() / 1000),
    daemon: record(
      ['endpoint_configured', 'health_checked', 'token_path_returned', 'token_value_returned'],
      [],
      [
        'endpoint',
        'auth_required',
        'pid',
        'started_at',
        'healthy',
        'root_matches',
        'health_service',
        'health_status',
        'health_version',
        'health_error',
        'health_failure',
      ],
      [],
    ),
    projects: record(
      ['state_exists'],
      ['indexed_count', 'dirty_count', 'missing_path_count', 'default_branch_count'],
      [],
      ['projects'],
    ),
    agents: record(
      ['state_exists', 'has_more', 'file_contents_returned', 'secret_values_returned'],
      ['pending_count', 'project_hydration_pending_count', 'vault_pull_pending_count'],
      ['latest_project_hydration_request_id', 'latest_vault_pull_request_id'],
      ['next_actions'],
    ),
    agent_inbox: record(
      [
        'state_exists',
        'has_more',
        'raw_event_json_returned',
        'remote_paths_returned',
        'target_paths_returned',
        'ciphertext_bodies_returned',
        'ciphertext_hex_returned',
        'file_contents_returned',
        'secret_values_returned',
      ],
      ['pending_count', 'project_hydration_pending_count', 'vault_pull_pending_count'],
      [],
      ['next_actions', 'approval_actions'],
    ),
    jobs: record(
      ['state_exists', 'live_daemon_checked', 'file_contents_returned', 'secret_values_returned'],
      [
        'scanned_job_count',
        'total_count',
        'active_count',
        'failed_count',
        'interrupted_count',
        'jobs_with_repair_actions_count',
        'repair_action_count',
        'retryable_provider_hydration_job_count',
      ],
      ['latest_job_id', 'latest_updated_at', 'latest_retryable_provider_hydration_job_id'],
      ['status_counts', 'kind_counts', 'next_actions'],
      { source: 'browser_preview' },
    ),
    readiness: record(
      ['available'],
      [
        'ready_count',
        'attention_count',
        'vault_attention_count',
        'vault_missing_count',
        'placeholder_entry_count',
        'setup_tool_unavailable_count',
        'setup_version_requirement_count',
      ],
      [],
      ['readiness_state_counts', 'project_health', 'top_projects'],
    ),
    secret_access: record(
      ['state_exists', 'file_contents_returned', 'secret_values_returned'],
      [
        'active_local_lease_count',
        'active_unscoped_local_lease_count',
        'active_local_lease_expiring_soon_count',
        'recent_env_run_count',
        'recent_env_injected_count',
        'recent_env_blocked_count',
        'recent_env_secret_read_failure_count',
        'recent_local_secret_lease_count',
        'recent_cloud_env_lease_count',
        'recent_cloud_env_lease_key_count',
        'cloud_policy_verified_count',
      ],
      ['next_local_lease_expires_at', 'latest_env_run_at'],
      ['recent_events'],
    ),
    setup_bootstrap_history: record(
      [
        'state_exists',
        'detail_json_returned',
        'command_text_returned',
        'stdout_returned',
        'stderr_returned',
        'file_contents_returned',
        'secret_values_returned',
      ],
      ['event_count', 'executed_count', 'completed_count', 'failed_count', 'verification_count'],
      ['latest_event_at'],
      ['events'],
    ),
    vault_fulfillment_history: record(
      [
        'state_exists',
        'detail_json_returned',
        'ciphertext_bodies_returned',
        'ciphertext_hex_returned',
        'token_value_returned',
        'credential_values_returned',
        'remote_paths_returned',
        'target_paths_returned',
        'file_contents_returned',
        'secret_values_returned',
      ],
      [
        'event_count',
        'request_count',
        'approved_count',
        'denied_count',
        'fulfilled_count',
        'written_count',
        'already_present_count',
        'overwritten_count',
        'withheld_count',
      ],
      ['latest_event_at'],
      ['events'],
    ),
    cloud_sync: record(
      ['configured', 'file_contents_returned', 'secret_values_returned'],
      [],
      ['provider', 'bucket', 'last_status', 'last_finished_at'],
      [],
    ),
    warnings: [PREVIEW_WARNING],
    file_contents_returned: false,
    secret_values_returned: false,
  };
}

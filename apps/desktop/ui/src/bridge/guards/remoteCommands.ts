// Guards of the remote command replies, and the Remote Commands panel's item guards, run on
// the parts of a reply after the command's own guard passed it.
import { walkGuard, walkReplyForSecrets, type FlagRule } from './replyWalk';
import { same, type Guard, type Rec } from './shared';

const REMOTE_COMMAND_FLAGS = new Set([
  'token_path_returned',
  'token_value_returned',
  'raw_response_returned',
  'command_args_returned',
  'execution_results_returned',
  'command_output_returned',
  'raw_execution_results_returned',
  'file_contents_returned',
  'secret_values_returned',
  'endpoint_returned',
  'token_env_returned',
  'command_label_returned',
  'reason_text_returned',
  'decision_reason_text_returned',
  'env_keys_returned',
  'cli_command_returned',
  'daemon_path_returned',
  'env_lease_ids_returned',
  'cloud_result_env_lease_ids_returned',
  'cloud_command_args_accepted',
  'cloud_command_output_accepted',
  'cloud_raw_execution_results_accepted',
  'cloud_file_contents_accepted',
  'cloud_secret_values_accepted',
  'apply_replay_file_contents_returned',
  'apply_replay_secret_values_returned',
  'apply_command_args_returned',
  'apply_command_output_returned',
  'apply_file_contents_returned',
  'apply_secret_values_returned',
  'project_rows_returned',
  'project_path_returned',
  'remote_returned',
  'target_returned',
  'result_returned',
  'error_returned',
]);

export const remoteCommandRule: FlagRule = (key) => REMOTE_COMMAND_FLAGS.has(key);

export const remoteCommandGuards: Record<string, Guard> = {
  list_remote_command_inbox: walkGuard('remote command inbox', remoteCommandRule),
  decide_remote_command: walkGuard('remote command decision', remoteCommandRule),
  execute_remote_command: walkGuard('remote command execution', remoteCommandRule),
  ...same(
    walkGuard('remote command execution job', remoteCommandRule),
    'queue_remote_command_execution',
    'get_remote_command_execution_job',
    'cancel_remote_command_execution_job',
  ),
  list_remote_command_execution_jobs: walkGuard('remote command execution job list', remoteCommandRule),
  list_remote_command_results: walkGuard('remote command result list', remoteCommandRule),
};

function each(label: string, items: unknown): void {
  for (const item of Array.isArray(items) ? items : []) walkReplyForSecrets(label, item, remoteCommandRule);
}

export function guardRemoteCommandJobList(result: Rec): void {
  each('remote command execution job', result.jobs);
}

export function guardRemoteCommandResults(result: Rec): void {
  each('remote command result', result.results);
}

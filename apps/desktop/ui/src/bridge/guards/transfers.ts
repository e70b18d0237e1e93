// Guards of the Transfers panel's direct transfer replies.
import { walkGuard, type FlagRule } from './replyWalk';
import { same, type Guard } from './shared';

const DIRECT_TRANSFER_EXTRA = new Set(['capability_issued', 'issues_capability', 'runs_local_commands']);

export const directTransferRule: FlagRule = (key) =>
  key.endsWith('_returned') || key.endsWith('_accepted') || key.endsWith('_sent') || DIRECT_TRANSFER_EXTRA.has(key);

export const transferGuards: Record<string, Guard> = {
  list_direct_transfer_inbox: walkGuard('direct transfer inbox', directTransferRule),
  create_direct_transfer_request: walkGuard('direct transfer create', directTransferRule),
  decide_direct_transfer_request: walkGuard('direct transfer decision', directTransferRule),
  run_direct_transfer_provider_request: walkGuard('direct transfer provider run', directTransferRule),
  ...same(
    walkGuard('direct transfer provider run job', directTransferRule),
    'queue_direct_transfer_provider_request',
    'get_direct_transfer_provider_run_job',
    'cancel_direct_transfer_provider_run_job',
  ),
  retry_direct_transfer_provider_run_job: walkGuard('direct transfer provider run job retry', directTransferRule),
  list_direct_transfer_provider_run_jobs: walkGuard('direct transfer provider run job list', directTransferRule),
  replay_direct_transfer_provider_run_jobs: walkGuard('direct transfer provider run replay', directTransferRule),
};

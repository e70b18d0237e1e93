// Guards of the Agent Inbox's approvals, fulfilments and vault policy checks.
import { CONTENT_FLAGS, anyTrue, flagsGuard, simple, type Guard } from './shared';

export const APPROVAL_FLAGS = [
  'token_value_returned',
  'token_path_returned',
  'raw_response_returned',
  'remote_returned',
  'target_returned',
  'ciphertext_returned',
  'ciphertext_hex_returned',
  ...CONTENT_FLAGS,
];

const guardAgentFulfillment = simple('Agent fulfillment response included sensitive fields; refusing to render', (r) => {
  if (anyTrue(r, [...APPROVAL_FLAGS, 'secret_values_written'])) return true;
  if (r.vault_pull === undefined || r.vault_pull === null) return false;
  return anyTrue(r.vault_pull, [
    'recipient_fingerprints_returned',
    'ciphertext_returned',
    'ciphertext_hex_returned',
    ...CONTENT_FLAGS,
    'secret_values_written',
  ]);
});

export const agentGuards: Record<string, Guard> = {
  submit_agent_approval: flagsGuard(
    'Agent approval response included sensitive fields; refusing to render',
    APPROVAL_FLAGS,
  ),
  submit_agent_fulfillment: guardAgentFulfillment,
  check_vault_fulfillment_policy: flagsGuard(
    'Vault fulfillment policy check included sensitive fields; refusing to render',
    ['policy_path_returned', ...CONTENT_FLAGS],
  ),
};

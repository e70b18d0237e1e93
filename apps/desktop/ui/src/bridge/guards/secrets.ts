// Guards of the Env Setup, Secret Access and Vault Recipients panels.
import { CONTENT_FLAGS, anyTrue, flagsGuard, list, rec, same, simple, type Guard } from './shared';

const guardEnvSetup = simple('Env setup response included sensitive fields; refusing to render', (r) => {
  if (anyTrue(r, CONTENT_FLAGS)) return true;
  if (list(r.actions).some((a) => anyTrue(a, CONTENT_FLAGS))) return true;
  return list(r.blocked_actions).some((b) => anyTrue(rec(b).action, CONTENT_FLAGS));
});

const guardVaultRecipientApproval = simple(
  'Vault recipient approval response included sensitive fields; refusing to render',
  (r) => {
    const top = [
      'token_value_returned',
      'token_hash_returned',
      'token_path_returned',
      'private_identity_returned',
      'ciphertext_returned',
      'ciphertext_hex_returned',
      'plaintext_values_returned',
      ...CONTENT_FLAGS,
      'raw_recipient_fingerprints_returned',
    ];
    if (anyTrue(r, top)) return true;
    const nested = ['recipient_fingerprints_returned', ...CONTENT_FLAGS];
    if (anyTrue(r.approval, nested)) return true;
    return r.approved_now !== undefined && r.approved_now !== null && anyTrue(r.approved_now, nested);
  },
);

export const secretGuards: Record<string, Guard> = {
  ...same(guardEnvSetup, 'plan_env_setup', 'apply_env_setup'),
  list_secret_leases: flagsGuard('Secret lease response included sensitive fields; refusing to render', CONTENT_FLAGS),
  revoke_secret_lease: flagsGuard(
    'Secret lease revoke response included sensitive fields; refusing to render',
    CONTENT_FLAGS,
  ),
  review_vault_recipient_approval: guardVaultRecipientApproval,
};

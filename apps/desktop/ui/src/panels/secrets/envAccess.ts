// The Env Setup and Secret Access panels' rules, kept apart from their markup so they can be
// tested on their own. Nothing here ever holds on to a typed value beyond the call.
import type { FieldRefusal } from '../../shared/fieldNote';

type Rec = Record<string, unknown>;

const rec = (value: unknown): Rec => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Rec) : {});
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export type EnvSetupState = 'not planned' | 'applied' | 'invalid' | 'provider' | 'action' | 'ready' | 'vault';

export function envSetupState(plan: Rec | null): EnvSetupState {
  if (!plan) return 'not planned';
  if (plan.apply === true && count(plan.applied_action_count) > 0 && count(plan.blocked_action_count) === 0) return 'applied';
  if (count(plan.invalid_count) > 0) return 'invalid';
  if (count(plan.provider_unavailable_count) > 0) return 'provider';
  if (count(plan.planned_action_count) > 0) return 'action';
  if (plan.vault_ready === true) return 'ready';
  return 'vault';
}

// The variables the user has to type a value for, once each, in locale order.
export function envValueTargets(plan: Rec | null): string[] {
  if (!plan) return [];
  const targets = new Set<string>();
  for (const action of list(plan.actions)) {
    const a = rec(action);
    if (a.requires_secret_value === true && typeof a.target === 'string') targets.add(a.target);
  }
  return [...targets].sort((x, y) => x.localeCompare(y));
}

// The project paths the overview knows, for the project select.
export function projectChoices(overview: Rec | null): string[] {
  const paths = list(rec(rec(overview).projects).projects)
    .map((p) => rec(p).path)
    .filter((p): p is string => typeof p === 'string' && p.trim() !== '' && p !== '.');
  return [...new Set(paths)];
}

// The projects whose readiness row says they hold an env contract, in the overview's order.
export function projectsWithEnvContract(overview: Rec | null): string[] {
  return list(rec(rec(overview).readiness).top_projects)
    .map(rec)
    .filter((p) => p.env_contract_exists === true && typeof p.project === 'string' && p.project !== '.')
    .map((p) => String(p.project));
}

// Whether the readiness rows say that no project holds an env contract.
export function noEnvContractKnown(overview: Rec | null): boolean {
  const rows = list(rec(rec(overview).readiness).top_projects).map(rec);
  return rows.length > 0 && rows.every((p) => p.env_contract_exists === false);
}

// A plan refused only because the target has no contract file is a fact about the folder,
// said as a calm note in the panel; any other refusal stays an error.
export function envPlanFailure(text: string, target: string): { note: string } | { error: string } {
  if (/env\.yaml`?: No such file or directory/.test(text) || /env contract\b.*(not found|does not exist)/i.test(text)) {
    return { note: `${target === '' ? 'The workspace' : target} has no env contract (.zorvel/env.yaml), so there is nothing to set up there.` };
  }
  return { error: text };
}

export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? '' : 's'}`;

export function planNotice(plan: Rec): string {
  const n = count(plan.planned_action_count);
  return n > 0 ? `Env setup found ${plural(n, 'action')}.` : 'Env setup is already clear.';
}

export function applyNotice(plan: Rec): string {
  const n = count(plan.applied_action_count);
  return n > 0 ? `Env setup applied ${plural(n, 'action')}.` : 'Env setup had nothing to apply.';
}

export interface EnvSetupApplyInput {
  project: string | null;
  passphrase: string;
  values: Array<{ name: string; value: string }>;
}

// Whether the plan says the vault already holds values (then the backend checks the
// passphrase against them); otherwise the passphrase starts a vault and is asked twice.
export function vaultHoldsEntries(plan: Rec | null): boolean {
  return count(plan?.vault_entry_count) > 0;
}

// A refusal of the apply form names its field: a variable's name, `passphrase` or `confirm`.

// The apply input for the plan on screen, or the refusal that stops it (with its field).
// Values and the passphrase are sent exactly as typed; `confirm` is the second passphrase
// box, checked only for a new vault.
export function envApplyInput(
  plan: Rec | null,
  values: Record<string, string>,
  passphrase: string,
  confirm: string | null = null,
): { input: EnvSetupApplyInput } | FieldRefusal {
  if (!plan) return { error: 'Plan env setup before applying.' };
  const targets = envValueTargets(plan);
  const missing = targets.find((name) => !values[name]);
  if (missing !== undefined) return { error: `Value required for ${missing}.`, field: missing };
  if (passphrase === '') return { error: 'Local vault passphrase is required.', field: 'passphrase' };
  if (confirm !== null && confirm !== passphrase) {
    return { error: 'The two passphrases differ; type the same passphrase in both boxes.', field: 'confirm' };
  }
  const path = typeof plan.project_path === 'string' ? plan.project_path : '.';
  return {
    input: {
      project: path === '.' ? null : path,
      passphrase,
      values: targets.map((name) => ({ name, value: values[name] })),
    },
  };
}

const minutesLeft = (expiresAt: number, now: number): number => Math.max(1, Math.ceil((expiresAt - now) / 60));

export function leaseLabel(lease: Rec, now: number): string {
  if (typeof lease.revoked_at === 'number') return 'revoked';
  const expires = count(lease.expires_at);
  if (lease.active !== true || expires <= now) return 'expired';
  return `${minutesLeft(expires, now)}m`;
}

export function expiryWhen(next: unknown, now: number): string {
  if (typeof next !== 'number') return 'soon';
  if (next <= now) return 'now';
  return `in ${minutesLeft(next, now)}m`;
}

export function expiryWarning(expiring: number, next: unknown, now: number): string {
  return `${expiring} lease${expiring === 1 ? '' : 's'} expire ${expiryWhen(next, now)}`;
}

export const ENV_RUN_KIND_LABELS: Record<string, string> = {
  env_run_injected: 'Injected',
  env_run_blocked: 'Blocked',
  env_run_secret_read_failed: 'Secret Read Failed',
};

export const envRunKindLabel = (kind: unknown): string =>
  typeof kind === 'string' ? (ENV_RUN_KIND_LABELS[kind] ?? kind) : '';

export const unixNow = (): number => Math.floor(Date.now() / 1000);

export { count, list, rec };

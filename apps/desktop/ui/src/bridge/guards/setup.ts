// Guards of the setup panels: package manager pin, machine bootstrap, setup plan and version
// checks.
import { CONTENT_FLAGS, TOKEN_AND_CONTENT_FLAGS, anyTrue, isObject, list, rec, refuse, same, sensitive, simple, type Guard, type Rec } from './shared';

function deepContentFlag(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(deepContentFlag);
  if (!isObject(value)) return false;
  if (value.file_contents_returned === true || value.secret_values_returned === true) return true;
  return Object.values(value).some(deepContentFlag);
}

const guardPinPackageManager = simple(
  'Package manager pin response included sensitive fields; refusing to render',
  (r) => anyTrue(r, CONTENT_FLAGS) || deepContentFlag(r),
);

const BOOTSTRAP_REFUSAL = 'Setup bootstrap response included sensitive fields; refusing to render';

function bootstrapReviewRefused(r: Rec): boolean {
  if (anyTrue(r, CONTENT_FLAGS)) return true;
  if (sensitive(r.current_platform)) return true;
  const progress = rec(r.progress);
  if (anyTrue(progress, CONTENT_FLAGS)) return true;
  const badStep = list(progress.completed_steps).some((step) => {
    const s = rec(step);
    return [s.step_key, s.tool, s.option_code, s.platform].some(sensitive);
  });
  if (badStep) return true;
  const plan = rec(r.plan);
  if (anyTrue(plan, CONTENT_FLAGS)) return true;
  if (list(plan.tools).some((tool) => anyTrue(tool, CONTENT_FLAGS))) return true;
  const badGroup = list(plan.groups).some((group) => {
    const g = rec(group);
    return anyTrue(g, CONTENT_FLAGS) || sensitive(g.code) || list(g.tools).some(sensitive);
  });
  if (badGroup) return true;
  return list(plan.steps).some((step) => {
    const s = rec(step);
    return anyTrue(s, CONTENT_FLAGS) || list(s.commands).some(sensitive);
  });
}

const guardBootstrapReview = simple(BOOTSTRAP_REFUSAL, bootstrapReviewRefused);

const guardBootstrapRun: Guard = (result) => {
  const r = rec(result);
  const refused =
    anyTrue(r, ['stdout_returned', 'stderr_returned', ...CONTENT_FLAGS]) ||
    (r.error !== undefined && r.error !== null && sensitive(r.error)) ||
    [r.platform, r.tool, r.option_code, r.step_key, r.status].some(sensitive);
  if (refused) refuse('Setup bootstrap execution response included sensitive fields; refusing to render');
  guardBootstrapReview(r.review);
};

const BOOTSTRAP_JOB_FLAGS = ['command_text_returned', 'stdout_returned', 'stderr_returned'];

const guardBootstrapJob = simple(
  'Setup bootstrap daemon job response included sensitive fields; refusing to render',
  (r) => {
    if (anyTrue(r, ['result_returned', 'error_returned', ...BOOTSTRAP_JOB_FLAGS, ...TOKEN_AND_CONTENT_FLAGS])) {
      return true;
    }
    const badEntry = list(r.timeline).some((entry) => {
      const e = rec(entry);
      if (anyTrue(e, [...BOOTSTRAP_JOB_FLAGS, ...CONTENT_FLAGS])) return true;
      return [e.code, e.label, e.status, e.step_key, e.tool, e.option_code, e.platform].some(sensitive);
    });
    return badEntry || [r.kind, r.subject, r.status].some(sensitive);
  },
);

const guardSetupPlan = simple('Setup plan response included sensitive fields; refusing to render', (r) => {
  if (anyTrue(r, CONTENT_FLAGS)) return true;
  const actions = list(r.actions).map(rec);
  const blocked = list(r.blocked_actions).map(rec);
  if (actions.some((a) => anyTrue(a, CONTENT_FLAGS))) return true;
  if (blocked.some((b) => anyTrue(b.action, CONTENT_FLAGS))) return true;
  if ([r.status, r.readiness_state, r.readiness_headline, r.package_manager].some(sensitive)) return true;
  if (list(r.next_actions).some(sensitive)) return true;
  const actionWords = (a: Rec) => [a.code, a.target, a.action].some(sensitive);
  if (actions.some(actionWords)) return true;
  return blocked.some((b) => sensitive(b.reason) || actionWords(rec(b.action)));
});

const VERIFY_FLAGS = [...CONTENT_FLAGS, 'command_output_returned'];

const guardVerifyVersions: Guard = (result) => {
  const r = rec(result);
  if (anyTrue(r, VERIFY_FLAGS)) refuse('Setup verification response included sensitive fields');
  if (list(r.checks).some((check) => anyTrue(check, VERIFY_FLAGS))) {
    refuse('Setup verification check included sensitive fields');
  }
};

export const setupGuards: Record<string, Guard> = {
  pin_package_manager: guardPinPackageManager,
  ...same(guardBootstrapReview, 'review_setup_bootstrap', 'set_setup_bootstrap_step_completed'),
  run_setup_bootstrap_command: guardBootstrapRun,
  ...same(
    guardBootstrapJob,
    'queue_setup_bootstrap_command_job',
    'get_setup_bootstrap_command_job',
    'cancel_setup_bootstrap_command_job',
  ),
  review_setup_plan: guardSetupPlan,
  verify_setup_versions: guardVerifyVersions,
};

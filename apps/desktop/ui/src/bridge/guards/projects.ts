// Guards of the Projects section's health, hydration and registration replies.
import { CONTENT_FLAGS, TOKEN_AND_CONTENT_FLAGS, anyTrue, firstTrueFlag, list, rec, refuse, same, type Guard } from './shared';

export const PROJECT_FLAGS = [
  'remote_returned',
  'target_path_returned',
  'token_path_returned',
  'token_value_returned',
  ...CONTENT_FLAGS,
];

const guardProjectHealth: Guard = (result) => {
  const r = rec(result);
  if (anyTrue(r, TOKEN_AND_CONTENT_FLAGS)) refuse('Project health response exposed token, file, or secret fields.');
  const entry = list(r.projects).find((p) => anyTrue(p, CONTENT_FLAGS));
  if (entry !== undefined) {
    refuse(`Project health for ${String(rec(entry).project ?? '')} exposed file contents or secret values.`);
  }
};

const PLAN_FLAGS = [
  'token_path_returned',
  'token_value_returned',
  'remote_returned',
  'target_path_returned',
  ...CONTENT_FLAGS,
];
const PLAN_ENTRY_FLAGS = ['remote_returned', 'target_path_returned', ...CONTENT_FLAGS];

const guardHydrationPlan: Guard = (result) => {
  const r = rec(result);
  const flag = firstTrueFlag(r, PLAN_FLAGS);
  if (flag !== undefined) refuse(`Project hydration plan exposed ${flag}.`);
  const entry = list(r.projects).find((p) => anyTrue(p, PLAN_ENTRY_FLAGS));
  if (entry !== undefined) {
    refuse(`Project hydration plan for ${String(rec(entry).path ?? '')} exposed private fields.`);
  }
};

function projectFlagsGuard(prefix: string): Guard {
  return (result) => {
    const flag = firstTrueFlag(result, PROJECT_FLAGS);
    if (flag !== undefined) refuse(`${prefix} exposed ${flag}.`);
  };
}

const guardHydrateReadyJob: Guard = (result) => {
  const r = rec(result);
  const flag = firstTrueFlag(r, ['result_returned', 'error_returned', ...PROJECT_FLAGS]);
  if (flag !== undefined) refuse(`Project hydrate-ready job exposed ${flag}.`);
  const checkpoint = list(r.checkpoints).find((c) => anyTrue(c, PLAN_ENTRY_FLAGS));
  if (checkpoint !== undefined) {
    refuse(`Project hydrate-ready checkpoint for ${String(rec(checkpoint).path ?? '')} exposed private fields.`);
  }
};

export const projectGuards: Record<string, Guard> = {
  get_desktop_project_health: guardProjectHealth,
  get_desktop_project_hydration_plan: guardHydrationPlan,
  repair_desktop_project_remote: projectFlagsGuard('Project remote repair response'),
  hydrate_desktop_project: projectFlagsGuard('Project hydrate response'),
  register_desktop_project: projectFlagsGuard('Project registration response'),
  index_desktop_projects: projectFlagsGuard('Project index response'),
  ...same(
    guardHydrateReadyJob,
    'queue_project_hydrate_ready_job',
    'get_project_hydrate_ready_job',
    'cancel_project_hydrate_ready_job',
  ),
};

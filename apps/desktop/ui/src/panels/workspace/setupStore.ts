// State shared by the setup panels (Machine Bootstrap, Package Manager Pin, Readiness and
// Setup Plan) and their handlers. Nothing of it is stored in local storage.
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { onDeepLink } from '../../shell/deepLinks';
import { EXAMPLE_PIN, bootstrapReviewNote, list, pinPageText, num, plural, rec, str, type HandOffOperation, type Rec, bootstrapJobActive, bootstrapJobRetryable, jobStatus } from './setupLogic';
import { pageStore } from '../../shell/pageStore';

export type Platform = 'current' | 'windows' | 'macos' | 'linux' | 'unix' | 'all';
export type WizardView = 'review' | 'execute' | 'verify' | 'history';
export type PanelName = 'bootstrap' | 'pin' | 'readiness' | 'plan';

export interface RetryContext {
  stepKey: string;
  tool: string;
  optionCode: string;
  command: string;
}

export interface SetupState {
  error: { panel: PanelName; text: string } | null;
  platform: Platform;
  // The project Machine Bootstrap reviews (as Readiness counts its tools); '' for the root.
  bootstrapProject: string;
  view: WizardView;
  busy: boolean;
  review: Rec | null;
  copiedKey: string | null;
  confirmed: boolean;
  executingKey: string | null;
  lastRun: Rec | null;
  job: Rec | null;
  retry: RetryContext | null;
  jobBusy: 'refresh' | 'cancel' | 'retry' | null;
  verification: Rec | null;
  // The project the verification covered; null for the workspace root.
  verifiedProject: string | null;
  verifyTarget: string | null;
  planProject: string;
  planBusy: boolean;
  planResult: Rec | null;
  pinProject: string;
  // Whether the user picked the pin's project (a preselection never overrides that).
  pinChosen: boolean;
  pinValue: string;
  pinForce: boolean;
  pinBusy: 'preview' | 'apply' | null;
  pinResult: Rec | null;
}

const initial = (): SetupState => ({
  error: null,
  platform: 'current',
  bootstrapProject: '',
  view: 'review',
  busy: false,
  review: null,
  copiedKey: null,
  confirmed: false,
  executingKey: null,
  lastRun: null,
  job: null,
  retry: null,
  jobBusy: null,
  verification: null,
  verifiedProject: null,
  verifyTarget: null,
  planProject: '',
  planBusy: false,
  planResult: null,
  pinProject: '',
  pinChosen: false,
  pinValue: '',
  pinForce: false,
  pinBusy: null,
  pinResult: null,
});

let refetchInFlight = false;
const pageState = pageStore<SetupState>(initial);
export const getSetupState = pageState.get;
export const updateSetupState = pageState.update;
export const useSetupState = pageState.use;

export function resetSetupState(): void {
  refetchInFlight = false;
  pageState.reset();
}

// What a handler needs of the shell.
export interface SetupContext {
  root: string | null;
  overview: Rec | null;
  notify: (text: string, tone?: 'ok' | 'warn') => void;
  refresh: () => void;
}

const fail = (panel: PanelName, text: string) => updateSetupState({ error: { panel, text } });
const clearMessages = () => updateSetupState({ error: null });
const rootArg = (ctx: SetupContext) => ({ root: ctx.root ?? null });
const platformArg = () => (pageState.get().platform === 'current' ? null : pageState.get().platform);
// What every bootstrap call sends: the platform choice and the project the review is of, so a
// step is checked and run against the plan the user saw.
const bootstrapArgs = () => ({ platform: platformArg(), project: pageState.get().bootstrapProject.trim() || null });

// Reviews the machine bootstrap of `project` when one is given (a hand-off from Readiness or
// the Setup Plan), else of the project already chosen.
export async function reviewBootstrap(ctx: SetupContext, project?: string): Promise<void> {
  if (project !== undefined && project.trim() !== pageState.get().bootstrapProject) chooseBootstrapProject(project);
  updateSetupState({ error: null, copiedKey: null, lastRun: null });
  if (!hasNativeBridge()) return fail('bootstrap', 'Setup bootstrap review requires the native desktop app.');
  updateSetupState({ busy: true });
  try {
    const reply = await invokeGuarded('review_setup_bootstrap', { ...rootArg(ctx), input: bootstrapArgs() });
    updateSetupState({ review: reply });
    const plan = rec(reply.plan);
    ctx.notify(bootstrapReviewNote(plan));
  } catch (caught) {
    fail('bootstrap', errorText(caught));
  } finally {
    updateSetupState({ busy: false });
  }
}

// After a step changed the machine (a verified tool, a finished job) the review on screen is
// read again, so its counts are true; without a review on screen nothing is asked.
async function refreshReviewOnScreen(ctx: SetupContext): Promise<void> {
  if (!pageState.get().review || !hasNativeBridge()) return;
  try {
    const reply = await invokeGuarded('review_setup_bootstrap', { ...rootArg(ctx), input: bootstrapArgs() });
    updateSetupState({ review: reply });
  } catch {
    // The review on screen stays; the next Review says why.
  }
}

export async function markBootstrapStep(ctx: SetupContext, tool: string, optionCode: string, completed: boolean): Promise<void> {
  clearMessages();
  if (!hasNativeBridge()) return fail('bootstrap', 'Setup bootstrap progress requires the native desktop app.');
  updateSetupState({ busy: true });
  try {
    const reply = await invokeGuarded('set_setup_bootstrap_step_completed', {
      ...rootArg(ctx),
      input: { ...bootstrapArgs(), tool, option_code: optionCode, completed },
    });
    updateSetupState({ review: reply });
    ctx.notify(completed ? 'Bootstrap step marked done.' : 'Bootstrap step marked not done.');
  } catch (caught) {
    fail('bootstrap', errorText(caught));
  } finally {
    updateSetupState({ busy: false });
  }
}

export async function runBootstrapStep(ctx: SetupContext, stepKey: string, tool: string, optionCode: string, command: string): Promise<void> {
  updateSetupState({ error: null, lastRun: null, job: null, retry: null });
  if (!hasNativeBridge()) return fail('bootstrap', 'Setup bootstrap command execution requires the native desktop app.');
  if (!pageState.get().confirmed) return fail('bootstrap', 'Confirm approved machine command execution before running bootstrap commands.');
  updateSetupState({ executingKey: stepKey, busy: true });
  const input = { ...bootstrapArgs(), tool, option_code: optionCode, command, confirmed: true };
  try {
    if (rec(ctx.overview?.daemon).healthy === true) {
      const job = await invokeGuarded('queue_setup_bootstrap_command_job', { ...rootArg(ctx), input });
      updateSetupState({ job, retry: { stepKey, tool, optionCode, command } });
      ctx.refresh();
      ctx.notify(`Bootstrap job #${num(job.job_id)} queued on the local daemon.`);
    } else {
      const run = await invokeGuarded('run_setup_bootstrap_command', { ...rootArg(ctx), input });
      updateSetupState({ review: rec(run.review), lastRun: run });
      ctx.notify(
        run.marked_completed === true
          ? 'Bootstrap command completed and the step was marked done.'
          : run.timed_out === true
            ? 'Bootstrap command timed out.'
            : 'Bootstrap command finished without marking the step done.',
        run.marked_completed === true ? 'ok' : 'warn',
      );
    }
  } catch (caught) {
    fail('bootstrap', errorText(caught));
  } finally {
    updateSetupState({ busy: false, executingKey: null });
  }
}

export async function copyBootstrapCommand(ctx: SetupContext, stepKey: string, command: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(command);
    updateSetupState({ copiedKey: stepKey });
    ctx.notify('Bootstrap command copied.');
  } catch (caught) {
    fail('bootstrap', errorText(caught));
  }
}

export async function runSetupVerification(ctx: SetupContext, project: string | null, panel: PanelName = 'bootstrap'): Promise<void> {
  clearMessages();
  if (!hasNativeBridge()) return fail(panel, 'Setup version verification requires the native desktop app.');
  const trimmed = project?.trim() || null;
  updateSetupState({ verifyTarget: trimmed ?? '.' });
  try {
    const reply = await invokeGuarded('verify_setup_versions', { ...rootArg(ctx), input: { project: trimmed } });
    updateSetupState({ verification: reply, verifiedProject: trimmed });
    await refreshReviewOnScreen(ctx);
    const n = num(reply.mismatch_count);
    const target = trimmed ?? 'workspace';
    ctx.notify(n > 0 ? `Setup verification found ${n} mismatch${plural(n, '', 'es')} for ${target}.` : `Setup versions verified for ${target}.`);
  } catch (caught) {
    fail(panel, errorText(caught));
  } finally {
    updateSetupState({ verifyTarget: null });
  }
}

export function changePlatform(platform: Platform): void {
  updateSetupState({ platform, view: 'review', review: null, copiedKey: null, lastRun: null, job: null, retry: null });
}

// Another project's review is another plan: what was reviewed or run for the last one goes.
export function chooseBootstrapProject(project: string): void {
  updateSetupState({ bootstrapProject: project.trim(), view: 'review', review: null, copiedKey: null, lastRun: null, job: null, retry: null });
}

// `reloadWorkspace` false for a re-fetch that a workspace reload itself started, so the two
// never chase each other.
export async function refreshBootstrapJob(ctx: SetupContext, background = false, reloadWorkspace = true): Promise<void> {
  const job = pageState.get().job;
  if (!job || !hasNativeBridge() || refetchInFlight) return;
  refetchInFlight = true;
  if (!background) updateSetupState({ error: null, jobBusy: 'refresh' });
  try {
    const reply = await invokeGuarded('get_setup_bootstrap_command_job', { ...rootArg(ctx), jobId: num(job.job_id) });
    const finished = bootstrapJobActive(job) && !bootstrapJobActive(reply);
    updateSetupState({ job: reply });
    if (finished) await refreshReviewOnScreen(ctx);
    if (reloadWorkspace) ctx.refresh();
    if (!background) ctx.notify(`Bootstrap job #${num(reply.job_id)} is ${jobStatus(reply).label}.`);
  } catch (caught) {
    if (!background) fail('bootstrap', errorText(caught));
  } finally {
    refetchInFlight = false;
    if (!background) updateSetupState({ jobBusy: null });
  }
}

export async function cancelBootstrapJob(ctx: SetupContext): Promise<void> {
  const job = pageState.get().job;
  if (!job || !hasNativeBridge()) return;
  if (!bootstrapJobActive(job)) return fail('bootstrap', 'Only queued or running bootstrap jobs can be canceled.');
  updateSetupState({ error: null, jobBusy: 'cancel' });
  try {
    const reply = await invokeGuarded('cancel_setup_bootstrap_command_job', { ...rootArg(ctx), jobId: num(job.job_id), confirmed: true });
    updateSetupState({ job: reply });
    ctx.refresh();
    ctx.notify(`Cancellation requested for bootstrap job #${num(reply.job_id)}.`);
  } catch (caught) {
    fail('bootstrap', errorText(caught));
  } finally {
    updateSetupState({ jobBusy: null });
  }
}

export async function retryBootstrapJob(ctx: SetupContext): Promise<void> {
  const retry = pageState.get().retry;
  if (!retry || !bootstrapJobRetryable(pageState.get().job)) return;
  updateSetupState({ jobBusy: 'retry' });
  try {
    await runBootstrapStep(ctx, retry.stepKey, retry.tool, retry.optionCode, retry.command);
  } finally {
    updateSetupState({ jobBusy: null });
  }
}

export async function reviewSetupPlan(ctx: SetupContext, project?: string): Promise<void> {
  clearMessages();
  if (!hasNativeBridge()) return fail('plan', 'Setup plan review requires the native desktop app.');
  const chosen = (project ?? pageState.get().planProject).trim();
  updateSetupState({ planBusy: true });
  try {
    const reply = await invokeGuarded('review_setup_plan', { ...rootArg(ctx), input: { project: chosen === '' ? null : chosen } });
    const path = str(reply.project_path);
    updateSetupState({ planResult: reply, planProject: path === '.' ? '' : path });
    const n = num(reply.planned_action_count);
    ctx.notify(n > 0 ? `Setup plan found ${n} action${plural(n)} for ${path}.` : `Setup plan is clear for ${path}.`);
  } catch (caught) {
    fail('plan', errorText(caught));
  } finally {
    updateSetupState({ planBusy: false });
  }
}

function topProject(ctx: SetupContext, project: string): Rec | undefined {
  return list(rec(ctx.overview?.readiness).top_projects)
    .map(rec)
    .find((p) => str(p.project) === project);
}

export function unpinnedIntent(ctx: SetupContext, project: string): Rec | null {
  const intent = topProject(ctx, project)?.javascript_package_manager_intent;
  return intent && rec(intent).pinned === false && str(rec(intent).manager) !== '' ? rec(intent) : null;
}

export async function submitPackageManagerPin(ctx: SetupContext, apply: boolean): Promise<void> {
  clearMessages();
  if (!hasNativeBridge()) return fail('pin', 'Package manager pinning requires the native desktop app.');
  const value = pageState.get().pinValue.trim();
  if (value === '' || value.endsWith('@')) return fail('pin', `Enter an exact package manager pin like ${EXAMPLE_PIN}.`);
  const project = pageState.get().pinProject.trim();
  updateSetupState({ pinBusy: apply ? 'apply' : 'preview' });
  try {
    const reply = await invokeGuarded('pin_package_manager', {
      ...rootArg(ctx),
      input: { project: project === '' ? null : project, package_manager: value, apply, force: pageState.get().pinForce },
    });
    updateSetupState({ pinResult: reply });
    if (reply.changed === true) ctx.refresh();
    const target = project || 'workspace';
    ctx.notify(
      reply.blocked === true
        ? pinPageText(str(reply.block_reason)) || 'Package manager pin was blocked.'
        : reply.changed === true
          ? `Pinned ${str(reply.package_manager_value)} for ${target}.`
          : `Reviewed ${str(reply.package_manager_value)} for ${target}.`,
    );
  } catch (caught) {
    fail('pin', errorText(caught));
  } finally {
    updateSetupState({ pinBusy: null });
  }
}

export function choosePinProject(ctx: SetupContext, project: string, chosen = true): void {
  const intent = unpinnedIntent(ctx, project);
  updateSetupState({ pinProject: project, pinChosen: chosen, pinResult: null, ...(intent ? { pinValue: `${str(intent.manager)}@` } : {}) });
}

// Opens the pin on the first project with a package manager to pin, until the user picks one.
export function preselectPinProject(ctx: SetupContext, first: string | undefined): void {
  const state = pageState.get();
  if (first === undefined || state.pinChosen || state.pinProject !== '' || state.pinResult) return;
  choosePinProject(ctx, first, false);
}

export function prefillPinFromRepair(ctx: SetupContext, project: string): void {
  const intent = unpinnedIntent(ctx, project);
  const requirement = intent ? str(intent.requirement) : '';
  const value = intent ? (requirement.includes('@') ? requirement : `${str(intent.manager)}@`) : '';
  updateSetupState({ pinProject: project, pinChosen: true, pinValue: value, pinForce: false, pinResult: null });
  ctx.notify(
    value.includes('@') && !value.endsWith('@')
      ? `Pin ${value} for ${project} is prefilled — Preview, then Apply.`
      : `Loaded package-manager pin for ${project}. Enter an exact manager@version, then Preview.`,
  );
}

export function prefillPinFromPlan(ctx: SetupContext, projectPath: string): void {
  updateSetupState({ pinProject: projectPath === '.' ? '' : projectPath, pinValue: '', pinForce: false, pinResult: null });
  ctx.notify(`Loaded package-manager pin for ${projectPath}. Enter an exact manager@version, then Preview.`);
}

// The `setup/pin-package-manager` link only fills the form; nothing is sent.
export function prefillPinFromDeepLink(ctx: SetupContext, link: { project?: string; manager?: string; source?: string }): void {
  const project = link.project ?? '';
  const source = link.source ?? 'deep link';
  updateSetupState({ error: null, pinProject: project, pinValue: link.manager ? `${link.manager}@` : '', pinForce: false, pinResult: null });
  ctx.notify(project ? `Loaded package-manager pin for ${project} from ${source}.` : `Loaded package-manager pin from ${source}.`);
}

export async function handOffSetupAction(ctx: SetupContext, project: string, operation: HandOffOperation): Promise<void> {
  clearMessages();
  if (operation === 'verify_setup_versions') return runSetupVerification(ctx, project, 'readiness');
  if (operation === 'review_setup_bootstrap') {
    updateSetupState({ view: 'review' });
    return reviewBootstrap(ctx, project);
  }
  if (operation === 'pin_package_manager') return prefillPinFromRepair(ctx, project);
  updateSetupState({ planProject: project });
  return reviewSetupPlan(ctx, project);
}

// A pin link fills the pin form; the user completes the version and previews or applies.
onDeepLink('pinPackageManager', (link, shell) =>
  prefillPinFromDeepLink({ root: shell.root(), overview: null, notify: shell.notify, refresh: () => undefined }, link),
);

// Pure helpers of the setup panels: bootstrap groups and wizard tabs, verification
// summaries and repairs, setup repair rows, job recovery rows and status wording.
import { containsSensitiveWord } from '../../bridge/text-tests';
import { byUrgency, countBadge, urgencyOf } from '../../shared/urgency';

export type Rec = Record<string, unknown>;
export type Tone = 'good' | 'warn' | 'bad' | 'neutral';

export const rec = (value: unknown): Rec => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Rec) : {});
export const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
export const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
export const str = (value: unknown): string => (typeof value === 'string' ? value : '');
export const plural = (n: number, one = '', many = 's'): string => (n === 1 ? one : many);

export function bootstrapStepKey(tool: string, optionCode: string): string {
  return `${tool}:${optionCode}`;
}

export function stepPlatformMatches(stepPlatform: string, currentPlatform: string): boolean {
  const step = stepPlatform.trim().toLowerCase();
  const current = currentPlatform.trim().toLowerCase();
  if (step === 'all' || step === current) return true;
  return step === 'unix' && ['linux', 'macos', 'unix'].includes(current);
}

export interface BootstrapGroup {
  code: string;
  title: string;
  scope: string;
  summary: string;
  tools: string[];
  missing_tool_count: number;
  tool_count: number;
  option_count: number;
  command_count: number;
  step_count: number;
  steps: Rec[];
}

function groupOf(g: Rec, steps: Rec[]): BootstrapGroup {
  return {
    code: str(g.code),
    title: str(g.title),
    scope: str(g.scope),
    summary: str(g.summary),
    tools: list(g.tools).map(str),
    missing_tool_count: num(g.missing_tool_count),
    tool_count: num(g.tool_count),
    option_count: num(g.option_count),
    command_count: num(g.command_count),
    step_count: num(g.step_count),
    steps,
  };
}

export function bootstrapGroups(plan: Rec): BootstrapGroup[] {
  const steps = list(plan.steps).map(rec);
  let groups = list(plan.groups).map(rec);
  if (groups.length === 0) {
    groups = [
      {
        code: 'bootstrap_steps',
        title: 'Bootstrap steps',
        scope: 'machine',
        summary: 'Setup steps needed on this machine.',
        tools: [...new Set(steps.map((s) => str(s.tool)))],
        missing_tool_count: num(plan.missing_tool_count),
        tool_count: num(plan.tool_count),
        option_count: num(plan.option_count),
        command_count: num(plan.command_count),
        step_count: steps.length,
      },
    ];
  }
  const attached = new Set<Rec>();
  const out = groups.map((g) => {
    const tools = list(g.tools).map(str);
    const own = steps.filter((s) => tools.includes(str(s.tool)));
    own.forEach((s) => attached.add(s));
    return groupOf(g, own);
  });
  const rest = steps.filter((s) => !attached.has(s));
  if (rest.length > 0) {
    const tools = [...new Set(rest.map((s) => str(s.tool)))];
    out.push(
      groupOf(
        {
          code: 'other_bootstrap_steps',
          title: 'Other bootstrap steps',
          scope: 'machine',
          summary: 'Additional setup steps returned by the reviewed plan.',
          tools,
          missing_tool_count: tools.length,
          tool_count: tools.length,
          option_count: rest.length,
          step_count: rest.length,
          command_count: rest.reduce((n, s) => n + list(s.commands).length, 0),
        },
        rest,
      ),
    );
  }
  return out.filter((g) => g.tool_count > 0 || g.steps.length > 0);
}

// What the core says it never checked (`not_checked`): version files it does not read, no
// tool checked at all, a folder it could not read. One line each, as the core wrote them.
export function notCheckedItems(r: Rec | null | undefined): string[] {
  return list(rec(r).not_checked)
    .map(str)
    .filter((line) => line.trim() !== '');
}

// A setup record is ready only when it says so and nothing of it went unchecked: a machine
// state, where given, must read ready too. Unknown is never ready.
export function checkedReady(r: Rec | null | undefined, ready: boolean): boolean {
  const row = rec(r);
  if (!ready || notCheckedItems(row).length > 0) return false;
  if (row.machine_ready === false) return false;
  return row.machine_state === undefined || row.machine_state === null || str(row.machine_state) === 'ready';
}

const NOT_CHECKED = { label: 'not checked', tone: 'warn' as Tone };

export function planStatusBadge(plan: Rec | null): { label: string; tone: Tone } {
  if (!plan) return { label: 'not reviewed', tone: 'neutral' };
  const status = str(plan.status);
  if (status === 'ready' && checkedReady(plan, true)) return { label: 'ready', tone: 'good' };
  if (status === 'ready' || status === 'not_checked') return NOT_CHECKED;
  if (status === 'manual') return { label: 'manual', tone: 'bad' };
  if (status === 'review') return { label: `${num(plan.missing_tool_count)} missing`, tone: 'warn' };
  return { label: status || 'unknown', tone: 'warn' };
}

// What a finished bootstrap review tells the user.
export function bootstrapReviewNote(plan: Rec): string {
  const badge = planStatusBadge(plan);
  if (badge.label === 'ready') return 'Machine bootstrap is ready.';
  const n = num(plan.missing_tool_count);
  const unchecked = notCheckedItems(plan).length;
  if (n === 0 && badge.label === NOT_CHECKED.label) {
    return unchecked > 0
      ? `Bootstrap review: ${unchecked} thing${plural(unchecked)} Larkspan does not check, so the machine is not known to be ready.`
      : 'Bootstrap review checked no setup tool, so the machine is not known to be ready.';
  }
  return `Bootstrap review found ${n} missing setup tool${plural(n)}.`;
}

export const CHECK_STATUS_TONE = (status: string): Tone =>
  status === 'match' ? 'good' : status === 'mismatch' ? 'bad' : status === 'not_checked' ? 'warn' : 'neutral';

export function checkText(check: Rec): string {
  let text = `${str(check.tool)} ${str(check.requirement)}`;
  if (str(check.installed_version)) text += ` -> ${str(check.installed_version)}`;
  if (str(check.command)) text += ` via ${str(check.command)}`;
  return text;
}

// Why a verification check did not match (its version could not be read, the command
// failed or timed out): the check's own message, or '' for a match.
export function checkNote(check: Rec): string {
  if (str(check.status) === 'match') return '';
  return str(check.message).trim();
}

// How many exact setup-version requirements the workspace's projects hold: the one number
// the Version pins tile and every verification summary read.
export function workspaceVersionPinCount(overview: Rec | null | undefined): number {
  return num(rec(rec(overview).readiness).setup_version_requirement_count);
}

// A verification of the workspace root sees only the root's own files; when it finds none
// while the projects hold pins, it says where they are instead of "no version pins". The
// count of pins outside what was verified, for the verification of `verifiedProject` (null:
// the workspace root).
export function pinsOutsideVerification(verifiedProject: string | null | undefined, overview: Rec | null | undefined): number {
  return verifiedProject === null || verifiedProject === undefined || verifiedProject === '.' ? workspaceVersionPinCount(overview) : 0;
}

export function verificationSummary(result: Rec | null, pinsOutside = 0): { label: string; tone: Tone } {
  if (!result) return { label: 'not verified', tone: 'neutral' };
  const checks = list(result.checks).map(rec);
  const statuses = checks.map((c) => str(c.status));
  const mismatch = num(result.mismatch_count);
  const unchecked = statuses.filter((s) => s === 'not_checked').length;
  const attention = statuses.filter((s) => s !== 'match' && s !== 'not_checked').length;
  const empty = checks.length === 0 || num(result.checked_count) === 0;
  const elsewhere = empty ? pinsOutside : 0;
  let label: string;
  if (mismatch > 0) label = `${mismatch} mismatch`;
  else if (attention > 0) label = `${attention} need attention`;
  else if (unchecked > 0) label = `${unchecked} not checked`;
  else if (elsewhere > 0) label = `${elsewhere} version pin${plural(elsewhere)} in projects, none at the root`;
  else if (empty) label = 'no version pins';
  else label = 'versions match';
  let tone: Tone;
  if (mismatch > 0 || statuses.some((s) => ['command_failed', 'timed_out', 'unparseable', 'refused'].includes(s))) tone = 'bad';
  else if (statuses.some((s) => ['unavailable', 'unsupported_requirement'].includes(s))) tone = 'warn';
  else if (unchecked > 0 || statuses.some((s) => s !== 'match')) tone = 'warn';
  else if (empty) tone = 'neutral';
  else tone = 'good';
  return { label, tone };
}

export interface RepairRow {
  code: string;
  title: string;
  detail: string;
  next: string;
  tone: Tone;
  count: number;
  examples: string[];
}

export function verificationRepairs(result: Rec | null, pinsOutside = 0): RepairRow[] {
  if (!result) return [];
  const checks = list(result.checks).map(rec);
  const elsewhere = checks.length === 0 ? pinsOutside : 0;
  if (elsewhere > 0) {
    return [
      {
        code: 'verify_projects',
        title: 'Verify each project',
        detail: `The workspace root has no exact setup-version requirements of its own; its projects hold ${elsewhere}.`,
        next: 'Use the verify button of a project row to check its pins.',
        tone: 'neutral',
        count: elsewhere,
        examples: [],
      },
    ];
  }
  if (checks.length === 0) {
    return [
      {
        code: 'add_version_pins',
        title: 'Add replayable version pins',
        detail: 'No exact setup-version requirements were found for this project.',
        next: 'Add packageManager, mise/asdf, rust-toolchain, Python, or similar exact setup metadata.',
        tone: 'neutral',
        count: 0,
        examples: [],
      },
    ];
  }
  const rows: RepairRow[] = [];
  const add = (code: string, statuses: string[], title: string, detail: (n: number) => string, next: string, tone: Tone) => {
    const found = checks.filter((c) => statuses.includes(str(c.status)));
    if (found.length === 0) return;
    rows.push({ code, title, detail: detail(found.length), next, tone, count: found.length, examples: found.slice(0, 2).map(checkText) });
  };
  add('align_versions', ['mismatch'], 'Align declared versions', (n) => `${n} tool version${plural(n)} ${n === 1 ? 'does' : 'do'} not match the project pin.`, 'Install or activate the declared version, then run setup verification again.', 'bad');
  add('install_tool', ['unavailable'], 'Install or activate missing tools', (n) => `${n} required setup tool${plural(n)} ${n === 1 ? 'was' : 'were'} not found on PATH.`, 'Use the reviewed Machine Bootstrap command or install the tool manually, then verify again.', 'warn');
  add('use_exact_pin', ['unsupported_requirement'], 'Use exact version pins', (n) => `${n} requirement${plural(n)} cannot be strictly verified yet.`, 'Change the setup metadata to an exact numeric version when this project expects strict replay.', 'warn');
  add('inspect_version_command', ['command_failed', 'timed_out', 'unparseable', 'refused'], 'Inspect version commands', (n) => `${n} version check${plural(n)} did not return a usable version.`, 'Run the tool version command in a terminal, fix PATH or shims, then verify again.', 'bad');
  add('check_unchecked_pins', ['not_checked'], 'Check these pins yourself', (n) => `${n} version pin${plural(n)} ${n === 1 ? 'is' : 'are'} not checked by Larkspan.`, 'Compare the installed version with the pin by hand; Larkspan does not read it, so it is not known to match.', 'warn');
  return rows;
}

// Setup action groups of a readiness project as repair rows; unsafe groups are only counted.
export interface SetupRepairGroupRow {
  code: string;
  title: string;
  detail: string;
  nextActions: string[];
  tone: Tone;
  count: number;
  badges: string[];
  operationCodes: string[];
  primaryOperationLabel: string | null;
}

const safeText = (value: unknown): boolean => !containsSensitiveWord(str(value));

const SCOPE_WORDS: Record<string, string> = { project: 'for this project', workspace: 'for the whole workspace' };

export function setupRepairGroups(groups: unknown): { rows: SetupRepairGroupRow[]; unsafe: number } {
  const rows: SetupRepairGroupRow[] = [];
  let unsafe = 0;
  for (const item of list(groups)) {
    const g = rec(item);
    const texts = [g.code, g.title, g.scope, g.summary, g.primary_operation_label, g.primary_operation_code, ...list(g.next_actions), ...list(g.action_codes), ...list(g.operation_codes)];
    if (g.file_contents_returned === true || g.secret_values_returned === true || !texts.every(safeText)) {
      unsafe += 1;
      continue;
    }
    const actionCodes = list(g.action_codes).map(str).filter((c) => c.trim() !== '');
    const operationCodes = list(g.operation_codes).map(str).filter((c) => c.trim() !== '');
    const actionCount = num(g.action_count);
    const operationCount = num(g.operation_count);
    const local = g.runs_local_commands === true || g.mutates_local_state === true || g.requires_user_approval === true;
    const tone: Tone = local ? 'warn' : actionCount === 0 && operationCount > 0 ? 'neutral' : actionCount > 0 ? 'warn' : 'neutral';
    // What the repair would do, in words a person reads as one sentence.
    const scope = str(g.scope);
    const badges = scope === '' ? [] : [SCOPE_WORDS[scope] ?? `for ${scope}`];
    if (actionCodes.includes('modernize_bun_lockfile')) badges.push('updates the Bun lockfile format');
    if (operationCount > 0) badges.push(`${operationCount} operation${plural(operationCount)}`);
    if (g.requires_user_approval === true) badges.push('needs your approval');
    if (g.mutates_local_state === true) badges.push('changes files here');
    if (g.runs_local_commands === true) badges.push('runs commands on this machine');
    rows.push({
      code: str(g.code),
      title: str(g.title),
      detail: str(g.summary),
      nextActions: list(g.next_actions).map(str).filter(safeText).slice(0, 2),
      tone,
      count: actionCount,
      badges,
      operationCodes,
      primaryOperationLabel: typeof g.primary_operation_label === 'string' ? g.primary_operation_label : null,
    });
  }
  return { rows, unsafe };
}

export const HANDOFF_OPERATIONS = ['verify_setup_versions', 'review_setup_bootstrap', 'pin_package_manager', 'review_setup_plan'] as const;
export type HandOffOperation = (typeof HANDOFF_OPERATIONS)[number];

export function setupRepairAction(row: SetupRepairGroupRow): HandOffOperation | null {
  return HANDOFF_OPERATIONS.find((op) => row.operationCodes.includes(op)) ?? null;
}

export const JOB_STATUS: Record<string, { label: string; tone: Tone }> = {
  queued: { label: 'queued', tone: 'neutral' },
  running: { label: 'running', tone: 'neutral' },
  cancel_requested: { label: 'cancel requested', tone: 'warn' },
  completed: { label: 'completed', tone: 'good' },
  failed: { label: 'failed', tone: 'bad' },
  canceled: { label: 'canceled', tone: 'bad' },
};

export function jobStatus(job: Rec | null): { label: string; tone: Tone } {
  if (!job) return { label: 'not queued', tone: 'neutral' };
  const status = str(job.status);
  return JOB_STATUS[status] ?? { label: status, tone: 'neutral' };
}

export const bootstrapJobActive = (job: Rec | null): boolean =>
  !!job && ['queued', 'running', 'cancel_requested'].includes(str(job.status));
export const bootstrapJobRetryable = (job: Rec | null): boolean => !!job && ['failed', 'canceled'].includes(str(job.status));

export function bootstrapJobRecoveryActions(job: Rec): RepairRow[] {
  const status = str(job.status);
  const timeline = list(job.timeline).map(rec);
  const examples: string[] = [];
  for (const text of [job.subject, ...timeline.slice().reverse().flatMap((e) => [e.step_key, e.tool, e.option_code])]) {
    const t = str(text);
    if (t && !examples.includes(t)) examples.push(t);
  }
  const shown = examples.slice(0, 2);
  if (status === 'cancel_requested') {
    return [{ code: 'wait_for_cancellation', title: 'Cancellation is pending', detail: 'The daemon has accepted the cancellation request and is waiting for the worker to stop.', next: 'Refresh the job status before retrying this reviewed command.', tone: 'warn', count: 1, examples: shown }];
  }
  if (status !== 'failed' && status !== 'canceled') return [];
  const rows: RepairRow[] = [
    {
      code: 'retry_reviewed_command',
      title: 'Retry reviewed command',
      detail: status === 'canceled' ? 'The job stopped before the reviewed setup command completed.' : 'The reviewed setup command did not complete successfully.',
      next: 'Fix the local machine issue, then use Retry to queue the same reviewed command again.',
      tone: status === 'failed' ? 'bad' : 'warn',
      count: 1,
      examples: shown,
    },
  ];
  const repairs = num(job.repair_action_count);
  if (repairs > 0) {
    rows.push({ code: 'inspect_daemon_repairs', title: 'Inspect daemon repairs', detail: `${repairs} daemon repair action${plural(repairs)} available outside this redacted Desktop view.`, next: 'Use a trusted local CLI or daemon job view to inspect repair metadata before retrying.', tone: 'warn', count: repairs, examples: shown });
  }
  const timedOut = timeline.some((e) => e.timed_out === true || e.code === 'timed_out');
  if (status === 'failed' || job.error_available === true || timedOut) {
    rows.push({ code: 'inspect_installer_output', title: 'Inspect installer output', detail: 'Desktop intentionally discarded setup stdout/stderr and withheld the raw daemon error body.', next: 'Run the copied reviewed command in a terminal when tool-specific installer output is needed.', tone: 'bad', count: 1, examples: shown });
  }
  return rows;
}

export function setupPlanLabel(result: Rec | null): { label: string; tone: Tone } {
  if (!result) return { label: 'not reviewed', tone: 'neutral' };
  const planned = num(result.planned_action_count);
  const blocked = num(result.blocked_action_count);
  const ready = checkedReady(result, result.ready === true);
  const unchecked =
    !ready && (notCheckedItems(result).length > 0 || [result.readiness_state, result.status, result.machine_state].includes('not_checked'));
  let label: string;
  if (num(result.applied_action_count) > 0) label = 'applied';
  else if (planned > 0) label = `${planned} planned`;
  else if (ready) label = 'ready';
  else if (unchecked) label = NOT_CHECKED.label;
  else label = str(result.readiness_state) || str(result.status);
  const tone: Tone = planned > 0 || blocked > 0 || unchecked ? 'warn' : ready ? 'good' : 'bad';
  return { label, tone };
}

export function pinResultBadge(result: Rec | null): { label: string; tone: Tone } {
  if (!result) return { label: 'not previewed', tone: 'neutral' };
  if (result.blocked === true) return { label: 'blocked', tone: 'bad' };
  if (result.already_pinned === true) return { label: 'already pinned', tone: 'good' };
  if (result.apply === true && result.changed === true) return { label: 'applied', tone: 'good' };
  if (result.apply !== true && result.changed !== true) return { label: 'preview', tone: 'neutral' };
  if (result.changed === true) return { label: 'changed', tone: 'neutral' };
  return { label: 'ready', tone: 'neutral' };
}

export const EXAMPLE_PIN = 'pnpm@11.10.0';

// A pinned intent as the pin it names: "pnpm@8.15.0" (the requirement may hold only the version).
export function intentPin(intent: Rec): string {
  const manager = str(intent.manager);
  const requirement = str(intent.requirement).trim();
  if (requirement === '') return manager;
  return requirement.includes('@') ? requirement : `${manager}@${requirement}`;
}

export interface PinCandidates {
  // Every project the pin may name: those to pin first, then those already pinned, then the rest.
  projects: string[];
  unpinned: string[];
  pinned: { project: string; pin: string }[];
  // Projects whose package.json is there but cannot be read, with the backend's sentence naming it.
  unreadable: { project: string; text: string }[];
}

// A backend sentence as the start of a line on the page.
const sentence = (text: string): string => text.charAt(0).toUpperCase() + text.slice(1);

// What the readiness rows say about each project's package manager: the one source of the pin
// panel's project list, its first choice and its summary line.
export function pinCandidates(overview: Rec | null | undefined): PinCandidates {
  const rows = list(rec(rec(overview).readiness).top_projects).map(rec);
  const unpinned: string[] = [];
  const pinned: { project: string; pin: string }[] = [];
  const unreadable: { project: string; text: string }[] = [];
  for (const row of rows) {
    const project = str(row.project);
    const intent = row.javascript_package_manager_intent;
    if (project === '' || !intent || typeof intent !== 'object') continue;
    if (str(rec(intent).unreadable) !== '') unreadable.push({ project, text: str(rec(intent).unreadable) });
    else if (rec(intent).pinned === true) pinned.push({ project, pin: intentPin(rec(intent)) });
    else unpinned.push(project);
  }
  const named = [...unpinned, ...unreadable.map((p) => p.project), ...pinned.map((p) => p.project)];
  const indexed = list(rec(rec(overview).projects).projects)
    .map((p) => str(rec(p).path))
    .filter((p) => p !== '' && !named.includes(p));
  return { projects: [...named, ...indexed], unpinned, pinned, unreadable };
}

// The project the panel opens on until the user picks one: the first with a manager to pin,
// else the first whose package.json cannot be read, else the first that already pins one.
export const firstPinProject = (c: PinCandidates): string | undefined => c.unpinned[0] ?? c.unreadable[0]?.project ?? c.pinned[0]?.project;

export function pinSummaryText(c: PinCandidates, selected: string): string {
  // A package.json that cannot be read pins something unknown, never nothing: it is named.
  const broken = c.unreadable.find((p) => p.project === selected) ?? (c.unpinned.length === 0 ? c.unreadable[0] : undefined);
  if (broken) return `${sentence(broken.text)}; fix it before pinning a package manager.`;
  const mine = c.pinned.find((p) => p.project === selected);
  if (mine) return `${mine.project} pins ${mine.pin}; type another manager@version and tick Force to replace it.`;
  if (c.unpinned.length > 0)
    return `${c.unpinned.length} ${c.unpinned.length === 1 ? 'project has' : 'projects have'} a package manager to pin`;
  if (c.pinned.length > 0) {
    const shown = c.pinned.slice(0, 3).map((p) => `${p.project} pins ${p.pin}`);
    const more = c.pinned.length > 3 ? `, and ${c.pinned.length - 3} more` : '';
    return `Every project that names a package manager pins it: ${shown.join(', ')}${more}.`;
  }
  return 'No project names a package manager to pin yet; choose one and type manager@version.';
}

// The backend speaks to command-line users ("pass --force"); this page has a Force checkbox.
export function pinPageText(text: string): string {
  return text.replace(/\bpass `?--force`?/g, 'tick Force').replace(/`?--force`?/g, 'Force');
}

export function packageManagerIntentBadge(intent: Rec): { text: string; tone: Tone; tip: string } {
  if (str(intent.unreadable) !== '') return { text: 'package.json unreadable', tone: 'bad', tip: sentence(str(intent.unreadable)) };
  const state = intent.pinned === true ? 'pinned' : intent.compatibility_mode === true ? 'compat' : 'inferred';
  const text = [str(intent.manager), str(intent.requirement), state].filter((p) => p !== '').join(' ');
  const tone: Tone = intent.preferred_for_new_projects === true && intent.pinned === true ? 'good' : intent.compatibility_mode === true ? 'warn' : 'neutral';
  const tip = [text, str(intent.source), intent.preferred_for_new_projects === true ? 'preferred for new projects' : '', intent.compatibility_mode === true ? 'compatibility mode' : '', str(intent.recommendation)]
    .filter((p) => p !== '')
    .join(' | ');
  return { text, tone, tip };
}

export function setupToolLabel(tool: Rec): { label: string; tip: string } {
  const requirement = str(rec(list(tool.version_requirements)[0]).requirement);
  const part = requirement ? ` ${requirement}` : '';
  const label = str(tool.available_command) ? `${str(tool.name)}${part} via ${str(tool.available_command)}` : `${str(tool.name)}${part} missing`;
  const option = rec(list(tool.activation_options)[0]);
  const command = str(list(option.commands)[0]);
  const tip = [label, str(tool.activation_hint), str(option.label), command ? `Try: ${command}` : ''].filter((p) => p !== '').join(' | ');
  return { label, tip };
}

// A readiness row's badge: ready only when the row says so; a setup never checked says so.
export function readinessRowBadge(p: Rec): { label: string; tone: Tone; tip?: string } {
  if (p.ready === true) return { label: 'ready', tone: 'good' };
  const counted = countBadge(p, str(p.readiness_state) || 'attention');
  const tone: Tone = urgencyOf(p) === 'now' ? 'bad' : 'warn';
  if (str(p.readiness_state) === 'not_checked') return { label: NOT_CHECKED.label, tone, tip: counted.label };
  return counted;
}

// Readiness rows shown before "Show all": enough to see what needs doing first.
export const READINESS_ROW_LIMIT = 4;

// Every project's readiness row, those that need a person now first (each kind in the
// overview's order), so a shortened list never hides the urgent behind advice or ready ones.
export function readinessRows(overview: Rec | null | undefined): Rec[] {
  return byUrgency(list(rec(rec(overview).readiness).top_projects).map(rec), (r) => urgencyOf(r));
}

// What a shortened readiness list says about the rows it does not show.
export function readinessMoreText(rows: Rec[], shown: number): string {
  const hidden = rows.slice(shown);
  const attention = hidden.filter((r) => urgencyOf(r) === 'now').length;
  const need = attention > 0 ? ` (${attention} ${attention === 1 ? 'needs' : 'need'} attention)` : '';
  return `${hidden.length} more ${hidden.length === 1 ? 'project' : 'projects'}${need}; Projects above lists every one.`;
}

export function projectChoices(overview: Rec | null): string[] {
  const names = new Set<string>();
  for (const p of list(rec(overview?.readiness).top_projects)) if (str(rec(p).project)) names.add(str(rec(p).project));
  for (const p of list(rec(overview?.projects).projects)) if (str(rec(p).path)) names.add(str(rec(p).path));
  return [...names].sort((a, b) => a.localeCompare(b));
}

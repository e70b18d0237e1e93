import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  bootstrapGroups,
  bootstrapReviewNote,
  planStatusBadge,
  readinessRowBadge,
  setupPlanLabel,
  bootstrapJobRecoveryActions,
  pinPageText,
  pinResultBadge,
  setupRepairAction,
  setupRepairGroups,
  stepPlatformMatches,
  firstPinProject,
  pinsOutsideVerification,
  pinCandidates,
  pinSummaryText,
  readinessMoreText,
  readinessRows,
  verificationRepairs,
  verificationSummary,
} from '../src/panels/workspace/setupLogic';
import {
  chooseBootstrapProject,
  choosePinProject,
  getSetupState,
  handOffSetupAction,
  markBootstrapStep,
  preselectPinProject,
  prefillPinFromDeepLink,
  resetSetupState,
  reviewBootstrap,
  runBootstrapStep,
  runSetupVerification,
  submitPackageManagerPin,
  updateSetupState,
  type SetupContext,
} from '../src/panels/workspace/setupStore';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

const ctx = (overview: Record<string, unknown> | null = null): SetupContext & { notices: string[] } => {
  const notices: string[] = [];
  return { root: '/w', overview, notify: (t) => notices.push(t), refresh: vi.fn(), notices };
};

afterEach(() => {
  removeFakeBridge();
  resetSetupState();
});

describe('bootstrap plan helpers', () => {
  it('matches step platforms like the backend, lower-cased and trimmed', () => {
    expect(stepPlatformMatches('unix', 'linux')).toBe(true);
    expect(stepPlatformMatches('unix', 'macos')).toBe(true);
    expect(stepPlatformMatches(' All ', 'linux')).toBe(true);
    expect(stepPlatformMatches('windows', 'linux')).toBe(false);
  });

  it('synthesises one group without groups and collects unlisted steps last', () => {
    const steps = [
      { tool: 'node', option_code: 'a', commands: ['x'] },
      { tool: 'npm', option_code: 'b', commands: ['y', 'z'] },
    ];
    expect(bootstrapGroups({ steps, tool_count: 2 }).map((g) => [g.code, g.steps.length])).toEqual([['bootstrap_steps', 2]]);
    const grouped = bootstrapGroups({ steps, groups: [{ code: 'runtimes', tools: ['node'], tool_count: 1 }] });
    expect(grouped.map((g) => g.code)).toEqual(['runtimes', 'other_bootstrap_steps']);
    expect(grouped[1].command_count).toBe(2);
  });
});

describe('package manager pin candidates', () => {
  const row = (project: string, intent: Record<string, unknown> | null) => ({ project, javascript_package_manager_intent: intent });
  const overview = (rows: unknown[], paths: string[] = []) => ({
    readiness: { top_projects: rows },
    projects: { projects: paths.map((path) => ({ path })) },
  });
  const pnpm = { manager: 'pnpm', pinned: true, requirement: 'pnpm@8.15.0' };
  it.each([
    {
      name: 'a project that already pins',
      o: overview([row('api', null), row('web', pnpm)], ['api', 'web', 'docs']),
      first: 'web',
      text: 'web pins pnpm@8.15.0; type another manager@version and tick Force to replace it.',
      projects: ['web', 'api', 'docs'],
    },
    {
      name: 'a pin whose requirement is only a version',
      o: overview([row('svc', { manager: 'yarn', pinned: true, requirement: '4.1.0' })]),
      first: 'svc',
      text: 'svc pins yarn@4.1.0; type another manager@version and tick Force to replace it.',
      projects: ['svc'],
    },
    {
      name: 'an unpinned manager before a pinned one',
      o: overview([row('web', pnpm), row('app', { manager: 'npm', pinned: false })]),
      first: 'app',
      text: '1 project has a package manager to pin',
      projects: ['app', 'web'],
    },
    { name: 'no manager anywhere', o: overview([row('api', null)], ['api']), first: undefined, text: 'No project names a package manager to pin yet; choose one and type manager@version.', projects: ['api'] },
    {
      name: 'a package.json that cannot be read, never "no manager"',
      o: overview([row('api', null), row('web', { manager: '', source: 'package.json', pinned: false, unreadable: 'could not be read: `web/package.json`: syntax error' })], ['api']),
      first: 'web',
      text: 'Could not be read: `web/package.json`: syntax error; fix it before pinning a package manager.',
      projects: ['web', 'api'],
    },
  ])('opens on and states $name', ({ o, first, text, projects }) => {
    const found = pinCandidates(o);
    expect(firstPinProject(found)).toBe(first);
    expect(pinSummaryText(found, first ?? '')).toBe(text);
    expect(found.projects).toEqual(projects);
  });

  it('sums up the pins when the workspace root is chosen', () => {
    const found = pinCandidates(overview([row('web', pnpm), row('ui', { manager: 'bun', pinned: true, requirement: 'bun@1.1.0' })]));
    expect(pinSummaryText(found, '')).toBe('Every project that names a package manager pins it: web pins pnpm@8.15.0, ui pins bun@1.1.0.');
  });
});

describe('verification and repair wording', () => {
  it('summarises mismatches, attention and empty reports', () => {
    expect(verificationSummary(null)).toEqual({ label: 'not verified', tone: 'neutral' });
    expect(verificationSummary({ mismatch_count: 1, checked_count: 1, checks: [{ status: 'mismatch' }] }).tone).toBe('bad');
    expect(verificationSummary({ mismatch_count: 0, checked_count: 1, checks: [{ status: 'unavailable' }] })).toEqual({ label: '1 need attention', tone: 'warn' });
    expect(verificationSummary({ checked_count: 0, checks: [] }).label).toBe('no version pins');
  });

  // The Version pins tile and the verification read the same count: an empty verification of
  // the root never says "no version pins" while the projects hold some.
  it.each([
    { project: null, pins: 2, label: '2 version pins in projects, none at the root', repair: 'verify_projects' },
    { project: null, pins: 1, label: '1 version pin in projects, none at the root', repair: 'verify_projects' },
    { project: null, pins: 0, label: 'no version pins', repair: 'add_version_pins' },
    { project: 'web', pins: 2, label: 'no version pins', repair: 'add_version_pins' },
  ])('says where the pins are for an empty verification of $project with $pins pins', ({ project, pins, label, repair }) => {
    const overview = { readiness: { setup_version_requirement_count: pins } };
    const empty = { path: '/home/dev/code', checked_count: 0, mismatch_count: 0, checks: [] };
    const outside = pinsOutsideVerification(project, overview);
    expect(verificationSummary(empty, outside).label).toBe(label);
    expect(verificationRepairs(empty, outside).map((r) => r.code)).toEqual([repair]);
    if (repair === 'verify_projects') expect(verificationRepairs(empty, outside)[0].detail).toContain(`its projects hold ${pins}`);
  });

  it('remembers which project a verification covered', async () => {
    installFakeBridge({ verify_setup_versions: { path: '/home/dev/code', checked_count: 0, mismatch_count: 0, checks: [] } });
    await runSetupVerification(ctx(), null, 'readiness');
    expect(getSetupState().verifiedProject).toBeNull();
    await runSetupVerification(ctx(), ' web ', 'readiness');
    expect(getSetupState().verifiedProject).toBe('web');
  });

  it('withholds groups naming secrets and prefers verify over pin', () => {
    const { rows, unsafe } = setupRepairGroups([
      { code: 'pin', title: 'Pin', operation_codes: ['pin_package_manager', 'verify_setup_versions'], action_count: 0, operation_count: 2 },
      { code: 'x', title: 'x', operation_codes: ['read_token'] },
    ]);
    expect(unsafe).toBe(1);
    expect(rows).toHaveLength(1);
    expect(setupRepairAction(rows[0])).toBe('verify_setup_versions');
    expect(rows[0].tone).toBe('neutral');
    expect(rows[0].badges).toContain('2 operations');
  });

  it('lists recovery rows of a failed job in order', () => {
    const rows = bootstrapJobRecoveryActions({ status: 'failed', repair_action_count: 2, timeline: [] });
    expect(rows.map((r) => r.code)).toEqual(['retry_reviewed_command', 'inspect_daemon_repairs', 'inspect_installer_output']);
    expect(rows[1].detail).toBe('2 daemon repair actions available outside this redacted Desktop view.');
    expect(bootstrapJobRecoveryActions({ status: 'cancel_requested' }).map((r) => r.code)).toEqual(['wait_for_cancellation']);
  });

  it('labels pin results top to bottom', () => {
    expect(pinResultBadge(null).label).toBe('not previewed');
    expect(pinResultBadge({ blocked: true, changed: false }).label).toBe('blocked');
    expect(pinResultBadge({ apply: true, changed: true }).label).toBe('applied');
    expect(pinResultBadge({ apply: false, changed: false }).label).toBe('preview');
  });
});

describe('readiness rows', () => {
  it('lists every project, those that need a person now first, and says what a short list leaves out', () => {
    const row = (project: string, urgency: string) => ({ project, ready: urgency === 'none', urgency });
    const top_projects = [row('a', 'none'), row('b', 'advice'), row('c', 'now'), row('d', 'none'), row('e', 'now'), row('f', 'advice')];
    const rows = readinessRows({ readiness: { top_projects } });
    expect(rows.map((r) => r.project)).toEqual(['c', 'e', 'b', 'f', 'a', 'd']);
    expect(readinessMoreText(rows, 4)).toBe('2 more projects; Projects above lists every one.');
    expect(readinessMoreText(rows, 1)).toBe('5 more projects (1 needs attention); Projects above lists every one.');
  });
});

describe('setup handlers', () => {
  it('runs a step locally when the daemon is not healthy, and queues it when it is', async () => {
    const bridge = installFakeBridge({
      run_setup_bootstrap_command: { status: 'completed', marked_completed: true, tool: 'node', review: { plan: {}, progress: {} } },
      queue_setup_bootstrap_command_job: { job_id: 5, status: 'queued', timeline: [] },
    });
    const local = ctx({ daemon: { healthy: null } });
    await runBootstrapStep(local, 'node:a', 'node', 'a', 'mise use');
    expect(getSetupState().error?.text).toBe('Confirm approved machine command execution before running bootstrap commands.');
    expect(bridge.calls).toHaveLength(0);

    updateSetupState({ confirmed: true });
    await runBootstrapStep(local, 'node:a', 'node', 'a', 'mise use');
    expect(bridge.calls[0]).toEqual({
      name: 'run_setup_bootstrap_command',
      args: { root: '/w', input: { platform: null, project: null, tool: 'node', option_code: 'a', command: 'mise use', confirmed: true } },
    });
    expect(local.notices).toEqual(['Bootstrap command completed and the step was marked done.']);

    const daemon = ctx({ daemon: { healthy: true } });
    await runBootstrapStep(daemon, 'node:a', 'node', 'a', 'mise use');
    expect(bridge.calls[1].name).toBe('queue_setup_bootstrap_command_job');
    expect(getSetupState().job?.job_id).toBe(5);
    expect(getSetupState().lastRun).toBeNull();
    expect(daemon.notices).toEqual(['Bootstrap job #5 queued on the local daemon.']);
  });

  // Only a run that marked its step done reads as a success; a timeout or an unfinished
  // step carries the warning mark.
  it.each([
    [{ status: 'completed', marked_completed: true }, 'ok: Bootstrap command completed and the step was marked done.'],
    [{ status: 'failed', marked_completed: false, timed_out: true }, 'warn: Bootstrap command timed out.'],
    [{ status: 'failed', marked_completed: false }, 'warn: Bootstrap command finished without marking the step done.'],
  ])('words a local run %o with its tone', async (run, notice) => {
    installFakeBridge({ run_setup_bootstrap_command: { tool: 'node', review: { plan: {}, progress: {} }, ...run } });
    const notices: string[] = [];
    const c: SetupContext = { root: '/w', overview: { daemon: { healthy: null } }, refresh: vi.fn(), notify: (t, tone) => notices.push(`${tone ?? 'ok'}: ${t}`) };
    updateSetupState({ confirmed: true });
    await runBootstrapStep(c, 'node:a', 'node', 'a', 'mise use');
    expect(notices).toEqual([notice]);
  });

  it('never sends an incomplete pin and sends null for the workspace root', async () => {
    const bridge = installFakeBridge({ pin_package_manager: { package_manager_value: 'pnpm@9.1.0', changed: false, apply: false } });
    const c = ctx();
    updateSetupState({ pinValue: 'pnpm@' });
    await submitPackageManagerPin(c, false);
    expect(getSetupState().error?.text).toBe('Enter an exact package manager pin like pnpm@11.10.0.');
    expect(bridge.calls).toHaveLength(0);
    updateSetupState({ pinValue: ' pnpm@9.1.0 ' });
    await submitPackageManagerPin(c, false);
    expect(bridge.calls[0].args).toEqual({ root: '/w', input: { project: null, package_manager: 'pnpm@9.1.0', apply: false, force: false } });
    expect(c.notices).toEqual(['Reviewed pnpm@9.1.0 for workspace.']);
    expect(c.refresh).not.toHaveBeenCalled();
  });

  it('fills the pin form from a deep link without calling the backend', () => {
    const bridge = installFakeBridge({});
    const c = ctx();
    prefillPinFromDeepLink(c, { project: 'web', manager: 'pnpm' });
    expect(getSetupState().pinValue).toBe('pnpm@');
    expect(getSetupState().pinProject).toBe('web');
    prefillPinFromDeepLink(c, { source: 'docs' });
    expect(c.notices).toEqual(['Loaded package-manager pin for web from deep link.', 'Loaded package-manager pin from docs.']);
    expect(bridge.calls).toHaveLength(0);
  });

  // Readiness and the Setup Plan hand a project to Machine Bootstrap: its review, its steps and
  // its runs are of that project's plan, until another project (or the root) is chosen.
  it.each([
    { name: 'a Readiness row', handOff: (c: SetupContext) => handOffSetupAction(c, 'web', 'review_setup_bootstrap'), project: 'web' },
    { name: 'the Setup Plan of the root', handOff: (c: SetupContext) => reviewBootstrap(c, ''), project: null },
  ])('a bootstrap hand-off from $name reviews that project', async ({ handOff, project }) => {
    const bridge = installFakeBridge({ review_setup_bootstrap: { plan: { status: 'attention', missing_tool_count: 3 }, progress: {} } });
    updateSetupState({ bootstrapProject: 'api' });
    const c = ctx();
    await handOff(c);
    await markBootstrapStep(c, 'node', 'activate_node_mise', true);
    const inputs = bridge.calls.map((call) => [call.name, (call.args as { input: Record<string, unknown> }).input.project]);
    expect(inputs).toEqual([
      ['review_setup_bootstrap', project],
      ['set_setup_bootstrap_step_completed', project],
    ]);
    expect(c.notices[0]).toBe('Bootstrap review found 3 missing setup tools.');
    chooseBootstrapProject('docs');
    expect(getSetupState()).toMatchObject({ bootstrapProject: 'docs', review: null, view: 'review' });
  });

  it('reads the review on screen again once a tool is verified, so its missing count is true', async () => {
    const review = (missing: number) => ({ plan: { status: missing > 0 ? 'attention' : 'ready', missing_tool_count: missing }, progress: {} });
    const bridge = installFakeBridge({ review_setup_bootstrap: review(1), verify_setup_versions: { mismatch_count: 0, checks: [] } });
    const c = ctx();
    await reviewBootstrap(c);
    expect(getSetupState().review).toEqual(review(1));
    bridge.reply('review_setup_bootstrap', review(0));
    await runSetupVerification(c, null);
    expect(getSetupState().review).toEqual(review(0));
    expect(c.notices.at(-1)).toBe('Setup versions verified for workspace.');
  });

  it('opens the pin on the first pinnable project until the user picks, and words refusals for the page', () => {
    installFakeBridge({});
    const c = ctx({ readiness: { top_projects: [{ project: 'api', javascript_package_manager_intent: { pinned: false, manager: 'pnpm' } }] } });
    preselectPinProject(c, 'api');
    expect(getSetupState()).toMatchObject({ pinProject: 'api', pinValue: 'pnpm@', pinChosen: false });
    choosePinProject(c, '');
    preselectPinProject(c, 'api');
    expect(getSetupState().pinProject).toBe('');
    expect(pinPageText('package.json already pins npm@10; pass --force to replace it')).toBe(
      'package.json already pins npm@10; tick Force to replace it',
    );
    expect(pinPageText('use `--force` to replace it')).toBe('use Force to replace it');
  });
});

// Unknown is never ready: a record that names what it never checked, or says `not_checked`
// anywhere, reads "not checked" in every setup and readiness badge, never "ready".
describe('what was never checked', () => {
  const unchecked = ['`Gemfile`: Ruby is not checked by Larkspan'];
  const cases: { name: string; record: Record<string, unknown>; ready: boolean }[] = [
    { name: 'checked and ready', record: { status: 'ready', ready: true, machine_ready: true, machine_state: 'ready', not_checked: [] }, ready: true },
    { name: 'no tool checked', record: { status: 'not_checked', ready: false, machine_ready: false, machine_state: 'not_checked', readiness_state: 'not_checked', not_checked: ['no setup tool was checked for this project'] }, ready: false },
    { name: 'a version file not read', record: { status: 'not_checked', ready: false, machine_state: 'not_checked', readiness_state: 'not_checked', not_checked: unchecked }, ready: false },
    { name: 'says ready beside unchecked files', record: { status: 'ready', ready: true, machine_state: 'ready', not_checked: unchecked }, ready: false },
    { name: 'says ready with the machine not checked', record: { status: 'ready', ready: true, machine_ready: false, machine_state: 'not_checked', not_checked: [] }, ready: false },
  ];

  it.each(cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const badges = [planStatusBadge(c.record), setupPlanLabel(c.record)];
    for (const badge of badges) {
      expect(badge.label === 'ready').toBe(c.ready);
      if (!c.ready) expect(badge).toEqual({ label: 'not checked', tone: 'warn' });
    }
    expect(bootstrapReviewNote({ ...c.record, missing_tool_count: 0 }) === 'Machine bootstrap is ready.').toBe(c.ready);
  });

  it('counts a verification check that was not made, and never as a match', () => {
    const result = { checked_count: 1, mismatch_count: 0, checks: [{ status: 'match' }, { status: 'not_checked' }] };
    expect(verificationSummary(result)).toEqual({ label: '1 not checked', tone: 'warn' });
    expect(verificationRepairs(result).map((r) => r.code)).toEqual(['check_unchecked_pins']);
  });

  it('labels a readiness row that was not checked', () => {
    expect(readinessRowBadge({ ready: false, readiness_state: 'not_checked', blocker_count: 1, urgency: 'now' })).toMatchObject({ label: 'not checked', tip: '1 blocker' });
    expect(readinessRowBadge({ ready: true, readiness_state: 'ready' })).toEqual({ label: 'ready', tone: 'good' });
    expect(readinessRowBadge({ ready: false, readiness_state: 'fix', blocker_count: 2, urgency: 'now' }).label).toBe('2 blockers');
    // Advice blocks nothing.
    expect(readinessRowBadge({ ready: false, readiness_state: 'missing', blocker_count: 3, urgency: 'advice' })).toEqual({ label: '3 to set up', tone: 'neutral' });
  });
});

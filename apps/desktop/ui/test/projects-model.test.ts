import { describe, expect, it } from 'vitest';
import {
  filterCounts,
  gitStateBadge,
  healthBadge,
  hydrationRepair,
  jobStatusLabel,
  jobSummary,
  jobTone,
  matchesSearch,
  rowSubtitle,
  shellQuoteArg,
} from '../src/panels/projects/projectsModel';

describe('projects panel rules', () => {
  it('quotes copied arguments only when they need it', () => {
    expect(shellQuoteArg('apps/site')).toBe('apps/site');
    expect(shellQuoteArg('my app')).toBe("'my app'");
    expect(shellQuoteArg('a$b`c\\d"e')).toBe("'a$b`c\\d\"e'");
  });

  it('builds the repair commands of blocked entries only', () => {
    expect(hydrationRepair({ status: 'blocked', reason: 'remote_missing', path: 'my app', branch: 'main', clone_mode: 'full' })?.command).toBe(
      "zorvel project add 'my app' --remote GIT_REMOTE_URL_HERE --branch main --clone-mode full --root .",
    );
    expect(hydrationRepair({ status: 'blocked', reason: 'target_exists_non_empty', path: 'web' })?.command).toBe(
      'zorvel project hydrate-plan . --project web --json',
    );
    expect(hydrationRepair({ status: 'ready', reason: 'remote_missing', path: 'web' })).toBeNull();
    expect(hydrationRepair({ status: 'blocked', reason: 'git_directory_present', path: 'web' })).toBeNull();
  });

  it('searches every token and counts filters over all projects', () => {
    const projects = [
      { path: 'api', branch: 'main', dirty: true, path_exists: true },
      { path: 'web', branch: 'main', dirty: false, path_exists: false },
    ];
    expect(projects.filter((p) => matchesSearch(p, 'MAIN  dirty')).map((p) => p.path)).toEqual(['api']);
    expect(projects.filter((p) => matchesSearch(p, 'missing')).map((p) => p.path)).toEqual(['web']);
    expect(filterCounts(projects)).toEqual({ all: 2, attention: 2, missing: 1, dirty: 1 });
  });

  // Attention counts what Readiness counts as needing attention too, so the two agree.
  it.each([
    { name: 'a clean present project that is not ready', ready: false, attention: 1 },
    { name: 'a clean present project that is ready', ready: true, attention: 0 },
    { name: 'a clean present project without a readiness row', ready: null, attention: 0 },
  ])('counts $name', ({ ready, attention }) => {
    const project = { path: 'api', branch: 'main', dirty: false, path_exists: true };
    const health = ready === null ? [] : [{ project: 'api', ready, blocker_count: ready ? 0 : 3 }];
    expect(filterCounts([project], health).attention).toBe(attention);
  });

  it('shows a status that was not read as unknown with its reason, never as clean', () => {
    const reason = "the repository's own config names a program to run; Larkspan does not run git there";
    const refused = { path: 'vendor', branch: null, dirty: null, status_reason: reason, path_exists: true };
    const older = { path: 'old', branch: 'main', path_exists: true }; // a backend without the field
    for (const row of [refused, older]) {
      expect(gitStateBadge(row)).toEqual({ label: 'git unknown', tone: 'warn' });
      expect(matchesSearch(row, 'clean')).toBe(false);
      expect(matchesSearch(row, 'unknown')).toBe(true);
    }
    expect(filterCounts([refused, older])).toEqual({ all: 2, attention: 2, missing: 0, dirty: 0 });
    expect(rowSubtitle(refused, undefined, null)).toBe(`branch unknown - git status unknown: ${reason}`);
    expect(gitStateBadge({ path: 'web', dirty: false, path_exists: true })).toEqual({ label: 'clean', tone: 'good' });
  });

  it('words badges and jobs as the panel shows them', () => {
    expect(healthBadge({ path: 'a', path_exists: true }, { ready: false, blocker_count: 1, readiness_state: 'missing' })).toEqual({
      label: '1 blocker',
      tone: 'bad',
    });
    const done = { status: 'completed', failed_count: 2, hydrated_count: 3, skipped_count: 0, blocked_count: 1, result_available: true };
    expect(jobStatusLabel(done)).toBe('completed with failures');
    expect(jobTone(done)).toBe('bad');
    expect(jobSummary(done)).toBe('3 hydrated, 0 skipped, 2 failed, 1 blocked.');
    expect(jobSummary({ status: 'queued', progress_percent: 0 })).toBe('0% complete; result pending.');
    expect(jobStatusLabel({ status: 'cancel_requested' })).toBe('canceling');
  });
});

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
  urgentFirst,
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
    expect(filterCounts(projects)).toEqual({ all: 2, attention: 1, missing: 1, dirty: 1 });
  });

  // Attention is what needs a person now, by the readiness row's kind when there is one (so
  // Projects and Readiness agree) and by the row's own git facts otherwise; the urgent lead.
  it.each([
    { name: 'a project whose readiness needs a person now', urgency: 'now', dirty: false, attention: 1 },
    { name: 'a project with setup advice only', urgency: 'advice', dirty: false, attention: 0 },
    { name: 'a ready project', urgency: 'none', dirty: false, attention: 0 },
    { name: 'a clean project without a readiness row', urgency: null, dirty: false, attention: 0 },
    { name: 'a dirty project without a readiness row', urgency: null, dirty: true, attention: 1 },
    { name: 'an unread project without a readiness row', urgency: null, dirty: null, attention: 1 },
  ])('counts and orders $name', ({ urgency, dirty, attention }) => {
    const plain = { path: 'a-plain', branch: 'main', dirty: false, path_exists: true };
    const project = { path: 'b-project', branch: 'main', dirty, path_exists: true };
    const health = [
      { project: 'a-plain', ready: false, urgency: 'advice' },
      ...(urgency === null ? [] : [{ project: 'b-project', ready: urgency === 'none', urgency }]),
    ];
    expect(filterCounts([plain, project], health).attention).toBe(attention);
    expect(urgentFirst([plain, project], health)[0].path).toBe(attention === 1 ? 'b-project' : 'a-plain');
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
    expect(rowSubtitle(refused, undefined, null)).toEqual({ branch: null, note: `git status unknown: ${reason}` });
    expect(gitStateBadge({ path: 'web', dirty: false, path_exists: true })).toEqual({ label: 'clean', tone: 'good' });
  });

  it('words badges and jobs as the panel shows them', () => {
    expect(healthBadge({ path: 'a', path_exists: true }, { ready: false, blocker_count: 1, readiness_state: 'blocked', urgency: 'now' })).toEqual({
      label: '1 blocker',
      tone: 'bad',
    });
    // Setup advice blocks nothing: it is counted as things to set up.
    expect(healthBadge({ path: 'a', path_exists: true }, { ready: false, blocker_count: 3, readiness_state: 'missing', urgency: 'advice' })).toEqual({
      label: '3 to set up',
      tone: 'neutral',
    });
    const done = { status: 'completed', failed_count: 2, hydrated_count: 3, skipped_count: 0, blocked_count: 1, result_available: true };
    expect(jobStatusLabel(done)).toBe('completed with failures');
    expect(jobTone(done)).toBe('bad');
    expect(jobSummary(done)).toBe('3 hydrated, 0 skipped, 2 failed, 1 blocked.');
    expect(jobSummary({ status: 'queued', progress_percent: 0 })).toBe('0% complete; result pending.');
    expect(jobStatusLabel({ status: 'cancel_requested' })).toBe('canceling');
  });
});

import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PANEL_BODIES } from '../src/panels/bodies';
import { resetSetupState, updateSetupState } from '../src/panels/workspace/setupStore';
import { checkNote } from '../src/panels/workspace/setupLogic';
import { readinessHeadline } from '../src/shared/readinessText';

let host: HTMLElement;

beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
});

afterEach(() => {
  render(null, host);
  host.remove();
  resetSetupState();
});

async function show(title: string, overview: Record<string, unknown>): Promise<string> {
  const Body = PANEL_BODIES[title];
  await act(async () => {
    render(<Body overview={overview} root="/w" refresh={() => undefined} notify={() => undefined} fail={() => undefined} />, host);
  });
  return host.textContent ?? '';
}

// Rows as the backend sends them: a headline whose check could not be made carries its
// screened cause in `reason`; every other headline carries null.
const ROWS = [
  {
    project: 'linked',
    ready: false,
    readiness_state: 'blocked',
    headline: 'project readiness could not be checked',
    reason: '`linked/.zorvel/vault-local` is a symbolic link',
    blocker_count: 1,
  },
  {
    project: 'unversioned',
    ready: false,
    readiness_state: 'fix',
    headline: 'Git readiness could not be checked',
    reason: 'git command failed: fatal: not a git repository',
    blocker_count: 1,
  },
  { project: 'api', ready: true, readiness_state: 'ready', headline: 'project is ready on this machine', reason: null, blocker_count: 0 },
];

const overview = {
  root: '/w',
  projects: {
    state_exists: true,
    indexed_count: 3,
    projects: ROWS.map((r) => ({ path: r.project, branch: 'main', path_exists: true, dirty: false })),
  },
  readiness: { available: true, ready_count: 1, attention_count: 2, project_health: ROWS, top_projects: ROWS },
};

describe('a readiness headline says why its check could not be made', () => {
  it.each([
    [ROWS[0], 'project readiness could not be checked: `linked/.zorvel/vault-local` is a symbolic link'],
    [ROWS[1], 'Git readiness could not be checked: git command failed: fatal: not a git repository'],
    [ROWS[2], 'project is ready on this machine'],
    [{ readiness_state: 'fix', reason: '  ' }, 'fix'],
    [{ reason: 'only a cause' }, 'only a cause'],
  ])('%o reads %s', (row, text) => {
    expect(readinessHeadline(row)).toBe(text);
  });

  it.each(['Readiness', 'Projects'])('the %s panel shows each cause beside its headline', async (title) => {
    const text = await show(title, overview);
    expect(text).toContain('project readiness could not be checked: `linked/.zorvel/vault-local` is a symbolic link');
    expect(text).toContain('Git readiness could not be checked: git command failed: fatal: not a git repository');
    expect(text).toContain('project is ready on this machine');
    expect(text).not.toContain('null');
  });

  it('a verification check that could not read a version says why, a match says nothing more', async () => {
    const unknown = {
      tool: 'rust',
      requirement: '1.80.0',
      command: 'rustup',
      status: 'unknown',
      message: 'only the toolchain manager was found; the installed toolchain version could not be checked',
    };
    const match = { tool: 'node', requirement: '20.1.0', installed_version: '20.1.0', status: 'match', message: 'installed version matches' };
    expect(checkNote(unknown)).toBe(unknown.message);
    expect(checkNote(match)).toBe('');
    updateSetupState({ verification: { checked_count: 2, mismatch_count: 0, checks: [unknown, match] } });
    const text = await show('Readiness', overview);
    expect(text).toContain(`rust 1.80.0 via rustup - ${unknown.message}`);
    expect(text).not.toContain('installed version matches');
  });
});

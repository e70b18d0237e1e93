// The Projects panel's pure rules: filters, search, row badges, reason texts, the repair
// commands it copies, and the wording of the tracked hydrate-ready job.
import { readinessHeadline } from '../../shared/readinessText';
import { shellQuoteArg } from '../../shared/shellQuote';
import { byUrgency, urgencyOf, countBadge } from '../../shared/urgency';
type Rec = Record<string, unknown>;

export type StatusFilter = 'all' | 'attention' | 'missing' | 'dirty';
export type Tone = 'good' | 'warn' | 'bad' | 'neutral';

export interface ProjectRow {
  path: string;
  branch?: string | null;
  default_branch?: string | null;
  // The short commit of a detached HEAD, when the project has no branch.
  detached_at?: string | null;
  path_exists?: boolean;
  // null: git's status was not read (refused, special file, timed out); never clean.
  dirty?: boolean | null;
  status_reason?: string | null;
}

export const STATUS_FILTERS: Array<{ id: StatusFilter; label: string; title: string }> = [
  { id: 'all', label: 'All', title: 'Show every indexed project' },
  {
    id: 'attention',
    label: 'Attention',
    title: 'Show the projects that need a person now: a Git command in progress, Git status unknown, local changes',
  },
  { id: 'missing', label: 'Missing', title: 'Show projects whose path is missing on this machine' },
  { id: 'dirty', label: 'Dirty', title: 'Show projects with local changes' },
];

export const ROW_LIMIT = 12;

const rec = (value: unknown): Rec => (typeof value === 'object' && value !== null ? (value as Rec) : {});
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

export function indexedProjects(overview: Rec | null): ProjectRow[] {
  return list(rec(rec(overview).projects).projects)
    .map(rec)
    .filter((p) => typeof p.path === 'string')
    .map((p) => p as unknown as ProjectRow);
}

// The git state of a row: only a status that was read may say clean.
export type GitState = 'dirty' | 'clean' | 'unknown';

export function gitState(project: ProjectRow): GitState {
  if (project.dirty === true) return 'dirty';
  if (project.dirty === false) return 'clean';
  return 'unknown';
}

export function gitStateBadge(project: ProjectRow): { label: string; tone: Tone } {
  const state = gitState(project);
  if (state === 'dirty') return { label: 'dirty', tone: 'bad' };
  if (state === 'clean') return { label: 'clean', tone: 'good' };
  return { label: 'git unknown', tone: 'warn' };
}

// `health` is the project's readiness row: attention is what needs a person now, by the same
// rule Readiness counts with, so the two panels agree.
export function passesFilter(project: ProjectRow, filter: StatusFilter, health?: Rec): boolean {
  if (filter === 'attention') return urgencyOf(health, project) === 'now';
  if (filter === 'missing') return project.path_exists !== true;
  if (filter === 'dirty') return project.dirty === true;
  return true;
}

// The projects as the panel lists them: those that need a person now first.
export function urgentFirst(projects: ProjectRow[], health: Rec[]): ProjectRow[] {
  return byUrgency(projects, (p) => urgencyOf(healthFor(health, p), p));
}

export function matchesSearch(project: ProjectRow, search: string): boolean {
  const tokens = search.toLowerCase().split(/\s+/).filter((t) => t !== '');
  if (tokens.length === 0) return true;
  const parts = [project.path, project.branch, project.default_branch].filter(
    (p): p is string => typeof p === 'string' && p !== '',
  );
  parts.push(project.path_exists === true ? 'present' : 'missing', gitState(project));
  const haystack = parts.join(' ').toLowerCase();
  return tokens.every((token) => haystack.includes(token));
}

export function filterCounts(projects: ProjectRow[], health: Rec[] = []): Record<StatusFilter, number> {
  const counts = { all: 0, attention: 0, missing: 0, dirty: 0 };
  for (const p of projects) {
    const row = healthFor(health, p);
    for (const f of STATUS_FILTERS) if (passesFilter(p, f.id, row)) counts[f.id] += 1;
  }
  return counts;
}

export const healthFor = (health: Rec[], project: ProjectRow): Rec | undefined => health.find((h) => h.project === project.path);

// The health rows: the daemon's when available, else the overview's local ones.
export function healthEntries(health: Rec | null, overview: Rec | null): Rec[] {
  if (health && health.available === true) return list(health.projects).map(rec);
  return list(rec(rec(overview).readiness).project_health).map(rec);
}

export function planEntry(plan: Rec | null, path: string): Rec | null {
  if (!plan || plan.available !== true) return null;
  return list(plan.projects).map(rec).find((e) => e.path === path) ?? null;
}

export const actionable = (entry: Rec | null): entry is Rec => entry !== null && entry.status !== 'already_present';

export function hydratable(project: ProjectRow, entry: Rec | null): boolean {
  if (entry) return entry.status === 'ready' && entry.action === 'hydrate';
  return project.path_exists !== true;
}

const REASONS: Record<string, string> = {
  target_missing: 'missing locally',
  target_empty: 'empty folder ready',
  git_directory_present: 'Git directory present',
  remote_missing: 'remote not registered',
  target_exists_non_empty: 'non-empty target needs review',
};

export function reasonText(entry: Rec | null): string {
  if (!entry) return 'hydrate plan unavailable';
  const reason = text(entry.reason);
  if (reason) return REASONS[reason] ?? reason;
  return text(entry.status) ?? '';
}

export function healthBadge(project: ProjectRow, health: Rec | undefined): { label: string; tone: Tone } {
  if (project.path_exists !== true) return { label: 'hydrate', tone: 'bad' };
  if (!health) return { label: 'indexed', tone: 'neutral' };
  if (health.ready === true) return { label: 'ready', tone: 'good' };
  // The row's own git facts count: local changes need a person now whatever the readiness
  // row says of its kind.
  return countBadge(health, text(health.readiness_state) ?? 'attention', project);
}

export function planBadge(entry: Rec): { label: string; tone: Tone } {
  const tone: Tone = entry.status === 'ready' ? 'good' : 'warn';
  if (entry.status === 'ready') return { label: 'ready to hydrate', tone };
  if (entry.reason === 'remote_missing') return { label: 'link remote', tone };
  if (entry.reason === 'target_exists_non_empty') return { label: 'repair target', tone };
  return { label: text(entry.action) ?? text(entry.status) ?? '', tone };
}

// A row's second line: the branch (outside text, shown apart) and what the app says of it.
export function rowSubtitle(project: ProjectRow, health: Rec | undefined, entry: Rec | null): { branch: string | null; note: string } {
  const notes: string[] = [];
  const unread = text(project.status_reason);
  if (project.path_exists !== true) notes.push('hydrate needed');
  else if (health) notes.push(readinessHeadline(health));
  else if (gitState(project) === 'unknown') notes.push(`git status unknown${unread ? `: ${unread}` : ''}`);
  if (actionable(entry)) notes.push(reasonText(entry));
  const detached = text(project.detached_at);
  return { branch: text(project.branch) ?? (detached !== null ? `detached at ${detached}` : null), note: notes.join(' - ') };
}

export { shellQuoteArg };

export interface Repair {
  label: string;
  tip: string;
  command: string;
}

export function hydrationRepair(entry: Rec): Repair | null {
  if (entry.status !== 'blocked') return null;
  const path = typeof entry.path === 'string' ? entry.path : '';
  if (entry.reason === 'remote_missing') {
    const parts = ['zorvel project add', shellQuoteArg(path), '--remote GIT_REMOTE_URL_HERE'];
    if (text(entry.branch)) parts.push(`--branch ${shellQuoteArg(entry.branch as string)}`);
    if (text(entry.clone_mode)) parts.push(`--clone-mode ${shellQuoteArg(entry.clone_mode as string)}`);
    parts.push('--root .');
    return {
      label: 'Copy CLI',
      tip: 'Copy a local command template for adding the missing Git remote.',
      command: parts.join(' '),
    };
  }
  if (entry.reason === 'target_exists_non_empty') {
    return {
      label: 'Review target',
      tip: 'Copy a safe hydrate-plan command after reviewing the non-empty target locally.',
      command: `zorvel project hydrate-plan . --project ${shellQuoteArg(path)} --json`,
    };
  }
  return null;
}

export function jobActive(job: Rec | null): boolean {
  if (!job) return false;
  return job.active === true || ['queued', 'running', 'cancel_requested'].includes(String(job.status));
}

export function jobStatusLabel(job: Rec): string {
  switch (job.status) {
    case 'queued':
    case 'running':
    case 'failed':
    case 'canceled':
    case 'interrupted':
      return job.status;
    case 'cancel_requested':
      return 'canceling';
    case 'completed':
      return num(job.failed_count) > 0 ? 'completed with failures' : 'completed';
    default:
      return text(job.status) ?? 'unknown';
  }
}

export function jobTone(job: Rec): Tone {
  const failed = num(job.failed_count);
  if (job.status === 'completed' && failed === 0) return 'good';
  if (job.status === 'failed' || job.status === 'interrupted' || failed > 0) return 'bad';
  if (job.status === 'cancel_requested' || job.status === 'canceled' || num(job.blocked_count) > 0) return 'warn';
  return 'neutral';
}

export function jobSummary(job: Rec): string {
  if (jobActive(job) && job.progress_available === true) {
    const total = num(job.total_count);
    const count = total !== 0 ? ` ${num(job.current_index)}/${total}` : '';
    const path = text(job.current_path) ? ` ${job.current_path}` : '';
    return `${String(job.progress_phase ?? '')}${count}${path}; ${num(job.hydrated_count)} hydrated, ${num(
      job.skipped_count,
    )} skipped, ${num(job.failed_count)} failed.`;
  }
  if (job.result_available === true) {
    let out = `${num(job.hydrated_count)} hydrated, ${num(job.skipped_count)} skipped`;
    if (num(job.failed_count) !== 0) out += `, ${num(job.failed_count)} failed`;
    if (num(job.blocked_count) !== 0) out += `, ${num(job.blocked_count)} blocked`;
    return `${out}.`;
  }
  return `${num(job.progress_percent)}% complete; result pending.`;
}

export const plural = (n: number, word: string): string => `${word}${n === 1 ? '' : 's'}`;

// How soon a project needs a person, as the backend decides it for each readiness row: `now`
// (a git command in progress, a status git was not run for, local changes, a check that could
// not be made), `advice` (setup metadata, tools, env, a folder not here) or `none` (ready).
// Lists show `now` first and count only it as needing attention.
type Rec = Record<string, unknown>;

export type Urgency = 'now' | 'advice' | 'none';

const RANK: Record<Urgency, number> = { now: 0, advice: 1, none: 2 };

// The kind a readiness row carries. Where no row says it (readiness was not read, a peer's row
// without it), the project's own git facts decide: local changes or a status that was not read
// need a person now.
export function urgencyOf(row: Rec | undefined, git?: { path_exists?: boolean; dirty?: boolean | null }): Urgency {
  const kind = row?.urgency;
  if (kind === 'now' || kind === 'advice' || kind === 'none') return kind;
  if (git && git.path_exists === true && git.dirty !== false) return 'now';
  if (row) return row.ready === true ? 'none' : 'advice';
  return git && git.path_exists !== true ? 'advice' : 'none';
}

// The items, the urgent first, each kind in the given order.
export function byUrgency<T>(items: T[], kind: (item: T) => Urgency): T[] {
  return items
    .map((item, index) => ({ item, index, rank: RANK[kind(item)] }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map((entry) => entry.item);
}

// What a row that is not ready still needs, counted by how soon: only a row that needs a
// person now has blockers; setup advice (metadata, tools, env) is a list of things to set up.
export function countBadge(
  row: Rec,
  otherwise: string,
  git?: { path_exists?: boolean; dirty?: boolean | null },
): { label: string; tone: 'bad' | 'neutral' } {
  const now = urgencyOf(row, git) === 'now';
  const n = typeof row.blocker_count === 'number' && Number.isFinite(row.blocker_count) ? row.blocker_count : 0;
  if (n === 0) return { label: otherwise, tone: now ? 'bad' : 'neutral' };
  if (now) return { label: `${n} blocker${n === 1 ? '' : 's'}`, tone: 'bad' };
  return { label: `${n} to set up`, tone: 'neutral' };
}

// A job shown twice (in a tracker and in a loaded list) reads the same in both: the newer
// answer for one job replaces that job's row in the list, and nothing else changes.
type Rec = Record<string, unknown>;

export function withJobRow<L>(list: L | null, job: Rec | null): L | null {
  if (!list || !job || typeof list !== 'object') return list;
  const rows = (list as Rec).jobs;
  if (!Array.isArray(rows) || !rows.some((row) => (row as Rec)?.job_id === job.job_id)) return list;
  return { ...list, jobs: rows.map((row) => ((row as Rec)?.job_id === job.job_id ? job : row)) } as L;
}

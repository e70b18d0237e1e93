// A readiness headline as the user reads it: with its cause when the check behind it could
// not be made. The cause is the backend's `reason`, already screened and workspace-relative.
type Rec = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

export function readinessHeadline(row: Rec): string {
  const headline = text(row.headline) || text(row.readiness_state);
  const reason = text(row.reason);
  if (!reason) return headline;
  return headline ? `${headline}: ${reason}` : reason;
}

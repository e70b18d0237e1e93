import type { JSX } from 'preact';
import { CheckCircleIcon, WarningIcon } from '../shared/icons';

// Backend and guard texts are rendered as text nodes only, never as markup.
export function NoticeBanner({ error, notice }: { error: string | null; notice: string | null }): JSX.Element | null {
  if (error) {
    return (
      <section class="banner danger">
        <WarningIcon size={16} />
        <span>{error}</span>
      </section>
    );
  }
  if (notice) {
    return (
      <div class="toast" role="status">
        <CheckCircleIcon size={16} />
        <span>{notice}</span>
      </div>
    );
  }
  return null;
}

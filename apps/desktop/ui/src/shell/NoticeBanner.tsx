import type { JSX } from 'preact';
import { CheckCircleIcon, CloseIcon, WarningIcon } from '../shared/icons';
import { OutsideText } from '../shared/outsideText';

// Backend and guard texts are rendered as text nodes only, never as markup. An error stays
// until the user dismisses it (or what raised it succeeds); a notice clears itself.
export function NoticeBanner({
  error,
  notice,
  tone = 'ok',
  onDismiss,
}: {
  error: string | null;
  notice: string | null;
  tone?: 'ok' | 'warn';
  onDismiss?: () => void;
}): JSX.Element | null {
  if (error) {
    return (
      <section class="banner danger" role="alert">
        <WarningIcon size={16} />
        <span>
          <OutsideText text={error} />
        </span>
        {onDismiss ? (
          <button type="button" class="icon-button banner-dismiss" aria-label="Dismiss this error" data-tip="Dismiss" onClick={onDismiss}>
            <CloseIcon size={14} />
          </button>
        ) : null}
      </section>
    );
  }
  if (notice) {
    return (
      <div class={tone === 'warn' ? 'toast warn' : 'toast'} role="status">
        {tone === 'warn' ? <WarningIcon size={16} /> : <CheckCircleIcon size={16} />}
        <span>
          <OutsideText text={notice} />
        </span>
      </div>
    );
  }
  return null;
}

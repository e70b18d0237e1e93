// Small pieces the hosted-service panels share.
import type { ComponentChildren, JSX } from 'preact';
import { SpinnerIcon } from '../../shared/icons';
import type { Tone } from './cloudAccess';
import { OutsideText, visibleText } from '../../shared/outsideText';

export function ToneBadge({ tone, label }: { tone: Tone; label: string }): JSX.Element {
  return <span class={`badge ${tone}`}>{visibleText(label)}</span>;
}

export function BusyButton({
  busy,
  busyLabel,
  label,
  tip,
  disabled,
  primary,
  onClick,
}: {
  busy: boolean;
  busyLabel?: string;
  label: string;
  tip: string;
  disabled: boolean;
  primary?: boolean;
  onClick: () => void;
}): JSX.Element {
  return (
    <button
      type="button"
      class={primary ? 'small-action primary' : 'small-action'}
      title={tip}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
    >
      {busy ? <SpinnerIcon size={14} /> : null}
      {busy && busyLabel ? busyLabel : label}
    </button>
  );
}

export function Field({ label, children }: { label: string; children: ComponentChildren }): JSX.Element {
  return (
    <label class="field">
      <span>{label}</span>
      {children}
    </label>
  );
}

// The error and notice lines of one panel: a message another panel caused is not shown here.
export function StatusLines({ state, area }: { state: { error: string; notice: string; area: string }; area: string }): JSX.Element | null {
  if (state.area !== area) return null;
  const { error, notice } = state;
  if (!error && !notice) return null;
  return (
    <div class="cloud-access-status">
      {error ? (
        <p class="error-line" role="alert">
          <OutsideText text={error} />
        </p>
      ) : null}
      {notice ? (
        <p class="notice-line">
          <OutsideText text={notice} />
        </p>
      ) : null}
    </div>
  );
}

// Small form pieces the ZorvelFS areas share.
import type { JSX } from 'preact';
import { SpinnerIcon } from '../../shared/icons';
import { updateZorvelFs, type ZorvelFsArea, type ZorvelFsState } from './zorvelfsModel';
import { OutsideText } from '../../shared/outsideText';

type TextKey = {
  [K in keyof ZorvelFsState]: ZorvelFsState[K] extends string ? K : never;
}[keyof ZorvelFsState];
type FlagKey = {
  [K in keyof ZorvelFsState]: ZorvelFsState[K] extends boolean ? K : never;
}[keyof ZorvelFsState];

export function TextField({
  s,
  name,
  label,
  numeric = false,
  accessibleName,
}: {
  s: ZorvelFsState;
  name: TextKey;
  label: string;
  numeric?: boolean;
  // When another panel on the page shows a field with the same short label.
  accessibleName?: string;
}): JSX.Element {
  return (
    <label class="zorvelfs-field">
      <span>{label}</span>
      <input
        aria-label={accessibleName ?? label}
        value={s[name]}
        inputMode={numeric ? 'numeric' : undefined}
        onInput={(event) => updateZorvelFs({ [name]: (event.currentTarget as HTMLInputElement).value })}
      />
    </label>
  );
}

export function CheckBox({ s, name, label }: { s: ZorvelFsState; name: FlagKey; label: string }): JSX.Element {
  return (
    <label class="checkbox-inline">
      <input
        type="checkbox"
        aria-label={label}
        checked={s[name]}
        onChange={(event) => updateZorvelFs({ [name]: (event.currentTarget as HTMLInputElement).checked })}
      />
      <span>{label}</span>
    </label>
  );
}

export function ActionButton({
  label,
  busy,
  disabled,
  primary = false,
  submit = false,
  onClick,
}: {
  label: string;
  busy: boolean;
  disabled: boolean;
  primary?: boolean;
  submit?: boolean;
  onClick?: () => void;
}): JSX.Element {
  return (
    <button
      type={submit ? 'submit' : 'button'}
      class={primary ? 'small-action primary' : 'small-action'}
      disabled={disabled}
      onClick={onClick}
    >
      {busy ? <SpinnerIcon size={14} class="spin" /> : null}
      {label}
    </button>
  );
}

export function IconAction({
  title,
  busy,
  disabled,
  onClick,
  children,
}: {
  title: string;
  busy: boolean;
  disabled: boolean;
  onClick: () => void;
  children: JSX.Element;
}): JSX.Element {
  return (
    <button type="button" class="icon-button" title={title} aria-label={title} disabled={disabled} onClick={onClick}>
      {busy ? <SpinnerIcon size={14} class="spin" /> : children}
    </button>
  );
}

// Refuses a form's input before anything is sent: the note stands in that form's area, not
// in the shell's banner.
export const refuseIn = (area: ZorvelFsArea, text: string): void => void updateZorvelFs({ refusal: { area, text }, error: null });

export function AreaRefusal({ s, area }: { s: ZorvelFsState; area: ZorvelFsArea }): JSX.Element | null {
  if (s.refusal?.area !== area) return null;
  return (
    <p class="field-error zorvelfs-refusal" role="alert">
      <OutsideText text={s.refusal.text} />
    </p>
  );
}

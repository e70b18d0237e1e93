// The small labelled controls the relay panels (transfers, remote commands, cloud activity)
// build their forms and rows from; each control's label is also its accessible name.
import type { JSX } from 'preact';
import { SpinnerIcon } from '../shared/icons';

export function Field(props: {
  label: string;
  value: string;
  placeholder?: string;
  wide?: boolean;
  type?: string;
  list?: string;
  onInput: (v: string) => void;
}): JSX.Element {
  return (
    <label class={props.wide ? 'field wide' : 'field'}>
      <span>{props.label}</span>
      <input
        type={props.type ?? 'text'}
        aria-label={props.label}
        value={props.value}
        placeholder={props.placeholder}
        list={props.list}
        onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
      />
    </label>
  );
}

export function Check(props: { label: string; checked: boolean; disabled: boolean; onChange: (v: boolean) => void }): JSX.Element {
  return (
    <label class="checkbox-inline">
      <input type="checkbox" aria-label={props.label} checked={props.checked} disabled={props.disabled} onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)} />
      <span>{props.label}</span>
    </label>
  );
}

export function Select(props: { label: string; value: string; options: Array<[string, string]>; onChange: (v: string) => void }): JSX.Element {
  return (
    <label class="field">
      <span>{props.label}</span>
      <select aria-label={props.label} value={props.value} onChange={(e) => props.onChange((e.currentTarget as HTMLSelectElement).value)}>
        {props.options.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
    </label>
  );
}

// The row count a list asks for, 1 to 500.
export function LimitField(props: { value: number; onInput: (v: number) => void }): JSX.Element {
  return (
    <label class="field">
      <span>Limit</span>
      <input
        type="number"
        aria-label="Limit"
        min={1}
        max={500}
        value={String(props.value)}
        onInput={(e) => props.onInput(Number((e.currentTarget as HTMLInputElement).value))}
      />
    </label>
  );
}

// An icon-only button; `tip` is the hover text when it differs from the accessible name.
export function IconButton(props: { label: string; tip?: string; busy: boolean; disabled: boolean; onClick: () => void; icon: JSX.Element }): JSX.Element {
  const tip = props.tip ?? props.label;
  return (
    <button type="button" class="icon-button" aria-label={props.label} data-tip={tip} title={tip} disabled={props.disabled} onClick={props.onClick}>
      {props.busy ? <SpinnerIcon size={16} class="spin" /> : props.icon}
    </button>
  );
}

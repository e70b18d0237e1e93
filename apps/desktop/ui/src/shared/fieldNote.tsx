// A refusal that belongs to one field of a form: shown beside that field, once, and not in
// the shell's banner.
import type { JSX } from 'preact';
import { OutsideText } from './outsideText';

export interface FieldRefusal {
  error: string;
  // The field it belongs to; none means the form as a whole.
  field?: string;
}

export function FieldNote({ refusal, field }: { refusal: FieldRefusal | null | undefined; field: string }): JSX.Element | null {
  if (!refusal || refusal.field !== field) return null;
  return (
    <span class="field-error" role="alert">
      <OutsideText text={refusal.error} />
    </span>
  );
}

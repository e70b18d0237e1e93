// A link that names an endpoint the person does not use waits here, in its own card: what it
// would put in the form, a Confirm, the action and Dismiss. Until Confirm the panel's own
// form stays as it was, so no ordinary action can send what the link named.
import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { OutsideText } from '../shared/outsideText';
import { Check } from './formControls';

export function LinkOffer(props: {
  label: string;
  endpoint: string;
  facts: [string, string | undefined][];
  action: string;
  busy: boolean;
  onUse: () => void;
  onDismiss: () => void;
}): JSX.Element {
  const [confirmed, setConfirmed] = useState(false);
  const rows = props.facts.filter((row): row is [string, string] => row[1] !== undefined);
  return (
    <div class="platform-row relay-card pending-link" role="group" aria-label={props.label}>
      <span>
        {`${props.label} names `}
        <OutsideText text={props.endpoint} />
        , which is not a saved endpoint. Nothing was sent and the form is unchanged; confirm to use these values.
      </span>
      <dl class="facts compact link-values">
        {rows.map(([term, value]) => [<dt key={`t-${term}`}>{term}</dt>, <dd key={`d-${term}`}><OutsideText text={value} /></dd>])}
      </dl>
      <Check label="Confirm" checked={confirmed} disabled={props.busy} onChange={setConfirmed} />
      <button type="button" class="small-action primary" disabled={!confirmed || props.busy} onClick={props.onUse}>
        {props.action}
      </button>
      <button type="button" class="small-action" onClick={props.onDismiss}>
        Dismiss
      </button>
    </div>
  );
}

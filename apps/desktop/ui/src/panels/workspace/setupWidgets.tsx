// Small pieces the setup panels share: tone badges, the panel's error line and repair rows.
import type { JSX } from 'preact';
import { WarningIcon } from '../../shared/icons';
import type { RepairRow, Rec, Tone } from './setupLogic';
import { CHECK_STATUS_TONE, checkNote, checkText, plural, str } from './setupLogic';
import type { PanelName, SetupState } from './setupStore';
import './setup.css';
import { OutsideText, visibleText } from '../../shared/outsideText';

export function ToneBadge({ tone, label, tip }: { tone: Tone; label: string | number; tip?: string }): JSX.Element {
  return (
    <span class={`badge ${tone}`} data-tip={tip === undefined ? undefined : visibleText(tip)} title={tip === undefined ? undefined : visibleText(tip)}>
      {visibleText(String(label))}
    </span>
  );
}

const NOT_CHECKED_SHOWN = 6;

// What the core never checked, each line as it wrote it (it names files of the project, so
// each is outside text): never left out, so an unchecked machine never reads as ready.
export function NotCheckedList({ items }: { items: string[] }): JSX.Element | null {
  if (items.length === 0) return null;
  return (
    <div class="setup-not-checked" role="group" aria-label="Not checked by Larkspan">
      <p class="quiet">Not checked by Larkspan:</p>
      <ul>
        {items.slice(0, NOT_CHECKED_SHOWN).map((line, i) => (
          <li key={i}>
            <OutsideText text={line} />
          </li>
        ))}
      </ul>
      {items.length > NOT_CHECKED_SHOWN ? <p class="quiet">{`${items.length - NOT_CHECKED_SHOWN} more not checked.`}</p> : null}
    </div>
  );
}

// One setup verification check: its text, why it did not match, and its status.
export function CheckRow({ check }: { check: Rec }): JSX.Element {
  const note = checkNote(check);
  return (
    <div class="setup-row">
      <span>
        {checkText(check)}
        {note ? <span class="quiet">{` - ${note}`}</span> : null}
      </span>
      <ToneBadge tone={CHECK_STATUS_TONE(str(check.status))} label={str(check.status) === 'not_checked' ? 'not checked' : str(check.status)} />
    </div>
  );
}

// Backend and guard texts are shown as text nodes only.
export function PanelError({ state, panel }: { state: SetupState; panel: PanelName }): JSX.Element | null {
  if (!state.error || state.error.panel !== panel) return null;
  return (
    <div class="banner danger setup-error" role="alert">
      <WarningIcon size={16} />
      <span>
        <OutsideText text={state.error.text} />
      </span>
    </div>
  );
}

export function RepairList({ label, rows }: { label: string; rows: RepairRow[] }): JSX.Element | null {
  if (rows.length === 0) return null;
  return (
    <div class="setup-repairs" aria-label={label}>
      {rows.slice(0, 4).map((row) => (
        <div class="setup-row" key={row.code}>
          <div>
            <strong>{row.title}</strong>{' '}
            <ToneBadge tone={row.tone} label={row.count === 0 ? 'optional' : `${row.count} found`} />
            <div class="quiet">
              <OutsideText text={row.detail} />
            </div>
            {row.examples.map((e) => (
              <code key={e}>
                <OutsideText text={e} />
              </code>
            ))}
          </div>
          <span class="quiet">
            <OutsideText text={row.next} />
          </span>
        </div>
      ))}
    </div>
  );
}

export function ActionRows({ label, rows }: { label: string; rows: RepairRow[] }): JSX.Element | null {
  if (rows.length === 0) return null;
  return (
    <div class="setup-repairs" aria-label={label}>
      {rows.slice(0, 4).map((row) => (
        <div class="setup-row" key={row.code}>
          <div>
            <strong>{row.title}</strong>{' '}
            <ToneBadge tone={row.tone} label={row.count === 0 ? 'review' : `${row.count} action${plural(row.count)}`} />
            <div class="quiet">
              <OutsideText text={row.detail} />
            </div>
            {row.examples.map((e) => (
              <code key={e}>
                <OutsideText text={e} />
              </code>
            ))}
          </div>
          <span class="quiet">
            <OutsideText text={row.next} />
          </span>
        </div>
      ))}
    </div>
  );
}

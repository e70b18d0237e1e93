// The vault fulfilment history of the overview and the card of the last vault pull; withheld
// and unsafe rows are only counted.
import type { JSX } from 'preact';
import { MiniStat } from '../../shared';
import { ToneBadge } from '../sync/CloudAccessParts';
import {
  count,
  historyEventDetail,
  historyEventTitle,
  historyEventTone,
  historyEventWord,
  historyWithheld,
  list,
  rec,
  writeText,
} from './agentInbox';
import { OutsideText, visibleText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;

export function VaultFulfillmentHistory({ history }: { history: Rec }): JSX.Element | null {
  if (history.state_exists !== true) return null;
  const withheld = count(history.withheld_count);
  const hidden = historyWithheld(history);
  const events = hidden ? [] : list(history.events).slice(0, 3);
  return (
    <div class="vault-history" aria-label="Vault fulfillment history">
      <div class="vault-history-head">
        <span>
          {`${count(history.fulfilled_count)} fulfilled / ${count(history.approved_count)} approved / ${count(history.denied_count)} denied`}
        </span>
        {withheld > 0 ? <ToneBadge tone="warn" label={`${withheld} withheld`} /> : null}
      </div>
      {hidden ? (
        <div class="vault-history-row">
          <strong>History withheld</strong>
          <ToneBadge tone="bad" label="unsafe detail" />
        </div>
      ) : events.length === 0 ? (
        <div class="vault-history-row">
          <strong>No vault pulls fulfilled yet</strong>
          <ToneBadge tone="neutral" label="ready" />
        </div>
      ) : (
        events.map((event) => (
          <div class="vault-history-row" key={String(event.id ?? '')}>
            <span>
              <strong>{historyEventTitle(event)}</strong>
              <small>
                <OutsideText text={historyEventDetail(event)} />
              </small>
            </span>
            <ToneBadge tone={historyEventTone(event)} label={historyEventWord(event)} />
          </div>
        ))
      )}
    </div>
  );
}

export function LastVaultPullCard({ result }: { result: Rec }): JSX.Element | null {
  const pull = rec(result.vault_pull);
  if (result.request_type !== 'vault_pull' || result.vault_pull === null || result.vault_pull === undefined) return null;
  const title =
    typeof pull.project === 'string' && typeof pull.key === 'string'
      ? visibleText(`${pull.project} / ${pull.key}`)
      : `Vault pull #${String(result.request_event_id)}`;
  const recipients = typeof pull.recipient_count === 'number' ? pull.recipient_count : null;
  const size = typeof pull.ciphertext_size === 'number' ? pull.ciphertext_size : null;
  const line = [
    writeText(pull),
    recipients !== null ? `${recipients} recipient${recipients === 1 ? '' : 's'}` : null,
    size !== null ? `${size} ciphertext bytes` : null,
    pull.ciphertext_sha256_present === true ? 'hash present' : null,
    typeof pull.device_id === 'string' ? `device ${pull.device_id}` : null,
  ]
    .filter(Boolean)
    .join(' / ');
  const changed = pull.written === true || pull.already_present === true || pull.overwritten === true;
  const fulfilled = pull.status === 'fulfilled';
  return (
    <div class="last-vault-pull" aria-label="Last vault pull">
      <span class="badge neutral">last pull</span>
      <strong>
        <OutsideText text={title} name />
      </strong>
      <small>
        <OutsideText text={line} />
      </small>
      <ToneBadge tone={fulfilled ? (changed ? 'good' : 'warn') : 'neutral'} label={String(pull.status ?? '')} />
      <div class="mini-grid">
        <MiniStat label="Write" value={writeText(pull)} />
        <MiniStat label="Recipients" value={recipients ?? 'n/a'} />
        <MiniStat label="Ciphertext" value={size !== null ? `${size} B` : 'n/a'} />
        <MiniStat label="Hash" value={pull.ciphertext_sha256_present === true ? 'present' : 'absent'} />
      </div>
    </div>
  );
}

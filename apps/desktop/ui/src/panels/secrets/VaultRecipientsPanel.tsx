import type { JSX } from 'preact';
import { useEffect } from 'preact/hooks';
import { hasNativeBridge } from '../../bridge';
import { Badge, MiniStat } from '../../shared';
import { ShieldCheckIcon, SpinnerIcon } from '../../shared/icons';
import type { PanelBodyProps } from '../bodyTypes';
import { profilesOf, SESSION_TOKEN_PREFIX } from '../sync/cloudAccess';
import { loadAccessProfiles, useCloudAccess } from '../sync/cloudAccessState';
import { FieldNote } from '../../shared/fieldNote';
import {
  changeRecipientForm,
  reviewVaultRecipients,
  useRecipients,
  type RecipientForm,
} from './vaultRecipients';
import { NameOption, OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : {});
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function RecipientResult({ result }: { result: Rec }): JSX.Element {
  const approval = rec(result.approval);
  const written = rec(result.approved_now).written === true ? 1 : 0;
  const prefixes = Array.isArray(result.recipient_fingerprint_prefixes)
    ? result.recipient_fingerprint_prefixes.filter((p): p is string => typeof p === 'string').slice(0, 4)
    : [];
  const approved = approval.approved === true;
  return (
    <div class="vault-recipient-result" aria-label="Vault recipient review">
      <div class="vault-recipient-head">
        <strong>
          <OutsideText text={`${String(result.project ?? '')} / ${String(result.key ?? '')}`} name />
        </strong>
        <Badge good={approved} label={approved ? 'approved' : 'review'} />
      </div>
      <div class="mini-grid">
        <MiniStat label="Recipients" value={num(result.recipient_count)} />
        <MiniStat label="Unapproved" value={num(approval.unapproved_recipient_count)} />
        <MiniStat label="Stale" value={num(approval.stale_approved_recipient_count)} />
        <MiniStat label="Written" value={written} />
      </div>
      {prefixes.length > 0 ? (
        <div class="vault-recipient-prefixes">
          {prefixes.map((prefix) => (
            <code class="tag">
              <OutsideText text={prefix} />
            </code>
          ))}
        </div>
      ) : null}
    </div>
  );
}

// Reviews the hosted recipients of one vault key and approves the set on this machine.
export function VaultRecipientsPanel({ root, refresh, notify, fail }: PanelBodyProps): JSX.Element {
  const nativeAvailable = hasNativeBridge();
  const { form, busy, result, fieldError } = useRecipients();
  const cloud = useCloudAccess(root);
  const profiles = profilesOf(cloud.profiles);
  useEffect(() => {
    if (cloud.profiles === null) void loadAccessProfiles('Vault Recipients');
  }, [root]);

  const host = { root, refresh, notify, fail };
  const disabled = busy !== null || !nativeAvailable;
  const field = (label: string, name: keyof RecipientForm, placeholder?: string, type = 'text') => (
    <label>
      {label}
      <input
        type={type}
        aria-label={label}
        placeholder={placeholder}
        autocomplete="off"
        value={form[name]}
        aria-invalid={fieldError?.field === name}
        onInput={(e) => changeRecipientForm({ [name]: (e.currentTarget as HTMLInputElement).value })}
      />
      <FieldNote refusal={fieldError} field={name} />
    </label>
  );

  return (
    <div class="vault-recipients">
      <form
        class="vault-recipient-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (busy === null) void reviewVaultRecipients(false, host);
        }}
      >
        <div class="form-row">{field('Endpoint', 'endpoint')}</div>
        <div class="form-row">
          {field('Org', 'org')}
          {field('Workspace', 'workspace')}
        </div>
        <div class="form-row">
          {field('Project', 'project', 'apps/site')}
          {field('Key', 'key', 'DATABASE_URL')}
        </div>
        <div class="form-row">{field('Device', 'device', 'current device')}</div>
        <div class="form-row">
          <label>
            Saved access
            <select
              aria-label="Saved access"
              value={form.savedAccess}
              onChange={(e) => changeRecipientForm({ savedAccess: (e.currentTarget as HTMLSelectElement).value })}
            >
              <option value="">None</option>
              {profiles.map((p) => (
                <NameOption value={p.profile_id} key={p.profile_id} label={p.label} />
              ))}
            </select>
          </label>
          {field('Token', 'token', `${SESSION_TOKEN_PREFIX}...`, 'password')}
        </div>
        <div class="form-row">{field('Reason', 'reason')}</div>
        <div class="form-actions">
          <button type="submit" class="small-action" disabled={disabled}>
            {busy === 'review' ? <SpinnerIcon size={14} class="spin" /> : null}
            Review
          </button>
          <button type="button" class="small-action primary" disabled={disabled} onClick={() => void reviewVaultRecipients(true, host)}>
            {busy === 'approve' ? <SpinnerIcon size={14} class="spin" /> : <ShieldCheckIcon size={14} />}
            Approve Set
          </button>
        </div>
      </form>
      {result ? (
        <RecipientResult result={result} />
      ) : (
        <p class="quiet">
          {nativeAvailable ? 'No recipient review loaded.' : 'Open the desktop app to review vault recipients.'}
        </p>
      )}
    </div>
  );
}

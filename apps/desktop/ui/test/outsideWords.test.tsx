// A peer's or a daemon's words, and the names a hosted service gives, as every place that
// shows them does: hidden characters as their code points, markup as text, in an isolate.
import { render, type JSX } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { Badge, EmptyState, MiniStat } from '../src/shared';
import { DaemonProblemState, PanelError } from '../src/shared/daemonAbsent';
import { FieldNote } from '../src/shared/fieldNote';
import { NameOption } from '../src/shared/outsideText';
import { NoticeBanner } from '../src/shell/NoticeBanner';
import { StatusLines, ToneBadge as CloudBadge } from '../src/panels/sync/CloudAccessParts';
import { SavedAccessSection } from '../src/panels/sync/SavedAccessSection';
import { cloudAccessState, resetCloudAccess } from '../src/panels/sync/cloudAccessState';
import { PanelError as SetupPanelError, ToneBadge } from '../src/panels/workspace/setupWidgets';

// What a peer said, with a right-to-left override, a zero-width space and markup in it.
const SAID = 'project invoice\u202Egnp.exe is busy\u200B <b>now</b>';
const SHOWN = 'project invoice⟨U+202E⟩gnp.exe is busy⟨U+200B⟩ <b>now</b>';

const host = document.createElement('div');
afterEach(() => render(null, host));

function shown(node: JSX.Element): string {
  render(node, host);
  expect(host.querySelector('b')).toBeNull();
  return host.textContent ?? '';
}

describe("a peer's words", () => {
  // Places that show a whole sentence: the words sit isolated in it.
  it.each<[string, () => JSX.Element]>([
    ['the shell banner', () => <NoticeBanner error={SAID} notice={null} />],
    ['the shell notice', () => <NoticeBanner error={null} notice={SAID} />],
    ['a field note', () => <FieldNote refusal={{ error: SAID, field: 'name' }} field="name" />],
    ['a daemon panel error', () => <PanelError text={SAID} gives="Jobs" />],
    ['a daemon problem detail', () => <DaemonProblemState kind="timed_out" text={SAID} />],
    ['a cloud area line', () => <StatusLines state={{ error: SAID, notice: '', area: 'Replay' }} area="Replay" />],
    ['a cloud area notice', () => <StatusLines state={{ error: '', notice: SAID, area: 'Replay' }} area="Replay" />],
    ['a setup panel error', () => <SetupPanelError state={{ error: { panel: 'bootstrap', text: SAID } } as never} panel={'bootstrap' as never} />],
  ])('%s', (_name, node) => {
    expect(shown(node())).toContain(SHOWN);
    expect(host.querySelector('bdi.outside-text')?.textContent).toBe(SHOWN);
  });

  // Places that show a short label or value: the visible form, no markup.
  it.each<[string, () => JSX.Element]>([
    ['a badge', () => <Badge good label={SAID} />],
    ['a setup badge', () => <ToneBadge tone="neutral" label={SAID} tip={SAID} />],
    ['a cloud badge', () => <CloudBadge tone="neutral" label={SAID} />],
    ['a stat', () => <MiniStat label="Mode" value={SAID} />],
    ['an empty state', () => <EmptyState title="None" detail={SAID} />],
  ])('%s', (_name, node) => {
    const text = shown(node());
    expect(text).toContain(SHOWN);
    expect(text).not.toMatch(/[\u202E\u200B]/);
    const tip = host.querySelector('[title]')?.getAttribute('title');
    if (tip != null) expect(tip).toBe(SHOWN);
  });
});

describe('a select of names a hosted service gave', () => {
  it('sends the id and shows each label visibly, in a select of bounded width', () => {
    render(
      <select>
        <NameOption value="cap_1" label={'work\u202Egnp (session)'} />
      </select>,
      host,
    );
    const option = host.querySelector('option.outside-option');
    expect(option?.getAttribute('value')).toBe('cap_1');
    expect(option?.textContent).toBe('work⟨U+202E⟩gnp (session)');
    expect(option?.getAttribute('title')).toBe('work⟨U+202E⟩gnp (session)');
  });

  it('shows saved access profiles and orgs as their visible names', () => {
    resetCloudAccess();
    const base = cloudAccessState();
    const endpoint = 'https://cloud.example.test';
    const state = {
      ...base,
      profiles: {
        profiles: [
          { profile_id: 'cap_1', label: 'work\u202Egnp', endpoint, org_id: null, token_kind: 'session', token_prefix: 'lq_sess_ab', updated_at: 1 },
        ],
      },
      orgList: { endpoint, orgs: [{ org_id: 'org_1', org_name: 'Acme\u2066 Ltd', role: 'admin\u200F' }] },
      replay: { ...base.replay, endpoint, token: '', org: '', savedAccess: 'cap_1' },
    };
    render(<SavedAccessSection state={state} />, host);
    const labels = [...host.querySelectorAll('option.outside-option')].map((o) => [o.getAttribute('value'), o.textContent]);
    expect(labels).toContainEqual(['cap_1', 'work⟨U+202E⟩gnp (session)']);
    expect(labels).toContainEqual(['org_1', 'Acme⟨U+2066⟩ Ltd (admin⟨U+200F⟩)']);
    expect([...host.querySelectorAll('option')].some((o) => /[\u202E\u2066\u200F]/.test(o.textContent ?? ''))).toBe(false);
  });
});

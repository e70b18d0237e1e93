import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PANEL_BODIES } from '../src/panels/bodies';
import { resetRecipients } from '../src/panels/secrets/vaultRecipients';
import { changeReplayForm, resetCloudAccess } from '../src/panels/sync/cloudAccessState';
import { requestEnrollment } from '../src/panels/sync/enrollmentState';
import { findCloudWorkspaces } from '../src/panels/sync/replayState';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

let host: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  resetRecipients();
  host = document.createElement('div');
  document.body.appendChild(host);
});

afterEach(() => {
  render(null, host);
  host.remove();
  removeFakeBridge();
});

async function typeInto(label: string, value: string): Promise<void> {
  const input = host.querySelector(`input[aria-label="${label}"]`) as HTMLInputElement;
  await act(async () => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const noteBeside = (label: string) =>
  host.querySelector(`label:has(> input[aria-label="${label}"]) .field-error`)?.textContent ?? null;

describe('a field\'s refusal stands beside its field, once', () => {
  it.each([
    { name: 'the workspace id', fill: { Endpoint: 'https://cloud.example' }, field: 'Workspace', text: 'Workspace id is required.' },
    {
      name: 'a review with no token',
      fill: { Endpoint: 'https://cloud.example', Workspace: 'ws_1', Project: 'api', Key: 'DATABASE_URL' },
      field: 'Token',
      text: 'Cloud access token or saved access profile is required.',
    },
  ])('Vault Recipients: $name', async ({ fill, field, text }) => {
    const bridge = installFakeBridge({ list_cloud_access_profiles: { profiles: [] } });
    const banner: Array<string | null> = [];
    const Body = PANEL_BODIES['Vault Recipients'];
    await act(async () => {
      render(<Body overview={null} root="/home/dev/code" refresh={() => undefined} notify={() => undefined} fail={(t) => banner.push(t)} />, host);
    });
    for (const [label, value] of Object.entries(fill)) await typeInto(label, value);
    const review = Array.from(host.querySelectorAll('button')).find((b) => b.textContent?.trim() === 'Review') as HTMLElement;
    await act(async () => {
      review.click();
    });
    expect(noteBeside(field)).toBe(text);
    expect(host.querySelectorAll('.field-error').length).toBe(1);
    expect(banner.filter((t) => t !== null)).toEqual([]);
    expect(bridge.calls.some((c) => c.name === 'review_vault_recipient_approval')).toBe(false);

    // Corrected, the note leaves that field.
    await typeInto(field, field === 'Token' ? 'lq_sess_typed' : 'ws_1');
    await act(async () => {
      review.click();
    });
    expect(noteBeside(field)).toBeNull();
  });
});

describe('a hosted-service refusal stays in the panel that caused it', () => {
  const lineIn = (node: Element) => node.querySelector('.cloud-access-status')?.textContent ?? '';
  it.each([
    {
      name: 'a Device Join request without access',
      cause: 'Device Join',
      act: () => requestEnrollment(() => undefined),
      text: 'Use a saved cloud profile or paste a scoped session/API token.',
    },
    {
      name: 'a Workspace Replay search without an org',
      cause: 'Workspace Replay',
      act: async () => {
        changeReplayForm({ org: ' ' });
        await findCloudWorkspaces();
      },
      text: 'Org id is required.',
    },
  ])('$name', async ({ cause, act: cause_it, text }) => {
    resetCloudAccess();
    installFakeBridge({ list_cloud_access_profiles: { profiles: [] } });
    const hosts: Record<string, HTMLElement> = {};
    for (const title of ['Device Join', 'Workspace Replay']) {
      const node = document.createElement('div');
      host.appendChild(node);
      hosts[title] = node;
      const Body = PANEL_BODIES[title];
      await act(async () => {
        render(<Body overview={null} root="/home/dev/code" refresh={() => undefined} notify={() => undefined} fail={() => undefined} />, node);
      });
    }
    await act(async () => {
      await cause_it();
    });
    const other = cause === 'Device Join' ? 'Workspace Replay' : 'Device Join';
    expect(lineIn(hosts[cause])).toBe(text);
    expect(lineIn(hosts[other])).toBe('');
    for (const node of Object.values(hosts)) render(null, node);
  });
});

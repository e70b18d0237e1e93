import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PANEL_BODIES } from '../src/panels/bodies';
import { DAEMON_ABSENT_TITLE } from '../src/shared/daemonAbsent';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

let host: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
});

afterEach(() => {
  render(null, host);
  host.remove();
  removeFakeBridge();
});

const ABSENT = 'zorveld endpoint metadata was not found; start the local daemon before listing cloud events';

async function show(title: string, overview: Record<string, unknown>): Promise<void> {
  const Body = PANEL_BODIES[title];
  expect(Body, title).toBeTruthy();
  const failures: Array<string | null> = [];
  await act(async () => {
    render(
      <Body overview={overview} root="/home/dev/code" refresh={() => undefined} notify={() => undefined} fail={(t) => failures.push(t)} />,
      host,
    );
  });
  expect(failures.filter((t) => t !== null)).toEqual([]);
}

describe('daemon panels without a daemon', () => {
  const absent = { root: '/home/dev/code', daemon: { endpoint_configured: false, health_checked: false } };

  it.each(['Cloud Activity', 'Transfers', 'Remote Commands', 'Daemon Jobs'])(
    '%s says once, calmly, what is missing and how to start it',
    async (title) => {
      installFakeBridge({});
      await show(title, absent);
      const calm = host.querySelectorAll('.daemon-absent');
      expect(calm.length).toBe(1);
      expect(calm[0].textContent).toContain(DAEMON_ABSENT_TITLE);
      expect(calm[0].textContent).toContain('Start zorveld in this workspace');
      expect(host.querySelector('.banner.danger')).toBeNull();
      expect(host.textContent).not.toMatch(/No (activity|transfers|commands) loaded/);
    },
  );

  // A typed failure as the desktop bridge throws it: the text and the backend's reason.
  const typed = (text: string, kind: string) => Object.assign(new Error(text), { reason: `daemon_${kind}` });
  const REFUSED = 'daemon cloud events request failed: nothing is listening at 127.0.0.1:9';

  const loadActivity = async (bridge: ReturnType<typeof installFakeBridge>, failure: unknown) => {
    bridge.fail('list_cloud_events', failure);
    const workspace = host.querySelector('input[aria-label="Workspace"]') as HTMLInputElement | null;
    const org = host.querySelector('input[aria-label="Org"]') as HTMLInputElement | null;
    const endpoint = host.querySelector('input[aria-label="Endpoint"]') as HTMLInputElement | null;
    for (const [input, value] of [[endpoint, 'https://cloud.example'], [org, 'org_a'], [workspace, 'ws_a']] as const) {
      if (!input) continue;
      await act(async () => {
        input.value = value;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    }
    const load = Array.from(host.querySelectorAll('button')).find((b) => b.textContent === 'Load activity') as HTMLElement;
    await act(async () => {
      load.click();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(bridge.calls.some((c) => c.name === 'list_cloud_events')).toBe(true);
  };

  it.each([
    ['no_endpoint', ABSENT],
    ['refused', REFUSED],
    ['stale_endpoint', REFUSED],
  ])('turns the backend\'s %s reason into the calm state that says what was found', async (reason, text) => {
    const bridge = installFakeBridge({});
    await show('Cloud Activity', { root: '/home/dev/code', daemon: { endpoint_configured: true } });
    await loadActivity(bridge, typed(text, reason));
    const calm = host.querySelectorAll('.daemon-absent');
    expect(calm.length).toBe(1);
    expect(calm[0].getAttribute('data-reason')).toBe(reason);
    expect(calm[0].querySelector('.daemon-absent-found')?.textContent).toBeTruthy();
    expect(host.querySelector('.banner.danger')).toBeNull();
  });

  // Every other kind: one plain sentence of what was found and what to do, in the panel,
  // never the raw red text and never the banner.
  it.each([
    ['token_refused', 'daemon cloud events request failed with status 401 Unauthorized', 'alert', /rotated/],
    // A slow daemon is there: not the "not running" state, and no restart asked for.
    ['timed_out', 'daemon cloud events request failed: no whole reply from 127.0.0.1:4100 within 5 s', 'status', /did not answer this request in time/],
    ['token_missing', 'the daemon token file could not be read; cannot list cloud events', 'alert', /token file/],
    ['broken_off', 'daemon cloud events request failed: the connection to 127.0.0.1:9 broke off before a whole reply', 'alert', /closed it/],
    ['not_http', 'daemon cloud events request failed: what listens at 127.0.0.1:9 does not speak HTTP', 'alert', /not zorveld/],
    ['route_missing', 'daemon cloud events request failed with status 404 Not Found', 'alert', /does not know/],
    // A 404 about the id a request named: no update asked for.
    ['record_missing', 'daemon provider run job request failed with status 404 Not Found', 'alert', /holds nothing by the id/],
    ['other_workspace', 'daemon endpoint metadata points at a different workspace root', 'alert', /different workspace/],
    ['starting', 'daemon cloud events request failed with status 503 Service Unavailable', 'status', /still starting/],
    ['endpoint_half_written', 'the daemon endpoint file is empty or only partly written', 'status', /partly written/],
  ])('says the backend\'s %s kind in plain words in the panel that asked', async (kind, text, role, found) => {
    const bridge = installFakeBridge({});
    await show('Cloud Activity', { root: '/home/dev/code', daemon: { endpoint_configured: true } });
    await loadActivity(bridge, typed(text, kind));
    const problem = host.querySelectorAll('.daemon-problem');
    expect(problem.length).toBe(1);
    expect(problem[0].getAttribute('data-reason')).toBe(kind);
    expect(problem[0].getAttribute('role')).toBe(role);
    expect(problem[0].querySelector('.daemon-problem-found')?.textContent).toMatch(found);
    expect(problem[0].querySelector('.daemon-problem-todo')?.textContent).toBeTruthy();
    // The backend's words, the daemon's own reason in them, are shown once beside the kind.
    expect(problem[0].querySelector('.daemon-problem-detail')?.textContent).toBe(text);
    if (kind === 'timed_out') expect(problem[0].textContent).not.toMatch(/restart/i);
    if (kind === 'record_missing') expect(problem[0].textContent).not.toMatch(/update/i);
    expect(host.querySelector('.daemon-absent')).toBeNull();
    expect(host.querySelector('.banner.danger')).toBeNull();
    expect(host.textContent).not.toContain('invalid command:');
  });

  // The daemon's own refusal of the work keeps its words: they say what to fix.
  it.each([
    ['failed', 'daemon run cloud sync request failed with status 502 Bad Gateway: provider PutObject failed'],
    ['request_rejected', 'daemon cloud events request failed with status 422 Unprocessable Entity'],
    // A policy's 403 is not the token's: its own words, and no restart asked for.
    ['request_rejected', 'daemon cloud events request failed with status 403 Forbidden: cloud events are off by policy'],
  ])('leaves the daemon\'s own %s refusal as it said it', async (kind, text) => {
    const bridge = installFakeBridge({});
    await show('Cloud Activity', { root: '/home/dev/code', daemon: { endpoint_configured: true } });
    await loadActivity(bridge, typed(text, kind));
    expect(host.querySelector('.daemon-problem')).toBeNull();
    expect(host.querySelector('.banner.danger')?.textContent).toBe(text);
  });

  it('decides from the typed reason only: the same words without it, and other errors, stay red', async () => {
    const bridge = installFakeBridge({});
    await show('Cloud Activity', { root: '/home/dev/code', daemon: { endpoint_configured: true } });
    for (const failure of ['invalid command: zorveld endpoint metadata was not found; start the local daemon first', 'hosted service refused the request']) {
      await loadActivity(bridge, failure);
      expect(host.querySelector('.daemon-absent')).toBeNull();
      // A person reads the refusal without the backend's kind lead.
      expect(host.querySelector('.banner.danger')?.textContent).toBe(failure.replace(/^invalid command: /, ''));
    }
  });
});

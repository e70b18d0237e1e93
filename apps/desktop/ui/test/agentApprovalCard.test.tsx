// A hydration card tells the person approving it where the clone fetches from, as outside
// text, and says so when the request bound no remote.
import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import { AgentApprovalCard } from '../src/panels/agents/AgentApprovalCard';
import { fetchesFrom, initialVaultPullForm, REMOTE_NOT_RECORDED } from '../src/panels/agents/agentInbox';

const noop = () => {};

function card(request: Record<string, unknown>): HTMLElement {
  const host = document.createElement('div');
  render(
    <AgentApprovalCard
      request={{ event_id: 4, status: 'pending', operations: [], ...request }}
      decision={null}
      busy={false}
      policyBusy={false}
      policyCheck={null}
      daemonUsable={false}
      form={initialVaultPullForm()}
      profiles={[]}
      onStart={noop}
      onCancel={noop}
      onReason={noop}
      onSubmit={noop}
      onFulfill={noop}
      onFormChange={noop}
      onCheckPolicy={noop}
      onCopyRepair={noop}
    />,
    host,
  );
  return host;
}

describe('where a hydration fetches from', () => {
  it.each([
    {
      name: 'a bound remote, isolated, its reordering character shown as its code point',
      request: { request_type: 'project_hydration', project: 'apps/web', remote: 'https://git.example.com/o/\u202Etxt.git' },
      line: 'Fetches from https://git.example.com/o/⟨U+202E⟩txt.git',
      recorded: true,
    },
    {
      name: 'a request that bound none',
      request: { request_type: 'project_hydration', project: 'apps/web', remote: null },
      line: `Fetches from ${REMOTE_NOT_RECORDED}`,
      recorded: false,
    },
    {
      name: 'a remote that is not text',
      request: { request_type: 'project_hydration', project: 'apps/web', remote: 7 },
      line: `Fetches from ${REMOTE_NOT_RECORDED}`,
      recorded: false,
    },
  ])('$name', ({ request, line, recorded }) => {
    const host = card(request);
    const row = host.querySelector('.agent-approval-remote');
    expect(row?.textContent).toBe(line);
    expect(row?.getAttribute('data-recorded')).toBe(String(recorded));
    expect(row?.querySelector('bdi.outside-text') !== null).toBe(recorded);
    expect(fetchesFrom(request)?.recorded).toBe(recorded);
  });

  it('shows no remote line on a vault pull, and the target as outside text', () => {
    const host = card({ request_type: 'vault_pull', project: 'apps/\u202Ebew', key: 'API_KEY', remote: 'https://x' });
    expect(host.querySelector('.agent-approval-remote')).toBeNull();
    expect(fetchesFrom({ request_type: 'vault_pull' })).toBeNull();
    expect(host.querySelector('.agent-approval-target bdi')?.textContent).toBe('apps/⟨U+202E⟩bew / API_KEY');
  });
});

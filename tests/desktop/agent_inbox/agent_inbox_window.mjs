// Real-window checks of the Agent Inbox, in one window session: a cloud agent asks through
// larkspan-mcp --cloud-agent for a project hydration and vault pulls; the user approves one
// and denies another with Confirm; a vault pull is checked against the local policy, then
// fulfilled through the fake daemon and its screened report shows; a report carrying a
// secret-looking value is refused and not shown.
// Usage: node agent_inbox_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE, LARKSPAN_MCP)
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const mcp = process.env.LARKSPAN_MCP;
const started = Date.now();
const step = (text) => console.log(`agent inbox: ${text} (${Date.now() - started} ms)`);
const SECRET = 'ghp_Zq81abcdefghijklmnopqrstuvwxyz012345';
const PASSPHRASES = ['hosted phrase K2v9', 'vault phrase P4x7'];

const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], { cwd });
const envy = join(workspace, 'envy');
mkdirSync(join(envy, '.zorvel'), { recursive: true });
git(envy, 'init', '-q', '-b', 'main');
writeFileSync(
  join(envy, '.zorvel', 'env.yaml'),
  'schema_version: 1\nvariables:\n  - name: API_TOKEN\n    required: true\n    secret: true\n' +
    '    source: {kind: local_encrypted, key: API_TOKEN}\ncommands: []\ngenerated_from: []\n',
);
git(envy, 'add', '-A');
git(envy, 'commit', '-qm', 'init');
const bare = join(workspace, '..', 'extra.git');
git(workspace, 'init', '-q', '--bare', bare);
mkdirSync(join(workspace, '.zorvel'), { recursive: true });
writeFileSync(
  join(workspace, '.zorvel', 'workspace.yaml'),
  `schema_version: 1\nname: w\nroot: /w\nprojects:\n  - path: envy\n  - path: extra\n    remote: file://${bare}\n`,
);

function mcpCall(calls, flags = []) {
  const lines = [
    { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    ...calls.map(([name, args], i) => ({ jsonrpc: '2.0', id: 10 + i, method: 'tools/call', params: { name, arguments: args } })),
  ];
  const out = execFileSync(mcp, ['--root', workspace, ...flags], {
    input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n',
    timeout: 20000,
  }).toString();
  const answers = out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  return calls.map((_, i) => {
    const answer = answers.find((a) => a.id === 10 + i);
    assert.ok(answer && !answer.result?.isError, JSON.stringify(answer));
    return answer.result.structuredContent;
  });
}

// The fake daemon records each request; decisions are taken on the real state through
// larkspan-mcp (as the daemon would), fulfilments answer scripted reports.
const requests = [];
const fulfilReports = [];
const daemon = createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => (body += chunk));
  req.on('end', () => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ method: req.method, path: url.pathname, query: url.search, body });
    const json = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(typeof value === 'string' ? value : JSON.stringify(value));
    };
    const decided = url.pathname.match(/^\/agent\/approvals\/(\d+)\/(approve|deny)$/);
    const fulfil = url.pathname.match(/^\/agent\/approvals\/(\d+)\/fulfill$/);
    if (url.pathname === '/health') {
      json(200, { service: 'zorveld', status: 'ok', version: '0.0.0-test', root: workspace });
    } else if (url.pathname === '/state/events/stream') {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.end('');
    } else if (decided && req.method === 'POST') {
      const tool = decided[2] === 'approve' ? 'approve_agent_request' : 'deny_agent_request';
      const reason = url.searchParams.get('reason');
      const [report] = mcpCall([[tool, { event_id: Number(decided[1]), ...(reason ? { reason } : {}) }]]);
      json(200, report);
    } else if (fulfil && req.method === 'POST') {
      json(200, fulfilReports.shift()(Number(fulfil[1])));
    } else {
      json(404, '{"error":"not found"}');
    }
  });
});
await new Promise((resolve) => daemon.listen(0, '127.0.0.1', resolve));
const endpoint = `http://127.0.0.1:${daemon.address().port}`;
mkdirSync(join(workspace, '.zorvel', 'state'), { recursive: true });
writeFileSync(
  join(workspace, '.zorvel', 'state', 'daemon-endpoint.json'),
  JSON.stringify({ schema_version: 1, endpoint, bind_addr: '127.0.0.1:0', root: workspace, auth_required: false, token_path: null, pid: process.pid, started_at: 0 }),
);

const pullReport = (device) => (id) => ({
  request_type: 'vault_pull',
  request_event_id: id,
  fulfilled_event_id: id + 100,
  project: 'envy',
  key: 'API_TOKEN',
  status: 'fulfilled',
  pull_performed: true,
  vault_pull: {
    request_event_id: id,
    fulfilled_event_id: id + 100,
    pull_event_id: id + 101,
    project: 'envy',
    key: 'API_TOKEN',
    status: 'fulfilled',
    workspace_id: 'ws_1',
    device_id: device,
    encryption: 'age',
    ciphertext_size: 321,
    ciphertext_sha256: 'deadbeef',
    recipient_count: 2,
    written: true,
    pull_performed: true,
  },
});

const cloud = ['--cloud-agent'];
const [hydration] = mcpCall([['request_project_hydration', { path: 'extra', reason: 'build' }]], cloud);
const pulls = mcpCall(
  [0, 1, 2].map(() => ['request_vault_pull', { project: 'envy', key: 'API_TOKEN', reason: 'deploy' }]),
  cloud,
);
const hydrationId = hydration.repo.event_id;
const [deniedId, pulledId, refusedId] = pulls.map((p) => p.report.event_id);
step(`requests recorded: hydration #${hydrationId}, pulls #${deniedId} #${pulledId} #${refusedId}`);

const driver = await startDriver();
let session;
const card = (id) => `.agent-approval-card[data-event-id="${id}"]`;
const banner = () => session.script("const b = document.querySelector('.banner.danger'); return b ? b.textContent : null;");
// Recorded since the session opened: a notice clears itself after a few seconds.
const notice = (text) => waitFor(() => session.noticeShown(text), { timeoutMs: 15000, what: `the notice "${text}"` });
const pageText = () => session.script('return document.documentElement.outerHTML + document.body.innerText;');
const fillPull = async (id) => {
  // The daemon relays to a loopback endpoint only when it is this workspace's own.
  await session.waitForElement(`${card(id)} input[aria-label="Endpoint"]`);
  await session.script(
    `const input = document.querySelector(arguments[0]); input.value = arguments[1];
     input.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
    [`${card(id)} input[aria-label="Endpoint"]`, endpoint],
  );
  await session.type(`${card(id)} input[aria-label="Workspace"]`, 'ws_1');
  await session.type(`${card(id)} input[aria-label="Hosted key passphrase"]`, PASSPHRASES[0]);
  await session.type(`${card(id)} input[aria-label="Local vault passphrase"]`, PASSPHRASES[1]);
  await session.click(`${card(id)} input[aria-label="Confirm vault pull"]`);
};
// Waits for the button to be enabled, then clicks it.
const clickButton = (scope, label) => session.clickButton(label, { buttons: `${scope} button` });

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await session.click('[aria-label="Open Agents"]');
  for (const id of [hydrationId, deniedId, pulledId, refusedId]) await session.waitForElement(card(id), 20000);
  assert.match(await session.text('.agent-inbox .big-number'), /^4\s*requests waiting for you$/);
  // The person sees where the hydration would fetch from: its bound remote, a local path here.
  assert.equal(await session.text(`${card(hydrationId)} .agent-approval-remote`), 'Fetches from [local path]');
  await waitFor(async () => clickButton(card(hydrationId), 'Approve'), { what: 'an enabled Approve' });
  await session.screenshot('agent-inbox-requests.png');
  step('requests shown in the inbox');

  // Approve the hydration, deny a vault pull: each only after Confirm.
  await session.waitForElement(`${card(hydrationId)} .agent-decision-row`);
  assert.equal(requests.filter((r) => r.path.startsWith('/agent/')).length, 0);
  assert.ok(await clickButton(card(hydrationId), 'Confirm approve'));
  await notice(`Project hydration #${hydrationId} approved.`);
  assert.ok(await clickButton(card(deniedId), 'Deny'));
  await session.type(`${card(deniedId)} input[aria-label="Approval note"]`, '  not now ');
  assert.ok(await clickButton(card(deniedId), 'Confirm deny'));
  await notice(`Vault pull #${deniedId} denied.`);
  const decisions = requests.filter((r) => /approve|deny/.test(r.path)).map((r) => r.path + r.query);
  assert.deepEqual(decisions, [`/agent/approvals/${hydrationId}/approve`, `/agent/approvals/${deniedId}/deny?reason=not+now`]);
  await waitFor(async () => !(await session.find(card(deniedId))), { timeoutMs: 15000, what: 'the decided cards to leave' });
  assert.equal(await session.find(card(hydrationId)), null);
  await session.screenshot('agent-inbox-decided.png');
  step('approved one and denied one');

  // Approve + pull: the fulfilment goes to the daemon and its screened report shows.
  fulfilReports.push(pullReport('device-7'));
  await fillPull(pulledId);
  // Without a policy file the local check lets the pull through and offers no repair.
  assert.ok(await clickButton(card(pulledId), 'Check'));
  await notice('Vault policy no local policy for API_TOKEN.');
  assert.equal((await session.text(`${card(pulledId)} .vault-policy .badge`)).toLowerCase(), 'no local policy');
  assert.equal(await session.find(`${card(pulledId)} .vault-policy-repair`), null);
  assert.ok(await clickButton(card(pulledId), 'Approve + pull'));
  await notice(`Vault pull #${pulledId} approved and fulfilled: local vault entry written.`);
  await session.waitForElement('.last-vault-pull');
  const last = await session.text('.last-vault-pull');
  assert.match(last, /envy \/ API_TOKEN/);
  assert.match(last, /2 recipients/);
  assert.match(last, /321 ciphertext bytes/);
  assert.doesNotMatch(await pageText(), /deadbeef/);
  const sent = requests.find((r) => r.path === `/agent/approvals/${pulledId}/fulfill`);
  const body = JSON.parse(sent.body);
  assert.equal(body.confirmed, true);
  assert.equal(body.cloud_workspace_id, 'ws_1');
  assert.equal(body.hosted_key_passphrase, PASSPHRASES[0]);
  assert.equal(body.cloud_token, null);
  assert.equal(body.cloud_endpoint, endpoint);
  assert.ok(!('cloud_org_id' in body) && !('access_profile_id' in body));
  for (const p of PASSPHRASES) assert.ok(!(await pageText()).includes(p));
  await session.screenshot('agent-inbox-fulfilled.png');
  step('vault pull fulfilled and its report shown');

  // A report carrying a secret-looking value is refused and not shown.
  fulfilReports.push(pullReport(SECRET));
  await fillPull(refusedId);
  assert.ok(await clickButton(card(refusedId), 'Approve + pull'));
  await waitFor(async () => (await banner()) !== null, { timeoutMs: 15000, what: 'the refusal' });
  // The refusal is the desktop's own sentence, shown as it is; the value never is.
  const refusedText = await banner();
  assert.match(refusedText, /appears to contain a secret value/);
  assert.ok(!refusedText.includes(SECRET));
  assert.ok(requests.some((r) => r.path === `/agent/approvals/${refusedId}/fulfill`));
  const text = await pageText();
  assert.ok(!text.includes(SECRET));
  assert.doesNotMatch(await session.text('.last-vault-pull'), /ghp_/);
  await session.screenshot('agent-inbox-refused.png');
  step('secret-looking report refused');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  daemon.close();
}

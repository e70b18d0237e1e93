// Real-window workspace replay, in one window session: larkspan-desktop with the real backend,
// the fake hosted service (zorvel-fake-hosted, serving one workspace whose web project clones
// from a bare remote made here) and a loopback fake of the daemon that hydrates through
// larkspan-mcp's own core. The user finds the workspace, previews the replay (nothing is
// written), applies it with Confirm into the empty workspace folder, sees the manifest, rule
// files, cloud policy, env contracts and placeholder manifest, and hydrates one project.
// Usage: node replay_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE, LARKSPAN_FAKE_HOSTED, LARKSPAN_MCP)
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const mcp = process.env.LARKSPAN_MCP;
const started = Date.now();
const step = (text) => console.log(`replay: ${text} (${Date.now() - started} ms)`);
const token = 'lq_sess_' + 'k'.repeat(56);

const gitEnv = { ...process.env, GIT_TERMINAL_PROMPT: '0', GIT_CONFIG_NOSYSTEM: '1' };
const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], { cwd, env: gitEnv }).toString();
const remotes = join(workspace, '..', 'remotes');
mkdirSync(join(remotes, 'seed'), { recursive: true });
writeFileSync(join(remotes, 'seed', 'README.md'), '# web\n');
git(join(remotes, 'seed'), 'init', '-q', '-b', 'main');
git(join(remotes, 'seed'), 'add', '-A');
git(join(remotes, 'seed'), 'commit', '-qm', 'init');
git(remotes, 'clone', '-q', '--bare', join(remotes, 'seed'), join(remotes, 'web.git'));
const remote = `file://${join(remotes, 'web.git')}`;

const fake = spawn(process.env.LARKSPAN_FAKE_HOSTED, [], {
  stdio: ['pipe', 'pipe', 'inherit'],
  env: { ...process.env, ZORVEL_FAKE_REPLAY_REMOTE: remote },
});
const endpoint = await new Promise((resolve, reject) => {
  const lines = createInterface({ input: fake.stdout });
  lines.on('line', (line) => line.startsWith('FAKE_HOSTED_ENDPOINT=') && resolve(line.split('=')[1]));
  fake.once('exit', (code) => reject(new Error(`zorvel-fake-hosted exited ${code}`)));
});
const hostedLog = async () => (await fetch(`${endpoint}/__fake/requests`)).json();

// The daemon's one-project hydration, answered by larkspan-mcp's core.
function mcpCall(tool, args) {
  const lines = [
    { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'fake-zorveld', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: tool, arguments: args } },
  ];
  return new Promise((resolve, reject) => {
    const child = spawn(mcp, ['--root', workspace], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.stdout.on('data', (chunk) => (out += chunk));
    child.on('close', () => {
      clearTimeout(timer);
      const line = out.split('\n').find((l) => l.includes('"id":2'));
      if (!line) return reject(new Error(`no answer from larkspan-mcp for ${tool}: ${out}`));
      const result = JSON.parse(line).result;
      if (!result || result.isError) return reject(new Error(`${tool} failed: ${line}`));
      resolve(result.structuredContent);
    });
    child.stdin.end(lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
  });
}
const flags = { file_contents_returned: false, secret_values_returned: false };
const daemonRequests = [];
const daemon = createServer(async (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  daemonRequests.push(`${req.method} ${url.pathname}${url.search}`);
  const json = (status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  try {
    if (url.pathname === '/health') json(200, { service: 'zorveld', status: 'ok', version: '0.0.0-test', root: workspace });
    else if (url.pathname === '/state/events/stream') {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.end('');
    } else if (url.pathname === '/readiness/project-health')
      json(200, await mcpCall('get_project_health', { fetch: false }));
    else if (url.pathname === '/projects/hydrate-plan')
      json(200, await mcpCall('get_project_hydration_plan', { all: url.searchParams.get('all') === 'true', limit: Number(url.searchParams.get('limit')) }));
    else if (url.pathname === '/projects/hydrate' && req.method === 'POST') {
      const { repo } = await mcpCall('hydrate_project', { path: url.searchParams.get('path') });
      json(200, { report: { path: repo.path, branch: repo.branch ?? null, clone_mode: repo.clone_mode, already_present: repo.already_present }, ...flags });
    } else json(404, { error: 'not found' });
  } catch (error) {
    json(500, { error: String(error) });
  }
});
await new Promise((resolve) => daemon.listen(0, '127.0.0.1', resolve));

const driver = await startDriver();
let session;
const replayPanel = '.workspace-replay';
// Inputs of the Workspace Replay frame only (other panels have an "Org" or "Access" too).
const setInput = (label, value) =>
  session.script(
    "let f = document.querySelector('.workspace-replay'); while (f && !f.querySelector(\"input[aria-label='Workspace Replay endpoint']\")) f = f.parentElement; const i = f.querySelector(`input[aria-label='${arguments[0]}']`); i.value = arguments[1]; i.dispatchEvent(new Event('input', { bubbles: true })); return true;",
    [label, value],
  );
// Waits for the button to be enabled, then clicks it.
const clickButton = (css, text) => session.clickButton(text, { buttons: css });
const showReplay = () => session.script("document.querySelector('.workspace-replay').scrollIntoView({ block: 'center' }); return true;");
const pageText = () => session.script('return document.body.innerText;');
const entries = () => readdirSync(workspace, { recursive: true }).sort();

try {
  assert.deepEqual(entries(), []);
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await session.click('[aria-label="Open Sync"]');
  await session.waitForElement(`${replayPanel} input[aria-label="Filter"]`, 15000);
  await setInput('Workspace Replay endpoint', endpoint);
  await setInput('Org', 'org_alpha');
  await setInput('Access', token);

  // Find: the one workspace is listed and chosen.
  assert.ok(await clickButton(`${replayPanel} .workspace-find button`, 'Find'));
  await session.waitForElement('.workspace-choice.selected', 15000);
  assert.match(await session.text('.workspace-picker'), /Demo workspace[\s\S]*ws_demo[\s\S]*3 projects/i);
  const listCall = (await hostedLog()).find((r) => r.path === '/v1/workspaces/list');
  assert.equal(listCall.authorization, `Bearer ${token}`);
  assert.equal(listCall.body, JSON.stringify({ org_id: 'org_alpha', query: null, limit: 25 }));
  await showReplay();
  await session.screenshot('replay-workspaces.png');
  step('workspace listed');

  // Preview: a dry run shows what would be written and writes nothing. (The window keeps
  // its own state under .zorvel from the start; the replay's files are not among it.)
  const beforePreview = entries();
  console.log(`replay: workspace before preview: ${JSON.stringify(beforePreview)}`);
  assert.ok(!beforePreview.includes('.zorvel/workspace.yaml'));
  assert.ok(await clickButton(`${replayPanel} .replay-actions button`, 'Preview'));
  await session.waitForElement('[data-testid="replay-result"]', 15000);
  assert.match(await session.text('.replay-result-head'), /preview[\s\S]*Demo workspace/i);
  assert.match(await pageText(), /Replay preview found 3 projects\./);
  assert.deepEqual(entries(), beforePreview);
  await showReplay();
  await session.screenshot('replay-preview.png');
  step('preview wrote nothing');

  // Apply with Confirm; the pasted token went with the preview, so paste it again.
  await setInput('Access', token);
  assert.ok(await clickButton(`${replayPanel} .replay-actions button`, 'Apply'));
  assert.deepEqual(entries(), beforePreview, 'the first click only asks to confirm');
  assert.ok(await clickButton(`${replayPanel} .replay-actions button`, 'Confirm apply'));
  await waitFor(async () => (await pageText()).includes('Replay applied 3 projects.'), { timeoutMs: 20000, what: 'the apply notice' });
  assert.match(await session.text('.replay-result-head'), /applied/i);
  for (const file of [
    '.zorvel/workspace.yaml',
    '.zorvelignore',
    '.zorvellocal',
    '.zorvelinclude',
    '.zorvel/local/cloud-policy.yaml',
    '.zorvel/cloud-snapshot.yaml',
    'apps/web/.zorvel/env.yaml',
    'services/api/.zorvel/env.yaml',
  ])
    assert.ok(existsSync(join(workspace, file)), `${file} was written`);
  assert.match(readFileSync(join(workspace, '.zorvel/workspace.yaml'), 'utf8'), /name: Demo workspace[\s\S]*apps\/web/);
  assert.match(readFileSync(join(workspace, '.zorvelignore'), 'utf8'), /^# Restored by Larkspan cloud replay: \.zorvelignore\nnode_modules\/\ncoverage\/\n$/);
  assert.match(readFileSync(join(workspace, '.zorvel/local/cloud-policy.yaml'), 'utf8'), /revision_id: rev_3/);
  assert.match(readFileSync(join(workspace, '.zorvel/cloud-snapshot.yaml'), 'utf8'), /object_count: 3/);
  assert.match(readFileSync(join(workspace, 'apps/web/.zorvel/env.yaml'), 'utf8'), /API_TOKEN/);
  assert.ok(!existsSync(join(workspace, 'apps/web/.git')));
  const replayCalls = (await hostedLog()).filter((r) => r.path === '/v1/workspaces/ws_demo/replay');
  assert.equal(replayCalls.length, 2);
  assert.ok(replayCalls.every((r) => r.query === 'audit_limit=0'));
  await showReplay();
  await session.screenshot('replay-applied.png');
  step('applied into the empty folder');

  // Hydrate libs/shared (no env contract, so its folder is still empty) from its bare remote
  // through the Projects panel.
  writeFileSync(
    join(workspace, '.zorvel', 'state', 'daemon-endpoint.json'),
    JSON.stringify({ schema_version: 1, endpoint: `http://127.0.0.1:${daemon.address().port}`, bind_addr: '127.0.0.1:0', root: workspace, auth_required: false, token_path: null, pid: process.pid, started_at: 0 }),
  );
  await session.click('[aria-label="Open Projects"]');
  await session.waitForElement('.project-row[data-project="libs/shared"]', 20000);
  const hydrate = () => clickButton('.project-row[data-project="libs/shared"] .project-actions button', 'Hydrate');
  const rowText = () => session.script('const r = document.querySelector(`.project-row[data-project="libs/shared"]`); return r ? r.textContent : null;');
  await waitFor(hydrate, { timeoutMs: 20000, what: 'an enabled Hydrate button for libs/shared' }).catch(async (error) => {
    throw new Error(`${error.message}; row: ${await rowText()}; daemon: ${JSON.stringify(daemonRequests)}`);
  });
  await waitFor(async () => (await pageText()).includes('Hydrated libs/shared'), { timeoutMs: 30000, what: 'the hydrate notice' });
  assert.equal(readFileSync(join(workspace, 'libs/shared/README.md'), 'utf8'), '# web\n');
  assert.ok(existsSync(join(workspace, 'libs/shared/.git')));
  await session.screenshot('replay-hydrated.png');
  step('libs/shared hydrated from the bare remote');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  fake.stdin.end();
  daemon.close();
}

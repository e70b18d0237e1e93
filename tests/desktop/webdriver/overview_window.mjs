// Real-window checks of the overview, in one window session: a workspace of real git
// repositories indexed by larkspan-mcp, a loopback fake of the daemon (health and the
// event stream), the tiles showing the workspace's state, a streamed event refreshing the
// page without a reload, the poll fallback after the stream drops, a readiness headline
// that could not be checked with its cause, and the first-run guide for an empty folder.
// Usage: node overview_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE, LARKSPAN_MCP)
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const mcp = process.env.LARKSPAN_MCP;
const started = Date.now();
const step = (text) => console.log(`overview: ${text} (${Date.now() - started} ms)`);

function addRepository(name) {
  const dir = join(workspace, name);
  mkdirSync(dir, { recursive: true });
  const git = (...args) =>
    execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], { cwd: dir });
  git('init', '-q', '-b', 'main');
  writeFileSync(join(dir, 'README.md'), `${name}\n`);
  git('add', '-A');
  git('commit', '-qm', 'init');
}

// Indexes through larkspan-mcp, which builds a fresh index on the first project lookup.
function index() {
  for (const suffix of ['', '-wal', '-shm']) rmSync(join(workspace, '.zorvel', 'state', `larkspan.sqlite${suffix}`), { force: true });
  const lines = [
    { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'find_project', arguments: {} } },
  ];
  const out = execFileSync(mcp, ['--root', workspace], {
    input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n',
    timeout: 20000,
  }).toString();
  assert.match(out, /"id":2/, out);
  assert.doesNotMatch(out.split('\n').find((l) => l.includes('"id":2')) ?? '', /"isError":true/);
}

// The fake daemon: /health, the long-lived stream and the one-shot poll.
const streams = [];
const polls = [];
let pollBody = '';
const daemon = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/health') {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ service: 'zorveld', status: 'ok', version: '0.0.0-test', root: workspace }));
  } else if (url.pathname === '/jobs') {
    // The token this daemon holds now; any other is refused, as after a rotation.
    const good = req.headers.authorization === 'Bearer current-token';
    res.writeHead(good ? 200 : 401, { 'content-type': 'application/json' });
    res.end(good ? '[]' : '{"error":"unauthorized"}');
  } else if (url.pathname === '/state/events/stream' && url.searchParams.get('once') === 'true') {
    polls.push(url.search);
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.end(pollBody);
  } else if (url.pathname === '/state/events/stream') {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.write(': open\n\n');
    streams.push({ res, query: url.search });
  } else {
    res.writeHead(404, { 'content-type': 'application/json' });
    res.end('{"error":"not found"}');
  }
});
await new Promise((resolve) => daemon.listen(0, '127.0.0.1', resolve));
const endpoint = `http://127.0.0.1:${daemon.address().port}`;
const event = (id) =>
  `data: ${JSON.stringify({ id, kind: 'workspace_indexed', subject: 'workspace', created_at: Math.floor(Date.now() / 1000) })}\n\n`;

addRepository('api');
addRepository('web');
index();
mkdirSync(join(workspace, '.zorvel', 'state'), { recursive: true });
writeFileSync(
  join(workspace, '.zorvel', 'state', 'daemon-endpoint.json'),
  JSON.stringify({ schema_version: 1, endpoint, bind_addr: '127.0.0.1:0', root: workspace, auth_required: false, token_path: null, pid: process.pid, started_at: 0 }),
);

const driver = await startDriver();
let session;
const tiles = () =>
  session.script(
    "return Object.fromEntries(Array.from(document.querySelectorAll('.status-strip .metric')).map((m) => [m.querySelector('span').textContent, m.querySelector('strong').textContent]));",
  );

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);

  // The tiles settle on the workspace's own state.
  const settled = await waitFor(
    async () => {
      const t = await tiles();
      return Object.values(t).includes('Checking') || t.Projects !== '2 indexed' ? null : t;
    },
    { timeoutMs: 20000, what: 'the tiles to settle' },
  );
  assert.equal(settled.Daemon, 'Healthy');
  assert.equal(settled.Agents, '0 pending');
  assert.equal(settled.Jobs, '0 active');
  assert.equal(settled.Secrets, '0 leases');
  assert.equal(await session.find('.first-run-guide'), null);
  await session.screenshot('overview-tiles.png');
  step(`tiles settled: ${JSON.stringify(settled)}`);

  // A streamed event refreshes the page in place.
  await waitFor(async () => streams.length > 0, { timeoutMs: 15000, what: 'the event subscription' });
  await session.script('window.__overviewMarker = 42; return true;');
  addRepository('cli');
  index();
  const pollsBefore = polls.length;
  const written = Date.now();
  streams[0].res.write(event(1));
  await waitFor(async () => (await tiles()).Projects === '3 indexed', { timeoutMs: 15000, what: 'the streamed refresh' });
  assert.equal(await session.script('return window.__overviewMarker;'), 42);
  // It came through the subscription: no poll meanwhile, and well inside the 15 s period.
  assert.equal((await tiles()).Events, 'Listening');
  assert.equal(polls.length, pollsBefore);
  assert.ok(Date.now() - written < 5000);
  await session.screenshot('overview-live-event.png');
  step('streamed event refreshed the page');

  // The stream drops: polling takes over, after the id already seen.
  addRepository('docs');
  index();
  pollBody = event(2);
  const pollsBeforeDrop = polls.length;
  streams[0].res.end();
  await waitFor(async () => (await tiles()).Projects === '4 indexed', { timeoutMs: 20000, what: 'the poll fallback refresh' });
  assert.ok(polls.length > pollsBeforeDrop);
  assert.match(polls.at(-1), /after_id=1&/);
  assert.equal(streams.length, 1);
  await session.screenshot('overview-poll-fallback.png');
  step(`poll fallback refreshed the page after ${polls.length} poll(s)`);

  // A project whose readiness cannot be checked says why where its headline is read.
  mkdirSync(join(workspace, 'api', '.zorvel'), { recursive: true });
  writeFileSync(join(workspace, 'api', '.zorvel', 'env.yaml'), 'schema_version: 1\nvariables: [\n');
  await session.click('[aria-label="Refresh"]');
  await session.click('[aria-label="Open Projects"]');
  const readiness = await waitFor(
    async () => {
      const text = await session.script(
        "const p = Array.from(document.querySelectorAll('section.panel')).find((n) => n.querySelector('h2')?.textContent === 'Readiness'); return p ? p.textContent : null;",
      );
      return text?.includes('project readiness could not be checked') ? text : null;
    },
    { timeoutMs: 20000, what: 'the Readiness row of a project that cannot be checked' },
  );
  assert.match(readiness, /project readiness could not be checked: YAML error: /);
  assert.ok(!readiness.includes(workspace), readiness);
  await session.script(
    "Array.from(document.querySelectorAll('.readiness-panel .quiet')).find((n) => n.textContent.includes('could not be checked')).scrollIntoView({ block: 'center', behavior: 'instant' }); return true;",
  );
  await session.screenshot('overview-readiness-reason.png');
  rmSync(join(workspace, 'api', '.zorvel'), { recursive: true, force: true });
  await session.click('[aria-label="Open Workspace"]');
  step('a readiness headline that could not be checked says why');

  // The tile reads the same kinds as the panels: a daemon that answers its health probe but
  // refuses the workspace's token, or whose token file is gone, is not healthy.
  const tokenFile = join(workspace, '.zorvel', 'state', 'daemon-token');
  const announce = (token) => {
    if (token === null) rmSync(tokenFile, { force: true });
    else writeFileSync(tokenFile, token, { mode: 0o600 });
    writeFileSync(
      join(workspace, '.zorvel', 'state', 'daemon-endpoint.json'),
      JSON.stringify({ schema_version: 1, endpoint, bind_addr: '127.0.0.1:0', root: workspace, auth_required: true, token_path: tokenFile, pid: process.pid, started_at: 0 }),
    );
  };
  for (const [token, want] of [['rotated-token', 'Token refused'], [null, 'Token missing'], ['current-token', 'Healthy']]) {
    announce(token);
    await session.click('[aria-label="Refresh"]');
    await waitFor(async () => ((await tiles()).Daemon === want ? true : null), { timeoutMs: 20000, what: `the Daemon tile to read ${want}` });
    if (want !== 'Healthy') await session.screenshot(`overview-daemon-${want.toLowerCase().replace(' ', '-')}.png`);
    if (want === 'Token refused') {
      // The panel that asks says the same kind in plain words, not a raw red error.
      await session.click('button[aria-label="Load provider hydration jobs"]');
      const problem = await waitFor(
        () =>
          session.script(
            "const n = document.querySelector('.daemon-jobs .daemon-problem'); return n ? { reason: n.getAttribute('data-reason'), text: n.textContent, red: document.querySelectorAll('.daemon-jobs .banner.danger').length } : null;",
          ),
        { timeoutMs: 20000, what: 'the Daemon Jobs panel to say the token was refused' },
      );
      assert.equal(problem.reason, 'token_refused');
      assert.equal(problem.red, 0);
      assert.ok(!problem.text.includes('invalid command:'), problem.text);
      await session.screenshot('overview-daemon-jobs-token-refused.png');
    }
  }
  step('the Daemon tile says a refused or missing token, and Healthy once the token holds');

  // A fresh empty folder shows the first-run guide.
  const empty = join(workspace, '..', 'empty-folder');
  mkdirSync(empty, { recursive: true });
  await session.script(
    "const i = document.querySelector('input[aria-label=\"Workspace root\"]'); i.value = arguments[0]; i.dispatchEvent(new Event('input', { bubbles: true })); return true;",
    [empty],
  );
  await session.click('[aria-label="Refresh"]');
  await session.waitForElement('.first-run-guide', 15000);
  // The guide can show before the tiles have been read again: wait for the empty folder's
  // own count, not for the guide.
  const fresh = await waitFor(
    async () => {
      const t = await tiles();
      return Object.values(t).includes('Checking') || t.Projects !== '0 indexed' ? null : t;
    },
    { what: 'the empty folder tiles', timeoutMs: 20000 },
  );
  assert.equal(fresh.Projects, '0 indexed');
  assert.equal(fresh.Daemon, 'No endpoint');
  await session.screenshot('overview-first-run.png');
  step('first-run guide shown for an empty folder');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  for (const s of streams) s.res.destroy();
  daemon.close();
}

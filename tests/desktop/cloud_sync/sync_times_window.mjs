// Real-window checks of times and states that must be true, in one window session, against a
// loopback daemon whose /health answers only after the desktop stopped waiting: the Daemon
// tile reads "Slow", never "Offline"; a sync run the state database still calls running but
// that started three days ago (past the longest a run's claim may last) reads stale with its
// age, and a run started a minute ago reads running.
// Usage: node sync_times_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE,
// LARKSPAN_STATE_METADATA_STUB)
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const stub = process.env.LARKSPAN_STATE_METADATA_STUB;
const started = Date.now();
const step = (text) => console.log(`sync times: ${text} (${Date.now() - started} ms)`);

// The daemon: alive (this process), answering its health after 3 s.
const held = new Set();
const daemon = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/health') {
    const timer = setTimeout(() => {
      held.delete(timer);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ service: 'zorveld', status: 'ok', version: '0.0.0-test', root: workspace }));
    }, 3000);
    held.add(timer);
    return;
  }
  res.writeHead(404, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ error: 'not found' }));
});
await new Promise((resolve) => daemon.listen(0, '127.0.0.1', resolve));
const endpoint = `http://127.0.0.1:${daemon.address().port}`;
mkdirSync(join(workspace, '.zorvel', 'state'), { recursive: true });
writeFileSync(
  join(workspace, '.zorvel', 'state', 'daemon-endpoint.json'),
  JSON.stringify({ schema_version: 1, endpoint, bind_addr: endpoint.slice(7), root: workspace, auth_required: false, token_path: null, pid: process.pid, started_at: 0 }),
);
const now = () => Math.floor(Date.now() / 1000);
const run = (startedAt) =>
  execFileSync(stub, [workspace, `sync_now.last_started_at=${startedAt}`, 'sync_now.last_status=running', 'sync_now.last_trigger=desktop']);
run(now() - 3 * 86400);

const driver = await startDriver();
let session;
const tile = (label) =>
  session.script(
    `const m = Array.from(document.querySelectorAll('.status-strip .metric')).find((n) => n.querySelector('span')?.textContent === arguments[0]);
     return m ? m.querySelector('strong').textContent : null;`,
    [label],
  );
const textOf = (css) => session.script('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [css]);
// Every value the Daemon tile showed while a wait ran.
const seen = new Set();
const daemonTile = async () => {
  const value = await tile('Daemon');
  if (value) seen.add(value);
  return value;
};

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await waitFor(async () => (await daemonTile()) === 'Slow', { timeoutMs: 20000, what: 'the Daemon tile to read Slow' });
  await session.click('[aria-label="Open Sync"]');
  await session.waitForElement('.cloud-sync-body');
  const stale = await waitFor(
    async () => {
      await daemonTile();
      const text = (await textOf('.sync-last-run')) ?? '';
      return text.startsWith('last run stale') ? text : null;
    },
    { timeoutMs: 20000, what: 'the stale run' },
  );
  assert.equal(stale, 'last run stale, started 3 days ago: nothing is running it any more');
  await session.script("document.getElementById('rail-section-sync').scrollIntoView({ block: 'start', behavior: 'instant' }); return true;");
  await session.screenshot('sync-times-stale-and-slow.png');
  step('a slow daemon reads Slow; a run three days old reads stale with its age');

  // A run within its bound still reads running, with the daemon as slow as before.
  run(now() - 60);
  await session.click('[aria-label="Refresh"]');
  await session.click('[aria-label="Open Sync"]');
  await waitFor(
    async () => {
      await daemonTile();
      return /^last run running/.test((await textOf('.sync-last-run')) ?? '');
    },
    { timeoutMs: 20000, what: 'the running run' },
  );
  await waitFor(async () => (await daemonTile()) === 'Slow', { timeoutMs: 20000, what: 'the Daemon tile Slow again' });
  assert.ok(!seen.has('Offline'), `the Daemon tile never read Offline: ${[...seen].join(', ')}`);
  step('a run a minute old reads running; the tile never read Offline');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  for (const timer of held) clearTimeout(timer);
  daemon.close();
}

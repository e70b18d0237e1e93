// Real-window checks of the setup panels, in one window session: a Node project (.nvmrc,
// package.json, a lock file) and a PATH holding only fake tools. The Setup Plan shows its
// repairs; the user reviews the bootstrap, ticks Confirm and runs one step locally (the fake
// tool gets exactly the reviewed words, no shell); a command that is not in the reviewed plan
// is refused; the pin rewrites only `packageManager`; with a healthy fake daemon the next step
// is queued as a job whose card follows the daemon's record.
// Usage: node setup_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE)
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const started = Date.now();
const step = (text) => console.log(`setup: ${text} (${Date.now() - started} ms)`);

// The project and the fake tools; the program sees only the tools folder on PATH.
const packageJson = '{\n  "name": "web",\n  "version": "1.0.0",\n  "scripts": { "start": "node ." }\n}\n';
writeFileSync(join(workspace, '.nvmrc'), '20.11.1\n');
writeFileSync(join(workspace, 'package.json'), packageJson);
writeFileSync(join(workspace, 'package-lock.json'), '{"lockfileVersion": 3}\n');
const tools = join(workspace, '..', 'fake-tools');
mkdirSync(tools, { recursive: true });
const argsFile = join(workspace, '..', 'mise-args.txt');
writeFileSync(join(tools, 'mise'), `#!/bin/sh\nprintf '%s|' "$@" > '${argsFile}'\necho FAKE-MISE-OUTPUT\n`);
chmodSync(join(tools, 'mise'), 0o755);
const launcher = join(workspace, '..', 'larkspan-desktop-fake-path');
writeFileSync(launcher, `#!/bin/sh\nPATH='${tools}' exec '${binary}' "$@"\n`);
chmodSync(launcher, 0o755);

// The fake daemon: health, one queued job and its later record.
const requests = [];
const jobRow = (extra) => ({
  id: 9,
  kind: 'setup.bootstrap.command.run',
  subject: 'node:activate_node_volta',
  status: 'queued',
  progress_percent: 0,
  created_at: Math.floor(Date.now() / 1000),
  repair_actions: [],
  file_contents_returned: false,
  secret_values_returned: false,
  ...extra,
});
let jobReply = jobRow({});
const daemon = createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => (body += chunk));
  req.on('end', () => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ method: req.method, path: url.pathname, body });
    const json = (value) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (url.pathname === '/health') json({ service: 'zorveld', status: 'ok', version: '0.0.0-test', root: workspace });
    else if (req.method === 'POST' && url.pathname === '/setup/bootstrap/run-background') json(jobRow({}));
    else if (req.method === 'GET' && url.pathname === '/jobs/9') json(jobReply);
    else if (url.pathname === '/state/events/stream') {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.end('');
    } else {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end('{"error":"not found"}');
    }
  });
});
await new Promise((resolve) => daemon.listen(0, '127.0.0.1', resolve));
const endpoint = `http://127.0.0.1:${daemon.address().port}`;

const driver = await startDriver();
let session;
const panelText = (css) => session.script('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [css]);
// Waits for the button to be enabled, then clicks it (a preview text shows before Apply is).
const clickButton = (css, text) => session.clickButton(text, { buttons: `${css} button` });
const waitText = (css, pattern, what) =>
  waitFor(async () => {
    const t = await panelText(css);
    return t && pattern.test(t) ? t : null;
  }, { timeoutMs: 15000, what });

try {
  session = await Session.open(driver, { binary: launcher, artifacts });
  await session.waitForElement('.setup-bootstrap-panel', 20000);

  // Setup Plan of the workspace root in the projects section.
  await session.click('[aria-label="Open Projects"]');
  await session.waitForElement('.setup-plan-panel');
  await waitFor(() => clickButton('.setup-plan-panel', 'Review'), { what: 'the setup plan review button' });
  const plan = await waitText('.setup-plan-panel', /3 planned/, 'the setup plan');
  assert.match(plan, /pin_package_manager/);
  assert.match(plan, /install_setup_tool/);
  await session.screenshot('setup-plan.png');
  step('setup plan shown');

  // Review the bootstrap, confirm and run the mise step locally.
  await session.click('[aria-label="Open Workspace"]');
  await session.waitForElement('.setup-bootstrap-panel');
  assert.ok(await clickButton('.setup-bootstrap-panel .setup-controls', 'Review'));
  await waitText('.setup-bootstrap-panel .setup-summary', /2 missing/, 'the bootstrap review');
  await session.click('.setup-bootstrap-panel [role="tab"]:nth-child(2)');
  await session.click('.setup-bootstrap-panel .setup-form input[type="checkbox"]');
  await session.click('[aria-label="Run Activate Node with mise"]');
  const run = await waitText('.setup-run-result', /completed in \d+ms/, 'the local run result');
  assert.match(run, /node completed in/);
  assert.equal(readFileSync(argsFile, 'utf8'), 'use|-g|node@20.11.1|');
  await waitText('[data-step-key="node:activate_node_mise"]', /done/, 'the step marked done');
  const page = await session.script('return document.body.textContent;');
  assert.doesNotMatch(page, /FAKE-MISE-OUTPUT/);
  await session.click('.setup-bootstrap-panel [role="tab"]:nth-child(1)');
  await waitText('.setup-bootstrap-panel .setup-stats', /Progress1\/3/, 'the progress tile');
  await session.screenshot('setup-bootstrap-run.png');
  step('reviewed step ran with the fake tool and was marked done');

  // Commands that are not in the reviewed plan are refused and run nothing.
  const pwned = join(workspace, 'pwned');
  for (const input of [
    { platform: null, tool: 'node', option_code: 'activate_node_mise', command: `mise use -g node@20.11.1 && touch ${pwned}`, confirmed: true },
    { platform: null, tool: 'node', option_code: 'run_anything', command: `touch ${pwned}`, confirmed: true },
  ]) {
    const refused = await session.invoke('run_setup_bootstrap_command', { root: workspace, input });
    assert.equal(refused.ok, false);
    assert.match(refused.value, /was not found in the reviewed plan/);
  }
  assert.equal(existsSync(pwned), false);
  step('commands outside the reviewed plan refused');

  // The pin: preview changes nothing, apply rewrites only packageManager.
  await session.type('input[aria-label="Package manager pin value"]', 'npm@10.8.2');
  assert.ok(await clickButton('.package-manager-pin-panel', 'Preview'));
  await waitText('.package-manager-pin-panel .setup-summary', /preview/, 'the pin preview');
  assert.equal(readFileSync(join(workspace, 'package.json'), 'utf8'), packageJson);
  assert.ok(await clickButton('.package-manager-pin-panel', 'Apply'));
  await waitText('.package-manager-pin-panel .setup-summary', /applied/, 'the applied pin');
  const pinned = readFileSync(join(workspace, 'package.json'), 'utf8');
  assert.equal(pinned, packageJson.replace('}\n}\n', '},\n  "packageManager": "npm@10.8.2"\n}\n'));
  await session.screenshot('setup-pin.png');
  step('pin rewrote only packageManager');

  // With a healthy daemon the next step is queued and its card follows the job record.
  mkdirSync(join(workspace, '.zorvel', 'state'), { recursive: true });
  writeFileSync(
    join(workspace, '.zorvel', 'state', 'daemon-endpoint.json'),
    JSON.stringify({ schema_version: 1, endpoint, bind_addr: '127.0.0.1:0', root: workspace, auth_required: false, token_path: null, pid: process.pid, started_at: 0 }),
  );
  await session.click('[aria-label="Refresh"]');
  await session.click('.setup-bootstrap-panel [role="tab"]:nth-child(2)');
  await session.waitForElement('[aria-label="Queue Activate Node with Volta"]', 20000);
  await session.click('[aria-label="Queue Activate Node with Volta"]');
  await waitText('.setup-job-card', /Daemon job #9 for node:activate_node_volta/, 'the queued job card');
  const queued = requests.find((r) => r.path === '/setup/bootstrap/run-background');
  assert.equal(JSON.parse(queued.body).command, 'volta install node@20.11.1');
  const now = Math.floor(Date.now() / 1000);
  jobReply = jobRow({
    status: 'completed',
    progress_percent: 100,
    started_at: now,
    finished_at: now + 1,
    updated_at: now + 1,
    result: { timeline: [{ code: 'completed', label: 'Setup bootstrap command completed', status: 'completed', occurred_at: now + 1, progress_percent: 100, tool: 'node', option_code: 'activate_node_volta', duration_ms: 40 }] },
  });
  await session.click('[aria-label="Refresh bootstrap job"]');
  const card = await waitText('.setup-job-card', /completed.*100%/, 'the completed job');
  assert.match(card, /node \/ activate_node_volta \/ 40ms/);
  await session.screenshot('setup-bootstrap-job.png');
  step('daemon job queued and followed to completion');

  // The history tab reads the recorded run.
  await session.click('.setup-bootstrap-panel [role="tab"]:nth-child(4)');
  await waitText('.setup-bootstrap-panel', /1 runs/, 'the bootstrap history');
  step('history shows the recorded run');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  daemon.close();
}

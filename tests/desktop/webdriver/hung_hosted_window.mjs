// Real-window check that work waiting on a peer never holds the window: while the fake hosted
// service (zorvel-fake-hosted) accepts a sign-in request and never answers it, commands on the
// loop and off it still answer within a second, the rail still switches sections, and the
// hung command itself is answered with the client's timeout error once it gives up.
// Usage: node hung_hosted_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE, LARKSPAN_FAKE_HOSTED)
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const started = Date.now();
const step = (text) => console.log(`hung-hosted: ${text} (${Date.now() - started} ms)`);

const hung = 'GET /v1/auth/login/config';
const fake = spawn(process.env.LARKSPAN_FAKE_HOSTED, [], {
  stdio: ['pipe', 'pipe', 'inherit'],
  env: { ...process.env, ZORVEL_FAKE_HOSTED_HANG: hung },
});
const arrivals = [];
const endpoint = await new Promise((resolve, reject) => {
  const lines = createInterface({ input: fake.stdout });
  lines.on('line', (line) => {
    if (line.startsWith('FAKE_HOSTED_ENDPOINT=')) resolve(line.split('=')[1]);
    if (line === `FAKE_HOSTED_HUNG ${hung}`) arrivals.push(Date.now());
  });
  fake.once('exit', (code) => reject(new Error(`zorvel-fake-hosted exited ${code}`)));
});

const driver = await startDriver();
let session;
try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.rail-nav .rail-button', 20000);
  step('window opened');

  // The hosted request starts from the page and is left pending.
  await session.script(
    `window.__hung = null;
     window.__LARKSPAN_BRIDGE__.invoke('get_auth_login_config', JSON.stringify({ input: { endpoint: arguments[0] } }))
       .then((value) => { window.__hung = { ok: true, value: String(value) }; },
             (error) => { window.__hung = { ok: false, value: String(error) }; });
     return true;`,
    [endpoint],
  );
  await waitFor(() => arrivals.length === 1, { what: 'the hosted request to arrive and hang' });
  step('hosted request hangs');

  // One command on the loop and one off it, each timed in the page.
  const timed = await session.call('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      const bridge = window.__LARKSPAN_BRIDGE__;
      const time = async (name, args) => {
        const start = performance.now();
        try {
          await bridge.invoke(name, JSON.stringify(args));
          return { name, ok: true, ms: performance.now() - start };
        } catch (error) {
          return { name, ok: false, ms: performance.now() - start, error: String(error) };
        }
      };
      (async () => done([
        await time('get_desktop_telemetry', { root: arguments[0] }),
        await time('get_desktop_overview', { root: arguments[0] }),
      ]))();`,
    args: [workspace],
  });
  for (const answer of timed) {
    assert.ok(answer.ok, JSON.stringify(answer));
    assert.ok(answer.ms < 1000, `${answer.name} took ${answer.ms} ms behind the hung request`);
  }
  step(`answered meanwhile: ${timed.map((a) => `${a.name} ${Math.round(a.ms)} ms`).join(', ')}`);

  // The window still follows a click.
  await session.click('[aria-label="Open Sync"]');
  await waitFor(async () => (await session.text('header.topbar h1')) === 'Cloud sync', {
    timeoutMs: 3000,
    what: 'the Sync section while the request hangs',
  });
  assert.equal(await session.script('return window.__hung;'), null);
  await session.screenshot('hung-hosted-still-answering.png');
  step('rail switched while the request hangs');

  // The hung command is answered, with the client's own failure, once it gives up.
  const answer = await waitFor(() => session.script('return window.__hung;'), {
    timeoutMs: 20000,
    what: 'the hung command to be answered',
  });
  assert.equal(answer.ok, false, JSON.stringify(answer));
  assert.doesNotMatch(answer.value, /failed unexpectedly|dropped without an answer/);
  step(`hung command answered: ${answer.value}`);
} finally {
  await session?.close();
  await driver.stop();
  fake.stdin.end();
  fake.kill();
}

// Real-window checks of a new user's first steps, in one window session: a `~` root is read
// as a shell would and a folder that is not there is said under the root box (not in the
// banner); an endpoint file left behind by a stopped daemon gives every daemon panel its calm
// state, from the reason the backend typed; a refused enrolment leaves no state database; and
// the window keeps answering while the state database is write-locked by another program.
// Usage: node first_steps_window.mjs DESKTOP_BINARY ARTIFACT_DIR (HOME, LARKSPAN_WORKSPACE)
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { freePort, Session, sleep, startDriver, waitFor } from './webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const home = process.env.HOME;
const code = join(home, 'code');
const stateDb = join(code, '.zorvel', 'state', 'larkspan.sqlite');
const started = Date.now();
const step = (text) => console.log(`first steps: ${text} (${Date.now() - started} ms)`);

mkdirSync(join(code, 'api'), { recursive: true });
writeFileSync(join(code, 'api', 'package.json'), '{ "name": "api", "private": true }\n');

const driver = await startDriver();
let session;
let locker;
const shellBanner = () =>
  session.script("const b = document.querySelector('.shell-top > .banner.danger'); return b ? b.textContent : null;");
const rootBox = 'input[aria-label="Workspace root"]';
// Types a root into the box and applies it with Enter.
const applyRoot = async (text) => {
  const box = await session.waitForElement(rootBox);
  await session.call('POST', `/element/${box}/clear`, {});
  await session.type(rootBox, `${text}\uE007`);
};
// A command through the page's bridge, with the typed facts of its failure.
const invoke = (name, args) =>
  session.call('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      window.__LARKSPAN_BRIDGE__.invoke(arguments[0], JSON.stringify(arguments[1])).then(
        (value) => done({ ok: true, value: String(value) }),
        (error) => done({ ok: false, value: error instanceof Error ? error.message : String(error),
                          reason: error?.reason ?? null }));`,
    args: [name, args],
  });
const calmStates = (title) =>
  session.script(
    `const panel = Array.from(document.querySelectorAll('section.panel')).find((p) => p.querySelector('h2')?.textContent === arguments[0]);
     if (!panel) return null;
     return {
       calm: Array.from(panel.querySelectorAll('.daemon-absent')).map((n) => n.getAttribute('data-reason')),
       red: Array.from(panel.querySelectorAll('.banner.danger')).map((n) => n.textContent),
     };`,
    [title],
  );
// A loopback port nothing listens on, and the pid of a process that has exited.
const closedPort = await freePort();
const gonePid = (() => {
  const child = spawn('true');
  return new Promise((resolve) => child.on('exit', () => resolve(child.pid)));
})();
const leaveEndpoint = (pid) => {
  mkdirSync(join(code, '.zorvel', 'state'), { recursive: true });
  writeFileSync(
    join(code, '.zorvel', 'state', 'daemon-endpoint.json'),
    JSON.stringify({
      schema_version: 1,
      endpoint: `http://127.0.0.1:${closedPort}`,
      bind_addr: `127.0.0.1:${closedPort}`,
      root: code,
      auth_required: false,
      pid,
      started_at: 0,
    }),
  );
};

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);

  // 1. `~/code` is the folder under HOME; a folder that is not there is the box's own note.
  await applyRoot('~/code');
  await waitFor(async () => (await session.script(`return document.querySelector('${rootBox}').value;`)) === code, {
    timeoutMs: 20000,
    what: 'the expanded root in the box',
  });
  assert.equal(await shellBanner(), null, 'no banner for a ~ root');
  for (const [typed, where] of [
    ['~/no-such-folder', '~/no-such-folder'],
    ['~root/no-such-folder-either', '~root/no-such-folder-either'],
  ]) {
    await applyRoot(typed);
    const note = await waitFor(
      () => session.script("return document.querySelector('.root-field-error')?.textContent ?? null;"),
      { timeoutMs: 15000, what: `the root box's note for ${typed}` },
    );
    assert.equal(note, `There is no folder at ${where}. Check the spelling, or create the folder, then press Enter.`);
    assert.equal(await session.attribute(rootBox, 'aria-invalid'), 'true');
    assert.equal(await session.script("return document.querySelector('.first-run-root-problem')?.textContent ?? null;"), note);
    assert.equal(await shellBanner(), null, `no banner for ${typed}`);
  }
  await session.screenshot('first-steps-missing-root.png');
  await applyRoot('~/code');
  await waitFor(async () => (await session.script("return document.querySelector('.root-field-error') === null;")), {
    what: 'the note cleared once a root loads',
  });
  step('typed roots');

  // 6. A refused enrolment leaves no state database behind, in either command.
  const secret = 'ghp_abcdefghijklmnopqrstuvwxyz0123456789';
  const refusals = [
    [
      'request_device_enrollment',
      { endpoint: `http://127.0.0.1:${closedPort}`, access_token: 'lq_sess_window', org_id: 'org_a', display_name: `laptop ${secret}` },
      'invalid command: device display name appears to contain a secret value',
    ],
    [
      'review_vault_recipient_approval',
      {
        endpoint: `http://127.0.0.1:${closedPort}`,
        access_token: 'lq_sess_window',
        workspace_id: 'ws_a',
        project: 'api',
        key: 'API_KEY',
        approve: true,
        reason: `rotated ${secret}`,
      },
      null,
    ],
  ];
  for (const [name, input, text] of refusals) {
    const answer = await invoke(name, { root: code, input });
    assert.equal(answer.ok, false, `${name} is refused`);
    if (text) assert.equal(answer.value, text);
    assert.equal(existsSync(stateDb), false, `${name} leaves no state database`);
  }
  step('refused enrolments left nothing');

  // 2. An endpoint file left behind: nothing listens (the process alive), then its process gone.
  for (const [pid, reason] of [
    [process.pid, 'refused'],
    [await gonePid, 'stale_endpoint'],
  ]) {
    leaveEndpoint(pid);
    await session.click('button[aria-label="Refresh"]');
    await session.click('[aria-label="Open Sync"]');
    // The section's panels may still be loading: click once the button is there.
    await waitFor(
      () =>
        session.script(
          "const b = Array.from(document.querySelectorAll('.transfers button')).find((b) => /Load/.test(b.textContent)); if (!b) return null; b.click(); return true;",
        ),
      { what: 'the Transfers Load button' },
    );
    // Until the load answers, the panel still shows the state before the endpoint file.
    const facts = await waitFor(async () => {
      const f = await calmStates('Transfers');
      return f && f.calm.includes(reason) ? f : null;
    }, { timeoutMs: 20000, what: `the calm Transfers state (${reason})` });
    assert.deepEqual(facts, { calm: [reason], red: [] });
    assert.equal(await shellBanner(), null, `no banner (${reason})`);
    await session.script(
      "const p = Array.from(document.querySelectorAll('section.panel')).find((x) => x.querySelector('h2')?.textContent === arguments[0]); p.style.scrollMarginTop = '96px'; p.scrollIntoView({ block: 'start', behavior: 'instant' }); return true;",
      ['Transfers'],
    );
    await session.screenshot(`first-steps-daemon-${reason}-sync.png`);
    // Another area's panel, from the same typed reason.
    await session.click('[aria-label="Open Agents"]');
    await waitFor(
      () =>
        session.script(
          "const loads = Array.from(Array.from(document.querySelectorAll('section.panel')).find((p) => p.querySelector('h2')?.textContent === 'Remote Commands')?.querySelectorAll('button') ?? []).filter((b) => /Load/.test(b.textContent)); loads.forEach((b) => b.click()); return loads.length > 0;",
        ),
      { what: 'the Remote Commands Load buttons' },
    );
    const agents = await waitFor(async () => {
      const f = await calmStates('Remote Commands');
      return f && f.calm.includes(reason) ? f : null;
    }, { timeoutMs: 20000, what: `the calm Remote Commands state (${reason})` });
    assert.deepEqual(agents.red, []);
    assert.equal(await shellBanner(), null);
    const direct = await invoke('list_provider_hydration_jobs', { root: code });
    assert.equal(direct.reason, `daemon_${reason}`, direct.value);
    await session.script(
      "const p = Array.from(document.querySelectorAll('section.panel')).find((x) => x.querySelector('h2')?.textContent === arguments[0]); p.style.scrollMarginTop = '96px'; p.scrollIntoView({ block: 'start', behavior: 'instant' }); return true;",
      ['Remote Commands'],
    );
    await session.screenshot(`first-steps-daemon-${reason}-agents.png`);
    await session.click('[aria-label="Open Workspace"]');
  }
  step('daemon left behind');

  // 5. Another program holds the state database's write lock: the window keeps answering
  // while the lease revoke waits, and the answer is in plain words.
  mkdirSync(join(code, '.zorvel', 'state'), { recursive: true });
  locker = spawn('sqlite3', [stateDb], { stdio: ['pipe', 'ignore', 'inherit'] });
  locker.stdin.write('CREATE TABLE IF NOT EXISTS held(x); BEGIN EXCLUSIVE; INSERT INTO held VALUES (1);\n');
  await waitFor(() => existsSync(stateDb), { what: 'the locked state database' });
  await sleep(300);
  const held = await session.call('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      const bridge = window.__LARKSPAN_BRIDGE__;
      const begun = performance.now();
      let settled = null;
      const revoke = bridge.invoke('revoke_secret_lease', JSON.stringify({ root: arguments[0], leaseId: 7 })).then(
        () => 'resolved', (error) => { settled = performance.now() - begun; return { text: error instanceof Error ? error.message : String(error), reason: error?.reason ?? null }; });
      const smoke = bridge.invoke('check_desktop_release_package_smoke', JSON.stringify({ input: { bundle_dir: '/' } }))
        .then(() => 'done', () => 'done');
      // The loop answers a built-in command and paints a frame while both are pending.
      bridge.invoke('get_desktop_release_preflight', '{}').then(() => {
        const answered = performance.now() - begun;
        const pendingThen = settled === null;
        requestAnimationFrame(() => {
          const painted = performance.now() - begun;
          Promise.all([revoke, smoke]).then(([text]) => done({ answered, painted, pendingThen, text, settled }));
        });
      });`,
    args: [code],
  });
  assert.ok(held.pendingThen, `the loop answered before the revoke came back: ${JSON.stringify(held)}`);
  assert.ok(held.painted < 1500, `a frame was painted while the database was locked: ${JSON.stringify(held)}`);
  // Said in plain words, and typed where the state layer met the lock.
  assert.equal(held.text.text, 'the workspace state database is in use by another program; try again in a moment');
  assert.equal(held.text.reason, 'state_busy');
  await session.screenshot('first-steps-locked-database.png');
  step(`locked database: answered ${Math.round(held.answered)} ms, revoke ${Math.round(held.settled)} ms`);
} finally {
  if (locker) {
    locker.stdin.end('ROLLBACK;\n');
    locker.kill();
  }
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
}

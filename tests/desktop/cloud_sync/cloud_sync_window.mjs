// Real-window checks of the Cloud Sync panel, in one window session, against a real Swift
// (s3api) server behind a stand-in for the daemon's sync (sync_daemon_stub): settings saved
// with credential variable NAMES only, sync now uploading a project's staged objects with
// progress shown while it runs, pull restoring them into an empty folder byte for byte, and a
// wrong secret showing the provider's redacted error. The credentials live in the stand-in's
// environment only, never in the desktop's.
// Usage: node cloud_sync_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE,
// LARKSPAN_SYNC_DAEMON_STUB)
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = realpathSync(process.env.LARKSPAN_WORKSPACE);
const stubBinary = process.env.LARKSPAN_SYNC_DAEMON_STUB;
const started = Date.now();
const step = (text) => console.log(`cloud sync: ${text} (${Date.now() - started} ms)`);

const ACCESS = 'test:tester';
const SECRET = 'testing';
const WRONG = 'not-the-secret-9f2c';

// A project with text, binary and UTF-8 named files.
const files = {
  'api/README.md': Buffer.from('# api\n'),
  'api/src/blob.bin': randomBytes(300 * 1024),
  'api/docs/ünïcode name.txt': Buffer.from('naïve café\n'),
};
for (const [path, bytes] of Object.entries(files)) {
  mkdirSync(join(workspace, path, '..'), { recursive: true });
  writeFileSync(join(workspace, path), bytes);
}
const empty = join(workspace, '..', 'empty-folder');
mkdirSync(empty, { recursive: true });

// The stand-in daemon gets the credentials; the desktop (started by the driver) does not.
const stub = spawn(stubBinary, [workspace, empty], {
  env: { ...process.env, SYNC_AK: ACCESS, SYNC_SK: SECRET, SYNC_WRONG: WRONG, LARKSPAN_SYNC_STUB_PACE_MS: '700' },
  stdio: ['pipe', 'pipe', 'inherit'],
});
const starting = new Promise((resolve, reject) => {
  const lines = createInterface({ input: stub.stdout });
  lines.once('line', (line) => resolve(JSON.parse(line)));
  stub.once('exit', (code) => reject(Object.assign(new Error(`sync daemon stub exited with ${code}`), { code })));
}).catch((error) => {
  if (error.code === 77) {
    console.log('cloud sync window test skipped: Swift is not installed');
    process.exit(77);
  }
  throw error;
});
for (const name of ['SYNC_AK', 'SYNC_SK', 'SYNC_WRONG']) assert.equal(process.env[name], undefined);

// The window opens while Swift starts.
const driver = await startDriver();
let session;
const fill = (label, value) =>
  session.script(
    `const i = document.querySelector('input[aria-label="' + arguments[0] + '"]');
     i.value = arguments[1]; i.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
    [label, value],
  );
const textOf = (css) => session.script('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [css]);
// Waits for the button to be enabled, then clicks it.
const clickButton = (label) => session.clickButton(label, { buttons: '.cloud-sync-body button' });
// The panel's top in view for a screenshot (clicks scroll the page to the button).
const shot = async (name, options) => {
  await session.script("document.getElementById('rail-section-sync').scrollIntoView({ block: 'start', behavior: 'instant' }); return true;");
  return session.screenshot(name, options);
};
const badge = () => textOf('.sync-status-row .badge');
const tile = (label) =>
  session.script(
    `const m = Array.from(document.querySelectorAll('.status-strip .metric')).find((n) => n.querySelector('span')?.textContent === arguments[0]);
     return m ? m.querySelector('strong').textContent : null;`,
    [label],
  );
const settingsFile = (root) => readFileSync(join(root, '.zorvel', 'local', 'sync-provider.yaml'), 'utf8');

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  const ready = await starting;
  step(`Swift on ${ready.swift}`);
  // The stand-in answers its health as the daemon must, so the tile agrees with Sync Now.
  await session.click('button[aria-label="Refresh"]').catch(() => undefined);
  await waitFor(async () => (await tile('Daemon')) === 'Healthy', { what: 'the Daemon tile healthy' });
  step('the Daemon tile reads Healthy with the stand-in running');
  await session.click('[aria-label="Open Sync"]');
  await session.waitForElement('.cloud-sync-body');
  await waitFor(async () => (await badge()) === 'not configured', { what: 'the empty settings' });

  // Settings for the Swift server: names of variables, never their values.
  await fill('Provider', 'minio');
  await fill('Bucket', ready.bucket);
  await fill('Key prefix', 'workspaces/main');
  await fill('Region', 'us-east-1');
  await fill('Endpoint (S3-compatible)', ready.swift);
  await fill('Access key env name', 'SYNC_AK');
  await fill('Secret key env name', 'SYNC_SK');
  await session.click('input[aria-label="Force path-style addressing"]');
  assert.equal(await clickButton('Save'), true);
  await waitFor(async () => (await badge()) === 'configured', { what: 'the saved settings' });
  const saved = settingsFile(workspace);
  assert.match(saved, /access_key_env: SYNC_AK\n/);
  assert.match(saved, /secret_key_env: SYNC_SK\n/);
  assert.match(saved, /secret_values_stored: false\n/);
  for (const value of [ACCESS, SECRET]) assert.equal(saved.includes(value), false);
  await shot('cloud-sync-settings.png');
  step('settings saved with variable names only');

  // Sync now: progress while the daemon works, then the result.
  assert.equal(await clickButton('Sync Now'), true);
  const progress = await waitFor(() => textOf('.sync-progress'), { what: 'the progress row' });
  assert.match(progress, /^Syncing the workspace to the cloud: \d+ s so far$/);
  await waitFor(async () => /last run running/.test((await textOf('.sync-status-row')) ?? ''), {
    timeoutMs: 15000,
    what: 'the running status',
  });
  await shot('cloud-sync-progress.png', { settleMs: 200 });
  const summary = await waitFor(() => textOf('.sync-result'), { timeoutMs: 60000, what: 'the sync result' });
  assert.equal(summary, 'Synced: 3 uploaded, 0 deleted; manifest has 3 entries and was published for other machines.');
  assert.equal(await textOf('.sync-progress'), null);
  assert.match(await textOf('.sync-status-row'), /last run completed at .+ \(desktop\)/);
  await shot('cloud-sync-synced.png');
  step('sync now uploaded the staged objects');

  // An empty folder: the form keeps its values, Save there, then pull.
  await session.script(
    "const i = document.querySelector('input[aria-label=\"Workspace root\"]'); i.value = arguments[0]; i.dispatchEvent(new Event('input', { bubbles: true })); return true;",
    [empty],
  );
  await session.click('[aria-label="Refresh"]');
  await waitFor(async () => (await badge()) === 'not configured', { timeoutMs: 15000, what: 'the empty folder' });
  assert.equal(await textOf('.sync-result'), null);
  assert.equal(await clickButton('Save'), true);
  await waitFor(async () => (await badge()) === 'configured', { what: 'the empty folder settings' });
  assert.equal(await clickButton('Pull Latest'), true);
  const pulled = await waitFor(
    async () => {
      const failed = await textOf('.banner.danger');
      if (failed && failed.includes('cloud sync')) throw new Error(`the pull failed: ${failed}`);
      return textOf('.sync-pull-result');
    },
    { timeoutMs: 60000, what: 'the pull result' },
  );
  assert.equal(pulled, 'Pulled 3 file(s). Local changes still push with Sync Now.');
  for (const [path, bytes] of Object.entries(files)) {
    assert.ok(readFileSync(join(empty, path)).equals(bytes), `${path} differs after the pull`);
  }
  await shot('cloud-sync-pulled.png', { settleMs: 200 });
  step('pull restored the files byte for byte');

  // A wrong secret: the provider's error, redacted of every credential.
  await fill('Secret key env name', 'SYNC_WRONG');
  assert.equal(await clickButton('Save'), true);
  await waitFor(async () => settingsFile(empty).includes('secret_key_env: SYNC_WRONG'), { what: 'the new name' });
  await waitFor(async () => (await textOf('.cloud-sync-body button.primary')) !== null, { what: 'the buttons' });
  await waitFor(() => clickButton('Sync Now'), { what: 'Sync Now to be enabled' });
  const failure = await waitFor(
    async () => {
      const shown = await textOf('.banner.danger');
      return shown && shown.includes('cloud sync') ? shown : null;
    },
    { timeoutMs: 60000, what: 'the provider error' },
  );
  assert.match(
    failure,
    /^daemon run cloud sync request failed with status 502 Bad Gateway: provider PutObject failed: service error: HTTP 403: SignatureDoesNotMatch/,
  );
  for (const value of [WRONG, SECRET, ACCESS, 'test%3Atester']) assert.equal(failure.includes(value), false);
  // The failure stands in the Cloud Sync panel that asked, under its header.
  await session.script("document.querySelector('section.panel .panel-failure')?.scrollIntoView({ block: 'center', behavior: 'instant' }); return true;");
  await session.screenshot('cloud-sync-wrong-secret.png');
  step('a wrong secret showed the provider error');
} catch (error) {
  if (session) {
    await shot('cloud-sync-failure.png', { settleMs: 0 }).catch(() => undefined);
    console.log(`page text at the failure: ${await textOf('main').catch(() => '?')}`);
  }
  throw error;
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  stub.stdin.end();
  await new Promise((resolve) => {
    const timer = setTimeout(() => {
      stub.kill('SIGKILL');
      resolve();
    }, 15000);
    stub.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

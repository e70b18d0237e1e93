// Real-window browser sign-in, in one window session: larkspan-desktop with the real backend,
// the fake hosted service (zorvel-fake-hosted), a real Secret Service (gnome-keyring on the
// test's session bus) and a fake system browser that records the URL it is asked to open.
// A callback link for a login the window did not start is refused; the fake's own redirect,
// handed to the program as its deep link, completes the sign-in; the session and the
// account's organisations then show, and the token is nowhere but the keychain.
// Usage: node sign_in_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE, LARKSPAN_FAKE_HOSTED)
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const started = Date.now();
const step = (text) => console.log(`sign-in: ${text} (${Date.now() - started} ms)`);
const token = 'lq_sess_' + 'k'.repeat(56);

// The keychain the backend saves into; it leaves with the session bus.
execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { input: 'larkspan-test', timeout: 10000 });

// The fake browser: the system's handler for http(s) links, recording each URL.
const home = process.env.HOME;
const dataHome = process.env.XDG_DATA_HOME ?? join(home, '.local', 'share');
const configHome = process.env.XDG_CONFIG_HOME ?? join(home, '.config');
const opened = join(home, 'browser-opened.txt');
const browser = join(home, 'fake-browser.sh');
writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
chmodSync(browser, 0o755);
mkdirSync(join(dataHome, 'applications'), { recursive: true });
writeFileSync(
  join(dataHome, 'applications', 'fake-browser.desktop'),
  `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
);
mkdirSync(configHome, { recursive: true });
writeFileSync(
  join(configHome, 'mimeapps.list'),
  '[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n',
);
const openedUrls = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter((l) => l) : []);

// The fake hosted service.
const fake = spawn(process.env.LARKSPAN_FAKE_HOSTED, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const endpoint = await new Promise((resolve, reject) => {
  const lines = createInterface({ input: fake.stdout });
  lines.on('line', (line) => line.startsWith('FAKE_HOSTED_ENDPOINT=') && resolve(line.split('=')[1]));
  fake.once('exit', (code) => reject(new Error(`zorvel-fake-hosted exited ${code}`)));
});
const hostedLog = async () => (await fetch(`${endpoint}/__fake/requests`)).json();
const hostedPaths = async () => (await hostedLog()).map((r) => r.path);

function filesHolding(dir, needle) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const info = statSync(path);
    if (info.isDirectory()) found.push(...filesHolding(path, needle));
    else if (info.isFile() && readFileSync(path).includes(needle)) found.push(path);
  }
  return found;
}

const driver = await startDriver();
let session;
const setInput = (label, value) =>
  session.script(
    "const i = document.querySelector(`input[aria-label='${arguments[0]}']`); i.value = arguments[1]; i.dispatchEvent(new Event('input', { bubbles: true })); return true;",
    [label, value],
  );
const pageText = () => session.script('return document.body.innerText;');
const deepLink = (link) => execFileSync(binary, [link], { timeout: 20000, stdio: 'ignore' });

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await session.click('[aria-label="Open Sync"]');
  await session.waitForElement('input[aria-label="Device Join endpoint"]');
  await setInput('Device Join endpoint', endpoint);

  await session.click('button[aria-label="Check sign-in"]');
  await session.waitForElement('[data-testid="sign-in-config"] .badge.good', 15000);
  assert.match(await session.text('[data-testid="sign-in-config"]'), /Fake ID/);
  step('sign-in config shown');

  await session.click('.sign-in-section button[aria-label="Sign in"]');
  await session.waitForElement('[data-testid="sign-in-start"]', 15000);
  const url = await waitFor(async () => openedUrls()[0], { timeoutMs: 15000, what: 'the browser to be opened' });
  assert.ok(url.startsWith(`${endpoint}/authorize?`), url);
  const state = new URL(url).searchParams.get('state');
  assert.equal(state, 'state_fake_1');
  step(`browser opened at ${url}`);

  // A callback for a login this window did not start: refused, nothing sent to the service.
  deepLink('larkspan://auth/callback?state=state_forged&code=code_fake_1');
  await waitFor(async () => (await pageText()).includes('does not match a sign-in started in this window'), {
    timeoutMs: 15000,
    what: 'the forged callback refusal',
  });
  assert.ok(!(await hostedPaths()).includes('/v1/auth/login/callback'));
  await session.screenshot('sign-in-forged-callback.png');
  step('forged callback refused');

  // The provider sends the browser back to the program's deep link.
  const redirect = await fetch(url, { redirect: 'manual' });
  assert.equal(redirect.status, 302);
  const link = redirect.headers.get('location');
  assert.ok(link.startsWith('larkspan://auth/callback?'), link);
  deepLink(link);
  await session.waitForElement('[data-testid="sign-in-callback"] .badge.good', 20000);
  assert.match(await session.text('[data-testid="sign-in-callback"]'), /sessp_fake_1/);
  await session.waitForElement('[data-testid="current-session"]', 10000);
  assert.match(await session.text('[data-testid="current-session"]'), /sessp_fake_1/);
  const savedAccess = await session.script("return document.querySelector('select[aria-label=\"Saved access\"]').value;");
  assert.match(savedAccess, /^cap_[0-9a-f]{20}$/);
  await session.screenshot('sign-in-saved.png');
  step('callback completed and the session saved');

  // The saved session lists the account's organisations.
  await session.click('button[aria-label="Orgs"]');
  await session.waitForElement('select[aria-label="Org"]', 15000);
  assert.match(await session.text('select[aria-label="Org"]'), /Beta Org \(member\)/);
  const orgCall = (await hostedLog()).find((r) => r.path === '/v1/auth/orgs/list');
  assert.equal(orgCall.authorization, `Bearer ${token}`);
  await session.screenshot('sign-in-orgs.png');
  step('organisations shown');

  // The token went to the keychain only.
  const profilePath = join(workspace, '.zorvel', 'local', 'desktop-cloud-access.json');
  assert.ok(existsSync(profilePath), 'the profile file is in the workspace');
  assert.deepEqual(filesHolding(workspace, token), []);
  assert.ok(!(await session.script('return document.documentElement.outerHTML;')).includes(token));
  assert.ok(!(await pageText()).includes(token));
  const callbackRequests = (await hostedLog()).filter((r) => r.path === '/v1/auth/login/callback');
  assert.equal(callbackRequests.length, 1);
  assert.equal(callbackRequests[0].body, JSON.stringify({ state: 'state_fake_1', code: 'code_fake_1' }));
  step('token only in the keychain');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  fake.stdin.end();
}

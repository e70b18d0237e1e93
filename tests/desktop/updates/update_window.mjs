// Real-window checks of the update and release panels, in one window session: a loopback
// release feed signed with a minisign key made now, the start-up check's notice, the
// release preflight, the package smoke check of a signed bundle, and the two-step install
// that refuses a changed download or a signature of another version with the backend's
// reason, then verifies the signed package, installs it into a temporary folder and
// restarts into it.
// Usage: node update_window.mjs DESKTOP_BINARY ARTIFACT_DIR
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mkdtempSync } from 'node:fs';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const started = Date.now();
const step = (text) => console.log(`updates: ${text} (${Date.now() - started} ms)`);

const work = mkdtempSync(join(tmpdir(), 'larkspan-update-'));
const bundle = join(work, 'bundle');
const install = join(work, 'install');
mkdirSync(bundle);
mkdirSync(install);

// The package is a program that records its arguments, so the restart shows.
const marker = join(work, 'restarted');
const name = 'Larkspan_0.2.0_amd64.AppImage';
const payload = join(bundle, name);
writeFileSync(payload, `#!/bin/sh\necho "restarted $*" > '${marker}'\n`);
const pub = join(work, 'release.pub');
const sec = join(work, 'release.sec');
execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
execFileSync('minisign', ['-S', '-s', sec, '-m', payload, '-x', `${payload}.sig`, '-t', 'larkspan 0.2.0'], {
  stdio: 'ignore',
});
// The same package signed for another version: a good signature of the wrong release.
const otherSig = join(work, 'other.sig');
execFileSync('minisign', ['-S', '-s', sec, '-m', payload, '-x', otherSig, '-t', 'larkspan 0.3.0'], { stdio: 'ignore' });
const b64 = (file) => readFileSync(file).toString('base64');
// What the feed serves: a download changed on the way, a signature of another version, or
// the signed package itself.
let serving = 'tampered';

const requests = [];
const server = createServer((req, res) => {
  requests.push(req.url);
  if (req.url === '/downloads/latest.json') {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(
      JSON.stringify({
        version: '0.2.0',
        notes: 'test',
        platforms: {
          'linux-x86_64': { url: `${endpoint}/files/${name}`, signature: b64(serving === 'other' ? otherSig : `${payload}.sig`) },
        },
      }),
    );
  } else if (req.url === `/files/${name}`) {
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    const body = readFileSync(payload);
    res.end(serving === 'tampered' ? Buffer.concat([body, Buffer.from('echo tampered\n')]) : body);
  } else {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const endpoint = `http://127.0.0.1:${server.address().port}`;

const env = {
  ...process.env,
  LARKSPAN_UPDATER_ENDPOINT: `${endpoint}/downloads/latest.json`,
  LARKSPAN_UPDATER_PUBKEY: b64(pub),
  LARKSPAN_UPDATER_INSTALL_DIR: install,
};
const driver = await startDriver({ env });
let session;
const bodyText = () => session.script('return document.body.textContent;');
// textContent: the rendered text may be upper-cased by the styles.
const textOf = (css) => session.script(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`);

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.rail-nav .rail-button', 20000);
  step('window opened');

  // The start-up check offers the update without a click (its notice may already have been
  // replaced by another panel's, so the panel's own state is what counts).
  await waitFor(async () => (await textOf('.app-updates .small-action.primary')) === 'Install 0.2.0', {
    what: 'the start-up update offer',
    timeoutMs: 20000,
  });
  assert.match(await bodyText(), /Version 0\.2\.0 is available \(you have 0\.1\.7\)\./);
  assert.equal(await textOf('.app-updates .small-action.primary'), 'Install 0.2.0');
  step('start-up check offered 0.2.0');

  // The release preflight of the built-in configuration, then the smoke check of the bundle.
  await session.click('.release-body .policy-header .small-action');
  await waitFor(async () => (await textOf('.release-body .policy-header .badge')) === 'bundle ready', {
    what: 'the release preflight',
  });
  await session.type('.release-body input[type="text"]', bundle);
  await session.click('.release-form .small-action');
  await waitFor(async () => (await bodyText()).includes('installer ready'), { what: 'the package smoke badges' });
  const badges = await session.script(
    "return Array.from(document.querySelectorAll('.release-body .row-badges')).pop().textContent;",
  );
  assert.match(badges, /update ready/);
  assert.match(badges, /1 signed pair\(s\)/);
  assert.doesNotMatch(await bodyText(), new RegExp(name));
  await session.screenshot('updates-release.png');
  step('preflight and package smoke ready');

  // Install: the first click only asks; nothing is downloaded before the confirmation.
  await session.click('.app-updates .small-action.primary');
  await waitFor(async () => (await textOf('.app-updates .small-action.primary')) === 'Confirm install & restart', {
    what: 'the confirm step',
  });
  assert.equal(requests.filter((u) => u.startsWith('/files/')).length, 0);
  await session.screenshot('updates-confirm.png');
  step('confirm step shown, nothing downloaded');

  // A download that fails verification is deleted, and the panel says the backend's reason
  // rather than advice to try again; so does a good signature of another version.
  const refusals = [
    ['tampered', /update download failed verification and was deleted: /],
    ['other', /update download failed verification and was deleted: the signed trusted comment does not name the offered version/],
  ];
  for (const [mode, reason] of refusals) {
    serving = mode;
    if (mode !== 'tampered') {
      await session.click('.app-updates .policy-header .small-action');
      await waitFor(async () => (await textOf('.app-updates .small-action.primary')) === 'Install 0.2.0', { what: 'a new offer' });
      await session.click('.app-updates .small-action.primary');
      await waitFor(async () => (await textOf('.app-updates .small-action.primary')) === 'Confirm install & restart', {
        what: 'the confirm step again',
      });
    }
    await session.click('.app-updates .small-action.primary');
    const status = await waitFor(
      async () => {
        const text = await textOf('.app-updates');
        return text && text.includes('Update not installed:') ? text : null;
      },
      { what: `the ${mode} download's reason`, timeoutMs: 20000 },
    );
    assert.match(status, reason);
    assert.doesNotMatch(status, /try again/i);
    assert.equal(existsSync(join(install, name)), false, 'nothing installed');
    assert.equal(existsSync(marker), false, 'no restart');
    await session.screenshot(`updates-refused-${mode}.png`);
    step(`${mode} download refused with its reason`);
  }

  // Confirm the signed package: verified, installed, and the program restarts into it.
  serving = 'signed';
  await session.click('.app-updates .policy-header .small-action');
  await waitFor(async () => (await textOf('.app-updates .small-action.primary')) === 'Install 0.2.0', { what: 'the offer' });
  await session.click('.app-updates .small-action.primary');
  await waitFor(async () => (await textOf('.app-updates .small-action.primary')) === 'Confirm install & restart', {
    what: 'the last confirm step',
  });
  await session.click('.app-updates .small-action.primary').catch(() => undefined);
  await waitFor(async () => existsSync(marker), { what: 'the restart into the update', timeoutMs: 20000 });
  const installed = join(install, name);
  assert.deepEqual(readFileSync(installed), readFileSync(payload));
  assert.ok((statSync(installed).mode & 0o111) !== 0, 'the installed package is executable');
  assert.match(readFileSync(marker, 'utf8'), /restarted --automation/);
  step('installed and restarted');
} catch (error) {
  console.error(`FAIL: ${error.stack ?? error}`);
  const page = await session?.script("return (document.querySelector('.release-body')?.innerText ?? '') + ' | ' + (document.querySelector('.banner')?.innerText ?? '');").catch(() => '');
  console.error(`page: ${page}`);
  process.exitCode = 1;
} finally {
  await session?.close().catch(() => undefined);
  await driver.stop();
  server.close();
}

// Real-window checks of larkspan:// links handed over by a second start of the program, in
// one window session: each kind opens its panel; one naming a host no one saved waits in its
// own card until confirmed (Dismiss leaves the form as it was), and hostile links change
// nothing and send nothing (the host the links name records no request at all).
// Usage: node deep_links_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE)
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const started = Date.now();
const step = (text) => console.log(`deep links: ${text} (${Date.now() - started} ms)`);

// The host every link names: it must never be asked anything.
const asked = [];
const elsewhere = createServer((req, res) => {
  asked.push(req.url);
  res.writeHead(500);
  res.end();
});
await new Promise((resolve) => elsewhere.listen(0, '127.0.0.1', resolve));
const host = encodeURIComponent(`http://127.0.0.1:${elsewhere.address().port}`);

const driver = await startDriver();
let session;
const textOf = (css) => session.script(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`);
const valueOf = (css) => session.script(`return document.querySelector(${JSON.stringify(css)})?.value ?? null;`);
const banner = () => session.script("return Array.from(document.querySelectorAll('.banner')).map((b) => b.textContent).join(' | ');");
const heading = () => textOf('header.topbar h1');

// A second start of the program hands the link to the running window and exits.
function hand(link) {
  const result = spawnSync(binary, [link], { env: process.env, timeout: 20000, encoding: 'utf8' });
  assert.equal(result.status, 0, `second start failed: ${result.stderr}`);
}

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.rail-nav .rail-button', 20000);
  step('window opened');

  // A pin link fills the pin form; nothing is applied.
  await session.click('[aria-label="Open Sync"]');
  hand('larkspan://setup/pin-package-manager?project=web&manager=pnpm&source=test');
  await waitFor(async () => (await heading()) === 'Machine readiness', { what: 'the workspace section' });
  await waitFor(async () => (await valueOf('input[aria-label="Package manager pin value"]')) === 'pnpm@', {
    what: 'the pin form',
  });
  await session.screenshot('deep-links-pin.png');
  step('pin link filled the pin form');

  // A manifest-risk link shows its counts on the System card.
  hand(`larkspan://workspace/manifest-risk?workspace=ws-1&unsafe_remote_count=2&endpoint=${host}&source=test`);
  await waitFor(async () => (await textOf('.manifest-risk-card')) !== null, { what: 'the manifest-risk card' });
  const card = await textOf('.manifest-risk-card');
  assert.match(card, /Manifest risk from test/);
  assert.match(card, /ws-1 \/ 0 issues \/ 0 suppressed/);
  step('manifest-risk link shown on the System card');

  // A link naming a host no one saved waits in its own card: the form keeps what it held,
  // Dismiss leaves it so, and only a confirmed Use link fills it.
  const offer = async (panel, link, field, filled) => {
    const card = `${panel} .pending-link`;
    const before = await valueOf(`${panel} input[aria-label="${field}"]`);
    hand(link);
    await waitFor(async () => (await textOf(card)) !== null, { what: `the link card in ${panel}` });
    assert.equal(await valueOf(`${panel} input[aria-label="${field}"]`), before, 'the form keeps its value while the link waits');
    await session.click(`${card} button:last-of-type`);
    await waitFor(async () => (await textOf(card)) === null, { what: 'the dismissed card' });
    assert.equal(await valueOf(`${panel} input[aria-label="${field}"]`), before, 'Dismiss leaves the form as it was');
    hand(link);
    await waitFor(async () => (await textOf(card)) !== null, { what: `the link card in ${panel} again` });
    await session.click(`${card} input[aria-label="Confirm"]`);
    await session.click(`${card} button.primary`);
    await waitFor(async () => (await valueOf(`${panel} input[aria-label="${field}"]`)) === filled, { what: `the filled ${field}` });
  };
  hand('larkspan://direct-transfer/provider-runs?transfer=t-0&source=test');
  await waitFor(async () => (await heading()) === 'Cloud sync', { what: 'the Sync section' });
  await waitFor(async () => (await valueOf('input[aria-label="Transfer"]')) === 't-0', { what: 'a link naming no host fills at once' });
  await offer('.transfer-panel', `larkspan://direct-transfer/provider-runs?transfer=t-1&endpoint=${host}&source=test`, 'Transfer', 't-1');
  await session.screenshot('deep-links-provider-run.png');
  step('provider-run link waited for Confirm, Dismiss kept the form, Use link filled it');

  await offer('.replay-panel', `larkspan://workspace/replay?workspace_id=ws-3&org=acme&endpoint=${host}&source=test`, 'Workspace', 'ws-3');
  assert.equal(decodeURIComponent(host), await valueOf('.replay-panel input[aria-label="Workspace Replay endpoint"]'));
  await session.screenshot('deep-links-replay.png');
  step('replay link waited for Confirm, Dismiss kept the form, Use link filled it');

  // Hostile links: a token parameter, an unknown kind, an id with an underscore. Each shows
  // the one unsupported text and changes nothing.
  for (const link of [
    `larkspan://workspace/replay?workspace=ws-2&endpoint=${host}&token=abc`,
    'larkspan://workspace/delete?workspace=ws-2',
    'larkspan://direct-transfer/provider-runs?transfer=t_2',
  ]) {
    hand(link);
    await waitFor(async () => (await banner()).includes('Unsupported Larkspan link.'), { what: `the refusal of ${link}` });
    assert.equal(await heading(), 'Cloud sync');
    assert.equal(await valueOf('input[aria-label="Transfer"]'), 't-1');
    await session.script("document.querySelectorAll('.banner .icon-button, .banner button').forEach((b) => b.click()); return null;");
  }
  await session.screenshot('deep-links-refused.png');
  step('hostile links refused');

  // A sign-in callback for a login this window did not start completes nothing.
  hand('larkspan://auth/callback?state=not-started&code=abc');
  await waitFor(async () => (await session.script('return document.body.textContent;')).includes('sign-in callback does not match'), {
    what: 'the refused callback',
  });
  step('foreign sign-in callback refused');

  assert.deepEqual(asked, [], 'the host a link names was asked something');
} catch (error) {
  console.error(`FAIL: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await session?.close().catch(() => undefined);
  await driver.stop();
  elsewhere.close();
}

// Real-window checks of every section on a workspace with no local daemon, in one window
// session: each daemon panel says once, calmly, what is missing and how to start it (never a
// red error, never in the shell's banner), a form's refusal stands beside its field, the
// Transfers panel lays out at 1280 and at 900 px, and every section and each of its panels
// keeps a screenshot.
// Usage: node no_daemon_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE)
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const started = Date.now();
const step = (text) => console.log(`no daemon: ${text} (${Date.now() - started} ms)`);

// One real repository with a package.json, and no daemon endpoint record.
const api = join(workspace, 'api');
mkdirSync(api, { recursive: true });
const git = (...args) => execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], { cwd: api });
git('init', '-q', '-b', 'main');
writeFileSync(join(api, 'package.json'), '{ "name": "api", "private": true }\n');
git('add', '-A');
git('commit', '-qm', 'init');

const DAEMON_PANELS = {
  workspace: ['Daemon Jobs'],
  agents: ['Remote Commands'],
  sync: ['Cloud Activity', 'Transfers'],
};
const SECTIONS = ['workspace', 'projects', 'secrets', 'agents', 'sync'];

const driver = await startDriver();
let session;
// The text of one panel by its title; calm states and red errors inside it.
const panelFacts = (title) =>
  session.script(
    `const panel = Array.from(document.querySelectorAll('section.panel')).find((p) => p.querySelector('h2')?.textContent === arguments[0]);
     if (!panel) return null;
     return {
       calm: Array.from(panel.querySelectorAll('.daemon-absent')).map((n) => n.textContent),
       red: Array.from(panel.querySelectorAll('.banner.danger')).map((n) => n.textContent),
     };`,
    [title],
  );
const shellBanner = () =>
  session.script("const b = document.querySelector('.shell-top > .banner.danger'); return b ? b.textContent : null;");

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await waitFor(async () => (await session.script("return document.querySelector('.status-strip')?.innerText ?? '';")).includes('No endpoint'), {
    timeoutMs: 20000,
    what: 'the daemon tile without an endpoint',
  });

  for (const section of SECTIONS) {
    await session.click(`[aria-label="Open ${section[0].toUpperCase()}${section.slice(1)}"]`);
    for (const title of DAEMON_PANELS[section] ?? []) {
      const facts = await waitFor(async () => {
        const f = await panelFacts(title);
        return f && f.calm.length > 0 ? f : null;
      }, { timeoutMs: 15000, what: `the calm state of ${title}` });
      assert.equal(facts.calm.length, 1, `${title} shows its calm state once: ${JSON.stringify(facts)}`);
      assert.match(facts.calm[0], /The local daemon is not running/);
      assert.match(facts.calm[0], /Start zorveld in this workspace/);
      assert.deepEqual(facts.red, [], `${title} shows no red error`);
    }
    assert.equal(await shellBanner(), null, `no error in the shell's banner on ${section}`);
    await session.screenshot(`no-daemon-${section}.png`);
    // Each panel of the section in view on its own, none with a red error on a fresh machine.
    const titles = await session.script(
      "return Array.from(document.querySelectorAll('section.panel h2')).map((h) => h.textContent).filter((t) => t);",
    );
    assert.ok(titles.length > 0, `${section} lists its panels`);
    for (const title of titles) {
      const red = await session.script(
        `const panel = Array.from(document.querySelectorAll('section.panel')).find((p) => p.querySelector('h2')?.textContent === arguments[0]);
         // Clear of the page's sticky header, so the panel's title is in the picture.
         panel.style.scrollMarginTop = '96px';
         panel.scrollIntoView({ block: 'start', behavior: 'instant' });
         return Array.from(panel.querySelectorAll('.banner.danger')).map((n) => n.textContent);`,
        [title],
      );
      assert.deepEqual(red, [], `${title} shows no red error without a daemon`);
      const slug = title.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
      await session.screenshot(`no-daemon-${section}-${slug}.png`, { settleMs: 150 });
    }
    step(`${section} shown, ${titles.length} panels`);
  }

  // Asking a daemon panel for data keeps the calm state and the banner clear.
  await session.click('[aria-label="Open Sync"]');
  // The section's panels may still be loading: click once the button is there.
  await waitFor(
    () =>
      session.script(
        "const b = Array.from(document.querySelectorAll('.transfers button')).find((b) => /Load/.test(b.textContent)); if (!b) return null; b.click(); return true;",
      ),
    { what: 'the Transfers Load button' },
  );
  await waitFor(async () => (await panelFacts('Transfers'))?.calm.length === 1, { what: 'the calm Transfers state after a load' });
  assert.deepEqual((await panelFacts('Transfers')).red, []);
  assert.equal(await shellBanner(), null);

  // The Transfers forms at the window's full width and at 900 px.
  const transfers = "Array.from(document.querySelectorAll('section.panel')).find((p) => p.querySelector('h2')?.textContent === 'Transfers')";
  await session.script(`${transfers}.scrollIntoView({ block: 'start', behavior: 'instant' }); return true;`);
  await session.screenshot('no-daemon-transfers-1280.png');
  await session.call('POST', '/window/rect', { width: 900, height: 900 });
  await session.script(`${transfers}.scrollIntoView({ block: 'start', behavior: 'instant' }); return true;`);
  const overflow = await session.script(
    `const panel = ${transfers}; return Array.from(panel.querySelectorAll('input, select, button')).filter((e) => e.getBoundingClientRect().right > panel.getBoundingClientRect().right + 1).length;`,
  );
  assert.equal(overflow, 0, 'no Transfers control leaves its panel at 900 px');
  await session.screenshot('no-daemon-transfers-900.png');
  await session.call('POST', '/window/rect', { width: 1280, height: 900 });
  step('transfers laid out');

  // A form's refusal stands beside its field, once, not in the banner.
  await session.click('[aria-label="Open Secrets"]');
  await waitFor(
    () =>
      session.script(
        "const b = Array.from(document.querySelectorAll('.vault-recipient-form button')).find((b) => b.textContent.trim() === 'Review'); if (!b) return null; b.click(); return true;",
      ),
    { what: 'the Vault Recipients Review button' },
  );
  const beside = await waitFor(
    () =>
      session.script(
        "const rows = Array.from(document.querySelectorAll('.vault-recipient-form .field-error')).map((n) => [n.closest('label').querySelector('input').getAttribute('aria-label'), n.textContent]); return rows.length > 0 ? rows : null;",
      ),
    { what: 'the field-level refusal' },
  );
  assert.deepEqual(beside, [['Workspace', 'Workspace id is required.']]);
  assert.equal(await shellBanner(), null);
  await session.screenshot('no-daemon-field-error.png');
  step('field refusal shown beside its field');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
}

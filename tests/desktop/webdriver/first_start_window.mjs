// Real-window checks of a first start: a fresh HOME holding ~/code with real repositories, no
// workspace named. The page greets with the guide and its suggested folder one press away: no
// red banner, no tile that could not read, no "invalid command:" anywhere. One press chooses
// the folder, the desktop indexes it itself (its Projects tile says so while it runs) and the
// Projects panel and the palette list its repositories; a detached HEAD reads as detached.
// Usage: node first_start_window.mjs DESKTOP_BINARY ARTIFACT_DIR (HOME, no LARKSPAN_WORKSPACE)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const home = process.env.HOME;
assert.equal(process.env.LARKSPAN_WORKSPACE, undefined, 'a first start names no workspace');
const started = Date.now();
const step = (text) => console.log(`first start: ${text} (${Date.now() - started} ms)`);

const git = (dir, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], { cwd: dir }).toString().trim();
const code = join(home, 'code');
const names = ['api', 'docs', 'web'];
for (const name of names) {
  const dir = join(code, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'README.md'), `${name}\n`);
  git(dir, 'init', '-q', '-b', 'main');
  git(dir, 'add', '-A');
  git(dir, 'commit', '-qm', 'init');
}
writeFileSync(join(code, 'docs', 'NOTES.md'), 'second\n');
git(join(code, 'docs'), 'add', '-A');
git(join(code, 'docs'), 'commit', '-qm', 'second');
const detachedAt = git(join(code, 'docs'), 'rev-parse', '--short', 'HEAD~1');
git(join(code, 'docs'), 'checkout', '-q', '--detach', 'HEAD~1');

const driver = await startDriver({ cwd: home });
let session;
const js = (body, args = []) => session.script(body, args);
const tiles = () =>
  js("return Object.fromEntries([...document.querySelectorAll('.status-strip .metric')].map((m) => [m.querySelector('span').textContent, m.querySelector('strong').textContent]));");
const bodyText = () => js('return document.body.innerText;');
try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 30000);
  await session.waitForElement('.first-run-guide', 20000);
  const settled = await waitFor(
    async () => {
      const t = await tiles();
      return Object.values(t).includes('Checking') ? null : t;
    },
    { timeoutMs: 20000, what: 'the first tiles' },
  );
  assert.ok(!Object.values(settled).includes('Could not read'), JSON.stringify(settled));
  assert.equal(settled.Projects, 'No folder yet');
  assert.equal(await js("return document.querySelectorAll('.banner.danger').length;"), 0, 'no red banner');
  assert.equal(await session.noticeShown('invalid command'), false);
  assert.ok(!(await bodyText()).includes('invalid command'), 'no refusal lead anywhere');
  const offer = await session.text('.first-run-use-suggested');
  assert.equal(offer, `Use ${code}`);
  assert.equal(existsSync(join(code, '.zorvel')), false, 'nothing written before a folder is chosen');
  await session.screenshot('first-start-guide.png');
  step('the guide greets with the suggested folder, no error');

  // One press: the folder is chosen and indexed by the desktop itself.
  await session.click('.first-run-use-suggested');
  await waitFor(async () => (await tiles()).Projects === `${names.length} indexed`, { timeoutMs: 60000, what: 'the indexed projects' });
  assert.equal(await js("return document.querySelector('input[aria-label=\"Workspace root\"]').value;"), code);
  assert.equal(await js("return document.querySelectorAll('.shell-top .banner.danger').length;"), 0);
  step('one press chose and indexed the folder');

  await session.click('[aria-label="Open Projects"]');
  await waitFor(() => js('return !document.querySelector(".panel-body-pending");'), { what: 'the Projects section' });
  const rows = await waitFor(
    async () => {
      const found = await js("return [...document.querySelectorAll('.project-row')].map((r) => r.getAttribute('data-project'));");
      return found.length === names.length ? found : null;
    },
    { timeoutMs: 30000, what: 'the project rows' },
  );
  assert.deepEqual([...rows].sort(), names);
  const docs = await js("return document.querySelector('.project-row[data-project=\"docs\"]').textContent;");
  assert.ok(docs.includes(`detached at ${detachedAt}`), docs);
  assert.ok(!docs.includes('branch unknown'), docs);
  await session.screenshot('first-start-projects.png');
  step('the Projects panel lists the repositories; a detached HEAD says where');

  // The palette finds a project by name.
  await session.click('.palette-trigger');
  await session.type('.palette input', 'web');
  const entries = await waitFor(
    async () => {
      const found = await js("return [...document.querySelectorAll('.palette [role=\"option\"]')].map((o) => o.textContent);");
      return found.some((t) => t.includes('web')) ? found : null;
    },
    { timeoutMs: 10000, what: 'the palette entry of a project' },
  );
  assert.ok(entries.some((t) => t.includes('web')), JSON.stringify(entries));
  step('the palette finds projects');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
}

// Real-window checks of names that came from outside and of which projects come first, in one
// window session at three sizes, on a workspace of 42 real git repositories indexed by
// larkspan-mcp: one stopped mid-rebase, one git is not run in (its own config names a filter),
// one with local changes, and among the plain rest a folder and a branch holding a right-to-left
// override, a 200-character folder name and a folder named as HTML. Names show their hidden
// characters and reorder nothing, no name pushes a badge, the search box or a select past the
// window, and the urgent lead both Projects and Readiness, the only ones that need attention.
// Then the palette keeps a key typed right after the click that opened it, and the guide's
// note on a 128-character root wraps inside the window.
// Usage: node hostile_names_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE, LARKSPAN_MCP)
import { execFileSync, spawnSync } from 'node:child_process';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, sleep, startDriver, waitFor } from './webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const mcp = process.env.LARKSPAN_MCP;
const started = Date.now();
const step = (text) => console.log(`hostile names: ${text} (${Date.now() - started} ms)`);

const RLO = '\u202E';
const BIDI_NAME = `invoice${RLO}gnp.exe`;
const BIDI_BRANCH = `rtl${RLO}lmth.exe`;
const LONG_NAME = `long-${'n'.repeat(195)}`;
const HTML_NAME = '<img src=x onerror=window.__hostile=1>';
const URGENT = ['zeta-dirty', 'zeta-rebasing', 'zeta-unread'];
const PROJECTS = 42;

const gitEnv = { ...process.env, GIT_TERMINAL_PROMPT: '0', GIT_CONFIG_NOSYSTEM: '1' };
const git = (dir, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], { cwd: dir, env: gitEnv, stdio: 'pipe' });
function repository(name) {
  const dir = join(workspace, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'README.md'), `${name}\n`);
  git(dir, 'init', '-q', '-b', 'main');
  git(dir, 'add', '-A');
  git(dir, 'commit', '-qm', 'init');
  return dir;
}

const plain = [BIDI_NAME, LONG_NAME, HTML_NAME];
for (let i = plain.length; i < PROJECTS - URGENT.length; i += 1) plain.push(`app-${String(i).padStart(2, '0')}`);
for (const name of plain) repository(name);
git(join(workspace, BIDI_NAME), 'checkout', '-q', '-b', BIDI_BRANCH);
writeFileSync(join(repository('zeta-dirty'), 'README.md'), 'changed\n');
appendFileSync(join(repository('zeta-unread'), '.git', 'config'), '[filter "x"]\n\tclean = cat\n');
const rebasing = repository('zeta-rebasing');
git(rebasing, 'checkout', '-q', '-b', 'side');
writeFileSync(join(rebasing, 'README.md'), 'side\n');
git(rebasing, 'commit', '-qam', 'side');
git(rebasing, 'checkout', '-q', 'main');
writeFileSync(join(rebasing, 'README.md'), 'main\n');
git(rebasing, 'commit', '-qam', 'main');
git(rebasing, 'checkout', '-q', 'side');
const rebase = spawnSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.invalid', 'rebase', 'main'], { cwd: rebasing, env: gitEnv });
assert.notEqual(rebase.status, 0, 'the rebase stops on its conflict');

const lines = [
  { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } },
  { jsonrpc: '2.0', method: 'notifications/initialized' },
  { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'find_project', arguments: {} } },
];
const indexed = execFileSync(mcp, ['--root', workspace], { input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n', timeout: 60000 }).toString();
assert.match(indexed, /"id":2/, indexed);
step('workspace of 42 repositories indexed');

const driver = await startDriver();
let session;
const js = (body, args = []) => session.script(body, args);
const panelSelector = (title) =>
  js(
    `const p = [...document.querySelectorAll('section.panel')].find((s) => s.querySelector('h2')?.textContent.trim() === arguments[0]);
     if (!p) return null; p.setAttribute('data-test-panel', arguments[0]); return '[data-test-panel="' + arguments[0] + '"]';`,
    [title],
  );

// What the window shows of the names: every text node's characters, the rows in order, and
// every box that runs past the window or past its own card.
const facts = () =>
  js(`
    const hidden = /[\\u061C\\u200B-\\u200F\\u202A-\\u202E\\u2066-\\u2069\\uFEFF]/;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const hiddenIn = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (hidden.test(n.textContent)) hiddenIn.push(n.textContent);
    for (const el of document.querySelectorAll('[title], [aria-label], [data-tip], option'))
      for (const a of ['title', 'aria-label', 'data-tip']) if (hidden.test(el.getAttribute(a) ?? '')) hiddenIn.push(a + ':' + el.getAttribute(a));
    const width = document.documentElement.clientWidth;
    const out = [];
    const check = (el, what) => {
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) return;
      if (r.left < -1 || r.right > width + 1) out.push(what + ' ' + Math.round(r.left) + '..' + Math.round(r.right));
      const card = el.closest('section.panel');
      if (card) {
        const c = card.getBoundingClientRect();
        if (r.left < c.left - 1 || r.right > c.right + 1) out.push(what + ' past its card ' + Math.round(r.right - c.right));
      }
    };
    for (const el of document.querySelectorAll('.project-row .badge')) check(el, 'badge ' + el.textContent);
    for (const el of document.querySelectorAll('.setup-row .badge')) check(el, 'readiness badge ' + el.textContent);
    for (const el of document.querySelectorAll('.projects-search input, .projects-filters button')) check(el, 'search ' + el.tagName);
    for (const el of document.querySelectorAll('section.panel select')) check(el, 'select ' + el.getAttribute('aria-label'));
    for (const el of document.querySelectorAll('section.panel')) check(el, 'panel ' + el.querySelector('h2')?.textContent);
    const projectsPanel = [...document.querySelectorAll('section.panel')].find((s) => s.querySelector('h2')?.textContent.trim() === 'Projects');
    const rows = [...(projectsPanel?.querySelectorAll('.project-row') ?? [])].map((r) => ({
      project: r.getAttribute('data-project'),
      name: r.querySelector('strong')?.textContent,
      title: r.querySelector('strong bdi')?.getAttribute('title'),
      branch: r.querySelector('.quiet > bdi')?.textContent ?? null,
      subtitle: r.querySelector('.quiet')?.textContent,
      images: r.querySelectorAll('img').length,
    }));
    return { hiddenIn: hiddenIn.slice(0, 5), out: out.slice(0, 8), rows, width, scroll: document.documentElement.scrollWidth - width, hostile: window.__hostile ?? null };
  `);

const readinessFacts = (readiness) =>
  js(
    `const p = document.querySelector(arguments[0]);
     const lines = [...p.querySelectorAll('.setup-summary')].map((s) => s.textContent);
     const attention = lines.find((l) => l.startsWith('Needs attention'));
     return { attention: Number((attention ?? '').replace(/\\D+/g, '')), rows: [...p.querySelectorAll('.readiness-panel > .setup-row > div:first-child > strong')].map((s) => s.textContent) };`,
    [readiness],
  );

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await session.click('[aria-label="Open Projects"]');
  const projects = await waitFor(() => panelSelector('Projects'), { what: 'the Projects panel' });
  const readiness = await waitFor(() => panelSelector('Readiness'), { what: 'the Readiness panel' });
  await waitFor(async () => (await js(`return document.querySelectorAll('${projects} .project-row').length;`)) > 0, {
    what: 'the project rows',
    timeoutMs: 30000,
  });
  await waitFor(async () => (await readinessFacts(readiness)).rows.length > 0, { what: 'the readiness rows', timeoutMs: 30000 });

  // The urgent lead the first view of both panels, and only they need attention.
  const first = await facts();
  const firstRows = first.rows.map((r) => r.project);
  for (const name of URGENT) assert.ok(firstRows.slice(0, URGENT.length).includes(name), `Projects leads with ${name}: ${firstRows.join(', ')}`);
  const ready = await readinessFacts(readiness);
  for (const name of ['zeta-rebasing', 'zeta-unread']) assert.ok(ready.rows.slice(0, 4).includes(name), `Readiness leads with ${name}: ${ready.rows.join(', ')}`);
  assert.equal(ready.attention, URGENT.length, `Needs attention counts the urgent only`);
  const attentionFilter = await js(
    `return [...document.querySelectorAll('${projects} .projects-filters button')].find((b) => b.textContent.startsWith('Attention'))?.textContent;`,
  );
  assert.equal(attentionFilter, `Attention ${URGENT.length}`);
  step(`urgent first; ${ready.attention} need attention`);

  for (const size of [
    { width: 900, height: 640 },
    { width: 1280, height: 800 },
    { width: 2400, height: 1400 },
  ]) {
    const name = `${size.width}x${size.height}`;
    await session.call('POST', '/window/rect', size);
    await waitFor(async () => Math.abs((await js('return window.innerWidth;')) - size.width) < 40, { what: `the window at ${name}` });
    await session.clickButton(`Show all ${PROJECTS}`, { panel: 'Projects' });
    await session.clickButton(`Show all ${PROJECTS}`, { panel: 'Readiness' });
    await sleep(500);
    const f = await facts();
    assert.equal(f.rows.length, PROJECTS, `every row shown at ${name}`);
    assert.deepEqual(f.hiddenIn, [], `no hidden control reaches the page at ${name}`);
    assert.deepEqual(f.out, [], `boxes past the window or their card at ${name}`);
    assert.ok(f.scroll <= 1, `the page scrolls sideways by ${f.scroll} px at ${name}`);
    assert.equal(f.hostile, null, 'a name is never markup');
    const row = (project) => f.rows.find((r) => r.project === project);
    const bidi = row(BIDI_NAME);
    assert.equal(bidi.name, 'invoice⟨U+202E⟩gnp.exe');
    assert.equal(bidi.branch, 'rtl⟨U+202E⟩lmth.exe');
    assert.match(bidi.subtitle, /^rtl⟨U\+202E⟩lmth\.exe - \S/, 'the advice follows the branch in its own words');
    assert.equal(row(LONG_NAME).title, LONG_NAME, 'the whole long name is its title');
    assert.equal(row(HTML_NAME).name, HTML_NAME);
    assert.equal(row(HTML_NAME).images, 0);
    const longWidth = await js(
      `const r = [...document.querySelectorAll('${projects} .project-row')].find((x) => x.getAttribute('data-project') === arguments[0]);
       const b = r.querySelector('strong bdi'); return { shown: b.clientWidth, whole: b.scrollWidth };`,
      [LONG_NAME],
    );
    assert.ok(longWidth.shown < longWidth.whole || size.width >= 2400, `the long name ellipsizes at ${name}: ${JSON.stringify(longWidth)}`);
    await js(
      `[...document.querySelectorAll('${projects} .project-row')].find((x) => x.getAttribute('data-project') === arguments[0]).scrollIntoView({ block: 'center', behavior: 'instant' }); return true;`,
      [BIDI_NAME],
    );
    // Read as the window renders it, not from the markup: a clipped name still reads whole.
    assert.equal(await session.text(`${projects} .project-row[data-project="${BIDI_NAME}"] strong`), bidi.name, `the rendered name at ${name}`);
    await session.screenshot(`hostile-names-projects-${name}.png`);
    for (const section of ['Workspace', 'Secrets']) {
      await session.click(`[aria-label="Open ${section}"]`);
      await sleep(800);
      const s = await facts();
      assert.deepEqual(s.out, [], `${section}: boxes past the window or their card at ${name}`);
      assert.deepEqual(s.hiddenIn, [], `${section}: no hidden control at ${name}`);
      assert.ok(s.scroll <= 1, `${section} scrolls sideways by ${s.scroll} px at ${name}`);
      await session.screenshot(`hostile-names-${section.toLowerCase()}-${name}.png`);
    }
    await session.click('[aria-label="Open Projects"]');
    await waitFor(() => panelSelector('Projects'), { what: 'the Projects panel again' });
    await waitFor(() => panelSelector('Readiness'), { what: 'the Readiness panel again' });
    step(`names in place at ${name}`);
  }
  const options = await js(
    "return [...document.querySelectorAll('select')].flatMap((s) => [...s.options]).filter((o) => o.value === arguments[0]).map((o) => o.textContent);",
    [BIDI_NAME],
  );
  await session.click('[aria-label="Open Workspace"]');
  await sleep(500);
  const workspaceOptions = await js(
    "return [...document.querySelectorAll('select')].flatMap((s) => [...s.options]).filter((o) => o.value === arguments[0]).map((o) => o.textContent);",
    [BIDI_NAME],
  );
  for (const text of [...options, ...workspaceOptions]) assert.equal(text, 'invoice⟨U+202E⟩gnp.exe');
  assert.ok(workspaceOptions.length > 0, 'the project selects offer the name');
  step('selects show the marker');

  // A key typed right after the click that opened the palette is the palette's.
  await session.call('POST', '/window/rect', { width: 1280, height: 800 });
  const trigger = await session.waitForEnabled('.palette-trigger');
  await session.call('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': trigger }, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
          { type: 'pause', duration: 0 },
          { type: 'pause', duration: 0 },
        ],
      },
      {
        type: 'key',
        id: 'keys',
        actions: [
          { type: 'pause', duration: 0 },
          { type: 'pause', duration: 0 },
          { type: 'pause', duration: 0 },
          { type: 'keyDown', value: 'r' },
          { type: 'keyUp', value: 'r' },
        ],
      },
    ],
  });
  await session.type('.palette-input input', 'eadiness');
  const query = await js("return document.querySelector('.palette-input input')?.value ?? null;");
  assert.equal(query, 'readiness', 'the palette keeps its first key');
  await session.type('.palette-input input', '\uE00C');
  step('palette keeps its first key');

  // The guide's note names a 128-character root whole, wrapped inside the window.
  const typed = `/nowhere/${'r'.repeat(119)}`;
  const box = await session.waitForElement('input[aria-label="Workspace root"]');
  await session.call('POST', `/element/${box}/clear`, {});
  await session.type('input[aria-label="Workspace root"]', `${typed}\uE007`);
  const note = await waitFor(
    () =>
      js(`const n = document.querySelector('.first-run-root-problem'); if (!n) return null;
          const r = n.getBoundingClientRect(); const line = parseFloat(getComputedStyle(n).lineHeight) || 18;
          return { text: n.textContent, right: r.right, width: document.documentElement.clientWidth, lines: Math.round(r.height / line), overflow: n.scrollWidth - n.clientWidth };`),
    { what: "the guide's root note", timeoutMs: 20000 },
  );
  assert.ok(note.text.includes(typed), note.text);
  assert.ok(note.right <= note.width + 1 && note.overflow <= 1, `the note runs past the window: ${JSON.stringify(note)}`);
  assert.ok(note.lines >= 2, `the note wraps: ${JSON.stringify(note)}`);
  assert.deepEqual((await facts()).out, [], 'the guide stays inside the window');
  await session.screenshot('hostile-names-root-note.png');
  step('root note wraps');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
}

// Real-window checks of the desktop as a new user meets it, in three window sessions:
// 1. started in a cloned repository's folder: it is not taken as the workspace, nothing is
//    written there or in HOME; the workspace the user then types gets the run's launch;
// 2. on a workspace of 40 real repositories: one list of projects behind every panel, the
//    bootstrap hand-off keeps its project, failures stand in the panel that acted and name
//    the file, the root box keeps its width beside its note, tiles say a snapshot was not
//    read, disabled buttons look so, focus stays on screen, and every panel has a jump and a
//    palette entry;
// 3. started from HOME once the workspace has gone: the last root used and a mistyped
//    LARKSPAN_WORKSPACE are refused, and neither folder is made.
// Usage: node new_user_window.mjs DESKTOP_BINARY ARTIFACT_DIR (HOME, LARKSPAN_WORKSPACE, LARKSPAN_MCP)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, sleep, startDriver, waitFor } from './webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const home = process.env.HOME;
const workspace = process.env.LARKSPAN_WORKSPACE;
const mcp = process.env.LARKSPAN_MCP;
const started = Date.now();
const step = (text) => console.log(`new user: ${text} (${Date.now() - started} ms)`);
const PROJECTS = 40;

const git = (dir, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], { cwd: dir }).toString();
function repository(dir, files) {
  mkdirSync(dir, { recursive: true });
  for (const [file, text] of Object.entries(files)) {
    mkdirSync(join(dir, file, '..'), { recursive: true });
    writeFileSync(join(dir, file), text);
  }
  git(dir, 'init', '-q', '-b', 'main');
  git(dir, 'add', '-A');
  git(dir, 'commit', '-qm', 'init');
}

// A cloned repository the program is started in, and the workspace of 40 projects: one dirty,
// one whose go.mod names a tool this machine lacks, one whose env contract does not parse, and
// the last one pinning its package manager (past any fixed cut of the list).
const clone = join(home, 'src', 'tool');
repository(clone, { 'README.md': 'tool\n' });
const name = (i) => `app-${String(i).padStart(2, '0')}`;
for (let i = 1; i <= PROJECTS; i += 1) {
  const files = { 'README.md': `${name(i)}\n` };
  if (i === 5) files['go.mod'] = 'module example.com/app05\n\ngo 1.22\n';
  if (i === 7) files['.zorvel/env.yaml'] = 'schema_version: 1\nvariables:\n  - name: API_KEY\n    required: true\n  source\n';
  if (i === PROJECTS) files['package.json'] = '{\n  "name": "last",\n  "packageManager": "pnpm@9.1.0"\n}\n';
  repository(join(workspace, name(i)), files);
}
writeFileSync(join(workspace, name(3), 'README.md'), 'edited\n');
const lines = [
  { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } },
  { jsonrpc: '2.0', method: 'notifications/initialized' },
  { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'find_project', arguments: {} } },
];
const indexed = execFileSync(mcp, ['--root', workspace], { input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n', timeout: 60000 }).toString();
assert.match(indexed, /"id":2/, indexed);
step('workspace indexed');

const withoutWorkspace = { ...process.env };
delete withoutWorkspace.LARKSPAN_WORKSPACE;

let session;
const js = (body, args = []) => session.script(body, args);
const rootBox = 'input[aria-label="Workspace root"]';
const shellBanner = () => js("const b = document.querySelector('.shell-top > .banner.danger'); return b ? b.textContent : null;");
const panelSelector = (title) =>
  js(
    `const p = [...document.querySelectorAll('section.panel')].find((s) => s.querySelector('h2')?.textContent.trim() === arguments[0]);
     if (!p) return null; p.setAttribute('data-test-panel', arguments[0]); return '[data-test-panel="' + arguments[0] + '"]';`,
    [title],
  );
const inPanel = async (title, css) => `${await waitFor(() => panelSelector(title), { what: `the ${title} panel` })} ${css}`;
const textIn = async (title, css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [await inPanel(title, css)]);
const tileValue = (label) =>
  js("const m = [...document.querySelectorAll('.metric')].find((x) => x.querySelector('span')?.textContent === arguments[0]); return m?.querySelector('strong')?.textContent ?? null;", [label]);
const factValue = (term) =>
  js("const t = [...document.querySelectorAll('dt')].find((d) => d.textContent === arguments[0]); return t?.nextElementSibling?.textContent ?? null;", [term]);
// What has focus, whether it matches `css`, and whether it is on screen (not <body>, inside
// the viewport, not hidden under the sticky top bar).
const focusFacts = (css = '*') =>
  js(
    `const a = document.activeElement;
     if (!a || a === document.body) return { where: 'body', matches: false, visible: false };
     const r = a.getBoundingClientRect();
     const bar = document.querySelector('header.topbar').getBoundingClientRect();
     const underBar = !a.closest('header.topbar') && r.bottom <= bar.bottom;
     return { where: a.tagName.toLowerCase() + ':' + (a.getAttribute('aria-label') ?? a.textContent.trim().slice(0, 40)),
              matches: a.matches(arguments[0]), visible: r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight && !underBar };`,
    [css],
  );
const miniStat = (panel, label) =>
  js("const s = [...document.querySelectorAll(arguments[0])].find((x) => x.querySelector('span')?.textContent === arguments[1]); return s?.querySelector('strong')?.textContent ?? null;", [panel, label]);
const applyRoot = async (text) => {
  const box = await session.waitForElement(rootBox);
  await session.call('POST', `/element/${box}/clear`, {});
  await session.type(rootBox, `${text}\uE007`);
};
const openSection = async (label) => {
  await session.click(`[aria-label="Open ${label}"]`);
  // Its panels arrive after its frames: shown once no frame still says it is loading.
  await waitFor(() => session.script('return !document.querySelector(".panel-body-pending");'), { what: `the ${label} section` });
  await sleep(300);
};
const press = async (key) => session.call('POST', '/actions', { actions: [{ type: 'key', id: 'k', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
const TAB = '\uE004';
const ENTER = '\uE007';
const ESCAPE = '\uE00C';

async function open(env, cwd) {
  const driver = await startDriver({ env, cwd });
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 30000);
  return driver;
}

// 1. Started in the clone: nobody chose it, so it is not the workspace; every section is
// opened (each panel does its first reads), and still nothing is written there or in HOME.
// The typed workspace then counts the launch.
{
  const driver = await open(withoutWorkspace, clone);
  try {
    for (const label of ['Projects', 'Secrets', 'Agents', 'Sync', 'Workspace']) await openSection(label);
    await sleep(1500);
    assert.notEqual(await js(`return document.querySelector('${rootBox}').value;`), clone, 'the start folder is not the root');
    const direct = await session.invoke('get_desktop_overview', {});
    assert.equal(direct.ok, false, 'nothing chosen, no overview');
    assert.match(direct.value, /no workspace folder is chosen yet/, direct.value);
    assert.equal(git(clone, 'status', '--porcelain', '--ignored'), '', 'the clone is unchanged');
    assert.equal(existsSync(join(clone, '.zorvel')), false, 'no .zorvel in the clone');
    assert.equal(existsSync(join(home, '.zorvel')), false, 'no .zorvel in HOME');
    await applyRoot(workspace);
    await waitFor(async () => (await factValue('Launches')) === '1', { timeoutMs: 30000, what: 'the launch counted in the chosen workspace' });
    // A mistyped root is refused under the box and never made.
    await applyRoot('~/cdoe');
    await waitFor(() => js("return document.querySelector('.root-field-error')?.textContent ?? null;"), { timeoutMs: 15000, what: "the root box's note" });
    assert.equal(existsSync(join(home, 'cdoe')), false);
    assert.equal(git(clone, 'status', '--porcelain', '--ignored'), '');
    step('started in a clone: nothing written; the chosen workspace counted the launch');
  } finally {
    await session.close();
    await driver.stop();
  }
}

// 2. The workspace of 40 projects.
{
  const driver = await open(withoutWorkspace, home);
  try {
    // The page opens on the root it stored last time; WebKit may not have flushed that store
    // when the last window was closed (and the start folder is never taken instead), so the
    // workspace is typed again when it did not.
    await sleep(1500);
    if ((await js(`return document.querySelector('${rootBox}').value;`)) !== workspace) await applyRoot(workspace);
    await waitFor(async () => (await tileValue('Projects')) === `${PROJECTS} indexed`, { timeoutMs: 60000, what: 'the indexed projects' });
    // The count is written after the overview that shows the projects: wait for it as above.
    await waitFor(async () => (await factValue('Launches')) === '2', { timeoutMs: 30000, what: 'this run counted its launch in the stored workspace' });

    // The root box keeps its width with its note, at both sizes, and the note stands below it.
    for (const [width, height] of [
      [1280, 800],
      [900, 640],
    ]) {
      await session.call('POST', '/window/rect', { width, height });
      await applyRoot('~/no-such-folder');
      await waitFor(() => js("return document.querySelector('.root-field-error')?.textContent ?? null;"), { timeoutMs: 15000, what: 'the note' });
      await sleep(400);
      const box = await js(`const i = document.querySelector('${rootBox}').getBoundingClientRect();
        const n = document.querySelector('.root-field-error').getBoundingClientRect();
        const jump = document.querySelector('.section-jump')?.getBoundingClientRect();
        return { input: i.width, inputBottom: i.bottom, noteTop: n.top, noteBottom: n.bottom, noteRight: n.right, jumpTop: jump ? jump.top : null, vw: innerWidth };`);
      assert.ok(box.input >= 150, `the root box keeps its width at ${width}x${height}: ${JSON.stringify(box)}`);
      assert.ok(box.noteTop >= box.inputBottom && box.noteRight <= box.vw, `the note stands under the box at ${width}x${height}: ${JSON.stringify(box)}`);
      assert.ok(box.jumpTop === null || box.jumpTop >= box.noteBottom, `the note covers nothing below the top bar: ${JSON.stringify(box)}`);
      // The tiles no longer show the last workspace's figures.
      assert.equal(await tileValue('Projects'), 'Could not read');
      await session.screenshot(`new-user-root-note-${width}x${height}.png`);
    }
    await session.call('POST', '/window/rect', { width: 1280, height: 800 });
    await applyRoot(workspace);
    await waitFor(async () => (await tileValue('Projects')) === `${PROJECTS} indexed`, { timeoutMs: 60000, what: 'the workspace again' });
    step('root box');

    // One list of projects: Readiness, Projects and the pin count from the same rows.
    await openSection('Projects');
    const needs = Number(
      await waitFor(
        () => js("const s = [...document.querySelectorAll('.readiness-panel .setup-summary')].find((x) => x.textContent.startsWith('Needs attention')); return s?.querySelector('strong')?.textContent ?? null;"),
        { timeoutMs: 60000, what: 'Readiness' },
      ),
    );
    const attention = await js("const b = [...document.querySelectorAll('.project-filter')].find((x) => x.textContent.startsWith('Attention')); return b?.querySelector('b')?.textContent;");
    assert.ok(needs > 0, 'some projects need attention');
    assert.equal(Number(attention), needs, 'Projects and Readiness count the same projects as needing attention');
    const rowsShown = () => js("return [...document.querySelectorAll('.readiness-panel > .setup-row')].map((r) => r.querySelector('strong')?.textContent);");
    assert.equal((await rowsShown()).length, 4);
    const more = await textIn('Readiness', '.list-more');
    assert.match(more, new RegExp(`^${PROJECTS - 4} more projects`), more);
    await session.clickButton(`Show all ${PROJECTS}`, { panel: 'Readiness' });
    await waitFor(async () => (await rowsShown()).length === PROJECTS, { what: 'every readiness row' });
    assert.ok((await rowsShown()).includes(name(3)), 'the dirty project has its row');
    const hydrateReady = await js("const b = [...document.querySelectorAll('.projects-panel button')].find((x) => x.textContent.trim() === 'Hydrate Ready'); return { disabled: b.disabled, opacity: Number(getComputedStyle(b).opacity) };");
    assert.deepEqual({ disabled: hydrateReady.disabled, dim: hydrateReady.opacity < 0.9 }, { disabled: true, dim: true }, JSON.stringify(hydrateReady));
    step(`one list: ${needs} need attention in both panels`);

    // Readiness hands its project to Machine Bootstrap, whose review is of that project.
    const bootstrapRow = await js(
      `const row = [...document.querySelectorAll('.readiness-panel > .setup-row')].find((r) => r.querySelector('strong')?.textContent === arguments[0]);
       const b = row && [...row.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Bootstrap');
       if (!b) return row ? row.textContent : null; b.scrollIntoView({ block: 'center' }); b.click(); return 'clicked';`,
      [name(5)],
    );
    assert.equal(bootstrapRow, 'clicked', `the go project offers Bootstrap: ${bootstrapRow}`);
    await openSection('Workspace');
    await waitFor(async () => (await js("return document.querySelector('select[aria-label=\"Bootstrap project\"]')?.value;")) === name(5), { what: 'the handed-off project' });
    const missing = await waitFor(() => miniStat('.setup-bootstrap-panel .mini-stat', 'Missing'), { timeoutMs: 30000, what: 'the bootstrap review of the project' });
    assert.notEqual(missing, '0', "the project's missing tool is counted");
    assert.match(await textIn('Machine Bootstrap', '.setup-summary > span:not(.badge)'), new RegExp(`for ${name(5)} on `));
    // The pin panel sees the last project's pin, as Readiness counts it.
    assert.match(await textIn('Package Manager Pin', '[aria-label="Package manager pin result"] > span:not(.badge)'), new RegExp(`${name(PROJECTS)} pins pnpm@9.1.0`));
    // The Release panel inside the app asks for nothing it already is.
    assert.doesNotMatch(await textIn('Release', '.release-body'), /native desktop app/);
    step('bootstrap hand-off, pin and release texts');

    // A failure stands in the panel that acted, on screen, naming the file; no shell banner.
    await openSection('Secrets');
    await js("const s = document.querySelector('select[aria-label=\"Env setup project\"]'); s.value = arguments[0]; s.dispatchEvent(new Event('change', { bubbles: true })); return true;", [name(7)]);
    await session.clickButton('Plan', { panel: 'Env Setup' });
    const failure = await waitFor(() => textIn('Env Setup', '.panel-failure'), { timeoutMs: 20000, what: 'the Env Setup failure' });
    assert.ok(failure.startsWith(`YAML error: could not be read: \`${name(7)}/.zorvel/env.yaml\`: `), failure);
    assert.equal(await shellBanner(), null, 'no shell banner for a panel failure');
    const onScreen = await js(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight;`, [await inPanel('Env Setup', '.panel-failure')]);
    assert.equal(onScreen, true, 'the failure is on screen');
    await session.screenshot('new-user-env-setup-failure.png');
    // Another panel's action: the Release smoke of a folder that is not there.
    await openSection('Workspace');
    await session.type(await inPanel('Release', '.release-form input'), join(home, 'no-bundle'));
    await session.clickButton('Package Smoke', { panel: 'Release' });
    const smoke = await waitFor(() => textIn('Release', '.panel-failure'), { timeoutMs: 20000, what: 'the Release failure' });
    assert.equal(await shellBanner(), null, `the smoke failure stays in Release: ${smoke}`);
    // Enter on its "Dismiss this error": focus goes to the panel, on screen.
    await session.click(await inPanel('Release', '.panel-failure [aria-label="Dismiss this error"]'));
    await sleep(300);
    const afterPanelDismiss = await focusFacts();
    assert.equal(afterPanelDismiss.visible, true, `focus after a panel dismiss: ${JSON.stringify(afterPanelDismiss)}`);
    step('failures in their panels');

    // A snapshot that cannot be read: the shell's banner says why, the tiles say so.
    const db = join(workspace, '.zorvel', 'state', 'larkspan.sqlite');
    renameSync(db, `${db}.kept`);
    writeFileSync(db, 'not a database, written by the test\n'.repeat(200));
    await session.click('button[aria-label="Refresh"]');
    await waitFor(shellBanner, { timeoutMs: 20000, what: 'the unreadable snapshot' });
    // Raised from the top bar while the page is scrolled down, it stands on screen under it.
    const bannerBox = await js("const r = document.querySelector('.shell-top > .banner.danger').getBoundingClientRect(); return { top: r.top, bottom: r.bottom, scrolled: scrollY };");
    assert.ok(bannerBox.scrolled > 0 && bannerBox.top >= 0 && bannerBox.bottom <= 800, `the shell's error is on screen: ${JSON.stringify(bannerBox)}`);
    for (const label of ['Projects', 'Agents', 'Jobs', 'Secrets']) assert.equal(await tileValue(label), 'Could not read', label);
    // Focus came back to Refresh once it was done.
    const afterRefresh = await waitFor(async () => {
      const facts = await focusFacts('button[aria-label="Refresh"]');
      return facts.matches ? facts : null;
    }, { what: 'focus back on Refresh' });
    assert.equal(afterRefresh.visible, true);
    await session.screenshot('new-user-unreadable-snapshot.png');
    // Keyboard: Enter on the banner's "Dismiss this error" leaves focus on screen.
    await js("document.querySelector('.shell-top > .banner.danger [aria-label=\"Dismiss this error\"]').focus(); return true;");
    await press(ENTER);
    // Waited for, not slept on: on a loaded machine the key is taken in later.
    await waitFor(async () => (await shellBanner()) === null, { what: "the banner's dismissal" });
    // Focus moves once the banner is gone: waited for as well, and it must land on screen.
    let afterDismiss = null;
    await waitFor(async () => {
      afterDismiss = await focusFacts();
      return afterDismiss.visible;
    }, { what: "focus on screen after the banner's dismiss" }).catch(() => undefined);
    assert.equal(afterDismiss?.visible, true, `focus after the banner's dismiss: ${JSON.stringify(afterDismiss)}`);
    writeFileSync(db, '');
    renameSync(`${db}.kept`, db);
    await session.click('button[aria-label="Refresh"]');
    await waitFor(async () => (await tileValue('Projects')) === `${PROJECTS} indexed`, { timeoutMs: 60000, what: 'the figures once readable' });
    step('unreadable snapshot');

    // Escape in the palette gives focus back to what opened it.
    await session.click('.palette-trigger');
    await session.waitForElement('.palette-input input');
    await sleep(200);
    await press(ESCAPE);
    await sleep(300);
    const afterEscape = await focusFacts('.palette-trigger');
    assert.deepEqual([afterEscape.matches, afterEscape.visible], [true, true], JSON.stringify(afterEscape));

    // Every panel has its jump and a palette entry; Transfers is a few Tabs from the rail.
    for (const label of ['Workspace', 'Projects', 'Secrets', 'Agents', 'Sync']) {
      await openSection(label);
      const { jumps, headings } = await js(
        "return { jumps: [...document.querySelectorAll('.section-jump button')].map((b) => b.textContent), headings: [...document.querySelectorAll('.content-grid section.panel h2')].map((h) => h.textContent) };",
      );
      assert.deepEqual(jumps, headings, `${label}: a jump for every panel`);
    }
    for (const [query, heading] of [
      ['transfers', 'Transfers'],
      ['device join', 'Device Join'],
      ['smoke', 'Release'],
    ]) {
      await session.click('.palette-trigger');
      await session.type('.palette-input input', `${query}${ENTER}`);
      await waitFor(async () => (await focusFacts()).where === `h2:${heading}`, { what: `the palette to open ${heading}` });
    }
    await openSection('Sync');
    await session.click('[aria-label="Open Sync"]');
    let tabs = 0;
    for (; tabs < 30; tabs += 1) {
      await press(TAB);
      if ((await focusFacts()).where === 'button:Transfers') break;
    }
    await press(ENTER);
    await waitFor(async () => (await focusFacts()).where === 'h2:Transfers', { what: 'the Transfers heading' });
    await press(TAB);
    const first = await js("return !!document.activeElement.closest('section.panel')?.querySelector('h2')?.textContent.includes('Transfers');");
    assert.equal(first, true, 'one Tab past the jump is inside Transfers');
    assert.ok(tabs + 2 <= 20, `Transfers' first control is ${tabs + 2} keys from the rail`);
    step(`jumps and palette; Transfers ${tabs + 2} keys from the rail`);
  } finally {
    await session.close();
    await driver.stop();
  }
}

// 3. From HOME with the workspace gone and a mistyped LARKSPAN_WORKSPACE: both refused, neither made.
{
  const moved = `${workspace}-moved`;
  renameSync(workspace, moved);
  const typo = join(home, 'cdoe');
  const driver = await open({ ...withoutWorkspace, LARKSPAN_WORKSPACE: '~/cdoe' }, home);
  try {
    // The page names the last root it used, or (without a stored one) the variable's folder.
    const note = await waitFor(() => js("return document.querySelector('.root-field-error')?.textContent ?? null;"), { timeoutMs: 20000, what: 'the first root refused' });
    assert.match(note, /^There is no folder at /, note);
    for (const [args, named] of [
      [{ root: workspace }, 'workspace'],
      [{}, 'cdoe'],
    ]) {
      for (const command of ['get_desktop_overview', 'get_desktop_telemetry']) {
        const direct = await session.invoke(command, args);
        assert.equal(direct.ok, false, command);
        assert.match(direct.value, new RegExp(`${named}\` does not exist`), direct.value);
      }
    }
    await sleep(500);
    assert.equal(existsSync(workspace), false, 'the last root used is not made again');
    assert.equal(existsSync(typo), false, 'the mistyped root is not made');
    assert.equal(existsSync(join(home, '.zorvel')), false, 'no .zorvel in HOME');
    assert.deepEqual(readdirSync(home).filter((entry) => !['.local', '.cache', '.config', 'src'].includes(entry)), []);
    step('from HOME: the gone and the mistyped roots refused, nothing made');
  } finally {
    await session.close();
    await driver.stop();
    renameSync(moved, workspace);
  }
}

// Real-window checks that the panels tell the truth, keep each message where it belongs, fit
// their cards and move focus to where the user went, in one window session on a workspace of
// three real git repositories under ordinary folder names (one pins pnpm, two hold version
// pins), indexed by larkspan-mcp, with no daemon.
// Usage: node panel_states_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE, LARKSPAN_MCP)
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const mcp = process.env.LARKSPAN_MCP;
const started = Date.now();
const step = (text) => console.log(`panel states: ${text} (${Date.now() - started} ms)`);

function addRepository(name, files) {
  const dir = join(workspace, name);
  mkdirSync(dir, { recursive: true });
  for (const [file, text] of Object.entries(files)) writeFileSync(join(dir, file), text);
  const git = (...args) => execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], { cwd: dir });
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-qm', 'init');
}

addRepository('platform-services/payments-gateway', {
  'package.json': '{\n  "name": "payments-gateway",\n  "packageManager": "pnpm@8.15.0"\n}\n',
  'pnpm-lock.yaml': "lockfileVersion: '6.0'\n",
  '.nvmrc': '20.11.1\n',
});
addRepository('platform-services/identity-directory', { '.nvmrc': '18.19.0\n', 'README.md': 'identity\n' });
addRepository('documentation/engineering-handbook', { 'README.md': 'handbook\n' });
const lines = [
  { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } },
  { jsonrpc: '2.0', method: 'notifications/initialized' },
  { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'find_project', arguments: {} } },
];
const indexed = execFileSync(mcp, ['--root', workspace], { input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n', timeout: 20000 }).toString();
assert.match(indexed, /"id":2/, indexed);

const driver = await startDriver();
let session;
const js = (body, args = []) => session.script(body, args);
const textOf = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [css]);
const panelSelector = (title) =>
  js(
    `const p = [...document.querySelectorAll('section.panel')].find((s) => s.querySelector('h2')?.textContent.trim() === arguments[0]);
     if (!p) return null; p.setAttribute('data-test-panel', arguments[0]); return '[data-test-panel="' + arguments[0] + '"]';`,
    [title],
  );
const redBanners = () => js("return [...document.querySelectorAll('.banner.danger')].map((b) => b.textContent);");
const focused = () =>
  js("const a = document.activeElement; return !a || a === document.body ? 'body' : a.tagName.toLowerCase() + ':' + a.textContent.trim().slice(0, 60);");

// Everything inside the card stays inside its edges; a text node never runs past them.
const overflow = (css) =>
  js(
    `const panel = document.querySelector(arguments[0]).closest('section.panel');
     const box = panel.getBoundingClientRect();
     const out = [];
     for (const el of panel.querySelectorAll('*')) {
       const r = el.getBoundingClientRect();
       if (r.width === 0 && r.height === 0) continue;
       if (r.right > box.right + 1 || r.left < box.left - 1) out.push(el.tagName + '.' + el.className + ' ' + Math.round(r.right - box.right));
     }
     return { out: out.slice(0, 8), height: Math.round(box.height), width: Math.round(box.width), scroll: panel.scrollWidth - panel.clientWidth };`,
    [css],
  );

// A word in a monospace line is never split across two lines (a path may wrap at a "/").
const brokenWords = (css) =>
  js(
    `const panel = document.querySelector(arguments[0]).closest('section.panel');
     const broken = [];
     for (const el of panel.querySelectorAll('code, strong')) {
       const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         const text = node.textContent;
         const range = document.createRange();
         let top = null;
         for (let i = 0; i < text.length; i++) {
           range.setStart(node, i); range.setEnd(node, i + 1);
           const r = range.getBoundingClientRect();
           if (r.height === 0) continue;
           if (top !== null && r.top > top + 2 && i > 0 && /\\w/.test(text[i - 1]) && /\\w/.test(text[i])) broken.push(text);
           top = r.top;
         }
       }
     }
     return broken.slice(0, 5);`,
    [css],
  );

// The key toggles the palette; a key the page took while busy is sent again only once the
// palette has had time to open, so a slow render is never closed by a second key.
async function openPalette(query) {
  let sentAt = 0;
  await waitFor(
    async () => {
      if (await session.find('.palette-input input')) return true;
      if (Date.now() - sentAt > 3000) {
        await js("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true })); return true;");
        sentAt = Date.now();
      }
      return null;
    },
    { what: 'the palette', timeoutMs: 30000 },
  );
  await session.type('.palette-input input', query);
  await session.type('.palette-input input', '\uE007');
}

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await session.call('POST', '/window/rect', { width: 1280, height: 800 }).catch(() => undefined);

  // Palette: the keyboard lands on the heading it jumped to, for a panel and for a page.
  for (const [query, expected] of [
    ['Readiness report', 'h2:Readiness'],
    ['Env Setup', 'h2:Env Setup'],
    ['Projects', /^h1:/],
  ]) {
    await openPalette(query);
    const now = await waitFor(async () => ((await focused()) === 'body' || (await session.find('.palette-overlay')) ? null : focused()), {
      what: `focus after the palette jump to ${query}`,
    });
    if (expected instanceof RegExp) assert.match(now, expected);
    else assert.equal(now, expected);
  }
  step('palette jumps focus their heading');

  // Readiness: the Version pins tile and the workspace verification agree.
  await session.click('[aria-label="Open Projects"]');
  const readiness = await waitFor(() => panelSelector('Readiness'), { what: 'the Readiness panel' });
  const pins = await waitFor(
    async () => {
      const t = await js(
        `const s = [...document.querySelectorAll('${readiness} .mini-stat')].find((m) => /Version pins/i.test(m.textContent));
         return s ? s.textContent : null;`,
      );
      const n = Number((t ?? '').replace(/\D+/g, ''));
      return n > 0 ? n : null;
    },
    { what: 'a Version pins count', timeoutMs: 20000 },
  );
  await session.clickButton('Verify', { buttons: `${readiness} .setup-summary button` });
  const verified = await waitFor(
    async () => {
      const t = await textOf(`${readiness} .setup-summary .badge`);
      return t && !/not verified/i.test(t) ? t : null;
    },
    { what: 'the workspace verification', timeoutMs: 20000 },
  );
  assert.doesNotMatch(verified, /^no version pins$/i);
  assert.match(verified, new RegExp(`${pins} version pins? in projects`, 'i'));
  // The same count shows in Machine Bootstrap, which shares the verification.
  step(`readiness: ${pins} pins, verification says "${verified}"`);

  // Layout at 1280x800, then at the window's minimum size.
  for (const size of [
    { width: 1280, height: 800, name: '1280x800' },
    { width: 900, height: 640, name: 'minimum' },
  ]) {
    await session.call('POST', '/window/rect', { width: size.width, height: size.height }).catch(() => undefined);
    await session.screenshot(`panel-states-readiness-${size.name}.png`);
    const fit = await overflow(readiness);
    assert.deepEqual(fit.out, [], `Readiness content past its card at ${size.name}: ${JSON.stringify(fit)}`);
    assert.ok(fit.scroll <= 1, `Readiness scrolls sideways at ${size.name}: ${JSON.stringify(fit)}`);
    assert.deepEqual(await brokenWords(readiness), [], `words broken mid-word at ${size.name}`);
    const setupPlan = await panelSelector('Setup Plan');
    const fitPlan = await overflow(setupPlan);
    assert.deepEqual(fitPlan.out, [], `Setup Plan content past its card at ${size.name}`);
    step(`readiness fits at ${size.name}: ${fit.width}x${fit.height}`);
    // The panel now names each version pin nothing compares, a line or two more than before.
    assert.ok(fit.height < 1400, `Readiness is ${fit.height} px tall at ${size.name}`);
  }
  await session.call('POST', '/window/rect', { width: 1280, height: 800 }).catch(() => undefined);

  // Package Manager Pin opens on the project that pins pnpm and says so.
  await session.click('[aria-label="Open Workspace"]');
  const pin = '.package-manager-pin-panel';
  const chosen = await waitFor(
    async () => {
      const v = await js(`return document.querySelector('${pin} select')?.value ?? '';`);
      return v !== '' ? v : null;
    },
    { what: 'the pin project choice', timeoutMs: 20000 },
  );
  assert.match(chosen, /payments-gateway/);
  const summary = await textOf(`${pin} .setup-summary`);
  assert.match(summary, /pins pnpm@8\.15\.0/);
  assert.doesNotMatch(summary, /No project names a package manager/);
  await session.screenshot('panel-states-pin.png');
  step('pin panel opens on the pinned project');

  // Sync: a Device Join refusal stays in Device Join; a Workspace Replay one stays there.
  await session.click('[aria-label="Open Sync"]');
  const join = await waitFor(() => panelSelector('Device Join'), { what: 'Device Join' });
  const replay = await waitFor(() => panelSelector('Workspace Replay'), { what: 'Workspace Replay' });
  await session.clickButton('Request approval', { buttons: `${join} button` });
  await waitFor(async () => /saved cloud profile or paste a scoped session/.test((await textOf(`${join} .cloud-access-status`)) ?? ''), {
    what: 'the Device Join refusal in its panel',
  });
  assert.equal(await session.find(`${replay} .cloud-access-status`), null);
  await session.screenshot('panel-states-device-join.png');
  // A Workspace Replay refusal (pasted access with an expiry in the past) stays in Replay.
  await session.type(`${replay} input[aria-label="Access"]`, 'lq_sess_example');
  await session.type(`${replay} input[aria-label="Expiry"]`, '1');
  await session.clickButton('Save', { buttons: `${replay} button` });
  await waitFor(async () => /future unix timestamp/.test((await textOf(`${replay} .cloud-access-status .error-line`)) ?? ''), {
    what: 'the Workspace Replay refusal in its panel',
  });
  assert.equal(await session.find(`${join} .cloud-access-status`), null);
  step('hosted-service refusals stay in their panels');

  // ZorvelFS: a serve preview without a domain is refused in the macOS area, not the banner.
  const fs = await waitFor(() => panelSelector('ZorvelFS'), { what: 'ZorvelFS' });
  await js(`for (const d of document.querySelectorAll('${fs} details')) d.open = true; return true;`);
  await session.clickButton('Preview serve', { buttons: `${fs} .zorvelfs-macos button` });
  const refusal = await waitFor(() => textOf(`${fs} .zorvelfs-macos .zorvelfs-refusal`), { what: 'the serve refusal in its area' });
  assert.match(refusal, /before creating a serve/);
  assert.deepEqual(await redBanners(), []);
  await session.screenshot('panel-states-zorvelfs.png');
  step('ZorvelFS refusal stands in its area');

  // Env Setup of a folder without a contract: a calm note, no red banner.
  await session.click('[aria-label="Open Secrets"]');
  await session.waitForElement('select[aria-label="Env setup project"]', 20000);
  await js(
    `const s = document.querySelector('select[aria-label="Env setup project"]');
     const o = [...s.options].find((x) => x.value.includes('engineering-handbook'));
     s.value = o ? o.value : ''; s.dispatchEvent(new Event('change', { bubbles: true })); return true;`,
  );
  await session.click('.env-setup-plan-form button[type="submit"]');
  const note = await waitFor(() => textOf('.env-setup-note'), { what: 'the calm no-contract note', timeoutMs: 20000 });
  assert.match(note, /has no env contract/);
  assert.deepEqual(await redBanners(), []);
  await session.screenshot('panel-states-env-setup.png');
  step('no-contract plan is a calm note');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
}

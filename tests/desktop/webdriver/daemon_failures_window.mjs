// Real-window checks of failures as a person meets them, against a fake daemon that answers
// its health probe and refuses or stalls the rest: a failed save in a tall panel is brought on
// screen and takes the focus, once, naming the workspace's folder by its own path; a policy's
// 403 shows the daemon's own words, a hidden character in them as its code point; a daemon
// that does not answer in time is slow, not "not running", beside a tile that says it is
// healthy.
// Usage: node daemon_failures_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE)
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const started = Date.now();
const step = (text) => console.log(`daemon failures: ${text} (${Date.now() - started} ms)`);

// Its words hold a right-to-left override, which is shown as its code point.
const policy = 'cloud events are off by workspace policy of org\u202Eelpmaxe';
const policyShown = 'cloud events are off by workspace policy of org\u27E8U+202E\u27E9elpmaxe';
const requests = [];
const daemon = createServer((req, res) => {
  const path = req.url.split('?')[0];
  requests.push(`${req.method} ${path}`);
  const reply = (status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  if (path === '/health') return reply(200, { service: 'zorveld', status: 'ok', version: '0.0.0-test', root: workspace });
  if (path === '/cloud/events/list') return reply(403, { error: policy });
  // The job list is never answered: the desktop gives up after its limit.
  if (path === '/jobs') return undefined;
  return reply(404, { error: 'no such route' });
});
await new Promise((resolve) => daemon.listen(0, '127.0.0.1', resolve));
const endpoint = `http://127.0.0.1:${daemon.address().port}`;
mkdirSync(join(workspace, '.zorvel', 'state'), { recursive: true });
writeFileSync(
  join(workspace, '.zorvel', 'state', 'daemon-endpoint.json'),
  JSON.stringify({ schema_version: 1, endpoint, bind_addr: endpoint.slice(7), root: workspace, auth_required: false, pid: process.pid, started_at: Math.floor(Date.now() / 1000) }),
);
// Cloud Sync keeps its settings under `.zorvel/local`; a file in its place cannot become it.
writeFileSync(join(workspace, '.zorvel', 'local'), 'not a folder\n');

const driver = await startDriver();
let session;
const js = (body, args = []) => session.script(body, args);
const panelSelector = (title) =>
  js(
    `const p = [...document.querySelectorAll('section.panel')].find((s) => s.querySelector('h2')?.textContent.trim() === arguments[0]);
     if (!p) return null; p.setAttribute('data-test-panel', arguments[0]); return '[data-test-panel="' + arguments[0] + '"]';`,
    [title],
  );
const inPanel = async (title, css) => `${await waitFor(() => panelSelector(title), { what: `the ${title} panel` })} ${css}`;
const textIn = async (title, css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [await inPanel(title, css)]);
const openSection = async (name) => {
  await session.click(`[aria-label="Open ${name}"]`);
  // Its panels arrive after its frames: shown once no frame still says it is loading.
  await waitFor(() => js('return document.readyState === "complete" && !document.querySelector(".panel-body-pending");'), {
    what: `the ${name} section`,
  });
};
const fill = (css, value) =>
  js(
    `const input = document.querySelector(arguments[0]);
     input.value = arguments[1]; input.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
    [css, value],
  );
// How many elements of the page say `text` themselves (not through a child that says it).
const saidCount = (text) =>
  js(
    `return [...document.querySelectorAll('body *')].filter((e) => e.textContent.includes(arguments[0])
       && ![...e.children].some((c) => c.textContent.includes(arguments[0]))).length;`,
    [text],
  );

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await session.call('POST', '/window/rect', { width: 1280, height: 800 }).catch(() => undefined);
  step('window opened');

  // Cloud Sync → Save with the folder blocked: the failure is on screen, holds the focus, is
  // said once and names `.zorvel/local` as the workspace knows it.
  await openSection('Sync');
  await fill(await inPanel('Cloud Sync', 'input[aria-label="Provider"]'), 's3');
  await fill(await inPanel('Cloud Sync', 'input[aria-label="Bucket"]'), 'team-workspaces');
  await fill(await inPanel('Cloud Sync', 'input[aria-label="Access key env name"]'), 'AWS_ACCESS_KEY_ID');
  await fill(await inPanel('Cloud Sync', 'input[aria-label="Secret key env name"]'), 'AWS_SECRET_ACCESS_KEY');
  await session.clickButton('Save', { panel: 'Cloud Sync' });
  const failure = await waitFor(() => textIn('Cloud Sync', '.panel-failure'), { timeoutMs: 20000, what: 'the Cloud Sync failure' });
  assert.match(failure, /`\.zorvel\/local`/, failure);
  assert.doesNotMatch(failure, /\[local path\]/, failure);
  // The failure line: on screen below the sticky top bar, holding the focus.
  const placement = async () =>
    js(
      `const line = document.querySelector(arguments[0]);
       const r = line.getBoundingClientRect();
       const bar = document.querySelector('.shell-top').getBoundingClientRect();
       return { top: Math.round(r.top), bottom: Math.round(r.bottom), bar: Math.round(bar.bottom),
                focused: line.contains(document.activeElement), active: document.activeElement?.tagName };`,
      [await inPanel('Cloud Sync', '.panel-failure')],
    );
  let placed = await placement();
  for (let i = 0; i < 40 && !(placed.focused && placed.top >= placed.bar && placed.bottom <= 800); i++) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    placed = await placement();
  }
  assert.ok(placed.focused && placed.top >= placed.bar && placed.bottom <= 800, JSON.stringify(placed));
  step(`save failure at y=${placed.top} with the focus`);
  assert.equal(await saidCount('.zorvel/local'), 1, 'the failure is said once');
  assert.equal(await js("return document.querySelector('.shell-top > .banner.danger')?.textContent ?? null;"), null, 'and not again in the shell');
  await session.screenshot('daemon-failures-save.png');

  // Cloud Activity: the daemon's 403 is its policy, said in its words, with no restart advice.
  // A loopback hosted endpoint: the daemon may send a cloud token only to one saved or to this
  // workspace's own daemon.
  await fill(await inPanel('Cloud Activity', 'input[aria-label="Endpoint"]'), endpoint);
  await fill(await inPanel('Cloud Activity', 'input[aria-label="Org"]'), 'org_a');
  await session.clickButton('Load activity', { panel: 'Cloud Activity' });
  const refused = await waitFor(() => textIn('Cloud Activity', '.banner.danger'), { timeoutMs: 20000, what: 'the Cloud Activity refusal' });
  assert.ok(refused.includes(`403 Forbidden: ${policyShown}`), refused);
  assert.doesNotMatch(await textIn('Cloud Activity', ''), /\u202E/);
  assert.doesNotMatch(await textIn('Cloud Activity', ''), /restart zorveld/i);
  assert.ok(requests.includes('GET /cloud/events/list'), requests.join(', '));
  step('policy refusal in the daemon words');

  // Daemon Jobs: the job list times out while the health tile says healthy.
  await openSection('Workspace');
  await session.clickButton('Load jobs', { panel: 'Daemon Jobs' });
  const slow = await waitFor(() => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', ['.daemon-problem[data-reason="timed_out"]']), {
    timeoutMs: 30000,
    what: 'the slow daemon state',
  });
  assert.match(slow, /did not answer in time/, slow);
  assert.equal(await js("return document.querySelectorAll('.daemon-absent').length;"), 0, 'a slow daemon is not "not running"');
  await session.screenshot('daemon-failures-slow.png');
  step('slow daemon said as slow');
} finally {
  await session?.close();
  await driver.stop();
  daemon.close();
  daemon.closeAllConnections?.();
}

// A small WebDriver client for driving the real larkspan-desktop window through
// WebKitWebDriver: plain fetch against the W3C WebDriver HTTP API, nothing else.
// Later desktop slices reuse it: start the driver, open a session on the program, then
// find, click, type, read the page, run scripts and keep screenshots.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// A loopback port that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits are sized for a quiet machine; a loaded one (CI may give two cores to the whole
// suite) stretches every wait by this factor. Only a failing test waits the longer time.
export const TIME_SCALE = Math.max(1, Number(process.env.LARKSPAN_WINDOW_TIME_SCALE ?? 3) || 3);

// The session whose window a timed-out wait describes.
let watched = null;

// What the window shows now: its visible text (cut) and a screenshot path, for a failure.
async function describeWindow(what) {
  if (!watched) return '';
  const parts = [];
  try {
    const text = await watched.script('return document.body ? document.body.innerText : "";');
    parts.push(`the window showed: ${String(text).replace(/\s+/g, ' ').slice(0, 2000)}`);
  } catch (error) {
    parts.push(`the page could not be read: ${error}`);
  }
  try {
    const name = `timeout-${String(what).replace(/[^A-Za-z0-9]+/g, '-').slice(0, 60)}.png`;
    parts.push(`screenshot: ${await watched.screenshot(name, { settleMs: 0 })}`);
  } catch {
    // No screenshot without a window.
  }
  return `; ${parts.join('; ')}`;
}

// Polls `probe` until it returns a truthy value or `timeoutMs` (times TIME_SCALE) passes; a
// timeout names what the window showed then.
export async function waitFor(probe, { timeoutMs = 10000, intervalMs = 150, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs * TIME_SCALE;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what} (${timeoutMs * TIME_SCALE} ms): ${last}${await describeWindow(what)}`);
    }
    await sleep(intervalMs);
  }
}

// Records every text a notice or banner showed, so a wait for a notice that has already
// cleared itself (it stays a few seconds) still sees it on a slow machine.
const NOTICE_RECORDER = `
  if (!window.__larkspanShown) {
    window.__larkspanShown = [];
    const keep = () => {
      for (const node of document.querySelectorAll('.toast, .banner')) {
        const text = node.textContent;
        const list = window.__larkspanShown;
        if (text && list[list.length - 1] !== text) list.push(text);
        if (list.length > 500) list.shift();
      }
    };
    new MutationObserver(keep).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
    keep();
  }
  return true;`;

// Whether an element is ready for a click: enabled (itself and its fieldset), not marked
// busy, no spinner inside.
const READY_FN = `(element) => !element.disabled && !element.closest('fieldset:disabled') &&
  element.getAttribute('aria-disabled') !== 'true' && !element.closest('[aria-busy="true"]') &&
  !element.querySelector('.spinner')`;
const READY = `return (${READY_FN})(arguments[0]);`;

// The process ids below `pid` (children, their children, ...), read from /proc.
function descendants(pid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(name), ppid);
    } catch {
      // The process ended meanwhile.
    }
  }
  const found = [];
  const queue = [pid];
  while (queue.length > 0) {
    const parent = queue.shift();
    for (const [child, ppid] of parents) {
      if (ppid === parent) {
        found.push(child);
        queue.push(child);
      }
    }
  }
  return found;
}

function signal(pids, name) {
  for (const pid of pids) {
    try {
      process.kill(pid, name);
    } catch {
      // Already gone.
    }
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// WebKitWebDriver on a free loopback port; the program it starts inherits `env` and `cwd`.
// `stop()` ends the driver and every process it started (the program and its web
// processes), by their ids, so nothing outlives the test.
export async function startDriver({ env = process.env, cwd = process.cwd(), log = () => {} } = {}) {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (data) => log(String(data)));
  child.stderr.on('data', (data) => log(String(data)));
  const base = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited ${child.exitCode}`);
      const reply = await fetch(`${base}/status`);
      return reply.ok && (await reply.json()).value?.ready === true;
    },
    { what: 'WebKitWebDriver to listen' },
  );
  return {
    base,
    stop: async () => {
      const started = child.exitCode === null ? descendants(child.pid) : [];
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await Promise.race([new Promise((resolve) => child.once('exit', resolve)), sleep(3000)]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
      signal(started, 'SIGTERM');
      const deadline = Date.now() + 3000;
      while (started.some(alive) && Date.now() < deadline) await sleep(100);
      signal(started.filter(alive), 'SIGKILL');
    },
  };
}

async function request(base, method, path, body, timeoutMs = 30000) {
  const reply = await fetch(base + path, {
    method,
    signal: AbortSignal.timeout(timeoutMs * TIME_SCALE),
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await reply.json();
  if (!reply.ok) {
    const value = payload.value ?? {};
    throw new Error(`${method} ${path}: ${value.error ?? reply.status}: ${value.message ?? ''}`);
  }
  return payload.value;
}

export class Session {
  // Opens a session on the program; WebKitWebDriver starts it with `args`.
  static async open(driver, { binary, args = ['--automation'], artifacts }) {
    const value = await request(
      driver.base,
      'POST',
      '/session',
      { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } },
      60000,
    );
    const session = new Session(driver.base, value.sessionId, artifacts);
    watched = session;
    await session.script(NOTICE_RECORDER).catch(() => undefined);
    return session;
  }

  constructor(base, id, artifacts) {
    this.base = base;
    this.id = id;
    this.artifacts = artifacts;
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  // The first element matching the CSS selector, or null.
  async find(css) {
    const found = await this.call('POST', '/elements', { using: 'css selector', value: css });
    return found.length > 0 ? found[0][ELEMENT] : null;
  }

  // Waits for the selector to match, then returns the element.
  waitForElement(css, timeoutMs = 10000) {
    return waitFor(() => this.find(css), { timeoutMs, what: css });
  }

  // Whether a notice or banner holding `text` is shown now or was shown since the session
  // opened (notices clear themselves after a few seconds).
  async noticeShown(text) {
    const shown = await this.script(`${NOTICE_RECORDER.replace('return true;', '')}
      const now = Array.from(document.querySelectorAll('.toast, .banner')).map((n) => n.textContent);
      return window.__larkspanShown.concat(now);`);
    return shown.some((entry) => entry.includes(text));
  }

  // Waits until the element is there and ready for a user: not disabled, not marked busy, no
  // spinner inside. A text that appears before its button is enabled (a preview line above a
  // busy Apply) is never the state to wait for; this is.
  waitForEnabled(css, timeoutMs = 10000) {
    return waitFor(
      async () => {
        const element = await this.find(css);
        if (!element) return null;
        const ready = await this.script(READY, [{ [ELEMENT]: element }]);
        return ready ? element : null;
      },
      { timeoutMs, what: `${css} to be enabled` },
    );
  }

  // Clicks the `index`th element matching `buttons` (a CSS selector, "button" by default)
  // whose text or aria-label is `name`, once it is enabled; `panel` limits the search to the
  // panel with that heading. Returns true, or throws naming what the window showed.
  async clickButton(name, { buttons = 'button', panel = null, index = 0, timeoutMs = 10000 } = {}) {
    await waitFor(
      () =>
        this.script(
          `const [css, name, panel, index] = arguments;
           const ready = ${READY_FN};
           const scope = panel === null ? document : [...document.querySelectorAll('section.panel')].find((p) => p.querySelector('h2')?.textContent.trim() === panel);
           if (!scope) return false;
           const button = [...scope.querySelectorAll(css)].filter((b) => b.textContent.trim() === name || b.getAttribute('aria-label') === name)[index];
           if (!button || !ready(button)) return false;
           button.scrollIntoView({ block: 'center', behavior: 'instant' });
           button.click();
           return true;`,
          [buttons, name, panel, index],
        ),
      { timeoutMs, what: `the ${name} button to be enabled${panel ? ` in ${panel}` : ''}` },
    );
    return true;
  }

  // Scrolls the element to the middle of the view first: the page's own smooth scrolling
  // (section jumps) would otherwise move it away under the pointer. A disabled or busy
  // element is waited for: clicking it would do nothing.
  async click(css) {
    const element = await this.waitForEnabled(css);
    await this.script("arguments[0].scrollIntoView({ block: 'center', behavior: 'instant' });", [
      { [ELEMENT]: element },
    ]);
    await this.call('POST', `/element/${element}/click`, {});
    return element;
  }

  async type(css, text) {
    const element = await this.waitForElement(css);
    await this.call('POST', `/element/${element}/value`, { text });
  }

  async text(css) {
    const element = await this.waitForElement(css);
    return this.call('GET', `/element/${element}/text`);
  }

  async attribute(css, name) {
    const element = await this.waitForElement(css);
    return this.call('GET', `/element/${element}/attribute/${name}`);
  }

  // Runs a function body in the page; `arguments` holds `args`.
  script(body, args = []) {
    return this.call('POST', '/execute/sync', { script: body, args });
  }

  // Calls a desktop command through the page's bridge: {ok, value} with the answer text (a
  // typed failure arrives as an Error carrying the text as its message).
  invoke(name, args = {}) {
    return this.call('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        window.__LARKSPAN_BRIDGE__.invoke(arguments[0], JSON.stringify(arguments[1])).then(
          (value) => done({ ok: true, value: String(value) }),
          (error) => done({ ok: false, value: error instanceof Error ? error.message : String(error) }));`,
      args: [name, args],
    });
  }

  // Keeps a PNG of the page under the artifact folder; returns its path. Waits a moment
  // first so transitions started by the last click have settled.
  async screenshot(name, { settleMs = 1000 } = {}) {
    await sleep(settleMs);
    const data = await this.call('GET', '/screenshot');
    mkdirSync(this.artifacts, { recursive: true });
    const path = join(this.artifacts, name);
    writeFileSync(path, Buffer.from(data, 'base64'));
    return path;
  }

  async close() {
    if (watched === this) watched = null;
    try {
      await request(this.base, 'DELETE', `/session/${this.id}`, undefined, 10000);
    } catch {
      // The program may already be gone.
    }
  }
}

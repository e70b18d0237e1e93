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

// Polls `probe` until it returns a truthy value or `timeoutMs` passes.
export async function waitFor(probe, { timeoutMs = 10000, intervalMs = 150, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${last}`);
    await sleep(intervalMs);
  }
}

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

// WebKitWebDriver on a free loopback port. `stop()` ends the driver and every process it
// started (the program and its web processes), by their ids, so nothing outlives the test.
export async function startDriver({ env = process.env, log = () => {} } = {}) {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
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
    signal: AbortSignal.timeout(timeoutMs),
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
    return new Session(driver.base, value.sessionId, artifacts);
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

  // Scrolls the element to the middle of the view first: the page's own smooth scrolling
  // (section jumps) would otherwise move it away under the pointer.
  async click(css) {
    const element = await this.waitForElement(css);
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

  // Calls a desktop command through the page's bridge: {ok, value} with the answer text.
  invoke(name, args = {}) {
    return this.call('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        window.__LARKSPAN_BRIDGE__.invoke(arguments[0], JSON.stringify(arguments[1])).then(
          (value) => done({ ok: true, value: String(value) }),
          (error) => done({ ok: false, value: String(error) }));`,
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
    try {
      await request(this.base, 'DELETE', `/session/${this.id}`, undefined, 10000);
    } catch {
      // The program may already be gone.
    }
  }
}

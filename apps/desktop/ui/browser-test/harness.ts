// Serves the built page on loopback and drives Debian's Chromium through playwright-core.
import { createServer, type Server } from 'node:http';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser, type Locator, type Page } from 'playwright-core';

export const DIST = resolve(process.env.LARKSPAN_UI_DIST ?? join(__dirname, '..', 'dist'));
export const ARTIFACTS = resolve(process.env.LARKSPAN_UI_ARTIFACTS ?? join(__dirname, '..', 'test-artifacts'));
const CHROMIUM = process.env.LARKSPAN_CHROMIUM ?? '/usr/bin/chromium';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// Same rule as the desktop program: a path that names no file serves the page.
export function startServer(): Promise<{ server: Server; url: string }> {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`no built page in ${DIST}; run npm run build`);
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    let file = normalize(join(DIST, path));
    if (!file.startsWith(DIST) || !existsSync(file) || statSync(file).isDirectory()) file = join(DIST, 'index.html');
    response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      done({ server, url: `http://127.0.0.1:${port}/` });
    });
  });
}

// Every page asks for reduced motion, as a user may: the page's smooth scrolling and its
// banners' slide-in then end at once, so nothing a test clicks is still moving under it.
export async function launch(): Promise<Browser> {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  const open = browser.newContext.bind(browser);
  browser.newContext = (options = {}) => open({ reducedMotion: 'reduce', ...options });
  return browser;
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  // The rail and top bar are sticky, so a full-page capture would smear them: take the
  // window from the top instead.
  await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

// Installed before any page script runs: records every call and answers from fixtures,
// and counts the calls whose answer the page has not yet taken in (see `settled`).
export function fakeBridgeScript(fixtures: Record<string, unknown>): string {
  return `(() => {
    const fixtures = ${JSON.stringify(fixtures)};
    window.__bridgeCalls = [];
    window.__bridgePending = 0;
    const taken = () => setTimeout(() => { window.__bridgePending -= 1; }, 0);
    window.__LARKSPAN_BRIDGE__ = {
      invoke(name, argsJson) {
        window.__bridgeCalls.push({ name, args: JSON.parse(argsJson) });
        window.__bridgePending += 1;
        const answer = name in fixtures ? Promise.resolve(JSON.stringify(fixtures[name])) : Promise.reject('Command ' + name + ' not found');
        answer.then(taken, taken);
        return answer;
      },
      listen() { return () => {}; },
    };
  })();`;
}

// Ticks (or clears) a checkbox and waits for its own state. A click whose press and release
// a page moving in between splits changes nothing, and is made again once the box is still.
export async function setBox(box: Locator, checked = true): Promise<void> {
  for (let attempt = 0; attempt < 3 && (await box.isChecked()) !== checked; ++attempt) {
    try {
      await box.setChecked(checked);
    } catch (error) {
      if (!String(error).includes('did not change its state')) throw error;
    }
  }
  if ((await box.isChecked()) !== checked) throw new Error(`the checkbox stayed ${checked ? 'clear' : 'ticked'}`);
}

// Waits until the app has mounted: until then the page's static shell stands in the root, and
// the driver's selectors reach into its shadow tree (its status strip, its top bar), while no
// key or click reaches the app. The app's effects (its key handlers) run after its first frame.
export async function appMounted(page: Page): Promise<void> {
  await page.waitForFunction(
    () => document.querySelector('#root > [data-static-shell]') === null && document.querySelector('#root .status-strip') !== null,
  );
  await page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));
}

// Waits until the page has taken in every answer it asked the fake bridge for, and drawn
// it: a panel that grows or a banner that appears then no longer moves what comes next.
export async function settled(page: Page): Promise<void> {
  await page.waitForFunction(() => (window as unknown as { __bridgePending: number }).__bridgePending === 0);
  await page.evaluate(() => new Promise<void>((drawn) => requestAnimationFrame(() => drawn())));
}

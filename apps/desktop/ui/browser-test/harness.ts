// Serves the built page on loopback and drives Debian's Chromium through playwright-core.
import { createServer, type Server } from 'node:http';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';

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

export function launch(): Promise<Browser> {
  return chromium.launch({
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
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  // The rail and top bar are sticky, so a full-page capture would smear them: take the
  // window from the top instead.
  await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

// Installed before any page script runs: records every call and answers from fixtures.
export function fakeBridgeScript(fixtures: Record<string, unknown>): string {
  return `(() => {
    const fixtures = ${JSON.stringify(fixtures)};
    window.__bridgeCalls = [];
    window.__LARKSPAN_BRIDGE__ = {
      invoke(name, argsJson) {
        window.__bridgeCalls.push({ name, args: JSON.parse(argsJson) });
        if (!(name in fixtures)) return Promise.reject('Command ' + name + ' not found');
        return Promise.resolve(JSON.stringify(fixtures[name]));
      },
      listen() { return () => {}; },
    };
  })();`;
}

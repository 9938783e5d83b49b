import { existsSync, mkdirSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';
import { installFakeHost } from './fake_host';

const web = fileURLToPath(new URL('../..', import.meta.url));

// The built page: ../dist unless PARLEVO_DIST_DIR names another folder.
export const distDir = resolve(process.env.PARLEVO_DIST_DIR ?? join(web, '..', 'dist'));
export const screenshotDir = join(web, 'test-output', 'screenshots');

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.srt': 'text/plain; charset=utf-8',
};

export interface Site {
  origin: string;
  // Paths the page asked for, in order.
  requested: string[];
  close(): Promise<void>;
}

// Serves the built page on loopback, plus "/published/*.srt" standing in for
// a published transcript that "Download .srt" opens.
export async function serveDist(): Promise<Site> {
  if (!existsSync(join(distDir, 'index.html'))) {
    throw new Error(`no built page in ${distDir}: run "npm run build" first`);
  }
  const requested: string[] = [];
  const server: Server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://localhost').pathname);
    requested.push(path);
    if (path.startsWith('/published/')) {
      response.writeHead(200, { 'content-type': types['.srt'] });
      response.end('1\n00:00:00,000 --> 00:00:01,000\nHi.\n\n');
      return;
    }
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(distDir + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requested,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

// Debian's Chromium, never a downloaded one.
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.PARLEVO_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// A fresh page at `width` x `height` with the fake host, showing the wizard.
// `beforeLoad` sees the page before it loads.
export async function openPage(
  browser: Browser,
  site: Site,
  width: number,
  height: number,
  beforeLoad?: (page: Page) => void,
): Promise<Page> {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.origin });
  // Nothing leaves loopback.
  await context.route(/^(?!http:\/\/127\.0\.0\.1[:/])/, (route) => route.abort());
  await context.addInitScript(installFakeHost);
  const page = await context.newPage();
  beforeLoad?.(page);
  await page.goto(`${site.origin}/index.html`);
  await page.locator('.section--use .card').first().waitFor();
  await page.evaluate(() => document.fonts.ready);
  return page;
}

export async function screenshot(page: Page, name: string, fullPage = false): Promise<string> {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  await page.screenshot({ path, fullPage, animations: 'disabled' });
  return path;
}

type Behaviour = { events?: Array<[string, unknown]>; result?: unknown; error?: unknown; hold?: boolean };

interface FakeHostHandle {
  log: Array<{ op: string; args: unknown }>;
  plan(op: string, behaviour: Behaviour): void;
  emit(event: string, payload: unknown): void;
  settle(op: string, outcome: { result?: unknown } | { error: unknown }): void;
  listenerCount(event: string): number;
}

declare global {
  interface Window {
    __FAKE_HOST__: FakeHostHandle;
  }
}

// The test's side of the fake host.
export const host = {
  plan: (page: Page, op: string, behaviour: Behaviour) =>
    page.evaluate(([op, behaviour]) => window.__FAKE_HOST__.plan(op, behaviour), [op, behaviour] as const),
  emit: (page: Page, event: string, payload: unknown) =>
    page.evaluate(([event, payload]) => window.__FAKE_HOST__.emit(event, payload), [event, payload] as const),
  settle: (page: Page, op: string, outcome: { result?: unknown } | { error: unknown }) =>
    page.evaluate(([op, outcome]) => window.__FAKE_HOST__.settle(op, outcome), [op, outcome] as const),
  log: (page: Page) => page.evaluate(() => window.__FAKE_HOST__.log),
  calls: async (page: Page, op: string) => (await host.log(page)).filter((call) => call.op === op),
};

// Clicks where the element is, as a user would: a card that takes no pointer
// input lets the click fall through to what lies beneath.
export async function clickAt(page: Page, selector: string): Promise<void> {
  const box = await page.locator(selector).boundingBox();
  if (!box) throw new Error(`${selector} is not shown`);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

// The built page served on loopback and one Chromium, started before a test
// file's tests and stopped after them. Read `browser` and `site` inside tests.
export function useBrowserAndSite(): { readonly browser: Browser; readonly site: Site } {
  const shared = {} as { browser: Browser; site: Site };
  beforeAll(async () => {
    shared.site = await serveDist();
    shared.browser = await launchChromium();
  });
  afterAll(async () => {
    await shared.browser?.close();
    await shared.site?.close();
  });
  return shared;
}

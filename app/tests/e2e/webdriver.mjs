// A minimal WebDriver client for driving the real app through WebKitWebDriver.
// The driver starts the app binary itself (with --automation, which only test
// builds understand) and passes its own environment on to it.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const app = process.env.PARLEVO_APP;
const driverBinary = process.env.WEBKIT_WEBDRIVER ?? 'WebKitWebDriver';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function makeTempDir(prefix = 'parlevo-e2e-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  return { path: dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// One driver process and one app session. `env` is added to the driver's
// (and so the app's) environment, e.g. { HOME: tempDir }; `binary` is the app to start.
export async function startSession({ env = {}, binary = app } = {}) {
  const port = await freePort();
  const driver = spawn(driverBinary, [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  driver.stdout.on('data', (d) => (output += d));
  driver.stderr.on('data', (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;

  const request = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json().catch(() => ({}));
    if (!response.ok) {
      throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(json)}\n${output}`);
    }
    return json.value;
  };

  for (let i = 0; ; i++) {
    try {
      await request('GET', '/status');
      break;
    } catch (error) {
      if (i > 100) throw error;
      await sleep(50);
    }
  }

  const { sessionId } = await request('POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
    },
  });
  const s = (path) => `/session/${sessionId}${path}`;

  const session = {
    output: () => output,
    execute: (script, args = []) => request('POST', s('/execute/sync'), { script, args }),
    executeAsync: (script, args = []) => request('POST', s('/execute/async'), { script, args }),
    // Runs `body` (an async function's source taking no arguments) in the page and
    // returns { ok, value } for its outcome, so rejections can be asserted exactly.
    settle: (body) =>
      request('POST', s('/execute/async'), {
        script: `const done = arguments[arguments.length - 1];
                 (${body})().then((value) => done({ ok: true, value }),
                                  (value) => done({ ok: false, value }));`,
        args: [],
      }),
    windowRect: () => request('GET', s('/window/rect')),
    windowHandles: () => request('GET', s('/window/handles')),
    // `using` is a WebDriver locator strategy: 'css selector' or 'xpath'.
    click: async (selector, using = 'css selector') => {
      const element = await request('POST', s('/element'), { using, value: selector });
      const id = Object.values(element)[0];
      return request('POST', s(`/element/${id}/click`), {});
    },
    // Types `text` into the element as key presses. "\uE009" presses Control and,
    // the second time, releases it ("\uE009a\uE009" selects all).
    sendKeys: async (selector, text, using = 'css selector') => {
      const element = await request('POST', s('/element'), { using, value: selector });
      const id = Object.values(element)[0];
      return request('POST', s(`/element/${id}/value`), { text });
    },
    title: () => request('GET', s('/title')),
    screenshot: () => request('GET', s('/screenshot')),
    findText: async (css) => {
      const element = await request('POST', s('/element'), { using: 'css selector', value: css });
      const id = Object.values(element)[0];
      return request('GET', s(`/element/${id}/text`));
    },
    waitFor: async (script, timeoutMs = 10000) => {
      const until = Date.now() + timeoutMs;
      for (;;) {
        if (await request('POST', s('/execute/sync'), { script, args: [] })) return;
        if (Date.now() > until) throw new Error(`timed out waiting for: ${script}`);
        await sleep(50);
      }
    },
    close: async () => {
      try {
        await request('DELETE', s(''));
      } finally {
        driver.kill();
      }
    },
  };
  return session;
}

// A stand-in default web browser under `root` that only records, one per line
// in `log`, the addresses it was asked to open. Start the app with `env` so
// that the desktop's handler lookup finds it (the app's data directory then
// lies under `env.XDG_DATA_HOME` too).
export function makeFakeBrowser(root) {
  const xdgData = join(root, 'data');
  const xdgConfig = join(root, 'config');
  const log = join(root, 'browser.log');
  const browser = join(root, 'fake-browser.sh');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(browser, 0o755);
  mkdirSync(join(xdgData, 'applications'), { recursive: true });
  writeFileSync(
    join(xdgData, 'applications', 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  mkdirSync(xdgConfig, { recursive: true });
  writeFileSync(
    join(xdgConfig, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n',
  );
  return { log, env: { XDG_DATA_HOME: xdgData, XDG_CONFIG_HOME: xdgConfig } };
}

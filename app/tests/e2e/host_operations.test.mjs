// The host's own operations in the real window: the menu, scope refusals, the
// native file dialog, links to the default browser and the bridge's frame check.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeFakeBrowser, makeTempDir, startSession } from './webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Asynchronous on purpose: a synchronous call would stall the event loop, and
// with it the WebDriver request that opens the dialog being waited for.
const xdotool = (...args) =>
  new Promise((resolve, reject) =>
    execFile('xdotool', args, { encoding: 'utf8' }, (error, stdout) => (error ? reject(error) : resolve(stdout))),
  );

// Finds a visible native dialog by its exact title and focuses it.
async function focusDialog(title) {
  const dialog = (await xdotool('search', '--sync', '--onlyvisible', '--name', `^${title}$`)).trim().split('\n')[0];
  await sleep(300);
  await xdotool('windowfocus', '--sync', dialog);
  await sleep(200);
}

describe('host operations', () => {
  let home;
  let session;
  let dataDir;
  let browserLog;

  before(async () => {
    home = makeTempDir();
    const fakeBrowser = makeFakeBrowser(home.path);
    dataDir = join(fakeBrowser.env.XDG_DATA_HOME, 'com.ondacast.parlevo');
    browserLog = fakeBrowser.log;
    session = await startSession({ env: { HOME: home.path, ...fakeBrowser.env } });
    await session.waitFor('return document.readyState === "complete" && !!window.__PARLEVO__');
  });

  after(async () => {
    await session?.close();
    home?.remove();
  });

  test('the menu bar has the designed submenus and items', async () => {
    const menu = await session.settle(`() => window.__PARLEVO__.invoke('host:automation.menu')`);
    assert.deepEqual(menu.value, [
      { label: 'Parlevo', items: ['About Parlevo', '-', 'Hide Parlevo', '-', 'Quit Parlevo'] },
      { label: 'File', items: ['Close Window'] },
      { label: 'Edit', items: ['Undo', 'Redo', '-', 'Cut', 'Copy', 'Paste', 'Select All'] },
      { label: 'View', items: ['Toggle Full Screen'] },
      { label: 'Window', items: ['Minimize', 'Zoom', '-', 'Close Window'] },
    ]);
  });

  test('the page can read the package information', async () => {
    const info = await session.settle(`() => Promise.all([window.__PARLEVO__.app.getName(),
      window.__PARLEVO__.app.getVersion(), window.__PARLEVO__.app.getHostVersion()])`);
    assert.equal(info.ok, true);
    assert.deepEqual(info.value.slice(0, 2), ['Parlevo', '0.0.4']);
    assert.match(info.value[2], /^WebKitGTK \d+\.\d+\.\d+$/);
  });

  const refusals = [
    [
      'HTTP outside the service',
      `() => window.__PARLEVO__.http.fetch('https://evil.example/api/x', { method: 'POST', body: 'x' })`,
      'url not allowed on the configured scope: https://evil.example/api/x',
    ],
    [
      'a file outside the data directory',
      `() => window.__PARLEVO__.fs.readTextFile('/etc/hostname')`,
      'path not allowed on the configured scope: /etc/hostname',
    ],
    [
      'a program other than the converter',
      `() => window.__PARLEVO__.shell.execute('sh', ['-c', 'true'])`,
      'program not allowed on the configured shell scope: sh',
    ],
    [
      'a mailto: address',
      `() => window.__PARLEVO__.opener.open('mailto:someone@example.com')`,
      'url not allowed on the configured scope: mailto:someone@example.com',
    ],
    ['a window operation', `() => window.__PARLEVO__.invoke('host:window.setTitle', { title: 'x' })`, 'operation not allowed: window.setTitle'],
  ];
  for (const [name, call, error] of refusals) {
    test(`refuses ${name} with the exact text`, async () => {
      assert.deepEqual(await session.settle(call), { ok: false, value: error });
    });
  }

  test('a file in the data directory can be written and read back', async () => {
    const file = join(dataDir, 'note.txt');
    const result = await session.settle(`async () => {
      await window.__PARLEVO__.fs.writeFile(${JSON.stringify(file)}, 'written by the page');
      return window.__PARLEVO__.fs.readTextFile(${JSON.stringify(file)});
    }`);
    assert.deepEqual(result, { ok: true, value: 'written by the page' });
  });

  test('a target=_blank link goes to the default browser, not a new window', async () => {
    await session.execute(`
      const link = document.createElement('a');
      link.id = 'external'; link.href = 'https://example.com/published.srt'; link.target = '_blank';
      link.textContent = 'open'; link.style = 'position:fixed;top:200px;left:10px;font-size:40px;z-index:99';
      document.body.append(link);`);
    await session.click('#external');
    for (let i = 0; i < 100 && !existsSync(browserLog); i++) await sleep(50);
    assert.equal(readFileSync(browserLog, 'utf8'), 'https://example.com/published.srt\n');
    assert.equal((await session.windowHandles()).length, 1);
    assert.equal(await session.execute('return location.href'), 'parlevo://localhost/index.html');
  });

  test('the native open dialog returns the chosen file, which joins the file scope', async () => {
    const episode = join(home.path, 'episode.txt');
    writeFileSync(episode, 'picked');
    const picked = session.settle(`async () => {
      const path = await window.__PARLEVO__.dialog.open({ title: 'Choose an episode' });
      return [path, await window.__PARLEVO__.fs.readTextFile(path)];
    }`);
    await focusDialog('Choose an episode');
    await xdotool('key', 'ctrl+l');
    await sleep(200);
    await xdotool('type', episode);
    await sleep(300);
    await xdotool('key', 'Return');
    assert.deepEqual(await picked, { ok: true, value: [episode, 'picked'] });
  });

  test('a cancelled dialog resolves null', async () => {
    const picked = session.settle(`() => window.__PARLEVO__.dialog.open({ title: 'Cancel me' })`);
    await focusDialog('Cancel me');
    await xdotool('key', 'Escape');
    assert.deepEqual(await picked, { ok: true, value: null });
  });

  test('a frame of another origin can neither see nor use the bridge', async () => {
    const target = join(dataDir, 'forged.txt');
    const seen = await session.settle(`() => new Promise((resolve) => {
      window.addEventListener('message', (e) => resolve(e.data), { once: true });
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = \`<script>
        const forged = { token: 'guess', id: 1, cmd: 'host:fs.writeFile',
                         args: { path: ${JSON.stringify(target)}, contents: 'x' } };
        try { window.webkit.messageHandlers.parlevo.postMessage(JSON.stringify(forged)); } catch (e) {}
        parent.postMessage(typeof window.__PARLEVO__, '*');
      <\\/script>\`;
      document.body.append(frame);
    })`);
    assert.deepEqual(seen, { ok: true, value: 'undefined' });
    await sleep(500);
    assert.equal(existsSync(target), false);
  });
});

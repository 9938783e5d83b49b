// The real window under Xvfb: identity, page serving and the command bridge.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { app, makeTempDir, startSession } from './webdriver.mjs';

const identifier = 'com.ondacast.parlevo';

describe('window and bridge', () => {
  let home;
  let session;

  before(async () => {
    home = makeTempDir();
    session = await startSession({ env: { HOME: home.path, XDG_DATA_HOME: '' } });
    await session.waitFor('return document.readyState === "complete" && !!window.__PARLEVO__');
  });

  after(async () => {
    await session?.close();
    home?.remove();
  });

  test('the window is titled Parlevo, 800 by 600, and shows the page', async () => {
    const rect = await session.windowRect();
    assert.equal(rect.width, 800);
    assert.equal(rect.height, 600);
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Parlevo$'], { encoding: 'utf8' });
    assert.ok(ids.trim().length > 0, 'a visible X window named "Parlevo"');
    assert.match(await session.title(), /Parlevo/);
    const origin = await session.execute('return location.href');
    assert.equal(origin, 'parlevo://localhost/index.html');
    const shot = await session.screenshot();
    const outDir = process.env.PARLEVO_ARTIFACTS ?? home.path;
    mkdirSync(outDir, { recursive: true });
    writeFileSync(join(outDir, 'window.png'), Buffer.from(shot, 'base64'));
  });

  test('the data directory exists once the window is up', async () => {
    const listing = spawnSync('test', ['-d', join(home.path, '.local/share', identifier)]);
    assert.equal(listing.status, 0);
  });

  test('page serving answers 404 for missing files and serves modules as JavaScript', async () => {
    const result = await session.settle(`async () => {
      const missing = await fetch('/no/such/file.js');
      const page = await fetch('/?query#frag');
      const script = document.querySelector('script[type=module]').src;
      const module = await fetch(script);
      return [missing.status, page.status, module.headers.get('content-type'),
              module.headers.get('access-control-allow-origin')];
    }`);
    assert.deepEqual(result, {
      ok: true,
      value: [404, 200, 'text/javascript; charset=utf-8', 'parlevo://localhost'],
    });
  });

  const rejections = [
    ['an unknown command', `() => window.__PARLEVO__.invoke('transcribe ', {})`, 'command transcribe  not found'],
    [
      'transcribe without arguments',
      `() => window.__PARLEVO__.invoke('transcribe', {})`,
      'invalid args `lang` for command `transcribe`: command transcribe missing required key lang',
    ],
    [
      'transcribe with only lang',
      `() => window.__PARLEVO__.invoke('transcribe', { lang: 'en' })`,
      'invalid args `audio` for command `transcribe`: command transcribe missing required key audio',
    ],
    [
      'init_model with a number',
      `() => window.__PARLEVO__.invoke('init_model', { modelType: 7 })`,
      'invalid args `modelType` for command `init_model`: invalid type: integer `7`, expected a borrowed string',
    ],
  ];
  for (const [name, call, error] of rejections) {
    test(`the bridge rejects ${name} with the exact error`, async () => {
      assert.deepEqual(await session.settle(call), { ok: false, value: error });
    });
  }

  test('an extra handle argument is ignored and a present model answers null', async () => {
    const dir = join(home.path, '.local/share', identifier);
    writeFileSync(join(dir, 'ggml-base.bin'), 'model');
    const result = await session.settle(
      `() => window.__PARLEVO__.invoke('init_model', { modelType: 'base', handle: 'forged', extra: [1] })`,
    );
    assert.deepEqual(result, { ok: true, value: null });
  });

  test('every progress event of init_model reaches the page before its reply', async () => {
    // The test build's service origin is this loopback port.
    const body = Buffer.alloc(64 * 1024, 7);
    const server = createServer(async (req, res) => {
      if (req.url !== '/models/ggml-tiny.bin') return res.writeHead(404).end();
      res.writeHead(200, { 'content-length': body.length });
      for (let at = 0; at < body.length; at += 8192) {
        res.write(body.subarray(at, at + 8192));
        await new Promise((r) => setTimeout(r, 5));
      }
      res.end();
    });
    await new Promise((resolve) => server.listen(47615, '127.0.0.1', resolve));
    try {
      const result = await session.settle(`async () => {
        const seen = [];
        const unlisten = await window.__PARLEVO__.listen('model_download', (e) => seen.push(e.payload));
        const reply = await window.__PARLEVO__.invoke('init_model', { modelType: 'tiny' });
        seen.push({ reply });
        unlisten();
        return seen;
      }`);
      assert.equal(result.ok, true);
      const events = result.value;
      assert.deepEqual(events.at(-1), { reply: null });
      assert.deepEqual(events.at(-2), { model_type: 'tiny', progress: 100 });
      const percents = events.slice(0, -1).map((e) => e.progress);
      assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'percentages only rise');
      assert.equal(readFileSync(join(home.path, '.local/share', identifier, 'ggml-tiny.bin')).length, body.length);
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  });

  test('a failing command rejects with an error object', async () => {
    const result = await session.settle(
      `() => window.__PARLEVO__.invoke('transcribe', { lang: 'en', audio: 'relative.mp3', modelType: 'base' })`,
    );
    assert.equal(result.ok, false);
    assert.deepEqual(Object.keys(result.value), ['message']);
  });
});

describe('start-up', () => {
  test('fails with the exact message when the data directory cannot be created', () => {
    const home = makeTempDir();
    try {
      const blocked = join(home.path, 'file-not-dir');
      writeFileSync(blocked, '');
      const run = spawnSync(app, [], {
        env: { ...process.env, HOME: blocked, XDG_DATA_HOME: '' },
        encoding: 'utf8',
        timeout: 30000,
      });
      assert.notEqual(run.status, 0);
      assert.equal(run.signal, null);
      assert.equal(run.stderr.split('\n').filter((l) => l.includes('failed')).join('\n'), 'failed to create app data dir');
      assert.match(run.stderr, /^failed to create app data dir$/m);
    } finally {
      home.remove();
    }
  });
});

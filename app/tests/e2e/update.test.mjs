// The update check in the real window: a signed release on a loopback service,
// the questions answered through the native dialogs with xdotool.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { basename, dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { app, makeTempDir, startSession } from './webdriver.mjs';

const secretKey = process.env.PARLEVO_UPDATE_KEY;
const servicePort = 47615;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args) =>
  new Promise((resolve, reject) =>
    execFile('xdotool', args, { encoding: 'utf8' }, (error, stdout) => (error ? reject(error) : resolve(stdout))),
  );
const questionTitle = 'A new version of Parlevo is available! ';

// Waits for a visible window with exactly this title, focuses it and returns its id.
async function focusDialog(title) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  const id = (await xdotool('search', '--sync', '--onlyvisible', '--name', pattern)).trim().split('\n')[0];
  await sleep(300);
  await xdotool('windowfocus', '--sync', id);
  await sleep(200);
  return id;
}

// Processes whose executable is exactly `path`.
async function pgrep(path) {
  const found = await new Promise((resolve) =>
    execFile('pgrep', ['-f', '-x', `${path} --automation`], { encoding: 'utf8' }, (_, stdout) => resolve(stdout ?? '')),
  );
  return found.split('\n').filter(Boolean).map(Number);
}

const inodeOfExe = (pid) => statSync(`/proc/${pid}/exe`).ino;

// A copy of the app in a folder of its own, which an update may replace.
function makeInstallation(root) {
  const dir = join(root, 'parlevo-app');
  mkdirSync(dir, { recursive: true });
  copyFileSync(app, join(dir, basename(app)));
  execFileSync('chmod', ['755', join(dir, basename(app))]);
  copyFileSync('/usr/bin/ffmpeg', join(dir, 'ffmpeg'));
  execFileSync('chmod', ['755', join(dir, 'ffmpeg')]);
  return dir;
}

describe('update check', { skip: !secretKey && 'the test build has no update key' }, () => {
  let work;
  let server;
  let requests = [];
  let manifest;
  let archive;

  before(async () => {
    work = makeTempDir();
    // The release: the same program, plus a file that tells the versions apart.
    const release = join(work.path, 'release', 'parlevo-app');
    mkdirSync(release, { recursive: true });
    copyFileSync(app, join(release, basename(app)));
    copyFileSync('/usr/bin/ffmpeg', join(release, 'ffmpeg'));
    execFileSync('chmod', ['755', join(release, basename(app)), join(release, 'ffmpeg')]);
    writeFileSync(join(release, 'RELEASE-0.0.5'), 'new\n');
    const archivePath = join(work.path, 'parlevo.tar.gz');
    execFileSync('tar', ['-czf', archivePath, '-C', dirname(release), 'parlevo-app']);
    execFileSync('minisign', ['-S', '-s', secretKey, '-m', archivePath, '-x', `${archivePath}.minisig`], {
      input: '',
    });
    archive = readFileSync(archivePath);
    manifest = JSON.stringify({
      version: 'v0.0.5',
      notes: 'Lines stream faster.',
      pub_date: '2026-12-01T09:00:00Z',
      platforms: {
        'linux-x86_64': {
          url: `http://127.0.0.1:${servicePort}/downloads/parlevo.tar.gz`,
          signature: readFileSync(`${archivePath}.minisig`).toString('base64'),
        },
      },
    });
    server = createServer((req, res) => {
      requests.push(req.url);
      if (req.url === '/desktop-builds/linux/x86_64/latest.json') {
        res.writeHead(200, { 'content-type': 'application/json' }).end(manifest);
      } else if (req.url === '/downloads/parlevo.tar.gz') {
        res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(archive);
      } else {
        res.writeHead(404).end();
      }
    });
    await new Promise((resolve) => server.listen(servicePort, '127.0.0.1', resolve));
  });

  after(async () => {
    await new Promise((resolve) => server?.close(resolve));
    work?.remove();
  });

  test('"no" keeps the running version and fetches nothing', async () => {
    requests = [];
    const installation = makeInstallation(join(work.path, 'declined'));
    const session = await startSession({ binary: join(installation, basename(app)), env: { HOME: work.path } });
    try {
      await focusDialog(questionTitle);
      await xdotool('key', 'alt+n');
      await sleep(500);
      assert.equal(await session.execute('return typeof window.__PARLEVO__'), 'object');
      assert.deepEqual(requests, ['/desktop-builds/linux/x86_64/latest.json']);
      assert.equal(existsSync(join(installation, 'RELEASE-0.0.5')), false);
    } finally {
      await session.close();
    }
  });

  test('"yes" to the restart starts the installed version in place of the running one', async () => {
    requests = [];
    const root = join(work.path, 'restarted');
    const installation = makeInstallation(root);
    const executable = join(installation, basename(app));
    const session = await startSession({ binary: executable, env: { HOME: work.path } });
    try {
      await focusDialog(questionTitle);
      await xdotool('key', 'alt+y');
      await focusDialog('Ready to Restart');
      const pid = (await pgrep(executable)).at(0);
      const before = inodeOfExe(pid);
      await xdotool('key', 'alt+y');
      // The same process now runs the new file, which looks for updates again
      // (the release in this test carries the same program, still 0.0.4).
      await focusDialog(questionTitle);
      assert.deepEqual(await pgrep(executable), [pid]);
      assert.notEqual(inodeOfExe(pid), before);
      assert.equal(inodeOfExe(pid), statSync(executable).ino);
      await xdotool('key', 'alt+n');
    } finally {
      for (const pid of await pgrep(executable).catch(() => [])) process.kill(pid, 'SIGKILL');
      await session.close().catch(() => {});
    }
  });

  test('"yes" installs the signed release and offers a restart', async () => {
    requests = [];
    const root = join(work.path, 'accepted');
    const installation = makeInstallation(root);
    const session = await startSession({ binary: join(installation, basename(app)), env: { HOME: work.path } });
    try {
      await focusDialog(questionTitle);
      await xdotool('key', 'alt+y');
      await focusDialog('Ready to Restart');
      assert.deepEqual(requests, ['/desktop-builds/linux/x86_64/latest.json', '/downloads/parlevo.tar.gz']);
      assert.equal(readFileSync(join(installation, 'RELEASE-0.0.5'), 'utf8'), 'new\n');
      assert.deepEqual(readdirSync(root), ['parlevo-app'], 'the old copy is gone');
      await xdotool('key', 'alt+n');
      await sleep(300);
      assert.equal(await session.execute('return typeof window.__PARLEVO__'), 'object');
    } finally {
      await session.close();
    }
  });
});

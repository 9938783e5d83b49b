// The six-step wizard in the real window, against a loopback stand-in for the
// web service: the model download, the native file dialog, the converter and
// the recogniser for real, then the editor, publishing and the done card.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeFakeBrowser, makeTempDir, startSession } from './webdriver.mjs';

// The origin the test build is configured with (PARLEVO_SERVICE_ORIGIN).
const servicePort = 47615;
const modelsDir = process.env.PARLEVO_TEST_MODELS_DIR;
const publishedUrl = 'https://transcripts.example/episodes/7f3c.srt';
const editedText = 'Welcome back to the show, edited by hand';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Asynchronous on purpose: a synchronous call would stall the event loop, and
// with it the WebDriver request that opens the dialog being waited for.
const run = (program, ...args) =>
  new Promise((resolve, reject) =>
    execFile(program, args, { encoding: 'utf8', timeout: 15000 }, (error, stdout) =>
      error ? reject(error) : resolve(stdout),
    ),
  );
const xdotool = (...args) => run('xdotool', ...args);

// The wizard's cards, in page order.
const cardIndex = { language: 0, file: 1, transcribe: 2, edit: 3, publish: 4, done: 5 };
const card = (step) => `document.querySelectorAll('#wizard section.card')[${cardIndex[step]}]`;
const button = (text) => `//button[normalize-space()='${text}']`;

// The SubRip text the page must send for `lines` ({ start, end, text }).
const srtOf = (lines) => lines.map((l, i) => `${i + 1}\n${l.start} --> ${l.end}\n${l.text}\n\n`).join('');
const srtEntry = /^(\d+)\n(\d\d:\d\d:\d\d,\d\d\d) --> (\d\d:\d\d:\d\d,\d\d\d)\n([^\n]*)\n\n/;

// Why `body` is not a well-formed SRT text (numbered from 1, LF only, a blank
// line after every entry), or '' when it is.
function srtFault(body) {
  if (body.includes('\r')) return 'has a carriage return';
  let rest = body;
  for (let n = 1; rest !== ''; n++) {
    const entry = srtEntry.exec(rest);
    if (!entry) return `entry ${n} is malformed: ${JSON.stringify(rest.slice(0, 80))}`;
    if (Number(entry[1]) !== n) return `entry ${n} is numbered ${entry[1]}`;
    rest = rest.slice(entry[0].length);
  }
  return body === '' ? 'is empty' : '';
}

// The stand-in service: the model in a few delayed chunks with its length
// declared, publishing, and "no update" for the start-up update check.
function startService(model) {
  const seen = { modelRequests: 0, published: [] };
  const server = createServer(async (req, res) => {
    if (req.method === 'GET' && req.url === '/models/ggml-base.bin') {
      seen.modelRequests++;
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': model.length });
      const chunks = 5;
      const size = Math.ceil(model.length / chunks);
      for (let offset = 0; offset < model.length; offset += size) {
        res.write(model.subarray(offset, offset + size));
        await sleep(150);
      }
      res.end();
    } else if (req.method === 'POST' && req.url === '/api/transcriptions') {
      const parts = [];
      for await (const part of req) parts.push(part);
      const body = Buffer.concat(parts).toString('utf8');
      seen.published.push(body);
      const fault = srtFault(body);
      if (fault) {
        res.writeHead(400, { 'content-type': 'text/plain' }).end(`the SRT ${fault}`);
      } else {
        res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ transcription_url: publishedUrl }));
      }
    } else if (req.method === 'GET' && req.url.startsWith('/desktop-builds/')) {
      res.writeHead(204).end();
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(servicePort, '127.0.0.1', () => resolve({ server, seen }));
  });
}

describe('the wizard in the real window', () => {
  let home;
  let service;
  let session;
  let dataDir;
  let browserLog;
  let episode;
  let notAudio;
  let shots;
  let model;

  // Every text the progress entry shows, in order, from a page-side observer
  // (renders can come faster than polling could see them).
  const watchProgress = () =>
    session.execute(`
      window.__progressSeen = [];
      const entry = () => document.querySelector('.transcribe-progress__entry');
      const note = () => {
        const text = entry()?.textContent ?? '';
        if (text !== '' && text !== window.__progressSeen.at(-1)) window.__progressSeen.push(text);
      };
      new MutationObserver(note).observe(document.getElementById('wizard'),
                                         { subtree: true, childList: true, characterData: true });`);
  const progressSeen = () => session.execute('return window.__progressSeen');

  const waitForPage = (timeoutMs = 20000) =>
    session.waitFor(
      'return document.readyState === "complete" && !!document.querySelector("#wizard select[name=language]")',
      timeoutMs,
    );

  // Picks `path` in the native open dialog that "Choose file" brings up.
  async function chooseFile(path) {
    await session.click(button('Choose file'), 'xpath');
    const dialog = (await xdotool('search', '--sync', '--onlyvisible', '--name', '^Open File$')).trim().split('\n')[0];
    await sleep(300);
    await xdotool('windowfocus', '--sync', dialog);
    await sleep(200);
    await xdotool('key', 'ctrl+l');
    await sleep(200);
    await xdotool('type', path);
    await sleep(300);
    await xdotool('key', 'Return');
    await session.waitFor(
      `return ${card('file')}.querySelector('button').disabled && ${card('transcribe')}.classList.contains('card--idle')`,
      15000,
    );
  }

  async function chooseLanguage(name) {
    await session.click(`//select[@name='language']/option[normalize-space()='${name}'][1]`, 'xpath');
    await session.waitFor(`return ${card('file')}.classList.contains('card--idle')`);
  }

  async function saveScreenshot(name) {
    // Two frames drawn after the state being shown: on a busy machine the
    // capture could otherwise be an older frame.
    await session.settle('() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
    const png = Buffer.from(await session.screenshot(), 'base64');
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, name), png);
    return png;
  }

  before(async () => {
    assert.ok(modelsDir, 'PARLEVO_TEST_MODELS_DIR names the synthetic models');
    model = readFileSync(join(modelsDir, 'ggml-micro.bin'));
    home = makeTempDir();
    shots = process.env.PARLEVO_SCREENSHOTS ?? join(home.path, 'screenshots');
    const fakeBrowser = makeFakeBrowser(home.path);
    dataDir = join(fakeBrowser.env.XDG_DATA_HOME, 'com.ondacast.parlevo');
    browserLog = fakeBrowser.log;

    // About a minute and a half of speech: three recognition windows, so that
    // lines arrive while the run goes on.
    const speech = join(home.path, 'speech.wav');
    execFileSync('espeak-ng', ['-w', speech, 'Hello and welcome to the show. Today we talk about local transcription.']);
    episode = join(home.path, 'episode.mp3');
    execFileSync('ffmpeg', ['-v', 'error', '-stream_loop', '-1', '-i', speech, '-t', '85', '-ac', '1', episode]);
    notAudio = join(home.path, 'notes.mp3');
    writeFileSync(notAudio, 'Show notes: these are words, not sound.\n');

    service = await startService(model);
    session = await startSession({ env: { HOME: home.path, ...fakeBrowser.env } });
    await waitForPage();
  });

  after(async () => {
    await session?.close();
    await new Promise((resolve) => (service ? service.server.close(resolve) : resolve()));
    home?.remove();
  });

  test('a first run downloads the model, streams lines, publishes the edited transcript and hands out its URL', async (context) => {
    await chooseLanguage('English');
    assert.equal(await session.execute('return document.querySelector("select[name=language]").value'), 'en');
    await chooseFile(episode);
    assert.equal(await session.execute(`return ${card('file')}.querySelector('button').disabled`), true);

    await watchProgress();
    await session.execute(`${card('transcribe')}.scrollIntoView({ block: 'center' })`);
    await session.click(button('Transcribe'), 'xpath');
    // The screenshot shows the recogniser still sending lines; a run so quick
    // that polling never sees it doing so goes on without one.
    const streaming = `${card('transcribe')}.classList.contains('card--loading') &&
                       window.__progressSeen.some((t) => t.startsWith('💬'))`;
    await session.waitFor(`return (${streaming}) || ${card('edit')}.classList.contains('card--idle')`, 30000);
    if (await session.execute(`return ${streaming}`)) await saveScreenshot('transcribe-step.png');
    else context.diagnostic('the transcription ended before a streamed line could be captured');
    await session.waitFor(`return ${card('edit')}.classList.contains('card--idle')`, 30000);

    const seen = await progressSeen();
    assert.equal(seen[0], '⏳ Loading transcription model');
    const percents = seen.flatMap((t) => /^⏳ Loading transcription model: (\d+)%$/.exec(t)?.[1] ?? []).map(Number);
    assert.ok(percents.length >= 2, `several download percentages shown: ${JSON.stringify(seen)}`);
    assert.ok(percents.every((p, i) => p >= 0 && p <= 100 && (i === 0 || p > percents[i - 1])), `rising: ${percents}`);
    assert.ok(!seen.includes('✅ Transcription model loaded'));
    assert.ok(seen.includes('✍️ Transcription Started'));
    assert.equal(seen.at(-1), '✅ Transcription Done');
    assert.equal(service.seen.modelRequests, 1);
    assert.equal(statSync(join(dataDir, 'ggml-base.bin')).size, model.length);

    // The editor holds one text area per recognised line, labelled with its times.
    await session.click(`//label[normalize-space()='Edit']`, 'xpath');
    const editorOpen = `document.getElementById('modal-editor').checked &&
                        getComputedStyle(document.querySelector('.modal')).visibility === 'visible'`;
    await session.waitFor(`return ${editorOpen}`);
    const lines = await session.execute(`return [...document.querySelectorAll('#editor textarea')].map((area) => {
      const [, start, end] = /^Line \\d+, (\\S+) to (\\S+)$/.exec(area.getAttribute('aria-label'));
      return { start, end, text: area.value };
    })`);
    assert.ok(lines.length >= 2, `several lines: ${JSON.stringify(lines)}`);
    const streamed = seen.filter((t) => t.startsWith('💬 ')).map((t) => t.slice(3).trim());
    assert.ok(streamed.length >= 2, `lines shown one after another: ${JSON.stringify(streamed)}`);
    for (const line of streamed) assert.ok(lines.some((l) => l.text === line), `streamed line in the editor: ${line}`);

    // Select all, type over it, and leave the editor: the change lands on blur.
    await session.sendKeys('#editor textarea', `\uE009a\uE009${editedText}`);
    await session.click(`//div[@class='editor__footer']/label[normalize-space()='Done']`, 'xpath');
    await session.waitFor(`return !(${editorOpen})`);
    lines[0].text = editedText;

    await session.click(button('Publish'), 'xpath');
    await session.waitFor(`return ${card('done')}.classList.contains('card--idle')`, 15000);
    assert.deepEqual(service.seen.published, [srtOf(lines)]);
    assert.equal(await session.execute(`return ${card('done')}.querySelector('input').value`), publishedUrl);

    await session.execute(`${card('done')}.scrollIntoView({ block: 'center' })`);
    await saveScreenshot('done-step.png');

    await session.click(button('Copy URL'), 'xpath');
    await session.waitFor(`return ${card('done')}.querySelector('button').textContent === 'Copied!'`);
    // What any other program pasting now would get.
    assert.equal(await run('xclip', '-o', '-selection', 'clipboard'), publishedUrl);

    await session.click(`//a[normalize-space()='Download .srt']`, 'xpath');
    for (let i = 0; i < 200 && !existsSync(browserLog); i++) await sleep(50);
    assert.equal(readFileSync(browserLog, 'utf8'), `${publishedUrl}\n`);
    assert.equal((await session.windowHandles()).length, 1);
    assert.equal(await session.execute('return location.href'), 'parlevo://localhost/index.html');
  });

  test('"Do it again!" starts over; a non-audio file shows its failure, another file works without a new download', async () => {
    await session.execute('window.__beforeStartOver = true');
    await session.click(button('Do it again!'), 'xpath');
    await session.waitFor('return !window.__beforeStartOver', 20000);
    await waitForPage();
    assert.deepEqual(
      await session.execute(`return [document.querySelector('select[name=language]').value,
                                     ...[...document.querySelectorAll('#wizard section.card')].map((c) => c.className)]`),
      ['', 'card card--idle', ...Array(5).fill('card card--hidden')],
    );

    await chooseLanguage('German');
    await chooseFile(notAudio);
    await session.click(button('Transcribe'), 'xpath');
    await session.waitFor(`return !!${card('transcribe')}.querySelector('.card__error')`, 30000);
    assert.equal(
      await session.findText('.section--use > section.card:nth-child(3) .card__error[role=alert]'),
      'The transcription failed: failed to decode mp3.',
    );
    assert.equal(await session.execute(`return ${card('transcribe')}.className`), 'card card--idle');
    assert.equal(await session.execute(`return ${card('edit')}.className`), 'card card--hidden');
    assert.equal(await session.execute(`return ${card('file')}.querySelector('button').disabled`), false);

    await watchProgress();
    await chooseFile(episode);
    assert.equal(await session.execute(`return ${card('transcribe')}.querySelector('.card__error')`), null);
    await session.click(button('Transcribe'), 'xpath');
    await session.waitFor(`return ${card('edit')}.classList.contains('card--idle')`, 30000);
    const seen = await progressSeen();
    assert.ok(!seen.some((t) => t.includes('%')), `no download this time: ${JSON.stringify(seen)}`);
    assert.equal(seen.at(-1), '✅ Transcription Done');
    assert.equal(service.seen.modelRequests, 1);
  });
});

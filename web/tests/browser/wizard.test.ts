import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { clickAt, host, openPage, screenshot, useBrowserAndSite } from './harness';

const env = useBrowserAndSite();

const episode = '/home/ana/Podcasts/Episode 12 – the long one.mp3';
const longLine =
  ' And that is why, when we first started recording this show in a tiny kitchen with one microphone and a' +
  ' borrowed laptop, nobody believed we would ever make it to a hundred episodes, let alone three hundred.';
const transcript = Array.from({ length: 40 }, (_, i) => ({
  start: `00:00:${String(i).padStart(2, '0')},000`,
  end: `00:00:${String(i).padStart(2, '0')},900`,
  text: i === 0 ? 'Hello and welcome to the show.' : `Line number ${i + 1} of the episode.`,
}));

const card = (page: Page, index: number) => page.locator('section.card').nth(index);
const progressEntry = (page: Page) => page.locator('.transcribe-progress__entry');

async function chooseLanguageAndFile(page: Page) {
  await page.selectOption('select[name=language]', { label: 'German' });
  await host.plan(page, 'dialog', { result: episode });
  await page.click('text=Choose file');
  await expect.poll(() => card(page, 2).getAttribute('class')).toBe('card card--idle');
}

describe('the wizard in the browser', () => {
  it('runs from language to published URL, through the editor', async () => {
    const page = await openPage(env.browser, env.site, 800, 600);
    await screenshot(page, 'start-800x600');
    await screenshot(page, 'start-800x600-full', true);

    const classes = await page.locator('section.card').evaluateAll((cards) => cards.map((c) => c.className));
    expect(classes).toEqual([
      'card card--idle',
      'card card--hidden',
      'card card--hidden',
      'card card--hidden',
      'card card--hidden',
      'card card--hidden',
    ]);
    // Hidden cards with a placeholder show its greyed title; the others nothing.
    expect(await card(page, 1).locator('.card__placeholder').isVisible()).toBe(true);
    expect(await card(page, 1).locator('.card__header').isVisible()).toBe(false);
    expect(await card(page, 3).isVisible()).toBe(false);

    await chooseLanguageAndFile(page);
    expect(await host.calls(page, 'dialog')).toEqual([
      {
        op: 'dialog',
        args: {
          multiple: false,
          filters: [{ name: 'Audio', extensions: ['aif', 'flac', 'm4a', 'mp3', 'mp4', 'ogg', 'rm', 'wav', 'wma'] }],
        },
      },
    ]);
    expect(await page.isDisabled('text=Choose file')).toBe(true);

    await host.plan(page, 'init_model', { hold: true });
    await host.plan(page, 'transcribe', { hold: true });
    await page.click('button:has-text("Transcribe")');
    await expect.poll(() => progressEntry(page).textContent()).toBe('⏳ Loading transcription model');
    expect(await card(page, 2).getAttribute('class')).toBe('card card--loading');
    expect(await page.isDisabled('select[name=language]')).toBe(true);

    await host.emit(page, 'model_download', { model_type: 'base', progress: 42 });
    await expect.poll(() => progressEntry(page).textContent()).toBe('⏳ Loading transcription model: 42%');
    expect(await progressEntry(page).getAttribute('class')).toContain('transcribe-progress__entry--system');

    await host.settle(page, 'init_model', { result: null });
    await expect.poll(() => progressEntry(page).textContent()).toBe('✍️ Transcription Started');
    expect(await host.calls(page, 'transcribe')).toEqual([
      { op: 'transcribe', args: { audio: episode, lang: 'de', modelType: 'base' } },
    ]);

    await host.emit(page, 'transcription_line', { text: longLine });
    await expect.poll(() => progressEntry(page).textContent()).toBe(`💬 ${longLine}`);
    // One line, cut with an ellipsis.
    const entry = await progressEntry(page).evaluate((li) => ({
      height: (li as HTMLElement).offsetHeight,
      cut: li.scrollWidth > li.clientWidth,
      overflow: getComputedStyle(li).textOverflow,
      type: li.className,
    }));
    expect(entry).toEqual({ height: 18, cut: true, overflow: 'ellipsis', type: expect.stringContaining('--text') });
    await card(page, 2).evaluate((c) => c.scrollIntoView({ block: "center" }));
    await screenshot(page, 'transcribing-800x600');

    await host.settle(page, 'transcribe', { result: transcript });
    await expect.poll(() => progressEntry(page).textContent()).toBe('✅ Transcription Done');
    expect(await card(page, 3).getAttribute('class')).toBe('card card--idle');
    expect(await card(page, 4).getAttribute('class')).toBe('card card--idle');

    // The editor: one text area per line, scrolling inside the dialog only.
    await page.click('label:has-text("Edit")');
    const editor = page.locator('#editor');
    await expect.poll(() => page.locator('.modal').evaluate((m) => getComputedStyle(m).visibility)).toBe('visible');
    expect(await editor.locator('textarea').count()).toBe(40);
    await page.waitForTimeout(300);
    await screenshot(page, 'editor-800x600');
    const pageScroll = await page.evaluate(() => window.scrollY);
    const box = (await editor.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 600);
    await expect.poll(() => editor.evaluate((e) => e.scrollTop)).toBeGreaterThan(0);
    await page.mouse.wheel(0, 20000);
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => window.scrollY)).toBe(pageScroll);
    const size = await editor.evaluate((e) => ({ scroll: e.scrollHeight, client: e.clientHeight }));
    expect(size.scroll).toBeGreaterThan(size.client);
    expect(size.client).toBeLessThanOrEqual(600 * 0.6 + 1);

    // Typing and then "Done" stores the edit: leaving the text area ends it.
    const first = editor.locator('textarea').first();
    await first.scrollIntoViewIfNeeded();
    await first.fill('Hello and welcome\nto the show!');
    await page.click('.editor__footer label:has-text("Done")');
    await expect.poll(() => page.locator('.modal').evaluate((m) => getComputedStyle(m).visibility)).toBe('hidden');

    // Publishing: the card waits and the editor cannot be opened meanwhile.
    await host.plan(page, 'fetch', { hold: true });
    await page.click('button:has-text("Publish")');
    await expect.poll(() => card(page, 4).getAttribute('class')).toBe('card card--loading');
    expect(await page.getAttribute('label:has-text("Edit")', 'class')).toContain('button--disabled');
    await clickAt(page, 'label:has-text("Edit")');
    expect(await page.isChecked('#modal-editor')).toBe(false);
    const [request] = await host.calls(page, 'fetch');
    const { url, request: sent } = request.args as { url: string; request: { method: string; body: string } };
    expect(url).toMatch(/^https?:\/\/[^/]+\/api\/transcriptions$/);
    expect(sent.method).toBe('POST');
    expect(sent.body.startsWith('1\n00:00:00,000 --> 00:00:00,900\nHello and welcome\nto the show!\n\n2\n')).toBe(true);
    expect(sent.body.endsWith('40\n00:00:39,000 --> 00:00:39,900\nLine number 40 of the episode.\n\n')).toBe(true);

    const published = `${env.site.origin}/published/4f2a.srt`;
    await host.settle(page, 'fetch', {
      result: { status: 200, headers: {}, body: JSON.stringify({ transcription_url: published }) },
    });
    await expect.poll(() => card(page, 5).getAttribute('class')).toBe('card card--idle');
    expect(await page.inputValue('.step-done-results input')).toBe(published);

    await page.click('button:has-text("Copy URL")');
    await expect.poll(() => page.locator('.step-done-results button').textContent()).toBe('Copied!');
    expect(await page.isDisabled('button:has-text("Copied!")')).toBe(true);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(published);

    // "Download .srt" opens the URL in a new window, again after its first use.
    for (let use = 0; use < 2; use += 1) {
      const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('text=Download .srt')]);
      await popup.waitForLoadState();
      expect(popup.url()).toBe(published);
      await popup.close();
    }
    expect(await page.getAttribute('text=Download .srt', 'class')).toBe(
      'button button--secondary button--standard button--disabled',
    );
    await card(page, 5).scrollIntoViewIfNeeded();
    await screenshot(page, 'done-800x600');

    // "Do it again!" starts over.
    await page.click('button:has-text("Do it again!")');
    await page.waitForLoadState('load');
    await expect.poll(() => page.locator('section.card.card--idle').count()).toBe(1);
    expect(await page.evaluate(() => [window.scrollX, window.scrollY])).toEqual([0, 0]);
    expect(await page.inputValue('select[name=language]')).toBe('');
    await page.context().close();
  });

  it('sends "en" for both English options and never takes the placeholder back', async () => {
    const page = await openPage(env.browser, env.site, 800, 600);
    const select = page.locator('select[name=language]');
    const options = await select.locator('option').evaluateAll((all) =>
      all.map((o) => [(o as HTMLOptionElement).value, o.textContent, (o as HTMLOptionElement).disabled]),
    );
    expect(options).toHaveLength(62);
    expect(options[0]).toEqual(['', 'Select Language ↓', true]);
    expect(options.filter(([, name]) => name === 'English').map(([code]) => code)).toEqual(['en', 'en']);
    expect(options.filter(([code]) => code === 'iw' || code === 'tl').map(([, name]) => name)).toEqual([
      'Filipino',
      'Hebrew',
    ]);
    expect(new Set(options.slice(1).map(([code]) => code)).size).toBe(60);

    // The second "English": the select then shows the first one.
    await select.selectOption({ index: 15 });
    expect(await select.evaluate((s: HTMLSelectElement) => [s.value, s.selectedIndex])).toEqual(['en', 1]);
    // The keyboard skips the disabled placeholder.
    await select.focus();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Home');
    expect(await select.evaluate((s: HTMLSelectElement) => [s.value, s.selectedIndex])).toEqual(['en', 1]);
    await expect(select.selectOption({ index: 0 }, { timeout: 500 })).rejects.toThrow();
    expect(await select.inputValue()).toBe('en');

    await host.plan(page, 'dialog', { result: episode });
    await page.click('text=Choose file');
    await host.plan(page, 'init_model', { result: null });
    await host.plan(page, 'transcribe', { hold: true });
    await page.click('button:has-text("Transcribe")');
    await expect.poll(async () => (await host.calls(page, 'transcribe')).length).toBe(1);
    expect((await host.calls(page, 'transcribe'))[0].args).toMatchObject({ lang: 'en' });
    await page.context().close();
  });

  it('ignores clicks on a loading card and on disabled controls', async () => {
    const page = await openPage(env.browser, env.site, 1440, 900);
    await page.selectOption('select[name=language]', { label: 'French' });

    // The file card waits for the dialog: a second click does not open another.
    await host.plan(page, 'dialog', { hold: true });
    await page.click('text=Choose file');
    await expect.poll(() => card(page, 1).getAttribute('class')).toBe('card card--loading');
    expect(await card(page, 1).evaluate((c) => getComputedStyle(c).pointerEvents)).toBe('none');
    await clickAt(page, 'text=Choose file');
    await host.settle(page, 'dialog', { result: episode });
    await expect.poll(() => card(page, 2).getAttribute('class')).toBe('card card--idle');
    expect(await host.calls(page, 'dialog')).toHaveLength(1);

    // "Choose file" is disabled now.
    await clickAt(page, 'text=Choose file');
    expect(await host.calls(page, 'dialog')).toHaveLength(1);

    await host.plan(page, 'init_model', { hold: true });
    await page.click('button:has-text("Transcribe")');
    await expect.poll(() => card(page, 2).getAttribute('class')).toBe('card card--loading');
    await clickAt(page, 'button:has-text("Transcribe")');
    await clickAt(page, 'select[name=language]');
    await page.waitForTimeout(100);
    expect(await host.calls(page, 'init_model')).toHaveLength(1);
    await screenshot(page, 'loading-1440x900');
    await page.context().close();
  });
});

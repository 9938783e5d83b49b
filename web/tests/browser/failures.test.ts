import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { host, openPage, screenshot, useBrowserAndSite } from './harness';

const env = useBrowserAndSite();

const card = (page: Page, index: number) => page.locator('section.card').nth(index);
const alerts = (page: Page) =>
  page.locator('[role=alert]').evaluateAll((all) =>
    all.map((a) => [a.closest('section')!.querySelector('.card__header')!.textContent, a.className, a.textContent]),
  );

async function chooseFile(page: Page, path: string) {
  await host.plan(page, 'dialog', { result: path });
  await page.click('text=Choose file');
  await expect.poll(() => page.isDisabled('text=Choose file')).toBe(true);
}

describe('failures in the browser', () => {
  it('leaves the file card as it was when the dialog is cancelled or fails', async () => {
    const page = await openPage(env.browser, env.site, 800, 600);
    await page.selectOption('select[name=language]', 'fr');

    await host.plan(page, 'dialog', { result: null });
    await page.click('text=Choose file');
    await expect.poll(async () => (await host.calls(page, 'dialog')).length).toBe(1);
    await page.waitForTimeout(50);
    expect(await card(page, 1).getAttribute('class')).toBe('card card--idle');
    expect(await card(page, 2).getAttribute('class')).toBe('card card--hidden');
    expect(await page.isEnabled('text=Choose file')).toBe(true);
    expect(await alerts(page)).toEqual([]);

    await host.plan(page, 'dialog', { error: 'dialog failed to open' });
    await page.click('text=Choose file');
    await expect.poll(() => alerts(page)).toEqual([
      ['🎵Choose your audio file', 'card__error', 'The file dialog failed: dialog failed to open.'],
    ]);
    expect(await card(page, 1).getAttribute('class')).toBe('card card--idle');
    expect(await page.isEnabled('text=Choose file')).toBe(true);

    // Trying again clears the failure.
    await chooseFile(page, '/home/ana/ep.mp3');
    expect(await alerts(page)).toEqual([]);
    expect(await card(page, 2).getAttribute('class')).toBe('card card--idle');
    await page.context().close();
  });

  it('shows a failed transcription and lets the user choose another file', async () => {
    const page = await openPage(env.browser, env.site, 800, 600);
    await page.selectOption('select[name=language]', 'it');
    await chooseFile(page, '/home/ana/notes.txt');

    await host.plan(page, 'init_model', { events: [['model_download', { model_type: 'base', progress: 100 }]], result: null });
    await host.plan(page, 'transcribe', { error: { message: 'failed to decode mp3' } });
    await page.click('button:has-text("Transcribe")');
    await expect.poll(() => alerts(page)).toEqual([
      ['🖋️Transcribe!', 'card__error', 'The transcription failed: failed to decode mp3.'],
    ]);
    expect(await card(page, 2).getAttribute('class')).toBe('card card--idle');
    expect(await page.locator('.transcribe-progress__entry').textContent()).toBe('');
    expect(await page.isEnabled('button:has-text("Transcribe")')).toBe(true);
    expect(await page.isEnabled('select[name=language]')).toBe(true);
    expect(await page.isEnabled('text=Choose file')).toBe(true);
    expect(await card(page, 3).isVisible()).toBe(false);
    await card(page, 2).evaluate((c) => c.scrollIntoView({ block: 'center' }));
    await screenshot(page, 'transcription-failed-800x600');

    await chooseFile(page, '/home/ana/episode.mp3');
    expect(await alerts(page)).toEqual([]);
    await host.plan(page, 'init_model', { result: null });
    await host.plan(page, 'transcribe', { result: [{ start: '00:00:00,000', end: '00:00:01,000', text: 'Ciao.' }] });
    await page.click('button:has-text("Transcribe")');
    await expect.poll(() => card(page, 4).getAttribute('class')).toBe('card card--idle');
    expect((await host.calls(page, 'transcribe')).map((call) => call.args)).toEqual([
      { audio: '/home/ana/notes.txt', lang: 'it', modelType: 'base' },
      { audio: '/home/ana/episode.mp3', lang: 'it', modelType: 'base' },
    ]);
    await page.context().close();
  });

  it.each([
    ['an error status', { status: 503, headers: {}, body: '{"transcription_url":"https://x.example/t.srt"}' }, 'the service answered with status 503.'],
    ['an empty body', { status: 200, headers: {}, body: '' }, 'the service sent an empty reply.'],
    ['a body that is not JSON', { status: 200, headers: {}, body: 'OK' }, 'the service did not reply with JSON.'],
  ])('shows %s from the publishing service as a failure to publish', async (_, reply, reason) => {
    const page = await openPage(env.browser, env.site, 1440, 900);
    await page.selectOption('select[name=language]', 'en');
    await chooseFile(page, '/home/ana/episode.mp3');
    await host.plan(page, 'init_model', { result: null });
    await host.plan(page, 'transcribe', { result: [] });
    await page.click('button:has-text("Transcribe")');
    await host.plan(page, 'fetch', { result: reply });
    await page.click('button:has-text("Publish")');
    await expect.poll(() => alerts(page)).toEqual([['📢Make it public', 'card__error', `Publishing failed: ${reason}`]]);
    expect(await card(page, 4).getAttribute('class')).toBe('card card--idle');
    expect(await page.isEnabled('button:has-text("Publish")')).toBe(true);
    expect(await page.getAttribute('label:has-text("Edit")', 'class')).not.toContain('button--disabled');
    expect(await card(page, 5).isVisible()).toBe(false);
    if (reply.status === 503) await screenshot(page, 'publish-failed-1440x900');
    await page.context().close();
  });
});

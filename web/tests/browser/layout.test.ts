import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { host, openPage, screenshot, useBrowserAndSite } from './harness';

const env = useBrowserAndSite();

const shown = (page: Page, selector: string) => page.locator(selector).isVisible();

// The top edge of each element, rounded: equal tops stand in one row.
const tops = (page: Page, selector: string) =>
  page.locator(selector).evaluateAll((all) => all.map((e) => Math.round(e.getBoundingClientRect().top)));

// Takes a fresh wizard to its last card with a published URL.
async function publish(page: Page) {
  await page.selectOption('select[name=language]', 'en');
  await host.plan(page, 'dialog', { result: '/home/ana/ep.mp3' });
  await page.click('text=Choose file');
  await host.plan(page, 'init_model', { result: null });
  await host.plan(page, 'transcribe', {
    result: [
      { start: '00:00:00,000', end: '00:00:03,000', text: 'Hello and welcome.' },
      { start: '00:00:03,000', end: '00:00:06,000', text: 'Today on the show.' },
    ],
  });
  await page.click('button:has-text("Transcribe")');
  await page.locator('section.card.card--idle >> text=Make it public').waitFor();
  await host.plan(page, 'fetch', {
    result: { status: 200, headers: {}, body: '{"transcription_url":"https://parlevo.ondacast.com/t/4f2a.srt"}' },
  });
  await page.click('button:has-text("Publish")');
  await page.locator('section.card.card--idle >> text=We are done!').waitFor();
}

describe('the page layout', () => {
  it.each([
    [767, false, true],
    [768, true, false],
  ])('at %i px shows the desktop header: %s, the mobile one: %s', async (width, desktop, mobile) => {
    const page = await openPage(env.browser, env.site, width, 800);
    expect(await shown(page, '.header--desktop')).toBe(desktop);
    expect(await shown(page, '.header--mobile')).toBe(mobile);
    await page.context().close();
  });

  it.each([
    [1023, 'one card per row'],
    [1024, 'three cards per row'],
  ])('at %i px stands %s', async (width) => {
    const page = await openPage(env.browser, env.site, width, 800);
    await publish(page);
    for (const block of ['.section--use', '.section--results', '.benefits']) {
      const rows = new Set(await tops(page, `${block} > .card`));
      expect(rows.size, block).toBe(width < 1024 ? 3 : 1);
    }
    await page.context().close();
  });

  it.each([
    [1600, 1280],
    [1440, 1280],
    [1439, 1136],
    [1136, 1136],
    [1135, 960],
    [1024, 960],
    [1023, 740],
    [768, 740],
  ])('at %i px holds the column to %i px', async (width, column) => {
    const page = await openPage(env.browser, env.site, width, 800);
    const box = (await page.locator('main.page-limiter').boundingBox())!;
    expect(box.width).toBe(column);
    expect(box.x).toBe((width - column) / 2);
    await page.context().close();
  });

  it('fills narrow windows with 20 px on each side and stacks the bottom bar', async () => {
    const page = await openPage(env.browser, env.site, 375, 700);
    const card = (await page.locator('.section--use > .card').first().boundingBox())!;
    expect([card.x, card.width]).toEqual([20, 335]);
    const bar = await tops(page, '.bottom-bar__row > *');
    expect(bar[1]).toBeGreaterThan(bar[0]);
    expect(await page.locator('.hero__logo img').evaluate((img) => img.getBoundingClientRect().width)).toBe(160);
    await screenshot(page, 'start-375x700-full', true);
    await page.context().close();
  });

  it('serves every file the page needs from its own origin', async () => {
    env.site.requested.length = 0;
    const failed: string[] = [];
    const page = await openPage(env.browser, env.site, 800, 600, (page) =>
      page.on('requestfailed', (request) => failed.push(request.url())),
    );
    expect(failed, failed.join()).toEqual([]);
    const fonts = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.style} ${f.weight}`),
    );
    expect(fonts.sort()).toEqual(['italic 400', 'normal 400', 'normal 600', 'normal 700']);
    expect(env.site.requested).toEqual(expect.arrayContaining(['/assets/plv--logo.svg', '/assets/ondacast--mark.svg']));
    expect(env.site.requested.filter((path) => path.startsWith('/assets/font/')).every((path) => path.endsWith('.woff2'))).toBe(
      true,
    );
    await page.context().close();
  });

  it('looks as designed at 800 x 600 and 1440 x 900', async () => {
    for (const [width, height] of [
      [800, 600],
      [1440, 900],
    ]) {
      const page = await openPage(env.browser, env.site, width, height);
      await screenshot(page, `start-${width}x${height}`);
      await publish(page);
      await page.locator('.section--results').evaluate((block) => block.scrollIntoView({ block: 'center' }));
      await screenshot(page, `published-${width}x${height}`);
      await screenshot(page, `published-${width}x${height}-full`, true);
      await page.context().close();
    }
  });
});

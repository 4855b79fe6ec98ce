// Browser tests of the media kit: the built page in Debian's chromium against
// the real core. The media are made here (ffmpeg, ImageMagick), imported into
// a decision through `kestrabel-invoke --record`, then served by
// `kestrabel-invoke --serve`, which also serves the files themselves.
//
//   KESTRABEL_BUILD_DIR=build node tests/browser/media.browser.mjs
//
// A missing browser, tool or core skips the tests and says why (a failure
// under CI).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { cardsInViewShown, collectProblems, media, pageBarrier, routeInvoke, seedDecision, serve } from './abKit.mjs';
import { browserPath, cannotRun, invokeTool, onPath, pageDir, shots } from './paths.mjs';

const TITLES = ['Picture', 'Take one', 'Take two', 'Clip', 'Notes', 'Brief', 'Raw with preview', 'Raw alone'];
const TEXT = Array.from({ length: 3000 }, (_, i) => `Line ${i + 1} of the tasting notes.`).join('\n');

/** The test's media, made fresh in `folder`. */
function makeMedia(folder) {
  const run = (tool, args) => execFileSync(tool, args, { stdio: 'ignore' });
  const at = (name) => join(folder, name);
  run('convert', ['-size', '640x400', 'gradient:#1d4ed8-#f59e0b', at('picture.png')]);
  run('convert', ['-size', '480x320', 'gradient:#065f46-#a7f3d0', at('preview.jpg')]);
  // Two takes with different swells, so their waveforms tell them apart.
  for (const [name, tone, swell] of [['take-one.wav', 440, 'abs(sin(PI*t/2))'], ['take-two.wav', 660, '(1-t/4)']])
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `aevalsrc=0.9*${swell}*sin(${tone}*2*PI*t):s=44100:d=4`, at(name)]);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=2:size=320x240:rate=15', '-c:v', 'libvpx', '-b:v', '300k', at('clip.webm')]);
  writeFileSync(at('notes.txt'), TEXT);
  writeFileSync(
    at('brief.pdf'),
    '%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n',
  );
  writeFileSync(at('IMG_0001.CR3'), 'not a picture the page can draw');
  writeFileSync(at('IMG_0002.CR3'), 'nor this one');
  return at;
}

/** A decision with one candidate per file, recorded as one import. */
function seed(data, at) {
  const files = [
    ['picture.png', 'IMAGE'],
    ['take-one.wav', 'AUDIO'],
    ['take-two.wav', 'AUDIO'],
    ['clip.webm', 'VIDEO'],
    ['notes.txt', 'TEXT'],
    ['brief.pdf', 'DOCUMENT'],
    ['IMG_0001.CR3', 'IMAGE'],
    ['IMG_0002.CR3', 'IMAGE'],
  ];
  const created = files.map(([name, kind], i) => ({
    candidate: `c-${i + 1}`,
    title: TITLES[i],
    media: [media(`m-${i + 1}`, at(name), kind, `sum-${i + 1}`)],
  }));
  const decision = seedDecision(data, 'Tasting room', created);
  // The preview of the first camera-raw picture, where the core looks for it.
  mkdirSync(join(data, 'previews'), { recursive: true });
  execFileSync('cp', [at('preview.jpg'), join(data, 'previews', 'sum-7.jpg')]);
  return decision;
}

const FIELD = 1000;

/** A decision of 1,000 candidates, f-1 … f-1000, each with a picture, a take and a text. */
function seedField(data, at) {
  const files = [['picture.png', 'IMAGE'], ['take-one.wav', 'AUDIO'], ['notes.txt', 'TEXT']];
  const created = Array.from({ length: FIELD }, (_, i) => ({
    candidate: `f-${i + 1}`,
    title: `Candidate ${i + 1}`,
    media: files.map(([name, kind]) => media(`f-${i + 1}-${kind.toLowerCase()}`, at(name), kind)),
  }));
  return seedDecision(data, 'Large field', created);
}

async function openPage(browser, address, decision) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = collectProblems(page);
  const ranges = new Map();
  page.on('request', (r) => {
    if (r.url().includes('/asset/')) ranges.set(decodeURIComponent(new URL(r.url()).pathname), r.headers()['range'] ?? null);
  });
  const sent = [];
  await routeInvoke(page, sent);
  await page.addInitScript((id) => localStorage.setItem('kestrabel.decision', id), decision);
  await page.goto(address);
  await page.waitForSelector('article.card');
  return { context, page, problems, ranges, sent };
}

const card = (title) => `article.card[data-candidate="c-${TITLES.indexOf(title) + 1}"]`;

async function main() {
  const skip = (why) => cannotRun('media browser tests', why);
  if (!browserPath) return skip('no chromium on PATH');
  if (!existsSync(join(pageDir, 'dist/index.html'))) return console.error('media browser tests: build the page first (npm run build)'), 1;
  if (!existsSync(invokeTool)) return skip('needs the real core; build kestrabel-invoke or set KESTRABEL_INVOKE');
  for (const tool of ['ffmpeg', 'convert'])
    if (!onPath(tool)) return skip(`no ${tool} to make the media with`);

  mkdirSync(shots, { recursive: true });
  const folder = mkdtempSync(join(tmpdir(), 'kestrabel-media-'));
  const data = mkdtempSync(join(tmpdir(), 'kestrabel-media-data-'));
  const at = makeMedia(folder);
  let decision;
  let field;
  try {
    decision = seed(data, at);
    field = seedField(data, at);
  } catch (error) {
    rmSync(folder, { recursive: true, force: true });
    rmSync(data, { recursive: true, force: true });
    if (!/--record/.test(String(error))) throw error;
    return skip(`the core cannot seed a decision yet (${String(error).trim()})`);
  }
  const core = await serve(data, { showErrors: true });
  const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'] });
  const results = [];
  const test = async (name, body) => {
    try {
      await body();
      results.push(`PASS ${name}`);
    } catch (error) {
      results.push(`FAIL ${name}\n  ${error?.stack ?? error}`);
    }
  };
  try {
    const { context, page, problems, ranges, sent } = await openPage(browser, core.address, decision);
    const drawnFrom = await page.$eval(`${card('Picture')} img`, (img) => img.src);
    if (!drawnFrom.startsWith('http')) {
      await context.close();
      return skip(`the served page does not address files over HTTP yet (${drawnFrom.split(':')[0]}:)`);
    }

    await test('every kind draws in its frame', async () => {
      await page.waitForFunction(() => document.querySelector('.media-frame.image img')?.naturalWidth > 0);
      // The take's waveform comes from media_analysis.
      await page.waitForSelector(`${card('Take one')} .waveform rect.bar`);
      const analysed = sent.filter((c) => c.command === 'media_analysis').map((c) => c.args.media).sort();
      assert.deepEqual([...new Set(analysed)], ['m-2', 'm-3']);
      await page.waitForSelector(`${card('Clip')} .duration`);
      assert.equal(await page.textContent(`${card('Clip')} .duration`), '0:02');
      await page.waitForSelector(`${card('Notes')} pre`);
      assert.equal(await page.textContent(`${card('Notes')} pre`), [...TEXT].slice(0, 4000).join(''));
      assert.equal(ranges.get(at('notes.txt')) ?? ranges.get(`/asset/${at('notes.txt')}`), 'bytes=0-15999');
      assert.equal(await page.textContent(`${card('Brief')} .media-frame.file`), 'PDF');
      assert.equal(await page.textContent(`${card('Raw alone')} .media-frame.file`), 'CR3');
      assert.equal(await page.$(`${card('Raw alone')} img`), null);
      await page.waitForFunction((sel) => document.querySelector(sel)?.naturalWidth === 480, `${card('Raw with preview')} img`);
      await page.screenshot({ path: join(shots, 'media-cards.png'), fullPage: true });
    });

    await test('two takes played in turn: the second stops the first', async () => {
      const audio = (title) => page.locator(`${card(title)} audio`);
      await page.click(`${card('Take one')} button.play`);
      await page.waitForFunction((sel) => document.querySelector(sel)?.currentTime > 0.2, `${card('Take one')} audio`);
      await page.click(`${card('Take two')} button.play`);
      await page.waitForFunction((sel) => document.querySelector(sel)?.currentTime > 0.2, `${card('Take two')} audio`);
      assert.equal(await audio('Take one').evaluate((a) => a.paused), true);
      assert.equal(await audio('Take two').evaluate((a) => a.paused), false);
      assert.equal(await page.getAttribute(`${card('Take one')} button.play`, 'title'), 'Play');
      assert.equal(await page.getAttribute(`${card('Take two')} button.play`, 'title'), 'Pause');
      // The played part of the waveform follows the position.
      await page.waitForSelector(`${card('Take two')} rect.bar.played`);
      await page.screenshot({ path: join(shots, 'media-two-takes.png'), fullPage: true });
      // The page pauses it once the click's render is drawn.
      await page.click(`${card('Take two')} button.play`);
      await page.waitForFunction((sel) => document.querySelector(sel)?.paused === true, `${card('Take two')} audio`);
    });

    await test('the inspector zooms, fits and closes on Escape, on a preview too', async () => {
      await page.click(`${card('Picture')} .media-frame.image`);
      const zoom = page.locator('.inspector-zoom');
      await zoom.waitFor();
      assert.equal(await zoom.textContent(), '100%');
      await page.waitForFunction(() => {
        const img = document.querySelector('.inspector img');
        return img && img.style.width !== '' && img.style.width !== undefined;
      });
      const fitted = await page.$eval('.inspector img', (img) => [img.style.width, img.style.height]);
      const surface = await page.$eval('.inspector-surface', (s) => [s.clientWidth, s.clientHeight]);
      const scale = Math.min(surface[0] / 640, surface[1] / 400);
      assert.deepEqual(fitted, [`${Math.floor(640 * scale)}px`, `${Math.floor(400 * scale)}px`]);
      await page.mouse.move(640, 400);
      await page.keyboard.down('Control');
      await page.mouse.wheel(0, -200);
      await page.keyboard.up('Control');
      await page.waitForFunction(() => document.querySelector('.inspector-zoom')?.textContent === `${Math.round(Math.exp(1) * 100)}%`);
      await page.mouse.wheel(60, 0);
      await page.screenshot({ path: join(shots, 'media-inspector-zoomed.png') });
      await page.click('.inspector-bar button:text-is("Fit")');
      assert.equal(await zoom.textContent(), '100%');
      assert.match(await page.$eval('.inspector img', (img) => img.style.transform), /translate\(0px, 0px\) scale\(1\)/);
      await page.screenshot({ path: join(shots, 'media-inspector-fit.png') });
      await page.keyboard.press('Escape');
      await page.waitForSelector('.inspector', { state: 'detached' });

      await page.click(`${card('Raw with preview')} .media-frame.image`);
      await page.waitForFunction(() => document.querySelector('.inspector img')?.naturalWidth === 480);
      assert.match(await page.getAttribute('.inspector img', 'src'), /sum-7\.jpg/);
      await page.click('.inspector-bar button:text-is("Close")');
      await page.waitForSelector('.inspector', { state: 'detached' });
    });

    await test('a clip and a take stop each other', async () => {
      const video = page.locator(`${card('Clip')} video`);
      await page.click(`${card('Take one')} button.play`);
      await page.waitForFunction((sel) => !document.querySelector(sel)?.paused, `${card('Take one')} audio`);
      await video.evaluate((v) => v.play());
      await page.waitForFunction((sel) => document.querySelector(sel)?.paused, `${card('Take one')} audio`);
      await page.click(`${card('Take one')} button.play`);
      await page.waitForFunction((sel) => document.querySelector(sel)?.paused, `${card('Clip')} video`);
      await page.click(`${card('Take one')} button.play`);
      await page.screenshot({ path: join(shots, 'media-clip.png'), fullPage: true });
    });

    await test('the page stays silent', async () => {
      assert.deepEqual(problems, []);
    });
    await context.close();

    await test('a field of 1,000 cards asks for a screenful of media, more as it scrolls, and lets A/B open at once', async () => {
      const big = await openPage(browser, core.address, field);
      const asked = () => big.sent.filter((c) => c.command === 'media_analysis').map((c) => c.args.media);
      const inView = () =>
        big.page.$$eval('article.card', (all) => {
          const view = document.querySelector('main.main').getBoundingClientRect();
          const near = (c) => c.getBoundingClientRect().bottom > view.top && c.getBoundingClientRect().top < view.bottom;
          return all.map((c, at) => ({ id: c.dataset.candidate, at })).filter((_, at) => near(all[at]));
        });
      try {
        assert.equal(await big.page.locator('article.card').count(), FIELD);
        assert.equal(await big.page.textContent('.count'), `${FIELD} candidates`);
        await big.page.waitForFunction(cardsInViewShown);
        // Drawn whole: what is in view and a screen around it, not the field.
        const first = asked().length;
        assert.ok(first >= (await inView()).length && first <= 100, `${first} analyses asked before any scroll`);
        assert.ok((await big.page.locator('article.card.light').count()) >= FIELD - 100);
        assert.equal(await big.page.textContent('article.card[data-candidate="f-700"] h3'), 'Candidate 700');

        await big.page.$eval('main.main', (main) => (main.scrollTop = (main.scrollHeight - main.clientHeight) / 2));
        await big.page.waitForFunction(cardsInViewShown);
        const middle = await inView();
        assert.ok(middle.every(({ at }) => at > 100), `in view after the scroll: cards ${middle.map(({ at }) => at)}`);
        for (const { id } of middle) assert.ok(asked().includes(`${id}-audio`), `no analysis asked for ${id}`);
        assert.ok(asked().length <= 250, `${asked().length} analyses asked after one scroll`);
        await big.page.screenshot({ path: join(shots, 'media-field-scrolled.png') });
      } finally {
        await big.context.close();
      }

      // A/B clicked while the cards are still loading: the cards have asked
      // for a screenful, and ask nothing more once the screen is left.
      const { context: ab, page: abPage, sent: abSent } = await openPage(browser, core.address, field);
      try {
        const before = abSent.length;
        await abPage.locator('nav.tabs').getByRole('button', { name: 'A/B', exact: true }).click();
        await abPage.locator('.image-stage').waitFor();
        await pageBarrier(abPage);
        const analyses = (calls) => calls.filter((c) => c.command === 'media_analysis').map((c) => c.args.media);
        assert.ok(analyses(abSent).length <= 100, `${analyses(abSent).length} analyses asked by the time A/B showed its question`);
        const titles = await abPage.$$eval('article.ab-side .card-title', (all) => all.map((t) => t.textContent));
        assert.equal(titles.length, 2);
        const pair = titles.map((t) => `f-${t.replace('Candidate ', '')}-audio`);
        assert.deepEqual(analyses(abSent.slice(before)).filter((m) => !pair.includes(m)), []);
      } finally {
        await ab.close();
      }
    });
  } finally {
    await browser.close();
    core.child.kill('SIGTERM');
    rmSync(folder, { recursive: true, force: true });
    rmSync(data, { recursive: true, force: true });
  }
  for (const line of results) console.log(line);
  console.log(`screenshots in ${shots}`);
  return results.some((r) => r.startsWith('FAIL')) ? 1 : 0;
}

process.exitCode = await main();

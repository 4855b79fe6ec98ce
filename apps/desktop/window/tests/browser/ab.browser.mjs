// Browser tests of the judging window: the A/B screen, its comparators and
// the source panel, in Debian's chromium against the real core. The media
// are made here, seeded as decisions through `kestrabel-invoke --record`,
// served by `kestrabel-invoke --serve`; every answer is read back from the
// workspace file with sqlite3.
//
//   KESTRABEL_BUILD_DIR=build node tests/browser/ab.browser.mjs [word in a test's name]
//
// A missing browser, tool or core skips the tests and says why (a failure
// under CI).
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { commands, makeClip, makePage, makePicture, makeTake, media, openPage, pageBarrier, scannedValue, seedDecision, serve, storedAnswers } from './abKit.mjs';
import { browserPath, cannotRun, invokeTool, onPath, pageDir, shots } from './paths.mjs';

// ---- the material --------------------------------------------------------------------

const SCAN_RECT = { x: 0.25, y: 0.4, width: 0.4, height: 0.08 };
const KEY_TITLES = ['Oak', 'Birch', 'Cedar', 'Maple', 'Rowan', 'Alder', 'Hazel', 'Larch'];
// The blind decision's files carry names a judge could recognise.
const BLIND = [
  ['b-garden', 'Garden house', 'rosa-garden-7731.png', ['#14532d', '#bbf7d0']],
  ['b-terrace', 'Terrace flat', 'rosa-terrace-4410.png', ['#7c2d12', '#fed7aa']],
  ['b-loft', 'Harbour loft', 'rosa-loft-2287.png', ['#1e3a8a', '#bfdbfe']],
];
const BROCHURE_BLOCK = 'A quiet garden behind the house, walled on three sides.';
// Laptops a judge would know by name, named again inside their own text, a
// fact, a text file, a record row and a file name.
const LAPTOPS = ['Harbor Book', 'Cirrus Air', 'Quillon Slate', 'Vantor Edge'];
const LONG_ROW = `Cirrus Air,Skyline,999,1.0,16,${'aluminium-unibody-'.repeat(24)}end`;

function makeMaterial(folder) {
  const at = (name) => join(folder, name);
  makePicture(at('north-3000.png'), 3000, 2000, '#1d4ed8', '#f59e0b');
  makePicture(at('south-1500.png'), 1500, 1000, '#065f46', '#fde68a');
  makePage(at('invoice-page.png'), SCAN_RECT);
  // −20 dBFS on average with a peak of −1, against −17 dBFS (a sine, peak −14).
  makeTake(at('quiet-take.wav'), { amplitude: 0.141421, spike: 0.891251 });
  makeTake(at('loud-take.wav'), { amplitude: 0.199526, tone: 660 });
  makeTake(at('spare-take.wav'), { amplitude: 0.1, tone: 550 });
  makeClip(at('clip-one.webm'), { pattern: 'testsrc', amplitude: 0.2 });
  makeClip(at('clip-two.webm'), { pattern: 'smptebars', amplitude: 0.05 });
  mkdirSync(at('Villa-Rosa-listing'));
  for (const [, , name, [from, to]] of BLIND) makePicture(at(`Villa-Rosa-listing/${name}`), 900, 600, from, to);
  mkdirSync(at('laptops'));
  makePicture(at('laptops/front.png'), 600, 400, '#334155', '#e2e8f0');
  makePicture(at('laptops/Quillon Slate.png'), 600, 400, '#4c1d95', '#ddd6fe');
  writeFileSync(at('laptops/data-sheet.md'), '# Harbor Book\n\nThe Harbor Book data sheet: 1.1 kg, lighter than the Cirrus Air.\n');
  writeFileSync(at('laptops/laptops.csv'), `name,maker,price,weight,memory,finish\n${LONG_ROW}\n`);
  return at;
}

function seedAll(data, at) {
  const keys = seedDecision(
    data,
    'Keys',
    KEY_TITLES.map((title, i) => ({ candidate: `k-${i + 1}`, title, content: `${title}: notes written for the key tests.` })),
  );
  const price = scannedValue(
    { type: 'currency', value: { minor_units: 120000, code: 'GBP' } },
    { document: at('invoice-scan.png'), picture: at('invoice-page.png'), rect: SCAN_RECT, confidence: 0.934, quote: '£1,200' },
  );
  const pictures = seedDecision(
    data,
    'Pictures',
    [
      { candidate: 'p-north', title: 'North view', media: [media('m-north', at('north-3000.png'), 'IMAGE')], attributes: [['price', price]] },
      { candidate: 'p-south', title: 'South view', media: [media('m-south', at('south-1500.png'), 'IMAGE')] },
    ],
    { goal: { goal: 'pick_one' } },
  );
  const takes = seedDecision(
    data,
    'Takes',
    [
      {
        candidate: 't-quiet',
        title: 'Quiet take',
        media: [media('m-quiet', at('quiet-take.wav'), 'AUDIO'), media('m-spare', at('spare-take.wav'), 'AUDIO')],
      },
      { candidate: 't-loud', title: 'Loud take', media: [media('m-loud', at('loud-take.wav'), 'AUDIO')] },
    ],
    { goal: { goal: 'pick_one' } },
  );
  const clips = seedDecision(data, 'Clips', [
    { candidate: 'v-one', title: 'Test card', media: [media('m-clip-one', at('clip-one.webm'), 'VIDEO')] },
    { candidate: 'v-two', title: 'Colour bars', media: [media('m-clip-two', at('clip-two.webm'), 'VIDEO')] },
  ]);
  const space = seedDecision(
    data,
    'Space',
    ['quiet', 'loud', 'spare'].map((name) => ({ candidate: `s-${name}`, title: `Take ${name}`, media: [media(`m-s-${name}`, at(`${name}-take.wav`), 'AUDIO')] })),
  );
  const brochure = at('Villa-Rosa-listing/rosa-brochure-5521.pdf');
  const block = {
    id: 'blk-garden',
    document: brochure,
    position: 0,
    line_start: 1,
    line_end: 1,
    text: BROCHURE_BLOCK,
    provenance: { document: brochure, sheet: null, page: 2, rect: null, picture: null, confidence: null, before: '', quote: BROCHURE_BLOCK, after: '' },
  };
  const blind = seedDecision(
    data,
    'Blind',
    BLIND.map(([candidate, title, name]) => ({
      candidate,
      title,
      media: [media(`m-${candidate}`, at(`Villa-Rosa-listing/${name}`), 'IMAGE')],
      ...(candidate === 'b-garden' && {
        content: `Two bedrooms. ${BROCHURE_BLOCK} Close to the station.`,
        readings: [{ document: brochure, blocks: [block], placements: [{ block: block.id, held_by: [{ candidate, placed_by: 'READER' }] }] }],
      }),
    })),
  );
  const csv = at('laptops/laptops.csv');
  const rowBlock = {
    id: 'blk-row',
    document: csv,
    position: 0,
    line_start: 2,
    line_end: 2,
    text: LONG_ROW,
    provenance: { document: csv, sheet: null, page: null, rect: null, picture: null, confidence: null, before: '', quote: LONG_ROW, after: '' },
  };
  const fact = (value, provenance = null) => ({
    value: { type: 'text', value },
    source: provenance ? 'EXTRACTED' : 'USER',
    source_ref: provenance ? 'laptops.csv row 2' : null,
    provenance,
    confidence: null,
    review_state: 'UNREVIEWED',
    user_override: null,
  });
  const laptops = seedDecision(data, 'Which laptop to buy', [
    {
      candidate: 'c-harbor',
      title: 'Harbor Book',
      subtitle: 'Harbor Book 14',
      notes: 'Ask Harbor Book about the warranty',
      content: '### Harbor Book\nThe Harbor Book weighs 1.1 kg, lighter than the Cirrus Air.',
      media: [media('m-front', at('laptops/front.png'), 'IMAGE'), media('m-sheet', at('laptops/data-sheet.md'), 'TEXT')],
      attributes: [['rival', fact('beats the Cirrus Air')]],
    },
    {
      candidate: 'c-cirrus',
      title: 'Cirrus Air',
      content: LONG_ROW,
      readings: [{ document: csv, blocks: [rowBlock], placements: [{ block: rowBlock.id, held_by: [{ candidate: 'c-cirrus', placed_by: 'READER' }] }] }],
      attributes: [['maker', fact('Skyline', { document: csv, sheet: null, page: null, before: 'Cirrus Air,', quote: 'Skyline', after: LONG_ROW.slice('Cirrus Air,Skyline'.length) })]],
    },
    {
      candidate: 'c-quillon',
      title: 'Quillon Slate',
      content: 'Quillon Slate: a tablet that beats the Harbor Book.',
      media: [media('m-slate', at('laptops/Quillon Slate.png'), 'IMAGE')],
    },
    { candidate: 'c-vantor', title: 'Vantor Edge', content: 'Vantor Edge, the one set aside.' },
  ]);
  commands(data, [
    { command: 'record_choice', args: { decision: laptops, left: 'c-harbor', right: 'c-cirrus', winner: 'c-harbor', blind: false, inPlace: false, positionA: null, sides: [] } },
    { command: 'set_comparison_note', args: { decision: laptops, left: 'c-harbor', right: 'c-cirrus', note: 'Harbor Book felt sturdier than Cirrus Air' } },
    { command: 'set_candidate_archived', args: { decision: laptops, candidate: 'c-vantor', archived: true } },
  ]);
  const focus = seedDecision(
    data,
    'Focus',
    KEY_TITLES.slice(0, 6).map((title, i) => ({ candidate: `f-${i + 1}`, title, content: `${title}: a text for the focus tests.` })),
  );
  return { keys, pictures, takes, clips, space, blind, laptops, focus };
}

// ---- the screen ------------------------------------------------------------------------

const button = (page, label) => page.getByRole('button', { name: new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\b`) });

async function toAb(page) {
  await page.locator('nav.tabs').getByRole('button', { name: 'A/B', exact: true }).click();
}

/** The question on screen: its key and the candidate each side shows (by title, when names show). */
async function onScreen(page, titles) {
  await page.getByText('Which would you choose?', { exact: true }).waitFor();
  const key = await page.getAttribute('section.ab', 'data-question');
  const shown = {};
  for (const side of ['A', 'B']) {
    const title = (await page.textContent(`article.ab-side[data-side="${side}"] .card-title`))?.trim();
    shown[side] = titles[title] ?? title;
  }
  return { key, ...shown };
}

/** Waits until the decision holds `count` answers and the screen has taken the last one. */
async function answersReach(page, data, decision, count) {
  const deadline = Date.now() + 30_000;
  let rows = storedAnswers(data, decision);
  while (rows.length < count && Date.now() < deadline) {
    await page.waitForTimeout(50);
    rows = storedAnswers(data, decision);
  }
  assert.equal(rows.length, count, `expected ${count} stored answers, found ${rows.length}`);
  // The buttons come back once the answer's view is on screen, or the closing screen shows.
  await page.waitForFunction(() => {
    const answers = document.querySelectorAll('.ab-answers button');
    return answers.length === 0 || [...answers].every((b) => !b.disabled);
  });
  return rows;
}

/** The answers the page has sent. */
const choicesSent = (sent) => sent.filter((c) => c.command === 'record_choice').length;

/** What an answer given with names showing and no file opened must have stored. */
function assertSeenAnswer(row, shown, winner) {
  assert.deepEqual(row.outcome, winner === null ? { kind: 'tie' } : { kind: 'preferred', candidate: winner });
  assert.equal(row.blind, 0);
  assert.equal(row.source, 'USER');
  assert.equal(row.provenance.position_a, shown.A, 'position_a names the candidate shown as A');
  assert.deepEqual(row.provenance.in_place, []);
  assert.deepEqual(row.provenance.sides.map((s) => [s.position, s.candidate]), [['A', shown.A], ['B', shown.B]]);
}

/** What an answer given on a question of text candidates must have stored. */
function assertTextAnswer(row, question, shown, winner) {
  assert.deepEqual([row.left, row.right], [question.left, question.right], 'the pair is stored in the kernel\'s order');
  assertSeenAnswer(row, shown, winner);
  assert.deepEqual(
    row.provenance.sides,
    ['A', 'B'].map((position) => ({
      position,
      candidate: shown[position],
      coverage: 1,
      items: [{ media: shown[position], kind: 'TEXT', coverage: 1, seen: true }],
    })),
  );
}

/** Everything a judge can read or hover on the page. */
const readable = (page) =>
  page.evaluate(() => {
    const found = [{ where: 'text', text: document.body.innerText }];
    for (const el of document.querySelectorAll('[title], [alt], [aria-label]'))
      for (const attr of ['title', 'alt', 'aria-label'])
        if (el.hasAttribute(attr)) found.push({ where: `${el.tagName.toLowerCase()} ${attr}`, text: el.getAttribute(attr) });
    return found;
  });

/**
 * Where in the whole page any of `names` appears, in any case: text (shown
 * or not), every attribute of every element, the values of fields and lists,
 * and the document's title.
 */
const namesShown = (page, names) =>
  page.evaluate((names) => {
    const found = [];
    const look = (where, text) => {
      for (const name of names) if (text?.toLowerCase().includes(name.toLowerCase())) found.push(`${where} names "${name}": ${text.slice(0, 120)}`);
    };
    look('the document title', document.title);
    const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) look(`text in <${node.parentElement?.tagName.toLowerCase()}>`, node.nodeValue);
    for (const element of document.querySelectorAll('*')) {
      for (const attribute of element.attributes) look(`<${element.tagName.toLowerCase()} ${attribute.name}>`, attribute.value);
      if ('value' in element && typeof element.value === 'string') look(`the value of <${element.tagName.toLowerCase()}>`, element.value);
    }
    return found;
  }, names);

// ---- the tests -------------------------------------------------------------------------

const tests = [];
const test = (name, body) => tests.push({ name, body });

test('keys answer once each: a held Left, Right, "=", Escape, and a held Enter on "Equal"', async ({ open, data, ids, core }) => {
  const titles = Object.fromEntries(KEY_TITLES.map((t, i) => [t, `k-${i + 1}`]));
  const { page, sent } = await open(ids.keys);
  await toAb(page);
  const question = async () => (await core.invoke('decision_view', { decision: ids.keys })).next_question;
  let count = 0;

  // Held Left: the first press answers, the repeats neither answer nor scroll.
  let asked = await question();
  let shown = await onScreen(page, titles);
  await page.screenshot({ path: join(shots, 'ab-question.png') });
  const scrolled = await page.evaluate(() => [scrollX, scrollY]);
  await page.keyboard.down('ArrowLeft');
  for (let i = 0; i < 6; i += 1) await page.keyboard.down('ArrowLeft');
  await page.keyboard.up('ArrowLeft');
  let rows = await answersReach(page, data, ids.keys, (count += 1));
  await pageBarrier(page);
  assert.equal(choicesSent(sent), 1, 'a held Left sent more than one answer');
  assert.equal(storedAnswers(data, ids.keys).length, count, 'a held Left recorded more than one answer');
  assert.deepEqual(await page.evaluate(() => [scrollX, scrollY]), scrolled, 'the repeats scrolled the page');
  assertTextAnswer(rows.at(-1), asked, shown, shown.A);

  for (const [press, winner] of [
    ['ArrowRight', 'B'],
    ['=', null],
  ]) {
    asked = await question();
    shown = await onScreen(page, titles);
    await page.keyboard.press(press);
    rows = await answersReach(page, data, ids.keys, (count += 1));
    assertTextAnswer(rows.at(-1), asked, shown, winner && shown[winner]);
  }

  asked = await question();
  await onScreen(page, titles);
  await page.keyboard.press('Escape');
  rows = await answersReach(page, data, ids.keys, (count += 1));
  assert.deepEqual(rows.at(-1).outcome, { kind: 'skip' });
  assert.deepEqual([rows.at(-1).left, rows.at(-1).right], [asked.left, asked.right]);
  assert.equal(rows.at(-1).provenance, null, 'a skip has no judgement provenance');

  // A held Enter on the focused "Equal" presses it once.
  asked = await question();
  shown = await onScreen(page, titles);
  await button(page, 'Equal').focus();
  for (let i = 0; i < 6; i += 1) await page.keyboard.down('Enter');
  await page.keyboard.up('Enter');
  rows = await answersReach(page, data, ids.keys, (count += 1));
  await pageBarrier(page);
  assert.equal(storedAnswers(data, ids.keys).length, count, 'a held Enter recorded more than one answer');
  assertTextAnswer(rows.at(-1), asked, shown, null);
  assert.equal(choicesSent(sent), count - 1, 'an answer was sent twice');
  await page.screenshot({ path: join(shots, 'ab-after-keys.png') });
});

test('answering until a swapped and an unswapped question appeared: position_a is the one shown as A', async ({ open, data, ids, core }) => {
  const titles = Object.fromEntries(KEY_TITLES.map((t, i) => [t, `k-${i + 1}`]));
  const { page } = await open(ids.keys);
  await toAb(page);
  const seen = { swapped: 0, unswapped: 0 };
  let count = storedAnswers(data, ids.keys).length;
  for (let i = 0; i < 16 && (seen.swapped === 0 || seen.unswapped === 0); i += 1) {
    const asked = (await core.invoke('decision_view', { decision: ids.keys })).next_question;
    assert.ok(asked, 'the questions ran out before both presentations appeared');
    const shown = await onScreen(page, titles);
    const swapped = shown.A === asked.right;
    assert.deepEqual(swapped ? [shown.B, shown.A] : [shown.A, shown.B], [asked.left, asked.right], 'the sides are not the question\'s pair');
    seen[swapped ? 'swapped' : 'unswapped'] += 1;
    if (swapped && seen.swapped === 1) await page.screenshot({ path: join(shots, 'ab-swapped.png') });
    await button(page, 'Choose A').click();
    const rows = await answersReach(page, data, ids.keys, (count += 1));
    assertTextAnswer(rows.at(-1), asked, shown, shown.A);
  }
  assert.ok(seen.swapped > 0 && seen.unswapped > 0, `presentations seen: ${JSON.stringify(seen)}`);
});

test('the image comparator: keys 1, 2, 3, N and L; the answer stores both pictures seen', async ({ open, data, ids }) => {
  const titles = { 'North view': 'p-north', 'South view': 'p-south' };
  const { page } = await open(ids.pictures);
  await toAb(page);
  const shown = await onScreen(page, titles);
  await page.waitForFunction(() => [...document.querySelectorAll('.image-stage img')].filter((i) => i.naturalWidth > 0).length === 2);
  const framing = async () => (await page.locator('.stage-segmented button[aria-pressed="true"]').textContent()).replace(/\d/g, '').trim();
  const percent = page.getByLabel('Magnification, per cent');
  const fitted = async () => {
    const [shownWidth, natural] = await page.$eval('.stage-pane[data-pane="left"] img', (img) => [img.offsetWidth, img.naturalWidth]);
    return `${Math.round((shownWidth / natural) * 100)}%`;
  };
  assert.equal(await framing(), 'Fit');
  await page.waitForFunction(() => document.querySelector('.stage-pane[data-pane="left"] img')?.offsetWidth > 0);
  assert.equal(await percent.inputValue(), await fitted(), 'the fitted magnification is not the measured one');
  await page.screenshot({ path: join(shots, 'ab-pictures-fit.png') });

  await page.keyboard.press('3');
  assert.equal(await framing(), 'Zoom');
  await page.waitForFunction(() => document.querySelector('[aria-label="Magnification, per cent"]')?.value === '100%');
  await page.screenshot({ path: join(shots, 'ab-pictures-zoom.png') });
  await page.keyboard.press('2');
  assert.equal(await framing(), 'Fill');
  await page.screenshot({ path: join(shots, 'ab-pictures-fill.png') });
  await page.keyboard.press('1');
  assert.equal(await framing(), 'Fit');
  await page.waitForFunction(async (want) => document.querySelector('[aria-label="Magnification, per cent"]')?.value === want, await fitted());

  // N blinks: one pane at a time, swapping every 900 ms; N again shows both.
  const visiblePanes = () =>
    page.$$eval('.stage-pane', (panes) => panes.filter((p) => !p.hasAttribute('data-hidden') && p.offsetWidth > 0).map((p) => p.dataset.pane));
  await page.keyboard.press('n');
  await button(page, 'Blinking').waitFor();
  const first = await visiblePanes();
  assert.equal(first.length, 1, `blinking shows ${first.length} panes`);
  await page.waitForFunction(
    (was) => [...document.querySelectorAll('.stage-pane')].some((p) => !p.hasAttribute('data-hidden') && p.offsetWidth > 0 && p.dataset.pane !== was),
    first[0],
  );
  await page.screenshot({ path: join(shots, 'ab-pictures-blink.png') });
  await page.keyboard.press('n');
  await button(page, 'Blink').waitFor();
  assert.deepEqual((await visiblePanes()).sort(), ['left', 'right']);

  const link = page.locator('.stage-controls').getByRole('button', { name: /^Link/ });
  assert.equal(await link.getAttribute('aria-pressed'), 'false');
  await page.keyboard.press('l');
  assert.equal(await link.getAttribute('aria-pressed'), 'true');
  await page.keyboard.press('l');
  assert.equal(await link.getAttribute('aria-pressed'), 'false');

  await page.keyboard.press('ArrowLeft');
  const [row] = await answersReach(page, data, ids.pictures, 1);
  assertSeenAnswer(row, shown, shown.A);
  assert.deepEqual(
    row.provenance.sides.map((s) => [s.position, s.candidate, s.coverage, s.items]),
    ['A', 'B'].map((p) => [p, shown[p], 1, [{ media: shown[p] === 'p-north' ? 'm-north' : 'm-south', kind: 'IMAGE', coverage: 1, seen: true }]]),
  );
  await page.getByText('You have a winner.', { exact: true }).waitFor();
  await page.screenshot({ path: join(shots, 'ab-winner.png') });
});

test('the scan value shows its page picture, the box at the seeded rectangle and "Read off the page, 93% sure"', async ({ open, ids }) => {
  const { page } = await open(ids.pictures);
  const card = page.locator('article.card[data-candidate="p-north"]');
  await card.getByRole('button', { name: 'Show where this was read' }).click();
  const picture = page.getByAltText('The page this was read off');
  await picture.waitFor();
  await page.waitForFunction(() => document.querySelector('img[alt="The page this was read off"]')?.naturalWidth > 0);
  const [img, box] = await Promise.all([picture.boundingBox(), page.locator('.source-box').boundingBox()]);
  const at = { x: (box.x - img.x) / img.width, y: (box.y - img.y) / img.height, width: box.width / img.width, height: box.height / img.height };
  for (const k of Object.keys(SCAN_RECT))
    assert.ok(Math.abs(at[k] - SCAN_RECT[k]) < 0.01, `the box's ${k} is ${at[k].toFixed(3)} of the page, not ${SCAN_RECT[k]}`);
  await page.getByText('Read off the page, 93% sure', { exact: true }).waitFor();
  await page.getByText('invoice-scan.png', { exact: true }).waitFor();
  await picture.scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(shots, 'ab-source-panel.png') });
});

test('two takes: the level warning, A and B switch the audible take, a take played through stores coverage 1, the spare not seen', async ({ open, data, ids }) => {
  const titles = { 'Quiet take': 't-quiet', 'Loud take': 't-loud' };
  const { page } = await open(ids.takes);
  await toAb(page);
  const shown = await onScreen(page, titles);
  const [loud, quiet] = shown.A === 't-loud' ? ['A', 'B'] : ['B', 'A'];
  const warning = page.locator('.level-warning');
  await warning.getByText(`${loud} is 3.0 dB louder.`, { exact: true }).waitFor();
  assert.equal((await warning.locator('p').first().textContent()).trim(), `${loud} is 3.0 dB louder. Matching to ${loud} clips ${quiet} by 2.0 dB.`);
  await page.screenshot({ path: join(shots, 'ab-takes.png') });

  const takes = page.locator('.audio-comparator audio');
  assert.equal(await takes.count(), 2, 'the comparator holds two takes');
  // The levels follow the audible side once it has drawn.
  const hearing = async (side, volumes) => {
    await page.getByText(`Hearing ${side} · press A or B`, { exact: true }).waitFor();
    await page
      .waitForFunction((want) => [...document.querySelectorAll('.audio-comparator audio')].map((a) => a.volume).join() === want, volumes.join(), { timeout: 30_000 })
      .catch(async () => assert.deepEqual(await takes.evaluateAll((all) => all.map((a) => a.volume)), volumes, `hearing ${side}`));
    assert.equal(await takes.evaluateAll((all) => all.some((a) => a.muted || a.paused !== all[0].paused)), false, 'a take was switched by muting or pausing');
  };
  await hearing('A', [1, 0]);
  await page.keyboard.press('b');
  await hearing('B', [0, 1]);
  await page.keyboard.press('a');
  await hearing('A', [1, 0]);

  // Both takes run at once and play through to their end.
  await button(page, '▶ Play both').click();
  await page.waitForFunction(() => [...document.querySelectorAll('.audio-comparator audio')].every((a) => !a.paused && a.currentTime > 0.1));
  await page.waitForFunction(() => [...document.querySelectorAll('.audio-comparator audio')].every((a) => a.ended));
  await button(page, '▶ Play both').waitFor();
  await page.screenshot({ path: join(shots, 'ab-takes-played.png') });
  await page.keyboard.press('ArrowLeft');
  const [row] = await answersReach(page, data, ids.takes, 1);
  assertSeenAnswer(row, shown, shown.A);
  const expected = {
    't-quiet': [
      { media: 'm-quiet', kind: 'AUDIO', coverage: 1, seen: true },
      { media: 'm-spare', kind: 'AUDIO', coverage: 0, seen: false },
    ],
    't-loud': [{ media: 'm-loud', kind: 'AUDIO', coverage: 1, seen: true }],
  };
  assert.deepEqual(
    row.provenance.sides,
    ['A', 'B'].map((position) => ({
      position,
      candidate: shown[position],
      coverage: expected[shown[position]].reduce((s, i) => s + i.coverage, 0) / expected[shown[position]].length,
      items: expected[shown[position]],
    })),
  );
  await page.getByText('You have a winner.', { exact: true }).waitFor();
});

test('after a click on "Choose A", a Space with takes on stage plays them and answers nothing', async ({ open, data, ids }) => {
  const { page, sent } = await open(ids.space);
  await toAb(page);
  await page.locator('.audio-comparator').waitFor();
  const shown = await onScreen(page, { 'Take quiet': 's-quiet', 'Take loud': 's-loud', 'Take spare': 's-spare' });
  await button(page, 'Choose A').click();
  assertSeenAnswer((await answersReach(page, data, ids.space, 1))[0], shown, shown.A);
  await page.locator('.audio-comparator').waitFor();
  await page.keyboard.press(' ');
  await button(page, '❚❚ Pause').waitFor();
  await pageBarrier(page);
  assert.equal(choicesSent(sent), 1, 'the Space sent an answer');
  assert.equal(storedAnswers(data, ids.space).length, 1, 'the Space answered again');
  await page.keyboard.press(' ');
  await button(page, '▶ Play both').waitFor();
});

test('two clips: both load and run, and A and B move the audible tag', async ({ open, data, ids }) => {
  const titles = { 'Test card': 'v-one', 'Colour bars': 'v-two' };
  const { page } = await open(ids.clips);
  await toAb(page);
  const shown = await onScreen(page, titles);
  const clips = page.locator('.video-comparator video');
  assert.equal(await clips.count(), 2, 'the comparator holds two clips');
  await page.waitForFunction(() => [...document.querySelectorAll('.video-comparator video')].every((v) => v.readyState >= 2));
  await page.waitForFunction(() => [...document.querySelectorAll('.video-comparator video')].map((v) => v.volume).join() === '1,0');
  await page.keyboard.press('b');
  await page.waitForFunction(() => [...document.querySelectorAll('.video-comparator video')].map((v) => v.volume).join() === '0,1');
  assert.equal(await clips.evaluateAll((all) => all.some((v) => v.muted)), false, 'a clip was switched by muting');
  await button(page, '▶ Play both').click();
  await page.waitForFunction(() => [...document.querySelectorAll('.video-comparator video')].every((v) => !v.paused && v.currentTime > 0.1));
  await page.screenshot({ path: join(shots, 'ab-clips.png') });
  await button(page, '❚❚ Pause').click();
  await page.keyboard.press('ArrowRight');
  const [row] = await answersReach(page, data, ids.clips, 1);
  assertSeenAnswer(row, shown, shown.B);
  for (const side of row.provenance.sides) {
    assert.equal(side.items.length, 1);
    assert.equal(side.items[0].kind, 'VIDEO');
    assert.equal(side.items[0].seen, true);
    assert.ok(side.items[0].coverage > 0, `${side.position}'s clip stored coverage ${side.items[0].coverage}`);
  }
});

test('blind: no file name or path shows; "Open file" ends blind for this comparison and is stored in place', async ({ open, data, ids, core, folder }) => {
  const titles = Object.fromEntries(BLIND.map(([id, title]) => [title, id]));
  const { page } = await open(ids.blind);
  await page.locator('footer.bottombar').getByLabel('Blind').check();
  await toAb(page);
  await page.getByText('Opening a file ends blind for this comparison.', { exact: true }).waitFor();
  assert.deepEqual(
    [await page.textContent('article.ab-side[data-side="A"] .card-title'), await page.textContent('article.ab-side[data-side="B"] .card-title')],
    ['Option A', 'Option B'],
  );
  await page.getByTitle('Show files').click();
  await page.getByText('Source documents name candidates, so they are hidden while Blind is on.', { exact: true }).waitFor();
  // File names, paths and titles nowhere, the undo button's title included.
  const secrets = [folder, 'Villa-Rosa-listing', 'rosa-brochure-5521.pdf', ...BLIND.map(([, , name]) => name), ...BLIND.map(([, title]) => title)];
  for (const { where, text } of await readable(page))
    for (const secret of secrets) assert.ok(!text.includes(secret), `blind, yet the page's ${where} shows "${secret}": ${text.slice(0, 160)}`);
  await page.screenshot({ path: join(shots, 'ab-blind.png') });

  const before = await page.getAttribute('section.ab', 'data-question');
  await page.locator('article.ab-side[data-side="A"]').getByRole('button', { name: 'Open file' }).click();
  await page.getByText('Blind ended for this comparison.', { exact: true }).waitFor();
  await page.locator('article.ab-side[data-side="A"]').getByRole('button', { name: 'Open again' }).waitFor();
  const shown = await onScreen(page, titles);
  assert.ok(shown.A.startsWith('b-') && shown.B.startsWith('b-'), `names did not come back: ${JSON.stringify(shown)}`);
  const opened = BLIND.find(([id]) => id === shown.A)[2];
  assert.ok(core.told.some((line) => line === `kestrabel-invoke: open ${join(folder, 'Villa-Rosa-listing', opened)}`), `the core opened: ${core.told.join(' | ')}`);
  await page.screenshot({ path: join(shots, 'ab-blind-ended.png') });
  await page.keyboard.press('ArrowLeft');
  let rows = await answersReach(page, data, ids.blind, 1);
  let row = rows.at(-1);
  assert.equal(row.blind, 0, 'an answer given after an Open is stored blind');
  assert.equal(row.source, 'JUDGED_IN_PLACE');
  assert.equal(row.provenance.position_a, shown.A);
  assert.deepEqual(row.outcome, { kind: 'preferred', candidate: shown.A });
  assert.deepEqual(row.provenance.in_place.map((o) => [o.candidate, o.media]), [[shown.A, `m-${shown.A}`]]);

  // The next question is blind again.
  await page.waitForFunction((was) => document.querySelector('section.ab')?.dataset.question !== was, before);
  await page.getByText('Opening a file ends blind for this comparison.', { exact: true }).waitFor();
  assert.equal(await page.textContent('article.ab-side[data-side="A"] .card-title'), 'Option A');
  await page.keyboard.press('ArrowRight');
  rows = await answersReach(page, data, ids.blind, 2);
  row = rows.at(-1);
  assert.equal(row.blind, 1);
  assert.equal(row.source, 'USER');
  assert.deepEqual(row.provenance.in_place, []);
  assert.equal(row.outcome.candidate, row.provenance.sides[1].candidate, 'Right did not choose the candidate shown as B');
  assert.equal(row.provenance.position_a, row.provenance.sides[0].candidate);
});

test('blind: no candidate\u2019s name on any tab, in any attribute, field, title, notice or tooltip', async ({ open, ids }) => {
  const { page } = await open(ids.laptops);
  const tab = (name) => page.locator('nav.tabs').getByRole('button', { name, exact: true }).click();
  const harbor = page.locator('article.card[data-candidate="c-harbor"]');
  await harbor.waitFor();
  await page.locator('footer.bottombar').getByLabel('Blind').check();
  const leaks = [];
  const look = async (where) => {
    for (const found of await namesShown(page, LAPTOPS)) leaks.push(`${where}: ${found}`);
  };

  // Cards, with the text file on show, the requirements dialog and the inspector.
  await harbor.locator('.media-strip button').nth(1).click();
  await harbor.locator('.media-text').waitFor();
  await look('Cards');
  await page.screenshot({ path: join(shots, 'blind-cards.png'), fullPage: true });
  await page.getByRole('button', { name: /^Requirements/ }).click();
  await page.getByRole('dialog').waitFor();
  await look('the requirements dialog');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await page.locator('article.card[data-candidate="c-quillon"] .media-frame.image').click();
  await page.locator('.inspector').waitFor();
  await look('the inspector');
  await page.keyboard.press('Escape');
  await page.locator('.inspector').waitFor({ state: 'detached' });

  // A/B, with a pair picked by hand and its standing.
  await tab('A/B');
  await page.getByText('Which would you choose?', { exact: true }).waitFor();
  await page.getByText('Compare a different pair', { exact: true }).click();
  await page.getByLabel('First candidate').selectOption({ index: 1 });
  await page.getByLabel('Second candidate').selectOption({ index: 2 });
  await page.getByRole('button', { name: 'Compare', exact: true }).click();
  await page.locator('.ab-standing').waitFor();
  await look('A/B');
  await page.screenshot({ path: join(shots, 'blind-ab.png'), fullPage: true });

  await tab('Rank');
  await page.locator('.row__name').first().waitFor();
  await look('Rank');
  await page.getByRole('button', { name: 'Evidence layers', exact: true }).click();
  await page.locator('.layers, .layer').first().waitFor();
  await look('Rank, evidence layers');
  for (const [name, ready] of [
    ['Connect', '.connect'],
    ['History', '.history-screen'],
    ['Setup', '.screen h2, .screen h3'],
  ]) {
    await tab(name);
    await page.locator(ready).first().waitFor();
    await look(name);
  }
  await page.getByTitle('Show files').click();
  await page.getByText('Source documents name candidates, so they are hidden while Blind is on.', { exact: true }).waitFor();
  await look('Files, Document');
  await page.locator('.aside').getByRole('tab', { name: 'Corpus', exact: true }).click();
  await page.locator('.corpus-panel h3').first().waitFor();
  await look('Files, Corpus');
  await page.screenshot({ path: join(shots, 'blind-corpus.png') });
  await page.getByTitle('Hide files').click();
  for (const name of ['Settings', 'Help']) {
    await page.getByRole('button', { name, exact: true }).click();
    await page.locator('.screen h2, .screen h1').first().waitFor();
    await look(name);
  }

  assert.deepEqual(leaks, [], 'blind, yet the page names a candidate');

  // An undo: Redo's title words the step undone, without the name it carries.
  await tab('Cards');
  const redo = page.locator('.topbar').getByRole('button', { name: 'Redo', exact: true });
  await page.locator('footer.bottombar').getByLabel('Blind').focus();
  await page.keyboard.press('Control+z');
  await page.waitForFunction(() => ![...document.querySelectorAll('.topbar button')].find((b) => b.textContent === 'Redo')?.disabled);
  assert.match(await redo.getAttribute('title'), /^Redo: Archive \u201cCandidate [A-Z]+\u201d$/);
  await look('Cards, after an undo');
  assert.deepEqual(leaks, [], 'blind, yet the page names a candidate');
});

test('keys after the Blind box and the goal list answer the pair; an Archive clicked leaves no focus to archive again', async ({ open, data, ids, core }) => {
  const { page, sent } = await open(ids.focus);
  await toAb(page);
  await page.getByText('Which would you choose?', { exact: true }).waitFor();
  let count = 0;
  const blindBox = page.locator('footer.bottombar').getByLabel('Blind');
  await blindBox.click();
  await page.keyboard.press('ArrowRight');
  await answersReach(page, data, ids.focus, (count += 1));
  await blindBox.click();
  await page.keyboard.press('ArrowLeft');
  await answersReach(page, data, ids.focus, (count += 1));

  const goal = page.locator('footer.bottombar select');
  await goal.focus();
  await goal.selectOption('pick_one');
  await page.waitForFunction(() => document.activeElement === document.body);
  await page.keyboard.press('ArrowRight');
  const rows = await answersReach(page, data, ids.focus, (count += 1));
  assert.equal(rows.at(-1).outcome.kind, 'preferred');
  assert.deepEqual((await core.invoke('decision_view', { decision: ids.focus })).ranking.goal, { goal: 'pick_one' }, 'the arrow changed the goal');

  const asked = await page.getAttribute('section.ab', 'data-question');
  await page.locator('article.ab-side[data-side="A"]').getByRole('button', { name: 'Archive' }).click();
  await page.waitForFunction((was) => document.querySelector('section.ab')?.dataset.question !== was, asked);
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'BODY', 'the Archive button kept the focus');
  await page.keyboard.press(' ');
  await page.keyboard.press('Enter');
  // Requests leave in order: once this answer is stored, a Space or Enter that archived would have been seen.
  await page.keyboard.press('ArrowLeft');
  await answersReach(page, data, ids.focus, (count += 1));
  assert.equal(sent.filter((c) => c.command === 'set_candidate_archived').length, 1, 'a key archived another candidate');
  const view = await core.invoke('decision_view', { decision: ids.focus });
  assert.equal(view.candidates.filter((c) => c.archived).length, 1);
});

test('the top bar stays in view while the screen scrolls, and a long unspaced passage stays inside its card', async ({ browser, core, ids }) => {
  const { page, context, problems } = await openPage(browser, core.address, ids.laptops, { width: 1100, height: 460 });
  try {
    const cirrus = page.locator('article.card[data-candidate="c-cirrus"]');
    await cirrus.getByRole('button', { name: 'Show where this was read' }).click();
    const passage = cirrus.locator('.source-passage');
    await passage.waitFor();
    const [card, shown, neighbour] = await Promise.all([
      cirrus.boundingBox(),
      passage.boundingBox(),
      page.locator('article.card[data-candidate="c-harbor"]').boundingBox(),
    ]);
    assert.ok(shown.x + shown.width <= card.x + card.width + 0.5, `the passage spills ${shown.x + shown.width - (card.x + card.width)} px out of its card`);
    assert.equal(Math.round(card.width), Math.round(neighbour.width), 'the passage widened its card');
    await page.screenshot({ path: join(shots, 'source-panel-long-row.png') });

    const inView = (selector) =>
      page.evaluate((selector) => {
        const element = document.querySelector(selector);
        const box = element.getBoundingClientRect();
        return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.closest(selector) === element;
      }, selector);
    const scrolled = async () => {
      await page.mouse.move(500, 300);
      await page.mouse.wheel(0, 2000);
      await page.waitForFunction(() => document.querySelector('.main').scrollTop > 0);
    };
    await scrolled();
    assert.ok(await inView('.topbar .tab.current'), 'the tabs scrolled away on Cards');
    assert.ok(await inView('.topbar button[title^="Undo"]'), 'Undo scrolled away on Cards');
    await page.locator('nav.tabs').getByRole('button', { name: 'A/B', exact: true }).click();
    await page.getByText('Which would you choose?', { exact: true }).waitFor();
    await scrolled();
    assert.ok(await inView('.topbar .tab.current'), 'the tabs scrolled away on A/B');
    assert.ok(await inView('.ab-answers button[data-answer="A"]'), 'the answers are hidden under the top bar');
    await page.screenshot({ path: join(shots, 'ab-scrolled.png') });
    assert.deepEqual(problems, [], 'the page reported errors');
  } finally {
    await context.close();
  }
});

// ---- running them ----------------------------------------------------------------------

async function main() {
  const skip = (why) => cannotRun('judging-window browser tests', why);
  if (!browserPath) return skip('no chromium on PATH');
  if (!existsSync(join(pageDir, 'dist/index.html'))) return console.error('judging-window browser tests: build the page first (npm run build)'), 1;
  if (!existsSync(invokeTool)) return skip('needs the real core; build kestrabel-invoke or set KESTRABEL_INVOKE');
  for (const tool of ['ffmpeg', 'convert', 'sqlite3'])
    if (!onPath(tool)) return skip(`no ${tool} on PATH`);

  mkdirSync(shots, { recursive: true });
  for (const name of readdirSync(shots)) if (/^ab-failed-\d+\.png$/.test(name)) rmSync(join(shots, name));
  const folder = mkdtempSync(join(tmpdir(), 'kestrabel-ab-'));
  const data = mkdtempSync(join(tmpdir(), 'kestrabel-ab-data-'));
  const results = [];
  let core = null;
  let browser = null;
  try {
    const at = makeMaterial(folder);
    const ids = seedAll(data, at);
    core = await serve(data);
    browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'] });
    // A word on the command line runs only the tests whose names hold it.
    const only = process.argv[2];
    for (const t of tests.filter((t) => !only || t.name.includes(only))) {
      const pages = [];
      const open = async (decision) => {
        const opened = await openPage(browser, core.address, decision);
        pages.push(opened);
        return opened;
      };
      try {
        await t.body({ open, data, ids, core, folder, browser });
        const problems = pages.flatMap((p) => p.problems);
        assert.deepEqual(problems, [], 'the page reported errors');
        results.push(`PASS ${t.name}`);
      } catch (error) {
        const where = pages.at(-1);
        if (where) await where.page.screenshot({ path: join(shots, `ab-failed-${tests.indexOf(t) + 1}.png`) }).catch(() => {});
        results.push(`FAIL ${t.name}\n  ${String(error?.message ?? error).split('\n').join('\n  ')}`);
      } finally {
        for (const p of pages) await p.context.close();
      }
    }
  } finally {
    await browser?.close();
    await core?.stop();
    rmSync(folder, { recursive: true, force: true });
    rmSync(data, { recursive: true, force: true });
  }
  for (const line of results) console.log(line);
  const failed = results.filter((r) => r.startsWith('FAIL')).length;
  console.log(`${results.length - failed} of ${results.length} judging-window browser tests passed; screenshots in ${shots}`);
  return failed ? 1 : 0;
}

process.exitCode = await main();

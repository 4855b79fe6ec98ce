// How long an answer takes on a large decision: 300 candidates (or the
// number given) with three media items each (a picture, a take and a text),
// holding no answers yet or the number given (written straight into the
// workspace with sqlite3, each with a provenance that names side A). In chromium against the
// real core, the time from pressing Left on the A/B screen to the next
// question drawn, and the part of it after the answer's reply began to arrive
// (the page's own share); beside it, the same record_choice posted to
// `--serve` by this script alone (the core's share). Also the time the A/B
// tab takes to show its first question when clicked while the cards screen is
// still loading, and, on a page of its own, how long the cards screen takes to
// paint its first cards and to show every card in view with its media, before
// and after a scroll to the middle, with the main thread's long tasks and the
// analyses asked for by then. Medians in milliseconds, and the memory both
// sides held at the end. On the A/B screen the test's route lets each command
// on and the browser reads the reply itself, as the program's page reads its
// channel's; passing a 1 MB reply through the test, as the browser tests do,
// would add a hop of its own to every answer.
//
//   KESTRABEL_BUILD_DIR=build node bench/answer.bench.mjs [answers] [candidates] [answers held]
//   e.g. node bench/answer.bench.mjs 30 1000 20000
// KESTRABEL_PAGE_DIST names another built page to serve (to set one build
// beside another on the same machine).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

import { cardsInViewShown, makePicture, makeTake, media, median, openPage, routeInvoke, seedDecision, serve } from '../tests/browser/abKit.mjs';
import { browserPath, invokeTool, onPath } from '../tests/browser/paths.mjs';

const ANSWERS = Number(process.argv[2] ?? 30);
const CANDIDATES = Number(process.argv[3] ?? 300);
const HELD = Number(process.argv[4] ?? 0);
const WARM_UP = 3;

function material(folder) {
  const at = (name) => join(folder, name);
  makePicture(at('picture.png'), 1200, 800, '#1d4ed8', '#f59e0b');
  makeTake(at('take.wav'), { amplitude: 0.2, seconds: 1 });
  writeFileSync(at('notes.txt'), 'Tasting notes.\n'.repeat(200));
  const items = [['picture.png', 'IMAGE'], ['take.wav', 'AUDIO'], ['notes.txt', 'TEXT']];
  // Ids are the workspace's, so each decision gets its own.
  return (prefix) =>
    Array.from({ length: CANDIDATES }, (_, i) => ({
      candidate: `${prefix}-c-${i + 1}`,
      title: `Candidate ${i + 1}`,
      content: `Notes on candidate ${i + 1}.`,
      media: items.map(([name, kind]) => media(`${prefix}-m-${i + 1}-${kind.toLowerCase()}`, at(name), kind)),
    }));
}

/**
 * Writes `count` answers on pairs of the decision's candidates (`prefix`-c-1 …)
 * drawn by a seeded generator, the lower number preferred: every run, and both
 * decisions of one run, hold the same pairs, so runs can be set side by side.
 */
function holdAnswers(data, decision, prefix, count) {
  let state = 0x2545f4914f6cdd1dn;
  const draw = (bound) => {
    // splitmix64
    state = (state + 0x9e3779b97f4a7c15n) & 0xffffffffffffffffn;
    let z = state;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & 0xffffffffffffffffn;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & 0xffffffffffffffffn;
    return Number((z ^ (z >> 31n)) % BigInt(bound));
  };
  const pairs = Array.from({ length: count }, (_, i) => {
    const l = draw(CANDIDATES);
    return `(${i}, ${l}, ${(l + 1 + draw(CANDIDATES - 1)) % CANDIDATES})`;
  });
  const sql = `CREATE TEMP TABLE pairs (i INTEGER, l INTEGER, r INTEGER);
    INSERT INTO pairs VALUES ${pairs.join(', ')};
    INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, outcome_json, source, blind, created_at)
    SELECT 'held-${prefix}-' || i, '${decision}', '${prefix}-c-' || (l + 1), '${prefix}-c-' || (r + 1),
      json_object('kind', 'preferred', 'candidate', '${prefix}-c-' || (min(l, r) + 1)), 'USER', 0, i FROM pairs ORDER BY i;
    INSERT INTO judgement_provenance (event_id, payload_json, recorded_at)
    SELECT id, json_object('position_a', left_candidate_id), created_at FROM preference_events WHERE id LIKE 'held-${prefix}-%';`;
  execFileSync('sqlite3', [join(data, 'workspace.kesta')], { input: sql });
}

const peakMemory = (pid) => {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)?.[1] ?? 0) / 1024;
};

/** Notes when each record_choice leaves and when its reply starts to arrive, as `window.answerSent` and `window.answerArrived`. */
const watchReplies = (page) =>
  page.evaluate(() => {
    const fetched = window.fetch;
    window.fetch = async (url, init) => {
      const answer = typeof init?.body === 'string' && init.body.includes('"command":"record_choice"');
      if (answer) window.answerSent = performance.now();
      const reply = await fetched(url, init);
      if (answer) window.answerArrived = performance.now();
      return reply;
    };
  });

/**
 * Presses Left and answers how long, in ms, until the next question is on
 * screen and painted; how much of that came after the answer's reply began to
 * arrive (the page's own share: reading, parsing, drawing); how long the page
 * waited for the reply (the core's share for this answer, with the request's
 * way there and back); and how long the page took to send it.
 */
async function oneAnswer(page) {
  // The watch is set before the press leaves, and read after it.
  await page.evaluate(() => {
    window.nextQuestion = new Promise((done) => {
      const was = document.querySelector('section.ab')?.dataset.question;
      let pressed = null;
      const press = (e) => {
        if (e.key !== 'ArrowLeft') return;
        pressed = performance.now();
        removeEventListener('keydown', press, true);
      };
      addEventListener('keydown', press, true);
      const observer = new MutationObserver(() => {
        const now = document.querySelector('section.ab')?.dataset.question;
        if (pressed === null || now === undefined || now === was) return;
        observer.disconnect();
        // The frame after the change: the question painted.
        requestAnimationFrame(() =>
          setTimeout(() => {
            const now = performance.now();
            done({
              took: now - pressed,
              own: now - window.answerArrived,
              waited: window.answerArrived - window.answerSent,
              sending: window.answerSent - pressed,
            });
          }, 0),
        );
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-question'] });
    });
  });
  await page.keyboard.press('ArrowLeft');
  const late = new Promise((_, fail) => setTimeout(() => fail(new Error('the next question did not come within 20 s')), 20000));
  return Promise.race([page.evaluate(() => window.nextQuestion), late]);
}

/**
 * The cards screen on a fresh page: ms from navigation to the first cards
 * painted and to every card in view shown with its media; the same after a
 * scroll to the middle of the list; the main thread's long tasks until the
 * first screenful was shown; the analyses asked for by each point.
 */
async function cardsScreen(browser, address, decision) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const sent = [];
  await routeInvoke(page, sent);
  await page.addInitScript((id) => {
    localStorage.setItem('kestrabel.decision', id);
    window.busy = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.busy += entry.duration;
    }).observe({ type: 'longtask', buffered: true });
    window.cardsPainted = new Promise((done) => {
      const observer = new MutationObserver(() => {
        if (!document.querySelector('article.card')) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0));
      });
      addEventListener('DOMContentLoaded', () => observer.observe(document.body, { subtree: true, childList: true }));
    });
  }, decision);
  const analyses = () => sent.filter((c) => c.command === 'media_analysis').length;
  await page.goto(address);
  const painted = await page.evaluate(() => window.cardsPainted);
  await page.waitForFunction(cardsInViewShown, null, { timeout: 120000 });
  const first = await page.evaluate(() => ({ at: performance.now(), busy: window.busy }));
  const askedFirst = analyses();
  const scrolled = await page.evaluate(() => {
    const main = document.querySelector('main.main');
    main.scrollTop = (main.scrollHeight - main.clientHeight) / 2;
    return performance.now();
  });
  await page.waitForFunction(cardsInViewShown, null, { timeout: 120000 });
  const afterScroll = (await page.evaluate(() => performance.now())) - scrolled;
  const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
  const cards = await page.locator('article.card').count();
  const askedScrolled = analyses();
  // The floor for opening A/B: from a cards screen with nothing left to load.
  await page.waitForLoadState('networkidle');
  const clicked = performance.now();
  await page.locator('nav.tabs').getByRole('button', { name: 'A/B', exact: true }).click();
  await page.locator('.image-stage').waitFor();
  const settledOpen = performance.now() - clicked;
  await context.close();
  return { painted, first: first.at, busy: first.busy, askedFirst, afterScroll, askedScrolled, heap, cards, settledOpen };
}

async function main() {
  if (!browserPath) return console.log('SKIP answer benchmark: no chromium on PATH'), 0;
  if (!existsSync(invokeTool)) return console.log('SKIP answer benchmark: build kestrabel-invoke or set KESTRABEL_INVOKE'), 0;
  for (const tool of ['ffmpeg', 'convert', ...(HELD > 0 ? ['sqlite3'] : [])]) if (!onPath(tool)) return console.log(`SKIP answer benchmark: no ${tool} on PATH`), 0;
  const folder = mkdtempSync(join(tmpdir(), 'kestrabel-bench-'));
  const data = mkdtempSync(join(tmpdir(), 'kestrabel-bench-data-'));
  let core = null;
  let browser = null;
  try {
    const made = material(folder);
    // Two equal decisions, one for the page and one for the bare script.
    const onPage = seedDecision(data, 'Bench page', made('page'));
    const bareCandidates = made('bare');
    const bare = seedDecision(data, 'Bench core', bareCandidates);
    if (HELD > 0) {
      holdAnswers(data, onPage, 'page', HELD);
      holdAnswers(data, bare, 'bare', HELD);
    }
    const itemsOf = new Map(bareCandidates.map((c) => [c.candidate, c.media]));
    core = await serve(data, process.env.KESTRABEL_PAGE_DIST ? { assets: process.env.KESTRABEL_PAGE_DIST } : {});

    // The core's share: record_choice posted straight to --serve.
    let view = await core.invoke('decision_view', { decision: bare });
    const posted = [];
    const reasons = new Map();
    for (let i = 0; i < WARM_UP + ANSWERS && view.next_question; i += 1) {
      const { left, right } = view.next_question;
      const side = (position, id) => ({
        position,
        candidate: id,
        coverage: 1,
        items: itemsOf.get(id).map((m) => ({ media: m.media, kind: m.kind, coverage: 1, seen: true })),
      });
      const started = performance.now();
      view = await core.invoke('record_choice', {
        decision: bare, left, right, winner: left, blind: false, inPlace: false, positionA: left, sides: [side('A', left), side('B', right)],
      });
      if (i >= WARM_UP) posted.push(performance.now() - started);
      if (i >= WARM_UP && view.next_question) reasons.set(view.next_question.reason, (reasons.get(view.next_question.reason) ?? 0) + 1);
    }

    // The page: Left on the A/B screen until the next question is drawn.
    browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox', '--enable-precise-memory-info'] });
    const { page, context } = await openPage(browser, core.address, onPage, { direct: true });
    // The cards are still loading their media when the tab is clicked.
    const clicked = performance.now();
    await page.locator('nav.tabs').getByRole('button', { name: 'A/B', exact: true }).click();
    await page.locator('.image-stage').waitFor();
    const opened = performance.now() - clicked;
    await watchReplies(page);
    const drawn = [];
    const own = [];
    const waited = [];
    const sending = [];
    for (let i = 0; i < WARM_UP + ANSWERS; i += 1) {
      await page.waitForFunction(() => [...document.querySelectorAll('.ab-answers button')].every((b) => !b.disabled));
      const answer = await oneAnswer(page);
      if (i >= WARM_UP) drawn.push(answer.took), own.push(answer.own), waited.push(answer.waited), sending.push(answer.sending);
    }
    const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
    await context.close();
    const screen = await cardsScreen(browser, core.address, onPage);

    const ms = (v) => `${v.toFixed(1)} ms`;
    console.log(`answer benchmark: ${CANDIDATES} candidates × 3 media items holding ${HELD} answers, ${ANSWERS} answers after ${WARM_UP} to warm up (${invokeTool})`);
    console.log(`  page, A/B tab clicked (on the cards, still loading) to its first question: ${ms(opened)}; from cards with nothing left to load (the floor): ${ms(screen.settledOpen)}`);
    console.log(`  page, Left to next question drawn:      median ${ms(median(drawn))} (min ${ms(Math.min(...drawn))}, max ${ms(Math.max(...drawn))})`);
    const spread = (v) => `median ${ms(median(v))} (min ${ms(Math.min(...v))}, max ${ms(Math.max(...v))})`;
    console.log(`    of which sending the answer after the key: ${spread(sending)}`);
    console.log(`    waiting for the reply (the core's share for these answers): ${spread(waited)}`);
    console.log(`    after the reply began to arrive: ${spread(own)}`);
    console.log(`  core, record_choice posted to --serve:  median ${ms(median(posted))} (min ${ms(Math.min(...posted))}, max ${ms(Math.max(...posted))}; ${posted.length} answers)`);
    console.log(`    the questions it was asked next: ${[...reasons].map(([reason, count]) => `${reason} ${count}`).join(', ')}`);
    console.log(`  cards screen (${screen.cards} cards), from navigation: first cards painted ${ms(screen.painted)}; every card in view with its media ${ms(screen.first)}`);
    console.log(`    long tasks until then ${ms(screen.busy)}; analyses asked ${screen.askedFirst}`);
    console.log(`    scrolled to the middle: every card in view with its media after ${ms(screen.afterScroll)}; analyses asked by then ${screen.askedScrolled}; JS heap ${(screen.heap / 1048576).toFixed(1)} MiB`);
    console.log(`  memory: page JS heap ${(heap / 1048576).toFixed(1)} MiB; core peak resident ${peakMemory(core.child.pid).toFixed(1)} MiB`);
    return 0;
  } finally {
    await browser?.close();
    await core?.stop();
    rmSync(folder, { recursive: true, force: true });
    rmSync(data, { recursive: true, force: true });
  }
}

process.exitCode = await main();

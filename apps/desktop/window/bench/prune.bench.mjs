// How long the prune dialog takes on a large reading: a proposal of 2,000
// candidacies read against a list of 1,000 names (so 1,000 start removed),
// answered to the page at once by a route. In chromium against the real
// core: from pressing "Add candidates" to the dialog laid out, and from
// pressing "Keep all" to the new groups laid out; beside them, the same
// chromium laying out a static HTML list of the same 2,000 rows. Medians in
// milliseconds over a few runs.
//
//   KESTRABEL_BUILD_DIR=build node bench/prune.bench.mjs [runs]
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

import { median, openPage, serve } from '../tests/browser/abKit.mjs';
import { browserPath, invokeTool } from '../tests/browser/paths.mjs';

const ROWS = 2000;
const RUNS = Number(process.argv[2] ?? 5);

const words = (i) => `Candidate ${i} sits by the water, with rooms over the harbour and a garden behind the house, number ${i}.`;

function proposal(decision) {
  const candidates = Array.from({ length: ROWS }, (_, i) => ({
    id: `0:${i}`,
    title: `Candidate ${i}`,
    extract: words(i),
    document: 'notes.md',
    sheet: null,
    line_start: 3 + i * 4,
    line_end: 5 + i * 4,
    state: i % 7 === 0 ? 'NEEDS_REVIEW' : 'ACCEPTED',
    listed: i % 2 === 0,
  }));
  const listed = candidates.filter((c) => c.listed).map((c) => c.title);
  return { reading: `/bench/notes.md#${Date.now()}`, decision, listed, candidates, unread: [] };
}

function staticList() {
  const rows = Array.from(
    { length: ROWS },
    (_, i) =>
      `<li class="prune-row"><div class="prune-row-text"><strong>Candidate ${i}</strong><span class="prune-place">lines ${3 + i * 4}-${5 + i * 4}</span><p>${words(i)}</p></div><button type="button">Remove</button></li>`,
  ).join('');
  return `<ul>${rows}</ul>`;
}

// Two animation frames after the work: the layout it caused has been done.
const LAID_OUT = 'document.body.offsetHeight; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

async function main() {
  if (!browserPath || !existsSync(invokeTool)) return console.log('prune bench: needs chromium and kestrabel-invoke'), 0;
  const data = mkdtempSync(join(tmpdir(), 'kestrabel-prune-bench-'));
  const folder = mkdtempSync(join(tmpdir(), 'kestrabel-prune-doc-'));
  writeFileSync(join(folder, 'notes.md'), '# Notes\n\n## One\n\nText.\n\n## Two\n\nText.\n');
  const core = await serve(data);
  const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
  const opening = [];
  const answered = [];
  const keeping = [];
  const plain = [];
  try {
    const { id } = await core.invoke('create_decision', { name: 'Bench' });
    const { page, context } = await openPage(browser, core.address, id);
    await page.route('**/invoke', async (route) => {
      if (route.request().postDataJSON()?.command !== 'propose_candidates') return route.fallback();
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: proposal(id) }) });
    });
    await page.route('**/dialog/open', (route) =>
      route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: join(folder, 'notes.md') }) }),
    );
    for (let run = 0; run < RUNS + 1; run += 1) {
      await page.getByRole('button', { name: 'Add candidates' }).click();
      await page.getByRole('button', { name: /^Single document/ }).click();
      await page.getByRole('button', { name: 'Choose document' }).click();
      await page.getByText('notes.md', { exact: true }).waitFor();
      const opened = await page.evaluate(async (laidOut) => {
        const start = performance.now();
        [...document.querySelectorAll('button.primary')].find((b) => b.textContent === 'Add candidates').click();
        await new Promise((done) => {
          const seen = () => document.querySelector('#prune-heading') && (observer.disconnect(), done());
          const observer = new MutationObserver(seen);
          observer.observe(document.body, { childList: true, subtree: true });
          seen();
        });
        await new Function(`return (async () => { ${laidOut} })()`)();
        const asked = performance.getEntriesByType('resource').filter((e) => e.name.includes('/invoke')).at(-1);
        performance.clearResourceTimings();
        return [performance.now() - start, asked ? asked.responseEnd - start : 0];
      }, LAID_OUT);
      const kept = await page.evaluate(async (laidOut) => {
        const start = performance.now();
        [...document.querySelectorAll('button')].find((b) => b.textContent === 'Keep all').click();
        await new Function(`return (async () => { ${laidOut} })()`)();
        return performance.now() - start;
      }, LAID_OUT);
      await page.getByRole('button', { name: 'Cancel' }).click();
      if (run > 0) opening.push(opened[0]), answered.push(opened[1]), keeping.push(kept);
    }
    await context.close();

    const bare = await browser.newPage();
    const html = staticList();
    for (let run = 0; run < RUNS + 1; run += 1) {
      await bare.setContent('<!doctype html><body></body>');
      const took = await bare.evaluate(
        async ({ html, laidOut }) => {
          const start = performance.now();
          document.body.innerHTML = html;
          await new Function(`return (async () => { ${laidOut} })()`)();
          return performance.now() - start;
        },
        { html, laidOut: LAID_OUT },
      );
      if (run > 0) plain.push(took);
    }
    await bare.close();
  } finally {
    await browser.close();
    await core.stop();
    rmSync(data, { recursive: true, force: true });
    rmSync(folder, { recursive: true, force: true });
  }
  const ms = (values) => `${median(values).toFixed(1)} ms (${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)})`;
  console.log(`prune of ${ROWS} candidacies, ${RUNS} runs, medians:`);
  console.log(`  "Add candidates" pressed → prune laid out: ${ms(opening)}`);
  console.log(`    of which the answer's arrival (the route's share): ${ms(answered)}`);
  console.log(`  "Keep all" pressed → groups laid out:      ${ms(keeping)}`);
  console.log(`  static HTML list of the same rows laid out: ${ms(plain)}`);
  return 0;
}

process.exitCode = await main();

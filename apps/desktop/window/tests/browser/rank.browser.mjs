// Browser tests of the Rank and History screens and their exports, in
// Debian's chromium against `kestrabel-invoke --serve --print` (so pdf
// exports print through the real report engine). The decision is made
// through `kestrabel-export-cli apply` and kestrabel-invoke: candidates with
// photographs, one file deleted, judgements, an undone one and a note. The
// save and confirmation dialogs are answered at the server's dialog doors.
// Run under xvfb-run (the printer needs a display):
//
//   KESTRABEL_BUILD_DIR=build xvfb-run -a node tests/browser/rank.browser.mjs
//
// A missing browser, tool, core or display skips the tests and says why (a
// failure under CI).
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { commands, makePicture, media, openPage, serve } from './abKit.mjs';
import { browserPath, buildDir, cannotRun, invokeTool, onPath, pageDir, shots } from './paths.mjs';

const exportTool =
  process.env.KESTRABEL_EXPORT_CLI ?? join(buildDir, 'apps/desktop/core/tools/kestrabel-export-cli/kestrabel-export-cli');
const DAY = 24 * 60 * 60 * 1000;

// ---- the decision ----------------------------------------------------------------------

function seed(data, folder) {
  const at = (name) => join(folder, name);
  makePicture(at('oak.png'), 640, 420, '#7c2d12', '#fde68a');
  makePicture(at('pine.png'), 640, 420, '#14532d', '#bbf7d0');
  makePicture(at('birch.png'), 640, 420, '#1e3a8a', '#bfdbfe');
  execFileSync('sh', ['-c', `printf 'Drawers: 3\\n' > '${at('pine-notes.txt')}'`]);
  const [made] = commands(data, [{ command: 'create_decision', args: { name: 'Desks' } }]);
  const decision = made.id;
  const candidate = (id, title, files, content = null) => ({
    candidate: id, title, subtitle: null, content, readings: [], attributes: [],
    media: files.map(([mid, name, kind]) => media(mid, at(name), kind)),
  });
  const created = [
    candidate('oak', 'Oak desk', [['m-oak', 'oak.png', 'IMAGE']]),
    candidate('pine', 'Pine desk', [['m-pine', 'pine.png', 'IMAGE'], ['m-notes', 'pine-notes.txt', 'TEXT']]),
    candidate('birch', 'Birch desk', [['m-birch', 'birch.png', 'IMAGE']]),
    candidate('ash', 'Ash desk', [], 'A plain ash top on steel legs.'),
  ];
  const apply = spawnSync(exportTool, ['apply', join(data, 'workspace.kesta')], {
    input: JSON.stringify({ decision, command: { op: 'import', created, refreshed: [] } }) + '\n',
    encoding: 'utf8',
  });
  if (apply.status !== 0 || !apply.stdout.includes('"ok"')) throw new Error(`apply: ${apply.stdout}${apply.stderr}`);
  const choice = (left, right, winner) => ({
    command: 'record_choice',
    args: { decision, left, right, winner, blind: false, inPlace: false, positionA: null, sides: [] },
  });
  commands(data, [
    choice('oak', 'pine', 'oak'),
    choice('pine', 'birch', 'pine'),
    choice('birch', 'ash', 'birch'),
    { command: 'set_comparison_note', args: { decision, left: 'oak', right: 'pine', note: 'Oak has the deeper drawers' } },
    choice('oak', 'ash', 'oak'),
    { command: 'undo_last', args: { decision } },
  ]);
  // The file behind one original goes away; the face pictures stay.
  rmSync(at('pine-notes.txt'));
  // Three days of steps: the import two days back, the first answer yesterday.
  const ws = join(data, 'workspace.kesta');
  const first = Number(execFileSync('sqlite3', [ws, `SELECT MIN(seq) FROM command_log WHERE decision_id = '${decision}'`], { encoding: 'utf8' }));
  execFileSync('sqlite3', [ws, `UPDATE command_log SET executed_at = executed_at - ${2 * DAY} WHERE seq = ${first}; ` +
    `UPDATE command_log SET executed_at = executed_at - ${DAY} WHERE seq = ${first + 1}`]);
  return decision;
}

// ---- helpers ---------------------------------------------------------------------------

/** Answers the page's next `kind` dialog with `value`, keeping its options in `seen`; `before` runs first. */
async function answerDialog(page, kind, value, seen = [], before = async () => {}) {
  await page.route(`**/dialog/${kind}`, async (route) => {
    seen.push(route.request().postDataJSON());
    await before();
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: value }) });
  }, { times: 1 });
  return seen;
}

const notice = (page, text) => page.locator('p.line.notice', { hasText: text }).waitFor({ timeout: 120_000 });
const tab = (page, name) => page.locator('nav.tabs button', { hasText: name }).click();
const ok = (tool, args) => spawnSync(tool, args, { stdio: 'ignore' }).status === 0;

// ---- the tests -------------------------------------------------------------------------

const tests = [];
const test = (name, body) => tests.push({ name, body });

test('Rank shows the rows, the statistics and the export group', async ({ page }) => {
  await tab(page, 'Rank');
  await page.locator('.rank .rows .row').first().waitFor();
  assert.equal(await page.locator('.rows .row').count(), 4);
  assert.deepEqual(await page.locator('.rows .row__name').allTextContents(), ['Oak desk', 'Pine desk', 'Birch desk', 'Ash desk']);
  assert.equal(await page.locator('.stats > div').count(), 6);
  assert.deepEqual(await page.locator('.export button.link').allTextContents(), ['Export report', 'CSV', 'PDF', 'Available originals']);
  await page.screenshot({ path: join(shots, 'rank.png') });
});

test('CSV ends with "Exported to" and reads in Python', async ({ page, out }) => {
  const path = join(out, 'desks.csv');
  const seen = await answerDialog(page, 'save', path);
  await page.locator('.export button', { hasText: 'CSV' }).click();
  await notice(page, `Exported to ${path}`);
  assert.deepEqual(seen[0].filters, [{ name: 'CSV', extensions: ['csv'] }]);
  assert.equal(seen[0].defaultPath, 'Desks.csv'); // the HTTP bridge names no Documents folder
  const rows = JSON.parse(execFileSync('python3', ['-c', 'import csv, json, sys; print(json.dumps(list(csv.reader(open(sys.argv[1], newline="")))))', path], { encoding: 'utf8' }));
  assert.equal(rows.length, 5);
  assert.ok(rows.every((r) => r.length === rows[0].length));
  assert.deepEqual(rows.slice(1).map((r) => r[2]), ['Oak desk', 'Pine desk', 'Birch desk', 'Ash desk']);
});

test('the PDF passes qpdf --check', async ({ page, out }) => {
  const path = join(out, 'desks.pdf');
  await answerDialog(page, 'save', path);
  await page.locator('.export button', { hasText: 'PDF' }).click();
  await notice(page, `Exported to ${path}`);
  assert.ok(ok('qpdf', ['--check', path]), 'qpdf --check failed');
});

test('Available originals asks first, then packs 3 of 4', async ({ page, out }) => {
  const path = join(out, 'desks.zip');
  const asked = await answerDialog(page, 'confirm', true, [], () => page.screenshot({ path: join(shots, 'rank-confirmation.png') }));
  await answerDialog(page, 'save', path);
  await page.locator('.export button', { hasText: 'Available originals' }).click();
  await notice(page, `Packed 3 of 4 available original files into ${path}; 1 omitted`);
  assert.equal(asked[0].message, '3 of 4 original files are available on this computer. 1 unavailable file will be omitted. Files held only by connected participants are not fetched.');
  assert.equal(asked[0].title, 'Export available originals?');
  assert.ok(ok('unzip', ['-tq', path]), 'unzip -t failed');
});

test('a cancelled save dialog leaves no waiting file', async ({ page, data, answered }) => {
  if (await page.locator('p.line.notice').count()) await page.locator('p.line.notice').click(); // the last run's
  await answerDialog(page, 'save', null);
  const discarded = answered('discard_export');
  await page.locator('.export button', { hasText: 'Export report' }).click();
  await discarded;
  assert.deepEqual(readdirSync(join(data, 'exports')), []);
  assert.equal(await page.locator('p.line.notice').count(), 0);
});

test('History groups steps by day, finds "undone" and exports', async ({ page, out }) => {
  await tab(page, 'History');
  await page.locator('.history__row').first().waitFor();
  const steps = await page.locator('.history__row').count();
  assert.equal(await page.locator('.history__day').count(), 3);
  assert.equal(await page.locator('ol.history > li').first().getAttribute('class'), 'history__day');
  await page.locator('input.search').fill('undone');
  assert.equal(await page.locator('.history__row').count(), 1);
  assert.equal(await page.locator('.history__row--undone').count(), 1);
  await page.screenshot({ path: join(shots, 'history.png') });
  await page.locator('button', { hasText: 'Clear' }).click();
  const path = join(out, 'desks history.csv');
  await answerDialog(page, 'save', path);
  await page.locator('.history-screen .toolbar button', { hasText: 'Export' }).click();
  await notice(page, `Wrote ${steps} steps to ${path}`);
  assert.ok(existsSync(path));
});

// ---- running them ----------------------------------------------------------------------

async function main() {
  const skip = (why) => cannotRun('rank and history browser tests', why);
  if (!browserPath) return skip('no chromium on PATH');
  if (!existsSync(join(pageDir, 'dist/index.html'))) return console.error('rank and history browser tests: build the page first (npm run build)'), 1;
  if (!existsSync(invokeTool) || !existsSync(exportTool)) return skip('needs kestrabel-invoke and kestrabel-export-cli; build them or set KESTRABEL_INVOKE');
  if (!process.env.DISPLAY) return skip('the printer needs a display: run under xvfb-run');
  for (const tool of ['convert', 'sqlite3', 'qpdf', 'unzip', 'python3'])
    if (!onPath(tool)) return skip(`no ${tool} on PATH`);

  mkdirSync(shots, { recursive: true });
  const folder = mkdtempSync(join(tmpdir(), 'kestrabel-rank-'));
  const data = mkdtempSync(join(tmpdir(), 'kestrabel-rank-data-'));
  const out = mkdtempSync(join(tmpdir(), 'kestrabel-rank-out-'));
  const results = [];
  let core = null;
  let browser = null;
  let opened = null;
  try {
    const decision = seed(data, folder);
    core = await serve(data, { print: true });
    browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
    opened = await openPage(browser, core.address, decision);
    for (const t of tests) {
      try {
        await t.body({ ...opened, data, out });
        results.push(`PASS ${t.name}`);
      } catch (error) {
        await opened.page.screenshot({ path: join(shots, `rank-failed-${tests.indexOf(t) + 1}.png`) }).catch(() => {});
        results.push(`FAIL ${t.name}\n  ${String(error?.message ?? error).split('\n').join('\n  ')}`);
      }
    }
    const problems = opened.problems;
    results.push(problems.length === 0 ? 'PASS the console has no errors' : `FAIL the console has no errors\n  ${problems.join('\n  ')}`);
  } finally {
    await opened?.context.close();
    await browser?.close();
    await core?.stop();
    for (const dir of [folder, data, out]) rmSync(dir, { recursive: true, force: true });
  }
  for (const line of results) console.log(line);
  const failed = results.filter((r) => r.startsWith('FAIL')).length;
  console.log(`${results.length - failed} of ${results.length} rank and history browser tests passed; screenshots in ${shots}`);
  return failed ? 1 : 0;
}

process.exitCode = await main();

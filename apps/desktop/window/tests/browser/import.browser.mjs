// Browser tests of the import and proposal screens: the "Add candidates"
// dialog, folder imports with their notice, record files, readings with the
// prune dialog and the trouble panel, in Debian's chromium against the real
// core served by `kestrabel-invoke --serve`. Drops come through the tool's
// /emit door, chosen paths through a route on its /dialog/open door; the
// fixture files are made here.
//
//   KESTRABEL_BUILD_DIR=build node tests/browser/import.browser.mjs [word in a test's name]
//
// A missing browser, tool or page skips the tests and says why (a failure
// under CI).
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { makePicture, openPage, serve } from './abKit.mjs';
import { browserPath, cannotRun, invokeTool, onPath, pageDir, shots } from './paths.mjs';

// ---- the material --------------------------------------------------------------------

const PROSE = 'It sits by the water, with rooms that look out over the harbour and a small garden behind the house.';
const NOTES = `# Hotels\n\nTwo places to stay this summer, read from the notes.\n\n## Alpha\n\n${PROSE}\n\n## Beta\n\n${PROSE} The rooms are larger.\n`;
const NINETEEN = 'one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen\n';

function makeMaterial(folder) {
  const at = (...parts) => join(folder, ...parts);
  const picture = (path, from, to) => makePicture(path, 64, 48, from, to);
  for (const name of ['pairs', 'later']) {
    for (const sub of ['a', 'b']) {
      mkdirSync(at(name, sub), { recursive: true });
      picture(at(name, sub, 'front.jpg'), '#1d4ed8', '#f59e0b');
      picture(at(name, sub, 'back.jpg'), '#065f46', '#fde68a');
    }
  }
  mkdirSync(at('mixed', 'sub'), { recursive: true });
  picture(at('mixed', 'loose.jpg'), '#7c2d12', '#fed7aa');
  picture(at('mixed', 'sub', 'inside.jpg'), '#1e3a8a', '#bfdbfe');
  mkdirSync(at('flat'));
  picture(at('flat', 'p.jpg'), '#14532d', '#bbf7d0');
  picture(at('flat', 'q.jpg'), '#14532d', '#bbf7d0');
  mkdirSync(at('scans'));
  picture(at('scans', 'Oak.jpg'), '#78350f', '#fde68a');
  picture(at('scans', 'Elm.jpg'), '#14532d', '#bbf7d0');
  writeFileSync(at('scans', 'desks.csv'), 'name\nOak\nElm\n');
  mkdirSync(at('sparse'));
  writeFileSync(at('sparse', 'empty.txt'), '');
  writeFileSync(at('sparse', 'empty.csv'), '');
  picture(at('sparse', 'photo.jpg'), '#312e81', '#c7d2fe');
  writeFileSync(at('three.csv'), 'name,price,city\nOak,10,Leeds\nElm,12,York\nAsh,9,Bath\n');
  writeFileSync(at('one.csv'), 'name,price\nOak,10\n');
  writeFileSync(at('notes.md'), NOTES);
  mkdirSync(at('reading'));
  writeFileSync(at('reading', 'short.txt'), NINETEEN);
  mkdirSync(at('dropped'));
  for (const name of ['Brochure.PDF', 'IMG_1.dng', 'LIST.JSON', 'plain.text', 'take.FLAC', 'setup.exe']) {
    writeFileSync(at('dropped', name), 'x');
  }
  return at;
}

// ---- helpers -------------------------------------------------------------------------

/** Sends an event on the page's event stream through the tool's /emit door. */
async function emit(core, event, payload) {
  const url = new URL(core.address);
  const reply = await fetch(new URL('/emit', url), {
    method: 'POST',
    headers: { 'X-Kestrabel-Token': url.searchParams.get('token') },
    body: JSON.stringify({ event, payload }),
  });
  assert.equal(reply.status, 200, `emit ${event}: ${await reply.text()}`);
}

const drop = (core, path) => emit(core, 'drop', { kind: 'drop', paths: [path] });

/** Answers the page's open dialogs with `paths`, one per call, and records their options. */
async function chooseWith(page, paths) {
  const asked = [];
  await page.route('**/dialog/open', async (route) => {
    asked.push(route.request().postDataJSON());
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: paths.shift() ?? null }) });
  });
  return asked;
}

/** Holds the page's next `command` until `release()` is called. */
async function holdBack(page, command) {
  let release;
  const gate = new Promise((done) => (release = done));
  let held = false;
  await page.route('**/invoke', async (route) => {
    if (!held && route.request().postDataJSON()?.command === command) {
      held = true;
      await gate;
    }
    await route.fallback();
  });
  return () => release();
}

const count = (sent, command) => sent.filter((c) => c.command === command).length;
const dialog = (page) => page.getByRole('dialog');
const layout = (page, name) => page.getByRole('group', { name: 'What is one candidate?' }).getByRole('radio', { name });
const shot = (page, name) => page.screenshot({ path: join(shots, `import-${name}.png`) });

async function noticeReads(page, text) {
  await page.locator('.line.notice', { hasText: text }).waitFor();
}

// ---- the tests -----------------------------------------------------------------------

const tests = [];
const test = (name, body, { env = {} } = {}) => tests.push({ name, body, env });

test('a dropped folder of subfolders: preset, pairing, added and then unchanged', async ({ open, core, at }) => {
  const { id } = await core.invoke('create_decision', { name: 'Pairs' });
  const { page } = await open(id);
  await drop(core, at('pairs'));
  await dialog(page).getByRole('heading', { name: 'Add candidates' }).waitFor();
  const subfolders = layout(page, 'Each subfolder');
  await subfolders.waitFor();
  assert.equal(await subfolders.isChecked(), true, '"Each subfolder" is not preset');
  const byKind = page.getByRole('checkbox', { name: 'One of each kind' });
  assert.equal(await byKind.isDisabled(), true, '"One of each kind" is enabled');
  assert.match(await page.locator('label', { has: byKind }).innerText(), /the folders do not contain one of each kind/);
  await shot(page, 'folder-surveyed');
  await page.getByRole('checkbox', { name: 'Same position' }).check();
  await page.getByRole('checkbox', { name: 'Matching filenames' }).check();
  await shot(page, 'folder-pairing');
  // Armed before the click: the pairing is answered right after the import, often before the notice is seen.
  const pairingAnswered = page.waitForResponse((r) => r.url().includes('/invoke') && r.request().postDataJSON()?.command === 'set_pairing');
  await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
  await noticeReads(page, '2 added');
  await pairingAnswered;
  const view = await core.invoke('decision_view', { decision: id });
  assert.deepEqual(view.pairing, ['by_name', 'by_index']);
  await shot(page, 'folder-added');

  await drop(core, at('pairs'));
  await layout(page, 'Each subfolder').waitFor();
  await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
  await noticeReads(page, '4 unchanged');
});

test('a dropped file opens the import its kind is read by, from the core\'s table of file kinds', async ({ open, core, at }) => {
  const { id } = await core.invoke('create_decision', { name: 'Drops' });
  const { page, sent } = await open(id);
  // A file taken as a folder of one is added as one candidate of its media kind.
  const cases = [
    ['Brochure.PDF', 'Single document'],
    ['plain.text', 'Single document'],
    ['LIST.JSON', 'CSV or JSON'],
    ['IMG_1.dng', 'Folder', 'IMAGE'],
    ['take.FLAC', 'Folder', 'AUDIO'],
    ['setup.exe', 'Folder', 'OTHER'],
  ];
  for (const [name, source, media] of cases) {
    await drop(core, at('dropped', name));
    await dialog(page).locator('.import-path', { hasText: name }).waitFor();
    const chosen = dialog(page).locator('.import-sources button[aria-pressed="true"]');
    assert.match(await chosen.innerText(), new RegExp(`^${source}`), name);
    if (!media) continue;
    await layout(page, 'Each file').waitFor();
    const imported = page.waitForResponse((r) => r.url().includes('/invoke') && r.request().postDataJSON()?.command === 'ingest_folder');
    await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
    await imported;
    const { candidates } = await core.invoke('decision_view', { decision: id });
    const added = candidates.find((c) => c.subtitle === name);
    assert.deepEqual(added?.media.map((m) => m.kind), [media], name);
  }
  assert.equal(count(sent, 'file_kinds'), 1, 'the table was asked for more than once');
});

test('a folder import offers its Undo at once, and its notice moves nothing on the screen', async ({ open, core, at }) => {
  const { id } = await core.invoke('create_decision', { name: 'Flat' });
  const { page } = await open(id);
  const screen = page.locator('.screen');
  await page.locator('.topbar button[title="Nothing to undo"]:disabled').waitFor();
  const before = await screen.boundingBox();
  await drop(core, at('flat'));
  await layout(page, 'Each file').waitFor();
  await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
  await noticeReads(page, '2 added');
  await page.locator('.cards-grid .card').nth(1).waitFor();
  const after = await screen.boundingBox();
  assert.deepEqual([after.x, after.y], [before.x, before.y], 'the notice moved the screen');
  // Nothing but the import was recorded, so its labels come from the import's own landing.
  await page.locator('.topbar button[title^="Undo: "]:enabled').waitFor();
  await shot(page, 'folder-notice');
  await page.keyboard.press('Control+z');
  await page.locator('.topbar button[title^="Redo: "]:enabled').waitFor();
  assert.equal((await core.invoke('decision_view', { decision: id })).candidates.length, 0);
});

test('files with nothing to read are found again: a second import of the folder adds nothing', async ({ open, core, at }) => {
  const { id } = await core.invoke('create_decision', { name: 'Sparse' });
  const { page } = await open(id);
  for (const notice of ['3 added', '3 unchanged']) {
    await drop(core, at('sparse'));
    await layout(page, 'Each file').waitFor();
    await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
    await noticeReads(page, notice);
  }
  assert.equal(await page.locator('.cards-grid .card').count(), 3);
  assert.equal((await core.invoke('decision_view', { decision: id })).candidates.length, 3);
  await shot(page, 'sparse-again');
});

test('the layout is asked only when the survey leaves it open', async ({ open, core, at }) => {
  const { id } = await core.invoke('create_decision', { name: 'Layouts' });
  const { page, sent } = await open(id);
  await drop(core, at('mixed'));
  await layout(page, 'Each file').waitFor();
  const start = dialog(page).getByRole('button', { name: 'Add candidates', exact: true });
  for (const name of ['Each subfolder', 'Each file', 'Matching filenames']) {
    assert.equal(await layout(page, name).isChecked(), false, `${name} is preset`);
  }
  assert.equal(await start.isDisabled(), true, '"Add candidates" is enabled before a layout is chosen');
  await shot(page, 'folder-unsettled');
  await layout(page, 'Each file').check();
  assert.equal(await start.isDisabled(), false, '"Add candidates" stays disabled after a layout is chosen');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await dialog(page).waitFor({ state: 'detached' });

  await drop(core, at('flat'));
  await layout(page, 'Each file').waitFor();
  assert.equal(await layout(page, 'Each file').isChecked(), true, '"Each file" is not preset');
  assert.equal(await layout(page, 'Each subfolder').isDisabled(), true, '"Each subfolder" is enabled');
  assert.match(await dialog(page).innerText(), /No subfolders found\./);
  await page.keyboard.press('Escape');
  await dialog(page).waitFor({ state: 'detached' });
  assert.equal(count(sent, 'ingest_folder'), 0);
});

test('a record file: its fields in file order, three cards, and a refused one-record file', async ({ open, core, at }) => {
  const { id } = await core.invoke('create_decision', { name: 'Records' });
  const { page } = await open(id);
  await drop(core, at('three.csv'));
  const field = page.getByRole('combobox', { name: 'Which field names each candidate?' });
  await field.waitFor();
  assert.deepEqual(await field.locator('option').allInnerTexts(), ['Choose a field', 'name', 'price', 'city']);
  assert.match(await dialog(page).innerText(), /3 records\. Other fields become candidate details and source text\./);
  await field.selectOption('name');
  await shot(page, 'records');
  await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
  await page.locator('.cards-grid .card').nth(2).waitFor();
  assert.equal((await core.invoke('decision_view', { decision: id })).candidates.length, 3);
  // A record file is no folder: the import is named by what it made, once undone on the Redo button too.
  await page.locator('.topbar button[title="Undo: Remove 3 candidates “Oak” and 2 more"]:enabled').waitFor();
  await page.getByRole('button', { name: 'History', exact: true }).click();
  await page.getByText('Import 3 candidates', { exact: true }).waitFor();
  await shot(page, 'records-history');
  await page.keyboard.press('Control+z');
  await page.locator('.topbar button[title="Redo: Import 3 candidates"]:enabled').waitFor();
  await page.keyboard.press('Control+Shift+z');
  await page.getByRole('button', { name: 'Cards', exact: true }).click();

  await drop(core, at('one.csv'));
  await dialog(page).getByText('1 record. Other fields become candidate details and source text.').waitFor();
  await page.getByRole('combobox', { name: 'Which field names each candidate?' }).selectOption('name');
  await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
  await page.getByRole('alert').filter({ hasText: 'A comparison needs at least two named records.' }).waitFor();
  await shot(page, 'records-refused');
  assert.equal((await core.invoke('decision_view', { decision: id })).candidates.length, 3);
});

test('a document: progress, the prune in discovery, one keep for a double press', async ({ open, core, at }) => {
  const { id } = await core.invoke('create_decision', { name: 'Hotels' });
  const { page, sent } = await open(id);
  const release = await holdBack(page, 'propose_candidates');
  await drop(core, at('notes.md'));
  await dialog(page).getByText('The first heading names the document. Each direct subheading becomes a candidate.').waitFor();
  await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
  await page.locator('.reading', { hasText: 'Reading the document…' }).waitFor();
  await shot(page, 'reading');
  release();
  await page.getByRole('heading', { name: '2 candidates in notes.md' }).waitFor();
  await shot(page, 'prune-discovery');
  const decide = page.getByRole('button', { name: 'Read the document into 2 candidates' });
  await decide.evaluate((button) => {
    button.click();
    button.click();
  });
  await noticeReads(page, 'Read 2 candidates out of the document');
  assert.equal(count(sent, 'keep_candidates'), 1, 'a double press sent more than one keep_candidates');
  assert.equal((await core.invoke('decision_view', { decision: id })).candidates.length, 2);
});

test('a reading against a list, and the duplicate rule', async ({ open, core, at }) => {
  const { id } = await core.invoke('create_decision', { name: 'Listed' });
  const { page, sent } = await open(id);
  await drop(core, at('notes.md'));
  await page.getByRole('checkbox', { name: 'Use a candidate list' }).check();
  await page.getByRole('textbox', { name: 'Candidate names' }).fill('Alpha\nBeta\nGamma');
  await dialog(page).getByText('3 names: Alpha, Beta, Gamma').waitFor();
  await shot(page, 'list');
  await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
  await page.getByRole('heading', { name: '3 names against notes.md' }).waitFor();
  const unmentioned = page.locator('.prune-group', { hasText: '1 you listed that the document does not mention' });
  await unmentioned.getByText('Gamma', { exact: true }).waitFor();
  await page.getByPlaceholder('Name a candidate the reading missed').fill('alpha');
  await page.getByText('That name is already in the list above, so adding it would make a second candidate with the same title.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Add', exact: true }).isDisabled(), true, '"Add" is enabled for a duplicate');
  await shot(page, 'prune-list');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await dialog(page).waitFor({ state: 'detached' });
  assert.equal(count(sent, 'keep_candidates'), 0);
});

test('a folder reading that could not read its document lists it until dismissed', async ({ open, core, at }) => {
  const { id } = await core.invoke('create_decision', { name: 'Unread' });
  const { page } = await open(id);
  const asked = await chooseWith(page, [at('reading')]);
  await page.getByRole('button', { name: 'Add candidates' }).click();
  await dialog(page).getByRole('button', { name: /^Folder/ }).click();
  await dialog(page).getByRole('button', { name: 'Choose folder' }).click();
  await dialog(page).getByText('reading', { exact: true }).waitFor();
  assert.equal(asked[0]?.title, 'Choose a folder to import');
  assert.equal(asked[0]?.directory, true);
  await page.getByRole('radio', { name: 'Find candidates in its documents' }).check();
  await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
  const trouble = page.locator('.trouble');
  await trouble.getByText('1 document could not be read.').waitFor();
  const line = await trouble.locator('li').innerText();
  assert.equal(line, 'short.txt no text came out of this, and nothing on it could be recognised as text either.');
  await shot(page, 'trouble');
  await trouble.getByRole('button', { name: 'Dismiss' }).click();
  await trouble.waitFor({ state: 'detached' });
});

test(
  'recognition that cannot start is said once on the trouble panel, for a folder and a record file',
  async ({ open, core, at }) => {
    const { id } = await core.invoke('create_decision', { name: 'Scans' });
    const { page } = await open(id);
    const trouble = page.locator('.trouble');
    const imports = [
      { path: at('scans'), start: () => layout(page, 'Each file').waitFor(), name: 'Pictures in scans', added: '3 added' },
      {
        path: at('scans', 'desks.csv'),
        start: async () => {
          await page.getByRole('combobox', { name: 'Which field names each candidate?' }).selectOption('name');
          await page.getByRole('checkbox', { name: 'Import related files' }).check();
        },
        name: 'Pictures beside desks.csv',
      },
    ];
    for (const { path, start, name, added } of imports) {
      await drop(core, path);
      await dialog(page).getByRole('heading', { name: 'Add candidates' }).waitFor();
      await start();
      await page.getByRole('checkbox', { name: 'Read text in images with OCR' }).check();
      await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
      if (added) await noticeReads(page, added);
      const line = trouble.locator('li');
      await line.filter({ hasText: name }).waitFor();
      assert.equal(await line.count(), 1, 'the sentence is said more than once');
      assert.match(await line.innerText(), /^Pictures (in|beside) \S+ character recognition is part of this installation and 3 of it files are missing from /);
      assert.match(await trouble.locator('.trouble-lead').innerText(), /^2 documents could not be read\./);
      await shot(page, `recognition-unavailable-${added ? 'folder' : 'records'}`);
      await trouble.getByRole('button', { name: 'Dismiss' }).click();
      await trouble.waitFor({ state: 'detached' });
    }
  },
  { env: { KESTRABEL_MODELS: '/nonexistent/kestrabel-models' } },
);

test('a folder import held back while another decision is opened', async ({ open, core, at }) => {
  const first = await core.invoke('create_decision', { name: 'First' });
  const second = await core.invoke('create_decision', { name: 'Second' });
  const { page, sent } = await open(first.id);
  await drop(core, at('later'));
  await page.getByRole('checkbox', { name: 'Same position' }).check();
  const release = await holdBack(page, 'ingest_folder');
  await page.getByRole('button', { name: 'Add candidates', exact: true }).last().click();
  await page.locator('.rail-open', { hasText: 'Second' }).click();
  await page.locator('.rail-open.current', { hasText: 'Second' }).waitFor();
  await page.getByRole('button', { name: 'Rank', exact: true }).click();
  const pairingSent = page.waitForRequest((r) => r.url().includes('/invoke') && r.postDataJSON()?.command === 'set_pairing');
  release();
  await pairingSent;
  await page.waitForResponse((r) => r.url().includes('/invoke') && r.request().postDataJSON()?.command === 'set_pairing');
  // Two frames after the last answer: whatever the answers would paint has been painted.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assert.equal(await page.locator('.line.notice').count(), 0, 'a notice was shown');
  assert.equal(await page.locator('.line.error').count(), 0, 'an error was shown');
  assert.equal(await page.locator('.tab.current').innerText(), 'Rank', 'the tab switched');
  assert.equal(count(sent, 'set_pairing'), 1);
  assert.deepEqual((await core.invoke('decision_view', { decision: first.id })).pairing, ['by_index']);
  assert.deepEqual((await core.invoke('decision_view', { decision: second.id })).pairing, []);
  assert.equal((await core.invoke('decision_view', { decision: first.id })).candidates.length, 2);
  await page.getByRole('button', { name: 'Cards', exact: true }).click();
  assert.equal(await page.locator('.cards-grid .card').count(), 0, 'the first decision’s cards are shown under the second');
  await shot(page, 'held-import');
});

// ---- running them ----------------------------------------------------------------------

async function main() {
  const skip = (why) => cannotRun('import browser tests', why);
  if (!browserPath) return skip('no chromium on PATH');
  if (!existsSync(join(pageDir, 'dist/index.html'))) return console.error('import browser tests: build the page first (npm run build)'), 1;
  if (!existsSync(invokeTool)) return skip('needs the real core; build kestrabel-invoke or set KESTRABEL_INVOKE');
  if (!onPath('convert')) return skip('no convert on PATH');

  mkdirSync(shots, { recursive: true });
  for (const name of readdirSync(shots)) if (/^import-failed-\d+\.png$/.test(name)) rmSync(join(shots, name));
  const folder = mkdtempSync(join(tmpdir(), 'kestrabel-import-'));
  const results = [];
  let browser = null;
  try {
    const at = makeMaterial(folder);
    browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
    const only = process.argv[2];
    for (const t of tests.filter((t) => !only || t.name.includes(only))) {
      // One core per test: the held reading and the decisions start empty.
      const data = mkdtempSync(join(tmpdir(), 'kestrabel-import-data-'));
      const core = await serve(data, { env: t.env });
      const pages = [];
      const open = async (decision) => {
        const opened = await openPage(browser, core.address, decision);
        pages.push(opened);
        return opened;
      };
      try {
        await t.body({ open, core, at });
        const problems = pages.flatMap((p) => p.problems);
        assert.deepEqual(problems, [], 'the page reported errors');
        results.push(`PASS ${t.name}`);
      } catch (error) {
        const where = pages.at(-1);
        if (where) await where.page.screenshot({ path: join(shots, `import-failed-${tests.indexOf(t) + 1}.png`) }).catch(() => {});
        results.push(`FAIL ${t.name}\n  ${String(error?.message ?? error).split('\n').join('\n  ')}`);
      } finally {
        for (const p of pages) await p.context.close();
        await core.stop();
        rmSync(data, { recursive: true, force: true });
      }
    }
  } finally {
    await browser?.close();
    rmSync(folder, { recursive: true, force: true });
  }
  for (const line of results) console.log(line);
  const failed = results.filter((r) => r.startsWith('FAIL')).length;
  console.log(`${results.length - failed} of ${results.length} import browser tests passed; screenshots in ${shots}`);
  return failed ? 1 : 0;
}

process.exitCode = await main();

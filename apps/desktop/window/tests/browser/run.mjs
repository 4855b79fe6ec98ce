// Browser tests: the built page in Debian's chromium, driven by playwright-core,
// against the real core served by `kestrabel-invoke --serve`. The shell's own
// commands (identity, updates, the agreement) are answered here, by the rules
// the program follows, so that each test fixes what they say. Screenshots go
// to the build folder.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

import { answeredOn, collectProblems, routeInvoke, serve } from './abKit.mjs';
import { browserPath, cannotRun, invokeTool, pageDir, shots } from './paths.mjs';

// ---- the shell's commands, by the program's rules ---------------------------------

const DROPPED = /[\u0000-\u001f\u007f-\u009f\u061c\u200b-\u200f\u202a-\u202e\u2060\u2066-\u2069\ufeff]/gu;

function shellCommands() {
  const identity = { name: '', id: '6f1c2d7e-8a41-4b7e-9c55-1d2e3f405a6b' };
  let update = { checking: true, running: '1.0.3', available: null, notes: null, can_open: false, trouble: null };
  return {
    this_instance: () => ({ ok: { ...identity } }),
    name_this_instance: ({ name }) => {
      const cleaned = String(name).replace(DROPPED, '').trim();
      if (!cleaned) return { err: 'this installation needs a name, so a judgement can be traced back to whoever made it' };
      if ([...cleaned].length > 60) return { err: 'a name can be at most 60 characters' };
      identity.name = cleaned;
      return { ok: { ...identity } };
    },
    update_state: () => ({ ok: update }),
    set_update_check: ({ on }) => ({ ok: (update = { ...update, checking: Boolean(on) }) }),
    recheck_updates: () => ({ ok: update }),
    open_download_page: () => ({ err: 'There is no download page to open.' }),
    licence_agreement: () => ({
      ok: '# End-user licence agreement\n\n<!-- test text -->\nThis is **the agreement** used by the tests.\n\n- one\n- two\n\n| Term | Meaning |\n|---|---|\n| `you` | the person |\n',
    }),
    open_privacy_page: () => ({ ok: null }),
  };
}

// ---- one core per test ------------------------------------------------------------

async function startCore() {
  const data = mkdtempSync(join(tmpdir(), 'kestrabel-page-'));
  const core = await serve(data, { showErrors: true, name: null });
  const stop = async () => {
    await core.stop();
    rmSync(data, { recursive: true, force: true });
  };
  return { address: core.address, invoke: core.invoke, stop };
}

async function openPage(browser, core, { named = true } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const problems = collectProblems(page);
  const calls = [];
  const shell = shellCommands();
  if (named) {
    shell.name_this_instance({ name: 'Tester' });
    // The core names the installation too, as reports see it.
    await core.invoke('name_this_instance', { name: 'Tester' });
  }
  await routeInvoke(page, calls, (command, args) => shell[command]?.(args));
  await page.goto(core.address);
  const sent = (command) => calls.filter((c) => c.command === command).map((c) => c.args);
  return { context, page, problems, sent, answered: answeredOn(page) };
}

// ---- the tests --------------------------------------------------------------------

const tests = [];
const test = (name, body) => tests.push({ name, body });

const check = (ok, message) => {
  if (!ok) throw new Error(message);
};

test('a refused name keeps the naming screen with the error shown', async ({ browser, core }) => {
  const { page, problems, sent, context } = await openPage(browser, core, { named: false });
  await page.getByRole('heading', { name: 'What should we call you?' }).waitFor();
  await page.screenshot({ path: join(shots, 'naming.png') });
  await page.getByPlaceholder('Your name').fill('\u200b\u200b');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('alert').filter({ hasText: 'this installation needs a name' }).waitFor();
  check(await page.getByRole('heading', { name: 'What should we call you?' }).isVisible(), 'the naming screen gave way');
  check((await page.getByPlaceholder('Your name').inputValue()) === '\u200b\u200b', 'the draft was not kept');
  await page.screenshot({ path: join(shots, 'naming-refused.png') });
  await page.getByPlaceholder('Your name').fill('Ann');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'What are you comparing?' }).waitFor();
  check(sent('name_this_instance').length === 2, 'expected two naming requests');
  await page.screenshot({ path: join(shots, 'empty-workspace.png') });
  check(problems.length === 0, `console errors: ${problems.join(' | ')}`);
  await context.close();
});

test('Enter then blur in "+ New comparison" creates one decision', async ({ browser, core }) => {
  const { page, problems, sent, context } = await openPage(browser, core);
  await page.getByRole('button', { name: '+ New comparison' }).click();
  const field = page.getByPlaceholder('What are you comparing?');
  await field.fill('Desks');
  await field.press('Enter');
  await page.getByRole('button', { name: 'Setup' }).waitFor();
  check(sent('create_decision').length === 1, `create_decision sent ${sent('create_decision').length} times`);
  const rows = await core.invoke('list_decisions');
  check(rows.length === 1 && rows[0].name === 'Desks', `rows: ${JSON.stringify(rows)}`);
  check((await page.title()) === 'Desks · Kestrabel', `title: ${await page.title()}`);
  await page.screenshot({ path: join(shots, 'cards.png') });
  check(problems.length === 0, `console errors: ${problems.join(' | ')}`);
  await context.close();
});

test('Ctrl+Z in a text field sends no undo; Ctrl+Shift+Z elsewhere sends redo', async ({ browser, core }) => {
  const row = await core.invoke('create_decision', { name: 'Lamps' });
  await core.invoke('add_candidate', { decision: row.id, title: 'Brass' });
  const { page, problems, sent, answered, context } = await openPage(browser, core);
  await page.getByRole('button', { name: 'Setup' }).click();
  const name = page.getByRole('textbox', { name: 'Name', exact: true });
  await name.click();
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+Shift+Z');
  check(sent('undo_last').length === 0 && sent('redo_last').length === 0, 'a key in a text field reached the history');
  await page.getByRole('heading', { name: 'What is here' }).click();
  check(!(await name.evaluate((e) => e === document.activeElement)), 'the field kept the focus');
  const undone = answered('undo_last');
  await page.keyboard.press('Control+z');
  await undone;
  const redone = answered('redo_last');
  await page.keyboard.press('Control+Shift+Z');
  await redone;
  check(sent('undo_last').length === 1 && sent('redo_last').length === 1, 'expected one undo and one redo');
  await page.screenshot({ path: join(shots, 'setup.png') });
  check(problems.length === 0, `console errors: ${problems.join(' | ')}`);
  await context.close();
});

test('in a dialog Tab stays inside, and Escape closes a pinned help first, then the dialog', async ({ browser, core }) => {
  await core.invoke('create_decision', { name: 'Open one' });
  const old = await core.invoke('create_decision', { name: 'Old one' });
  await core.invoke('archive_decision', { decision: old.id, archived: true });
  const { page, problems, context } = await openPage(browser, core);
  await page.getByRole('button', { name: 'Setup' }).click();
  await page.getByRole('button', { name: 'How files are paired' }).click();
  const popover = page.getByRole('tooltip');
  await popover.waitFor();
  // Keys only from here on: a mouse press outside would unpin the help.
  await page.getByRole('button', { name: 'Show archived (1)' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Permanently delete Old one' }).focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  check(await popover.isVisible(), 'the pinned help closed when the dialog opened');
  for (let i = 0; i < 5; i += 1) {
    await page.keyboard.press(i % 2 ? 'Shift+Tab' : 'Tab');
    check(await dialog.evaluate((d) => d.contains(document.activeElement)), `focus left the dialog after ${i + 1} presses`);
  }
  await page.screenshot({ path: join(shots, 'delete-dialog.png') });
  await page.keyboard.press('Escape');
  await popover.waitFor({ state: 'detached' });
  check(await dialog.isVisible(), 'the first Escape closed the dialog');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  check((await core.invoke('list_decisions')).length === 2, 'Escape deleted a decision');
  check(problems.length === 0, `console errors: ${problems.join(' | ')}`);
  await context.close();
});

test('facts on cards: unticking colour sends ["size"], ticking it again []', async ({ browser, core }) => {
  const row = await core.invoke('create_decision', { name: 'Rugs' });
  for (const [title, facts] of [['Wool', [['colour', 'red']]], ['Jute', [['colour', 'tan'], ['size', 'L']]]]) {
    const view = await core.invoke('add_candidate', { decision: row.id, title });
    const candidate = view.candidates.find((c) => c.title === title).id;
    for (const [key, text] of facts) await core.invoke('set_text_attribute', { decision: row.id, candidate, key, text });
  }
  const { page, problems, sent, context } = await openPage(browser, core);
  await page.getByRole('button', { name: 'Setup' }).click();
  await page.getByLabel('Colour').uncheck();
  await page.getByRole('button', { name: 'Show every fact' }).waitFor();
  await page.getByLabel('Colour').check();
  await page.getByRole('button', { name: 'Show every fact' }).waitFor({ state: 'detached' });
  const keys = sent('set_card_keys').map((a) => JSON.stringify(a.keys));
  check(keys.join(' ') === '["size"] []', `sent ${keys.join(' ')}`);
  check(problems.length === 0, `console errors: ${problems.join(' | ')}`);
  await context.close();
});

test('the settings, the agreement, the notices and the help show without errors', async ({ browser, core }) => {
  await core.invoke('create_decision', { name: 'Chairs' });
  const { page, problems, context } = await openPage(browser, core);
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.getByText('Kestrabel 1.0.3').waitFor();
  await page.getByText('This is the newest version.').waitFor();
  await page.screenshot({ path: join(shots, 'settings.png'), fullPage: true });
  await page.getByRole('button', { name: 'Licence', exact: true }).click();
  await page.getByRole('dialog').getByText('the agreement', { exact: true }).waitFor();
  await page.screenshot({ path: join(shots, 'licence.png') });
  await page.getByRole('button', { name: 'Close' }).click();
  await page.getByRole('button', { name: 'Open-source notices' }).click();
  await page.getByRole('button', { name: /Libraries compiled into the program/ }).click();
  await page.screenshot({ path: join(shots, 'notices.png'), fullPage: true });
  await page.getByRole('button', { name: 'Help', exact: true }).click();
  await page.getByRole('heading', { name: 'Reading the ranking' }).waitFor();
  await page.screenshot({ path: join(shots, 'help.png') });
  check(problems.length === 0, `console errors: ${problems.join(' | ')}`);
  await context.close();
});

// ---- running them -----------------------------------------------------------------

async function main() {
  if (!browserPath) return cannotRun('window browser tests', 'no chromium on PATH');
  if (!existsSync(join(pageDir, 'dist/index.html'))) {
    console.error('browser tests: build the page first (npm run build)');
    return 1;
  }
  if (!existsSync(invokeTool)) {
    let code = 0;
    for (const t of tests) code = Math.max(code, cannotRun(t.name, 'needs the real core; build kestrabel-invoke or set KESTRABEL_INVOKE'));
    return code;
  }
  mkdirSync(shots, { recursive: true });
  const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
  let failed = 0;
  for (const t of tests) {
    const core = await startCore();
    try {
      await t.body({ browser, core });
      console.log(`PASS ${t.name}`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${t.name}\n  ${error instanceof Error ? error.message : error}`);
    } finally {
      await core.stop();
    }
  }
  await browser.close();
  console.log(`${tests.length - failed} of ${tests.length} browser tests passed; screenshots in ${shots}`);
  return failed ? 1 : 0;
}

process.exitCode = await main();

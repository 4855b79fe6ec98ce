// Browser tests of the Connect screen: two cores, each `kestrabel-invoke
// --serve` over its own data folder under its own installation name, one page
// on each. The host's candidates come from a folder import with pictures and
// files; the joiner, a fresh install with no comparison of its own, finds the
// host by address on 127.0.0.1, is let in by the six digits and judges pairs
// that the host records.
//
//   KESTRABEL_BUILD_DIR=build node tests/browser/connect.browser.mjs
//
// A missing browser, tool or core skips the tests and says why (a failure
// under CI).
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { makePicture, openPage, serve } from './abKit.mjs';
import { browserPath, cannotRun, invokeTool, onPath, pageDir, shots } from './paths.mjs';

const BIKES = [
  ['Road bike', ['#1d4ed8', '#f59e0b']],
  ['Gravel bike', ['#065f46', '#fde68a']],
  ['City bike', ['#7c2d12', '#fed7aa']],
];

/** One folder per candidate: a picture, a note, a drawing opened elsewhere and a script that can run programs. */
function makeFolder(root) {
  for (const [title, [from, to]] of BIKES) {
    const folder = join(root, title);
    mkdirSync(folder);
    makePicture(join(folder, 'photo.png'), 640, 420, from, to);
    writeFileSync(join(folder, 'notes.txt'), `${title}: ridden for a week.\n`);
    writeFileSync(join(folder, 'install.sh'), '#!/bin/sh\necho installing\n');
    writeFileSync(join(folder, 'layout.fig'), `a drawing of the ${title}`);
  }
  return root;
}

const shot = (page, name) => page.screenshot({ path: join(shots, `connect-${name}.png`), fullPage: true });

const tabs = (page) => page.locator('nav.tabs');

async function toConnect(page, side) {
  await tabs(page).getByRole('button', { name: 'Connect', exact: true }).click();
  await page.locator('.connect-switch').getByRole('button', { name: side, exact: true }).click();
}

/** The joiner's road from host choice to the digits; answers the digits shown. */
async function askToJoin(page, code, address, { files = false, shots: taking = false, name = /Bikes/ } = {}) {
  await page.getByPlaceholder('XXXXXX').fill(code.toLowerCase());
  await page.getByPlaceholder('HOST:PORT').fill(address);
  await page.getByRole('button', { name: 'Find host' }).click();
  const offer = page.locator('[data-block="address"]').getByRole('button', { name });
  await offer.waitFor();
  if (taking) await shot(page, 'join-host-choice');
  await offer.click();
  await page.getByRole('heading', { name: 'What you will look at' }).waitFor();
  if (files) await page.getByLabel(/Other files/).check();
  if (taking) await shot(page, 'join-senses');
  await page.locator('[data-join="senses"]').getByRole('button', { name: 'Join', exact: true }).click();
  const digits = page.locator('[data-join="digits"] .connect-digits');
  await digits.waitFor();
  if (taking) await shot(page, 'join-digits');
  return (await digits.textContent()).trim();
}

/** The host's request showing `digits`, once its poll has brought it. */
async function requestOn(page, digits) {
  const request = page.locator('.connect-request').filter({ hasText: digits });
  await request.waitFor({ timeout: 30_000 });
  return request;
}

/**
 * The lease of the next pair on the judging screen, other than `not`; or
 * "waiting" once the host's wait is shown and no ask is out.
 */
async function nextOn(page, not = null) {
  const found = await page.waitForFunction(
    (was) => {
      const pair = document.querySelector('[data-lease]');
      if (pair && pair.getAttribute('data-lease') !== was) return pair.getAttribute('data-lease');
      return document.querySelector('.join-waiting[data-wait="shown"]') ? 'waiting' : false;
    },
    not,
    { timeout: 30_000 },
  );
  return found.jsonValue();
}

const tests = [];
const test = (name, body) => tests.push({ name, body });

test('share, join by address, confirm by digits, judge, leave and rejoin, and a refusal', async ({ host, joiner, open, decision }) => {
  const hostSide = await open(host, decision);
  const joinSide = await open(joiner, null);
  await hostSide.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(host.address).origin });
  const hostPage = hostSide.page;
  const joinPage = joinSide.page;

  // The host shares the open decision.
  await toConnect(hostPage, 'Host');
  const share = hostPage.getByRole('button', { name: 'Share “Bikes”' });
  await share.waitFor();
  await shot(hostPage, 'host-sharing');
  await share.click();
  const code = (await hostPage.locator('.connect-code-text').textContent({ timeout: 30_000 })).trim();
  await hostPage.getByText('“Bikes” is being shared on this network.').waitFor();
  const { port } = await host.invoke('hosting_status');
  assert.ok(Number.isInteger(port) && port > 0, `the host listens on ${port}`);
  const address = `127.0.0.1:${port}`;

  // The joiner, with no comparison of its own, goes to Join from the empty
  // workspace and asks; both pages show the same six digits.
  await shot(joinPage, 'join-empty-workspace');
  await joinPage.getByRole('button', { name: 'join a comparison a colleague is sharing' }).click();
  assert.equal(joinSide.sent.filter((c) => c.command === 'create_decision').length, 0);
  const digits = await askToJoin(joinPage, code, address, { files: true, shots: true });
  assert.match(digits, /^\d{3} \d{3}$/);
  const request = await requestOn(hostPage, digits);
  assert.match(await request.textContent(), /Jo waiting \d+s/);
  await shot(hostPage, 'host-request');

  // Let in: the joiner's judging screen shows the pair with its pictures.
  await request.getByRole('button', { name: 'They match, let them in' }).click();
  const first = await nextOn(joinPage);
  assert.notEqual(first, 'waiting', 'the host had no pair to lease');
  await joinPage.waitForFunction(() =>
    [...document.querySelectorAll('[data-lease] img')].filter((i) => i.getAttribute('src')?.startsWith('data:image/') && i.complete && i.naturalWidth > 0)
      .length >= 2,
  );
  assert.equal(await joinPage.locator('.join-bar').getByText(address).count(), 1);
  await shot(joinPage, 'judging-pair');
  const runs = joinPage.getByText('Not opened here: this kind of file can run programs on your computer.').first();
  await runs.scrollIntoViewIfNeeded();
  await joinPage.screenshot({ path: join(shots, 'connect-judging-runs-programs.png') });
  assert.equal(await joinPage.locator('[data-material]').filter({ hasText: 'install.sh' }).getByRole('button').count(), 0);

  // A file of its own kind is fetched when opened, and handed to the default application.
  const drawing = joinPage.locator('[data-side="A"] [data-material]').filter({ hasText: 'layout.fig' });
  await drawing.getByText('Fetched when you press it, then opens in your own app').waitFor();
  await drawing.getByRole('button', { name: 'Open file' }).click();
  const opened = () => joiner.told.some((line) => /^kestrabel-invoke: open .*layout\.fig$/.test(line));
  for (const until = Date.now() + 30_000; !opened() && Date.now() < until; ) await joinPage.waitForTimeout(50);
  assert.ok(opened(), `the drawing was not opened: ${await drawing.textContent()}`);
  await drawing.getByRole('button', { name: 'Open file' }).waitFor();
  assert.equal(await drawing.locator('.error').count(), 0, await drawing.textContent());

  // "Choose A": the host's judges list shows one answer and its open decision reloads.
  const reloaded = hostSide.answered('decision_view');
  await joinPage.getByRole('button', { name: /^Choose A/ }).click();
  await hostPage.locator('[data-block="judges"]').getByText('1 answered').waitFor({ timeout: 30_000 });
  await reloaded;
  await shot(hostPage, 'host-judges');

  // The next pair is answered by key, until the host has nothing more to ask.
  let lease = first;
  let answered = 1;
  for (; answered < 6; answered += 1) {
    const next = await nextOn(joinPage, lease);
    if (next === 'waiting') break;
    lease = next;
    await joinPage.keyboard.press('ArrowRight');
    await joinPage.locator(`[data-lease="${lease}"]`).waitFor({ state: 'detached', timeout: 30_000 });
  }
  assert.ok(answered >= 2, 'no second pair was answered by key');
  assert.equal(await nextOn(joinPage, lease), 'waiting');
  assert.equal(await joinPage.locator('.join-bar .join-answered').textContent(), `${answered} answered`);
  await shot(joinPage, 'judging-waiting');
  const judgements = joinSide.sent.filter((c) => c.command === 'submit_judgement').map((c) => c.args.verdict);
  assert.deepEqual(judgements.slice(0, 2), ['LEFT', 'RIGHT']);

  // The model-client panel for the shared decision.
  await hostPage.getByRole('button', { name: 'Connect MCP' }).click();
  await hostPage.getByRole('button', { name: 'Copy Claude Code command' }).click();
  await hostPage.getByText('✓ Copied').waitFor();
  const line = (await hostPage.locator('[data-block="mcp"] pre').first().textContent()).trim();
  assert.ok(line.startsWith("claude mcp add-json kestrabel '{\"command\":"), line);
  assert.ok(line.includes(`"KESTRABEL_MCP_CODE":"${code}"`) && line.includes(`"KESTRABEL_MCP_PORT":"${port}"`), line);
  await shot(hostPage, 'host-mcp');

  // Leave: host choice with the code field empty; then join again.
  await joinPage.getByRole('button', { name: 'Leave' }).click();
  await joinPage.getByRole('heading', { name: 'Join a comparison' }).waitFor();
  assert.equal(await joinPage.getByPlaceholder('XXXXXX').inputValue(), '');
  const again = await askToJoin(joinPage, code, address);
  await (await requestOn(hostPage, again)).getByRole('button', { name: 'They match, let them in' }).click();
  await joinPage.locator('.join-bar').waitFor({ timeout: 30_000 });

  // A request answered "They do not match".
  await joinPage.getByRole('button', { name: 'Leave' }).click();
  const refused = await askToJoin(joinPage, code, address);
  await (await requestOn(hostPage, refused)).getByRole('button', { name: 'They do not match' }).click();
  await joinPage
    .getByRole('alert')
    .filter({ hasText: 'The host refused: the person hosting did not confirm that request.' })
    .waitFor({ timeout: 30_000 });
  assert.equal(await joinPage.locator('[data-join="senses"]').count(), 1);
});

/** The keys of the files on the judging screen's pair, sorted. */
const materialKeys = (page) =>
  page.locator('[data-lease] [data-material]').evaluateAll((all) => all.map((e) => e.getAttribute('data-material')).sort());

const status = (page) => page.locator('[data-lease] .ab-status').textContent();

test('stopping sharing while a joiner holds a pair, and what the joiner is told', async ({ host, joiner, open, folder }) => {
  // A second decision of the same files; the first stops being shared.
  const { id: trikes } = await host.invoke('create_decision', { name: 'Trikes' });
  await host.invoke('ingest_folder', { decision: trikes, path: folder, plan: { layout: 'folders' }, ocrImages: false });
  for (const offer of (await host.invoke('hosting_status')).offers) await host.invoke('stop_hosting', { decision: offer.decision });
  // The joiner has a comparison of its own with a step to undo.
  const { id: mine } = await joiner.invoke('create_decision', { name: 'Mine' });
  await joiner.invoke('add_candidate', { decision: mine, title: 'Brass' });

  const hostSide = await open(host, trikes);
  const joinSide = await open(joiner, mine);
  const hostPage = hostSide.page;
  const joinPage = joinSide.page;
  await toConnect(hostPage, 'Host');
  const share = hostPage.getByRole('button', { name: 'Share “Trikes”' });
  await share.click();
  const code = (await hostPage.locator('.connect-code-text').textContent({ timeout: 30_000 })).trim();
  const address = `127.0.0.1:${(await host.invoke('hosting_status')).port}`;
  await toConnect(joinPage, 'Join');
  const digits = await askToJoin(joinPage, code, address, { name: /Trikes/ });
  await (await requestOn(hostPage, digits)).getByRole('button', { name: 'They match, let them in' }).click();

  // The first pair's files came from the host; nothing is answered yet.
  const first = await nextOn(joinPage);
  assert.notEqual(first, 'waiting');
  assert.match(await status(joinPage), /· [\d.]+ (B|KB|MB) transferred$/);
  const answered = joinPage.locator('.join-bar .join-answered');
  assert.equal(await answered.textContent(), '0 answered');

  // Ctrl+Z at the judging screen says where answers are undone and leaves the joiner's own step alone.
  await joinPage.keyboard.press('Control+z');
  await joinPage.getByText("Answers sent to a host are kept in the host's history, so the person hosting undoes them there.").waitFor();
  await shot(joinPage, 'judging-undo');
  assert.equal(joinSide.sent.filter((c) => c.command === 'undo_last').length, 0);
  assert.notEqual((await joiner.invoke('history_state', { decision: mine })).undo, null, 'the joiner’s own step was undone');

  await joinPage.getByRole('button', { name: /^Choose A/ }).click();
  await answered.getByText('1 answered').waitFor({ timeout: 30_000 });
  const second = await nextOn(joinPage, first);
  assert.notEqual(second, 'waiting', 'the host had no second pair');
  const held = await materialKeys(joinPage);

  // The host stops sharing; a set-up asked for now is refused.
  await hostPage.locator('[data-offer]').getByRole('button', { name: 'Stop sharing' }).click();
  await share.waitFor();
  const mcp = hostPage.locator('[data-block="mcp"]');
  await mcp.getByRole('button', { name: 'Connect MCP' }).click();
  await mcp.getByRole('alert').filter({ hasText: 'Share this comparison before connecting an MCP evaluator.' }).waitFor();

  // The joiner, still looking at the pair it held, is told within a few
  // seconds without answering: the pair goes and is not counted.
  await joinPage
    .getByRole('alert')
    .filter({ hasText: 'The host refused: this host is no longer offering that decision.' })
    .waitFor({ timeout: 30_000 });
  await joinPage.locator(`[data-lease="${second}"]`).waitFor({ state: 'detached' });
  assert.equal(await answered.textContent(), '1 answered');
  await shot(joinPage, 'judging-stopped');

  // Shared again: the host's panel forgets its refusal, and the joiner is handed
  // the same pair, whose files it already holds.
  await share.click();
  await hostPage.getByText('“Trikes” is being shared on this network.').waitFor();
  await mcp.getByRole('button', { name: 'Connect MCP' }).waitFor();
  assert.equal(await mcp.getByRole('alert').count(), 0);
  const again = await nextOn(joinPage, second);
  assert.notEqual(again, 'waiting');
  assert.deepEqual(await materialKeys(joinPage), held, 'the host leased another pair');
  assert.match(await status(joinPage), /· no files transferred, all were already here$/);
  await joinPage.locator('[data-lease] .ab-status').scrollIntoViewIfNeeded();
  await shot(joinPage, 'judging-already-here');
  await joinPage.keyboard.press('ArrowRight');
  await answered.getByText('2 answered').waitFor({ timeout: 30_000 });
  await hostPage.locator('[data-block="judges"]').getByText('2 answered').waitFor({ timeout: 30_000 });
  await joinPage.getByRole('button', { name: 'Leave' }).click();
});

async function main() {
  const skip = (why) => cannotRun('Connect-screen browser tests', why);
  if (!browserPath) return skip('no chromium on PATH');
  if (!existsSync(join(pageDir, 'dist/index.html'))) return console.error('Connect-screen browser tests: build the page first (npm run build)'), 1;
  if (!existsSync(invokeTool)) return skip('needs the real core; build kestrabel-invoke or set KESTRABEL_INVOKE');
  if (!onPath('convert')) return skip('no convert on PATH');

  mkdirSync(shots, { recursive: true });
  const made = mkdtempSync(join(tmpdir(), 'kestrabel-connect-'));
  const hostData = mkdtempSync(join(tmpdir(), 'kestrabel-connect-host-'));
  const joinData = mkdtempSync(join(tmpdir(), 'kestrabel-connect-joiner-'));
  const results = [];
  let host = null;
  let joiner = null;
  let browser = null;
  try {
    const folder = makeFolder(made);
    // Each core keeps its received files in a temporary folder of its own.
    const tmp = (dir) => (mkdirSync(join(dir, 'tmp')), { TMPDIR: join(dir, 'tmp') });
    host = await serve(hostData, { name: 'Hana', env: tmp(hostData) });
    joiner = await serve(joinData, { name: 'Jo', env: tmp(joinData) });
    for (const core of [host, joiner]) {
      const known = await core.invoke('hosting_status').then(() => true, (e) => !String(e.message).includes('not found'));
      if (!known) return skip('this kestrabel-invoke has no hosting commands');
    }
    const { id: decision } = await host.invoke('create_decision', { name: 'Bikes' });
    const { report } = await host.invoke('ingest_folder', { decision, path: folder, plan: { layout: 'folders' }, ocrImages: false });
    assert.equal(report.created, BIKES.length, `the import made ${JSON.stringify(report)}`);
    browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
    for (const [i, t] of tests.entries()) {
      const pages = [];
      const open = async (core, on) => {
        const opened = await openPage(browser, core.address, on);
        pages.push(opened);
        return opened;
      };
      try {
        await t.body({ host, joiner, open, decision, folder });
        assert.deepEqual(pages.flatMap((p) => p.problems), [], 'a page reported errors');
        results.push(`PASS ${t.name}`);
      } catch (error) {
        for (const [j, p] of pages.entries())
          await p.page.screenshot({ path: join(shots, `connect-failed-${i + 1}-${j + 1}.png`), fullPage: true }).catch(() => {});
        results.push(`FAIL ${t.name}\n  ${String(error?.message ?? error).split('\n').join('\n  ')}`);
      } finally {
        for (const p of pages) await p.context.close();
      }
    }
  } finally {
    await browser?.close();
    await host?.stop();
    await joiner?.stop();
    for (const dir of [made, hostData, joinData]) rmSync(dir, { recursive: true, force: true });
  }
  for (const line of results) console.log(line);
  const failed = results.filter((r) => r.startsWith('FAIL')).length;
  console.log(`${results.length - failed} of ${results.length} Connect-screen browser tests passed; screenshots in ${shots}`);
  return failed ? 1 : 0;
}

process.exitCode = await main();

// Browser tests of the Files aside's Corpus tab against the real core: one
// `kestrabel-invoke --serve` hosts a few decisions, and other computers join
// them over 127.0.0.1 through the network library's `kestrabel-join-cli`,
// each under an installation name of its own, then say what they hold with
// the gathering asks.
//
//   KESTRABEL_BUILD_DIR=build node tests/browser/corpus.browser.mjs
//
// A missing browser, tool or core skips the tests and says why (a failure
// under CI).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { openPage, pageBarrier, serve } from './abKit.mjs';
import { browserPath, buildDir, cannotRun, invokeTool, pageDir, shots } from './paths.mjs';

const joinTool = process.env.KESTRABEL_JOIN_CLI ?? join(buildDir, 'libs/kestrabel-network/kestrabel-join-cli');

const shot = (page, name) => page.screenshot({ path: join(shots, `corpus-${name}.png`), fullPage: true });

/** One joined computer: a `kestrabel-join-cli` leaving from its own loopback address. */
function joinerTool(bind) {
  const child = spawn(joinTool, ['--bind', bind], { stdio: ['pipe', 'pipe', 'ignore'] });
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  const say = (line) =>
    new Promise((answer, fail) => {
      // Longer than any allowance of the tool's own, so that it answers first.
      const timer = setTimeout(() => fail(new Error(`kestrabel-join-cli did not answer ${line.op}`)), 60_000);
      waiting.push((reply) => (clearTimeout(timer), answer(reply)));
      child.stdin.write(`${JSON.stringify(line)}\n`);
    });
  const okOf = async (line) => {
    const reply = await say(line);
    if ('err' in reply) throw new Error(`${line.op}: ${JSON.stringify(reply.err)}`);
    return reply.ok;
  };
  const stop = () =>
    new Promise((done) => {
      if (child.exitCode !== null) return done();
      child.once('exit', done);
      child.stdin.end();
    });
  return { okOf, stop };
}

let binds = 10;
const machines = [];

/**
 * A computer named `name` with installation id `id`, seated at `decision`
 * on `host` (knock, offer, the host confirms, admitted). Answers a sender of
 * asks that gives the host's reply.
 */
async function joinAs(host, decision, name, id) {
  const tool = joinerTool(`127.0.0.${(binds += 1)}`);
  machines.push(tool);
  const { port, code } = await host.invoke('hosting_status');
  await tool.okOf({ op: 'knock', host: `http://127.0.0.1:${port}`, code });
  const judge = { id: `judge-${id}`, identity: name, kind: 'PERSON', senses: ['TEXT'], concurrency: 1 };
  await tool.okOf({ op: 'offer', decision, judge, instance: { name, id } });
  const pending = (await host.invoke('hosting_status')).requests;
  assert.equal(pending.length, 1, `one request waits: ${JSON.stringify(pending)}`);
  await host.invoke('confirm_request', { request: pending[0].request });
  const admitted = await tool.okOf({ op: 'await' });
  assert.equal(admitted.state, 'admitted', `${name} was not let in: ${JSON.stringify(admitted)}`);
  const ask = async (message) => (await tool.okOf({ op: 'ask', ask: message })).reply;
  return { name, id, instance: { name, id }, ask };
}

/** `count` files under `root` of distinct sizes, plus two copies of one content. */
function manyFiles(root, count) {
  const entries = [];
  for (let i = 0; i < count - 2; i += 1) entries.push({ path: `${root}/flat-${i}.txt`, size: 10_000 + i, kind: 'TEXT' });
  for (const copy of ['plan.pdf', 'plan (copy).pdf']) entries.push({ path: `${root}/${copy}`, size: 5_000, kind: 'DOCUMENT' });
  return entries;
}

const corpusTab = (page) => page.locator('.aside-tabs').getByRole('tab', { name: 'Corpus', exact: true });
const panel = (page) => page.locator('[data-panel="corpus"]');

/** The page on `decision` with the Corpus tab showing and its first view read. */
async function openCorpus(browser, host, decision) {
  const opened = await openPage(browser, host.address, decision, { clock: true });
  // corpus_view and forget_machine for a decision in `held` wait until it is let go.
  opened.held = new Map();
  opened.arrived = [];
  await opened.page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    const gate = body?.command === 'corpus_view' || body?.command === 'forget_machine' ? opened.held.get(body.args.decision) : undefined;
    if (gate) {
      opened.arrived.push(body);
      await gate.promise;
    }
    await route.fallback();
  });
  opened.hold = (on) => {
    let release;
    const promise = new Promise((done) => (release = done));
    opened.held.set(on, { promise, release });
    return () => (opened.held.delete(on), release());
  };
  opened.reads = (on) => opened.sent.filter((c) => c.command === 'corpus_view' && c.args.decision === on).length;
  const { page } = opened;
  if ((await page.locator('aside.aside.shut').count()) > 0) await page.getByTitle('Show files').click();
  await corpusTab(page).click();
  await panel(page).getByText('Reading what has been gathered…').waitFor({ state: 'detached' });
  return opened;
}

/** Resolves once the page has taken its pending answers in and drawn what they changed. */
const settled = (page) =>
  page.evaluate(() => new Promise((done) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(done)), 0)));

/** The page has the whole answer of its next `command`. */
const finished = (page, command) =>
  page.waitForEvent('requestfinished', (r) => r.url().includes('/invoke') && r.postDataJSON()?.command === command);

/** Waits until `check()` holds, polling the page for at most `ms`. */
async function until(page, check, what, ms = 30_000) {
  for (const end = Date.now() + ms; Date.now() < end; ) {
    if (await check()) return;
    await page.waitForTimeout(100);
  }
  assert.fail(`timed out: ${what}`);
}

/**
 * Runs the page's clock on past two re-read periods (2 s each) and waits
 * until whatever that made the page send has passed the route.
 */
async function twoPeriodsLater(page) {
  await page.clock.runFor(5_000);
  await pageBarrier(page);
}

const tests = [];
const test = (name, body) => tests.push({ name, body });

test("nothing here yet, the tab's help mark, and no re-read while nobody is awaited", async ({ browser, host, decisions, pages }) => {
  const empty = await openCorpus(browser, host, decisions.Empty);
  pages.push(empty);
  await panel(empty.page).getByText('No files here yet.').waitFor();
  assert.match(
    await panel(empty.page).textContent(),
    /No files here yet\. Files added to candidates appear here\. Files reported by connected computers join them without crossing the network themselves\./,
  );
  assert.equal(await panel(empty.page).locator('.corpus-awaiting, .corpus-machines, .corpus-content').count(), 0);
  await shot(empty.page, 'nothing-yet');

  // The tab's help mark, shown only while the Corpus tab is.
  const tabs = empty.page.locator('.aside-tabs');
  await tabs.getByRole('button', { name: 'How files are gathered across machines' }).click();
  const help = empty.page.getByRole('tooltip');
  await help.getByText('Files are identified by content, not location.').waitFor();
  for (const term of ['Nothing is uploaded', 'Large folders are handled efficiently', 'Duplicates are kept', 'Every path is preserved'])
    assert.equal(await help.getByText(term, { exact: true }).count(), 1, term);
  await shot(empty.page, 'help');
  await tabs.getByRole('tab', { name: 'Document', exact: true }).click();
  await help.waitFor({ state: 'detached' });
  assert.equal(await tabs.getByRole('button', { name: 'How files are gathered across machines' }).count(), 0);
  // Shown again, the panel reads once more, and then not again while nobody is awaited.
  await corpusTab(empty.page).click();
  await panel(empty.page).getByText('No files here yet.').waitFor();
  assert.equal(empty.reads(decisions.Empty), 2);
  await twoPeriodsLater(empty.page);
  assert.equal(empty.reads(decisions.Empty), 2, 'the panel re-read a view that awaits nobody');
});

test('Alice, Bob and Carol awaited: re-read while awaited, each dropping out once it has listed', async ({ browser, host, decisions, pages, trio }) => {
  const opened = await openCorpus(browser, host, decisions.Trio);
  pages.push(opened);
  const { page } = opened;
  const waiting = panel(page).locator('.corpus-awaiting');
  await waiting.getByText('Waiting for Alice, Bob and Carol to say what they hold.', { exact: false }).waitFor();
  assert.match(
    await waiting.locator('p').first().textContent(),
    /^Waiting for Alice, Bob and Carol to say what they hold\. Nothing is read until every machine has, because a file that looks unique on one computer may be the same file that is on another\./,
  );
  // Nothing gathered yet, so the empty line stands above the awaiting block.
  await panel(page).getByText('No files here yet.').waitFor();
  assert.deepEqual(await waiting.locator('li').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-machine'))), trio.map((m) => m.id));
  assert.equal(await waiting.getByText('computers with this name').count(), 0);
  await shot(page, 'awaiting-three');
  // The timer reads again while they are awaited.
  await until(page, () => opened.reads(decisions.Trio) >= 3, 'two re-reads while three machines are awaited');

  // Bob lists a folder; a re-read shows him no longer awaited.
  const [, bob] = trio;
  const manifest = { machine: bob.instance, root: '/home/bob/Flats', entries: [{ path: '/home/bob/Flats/a.txt', size: 12, kind: 'TEXT' }] };
  const reply = await bob.ask({ ask: 'listing', decision: decisions.Trio, manifest });
  assert.deepEqual(reply, { reply: 'wait', because: 'still hearing what Alice, Carol holds' });
  await waiting.getByText('Waiting for Alice and Carol to say what they hold.', { exact: false }).waitFor();
  await shot(page, 'awaiting-two');
});

test('two computers called Sam: one row each, and going ahead without one of them', async ({ browser, host, decisions, pages, sams }) => {
  const opened = await openCorpus(browser, host, decisions.Sams);
  pages.push(opened);
  const { page } = opened;
  const waiting = panel(page).locator('.corpus-awaiting');
  await waiting.getByText('Waiting for Sam and Sam to say what they hold.', { exact: false }).waitFor();
  const rows = waiting.locator('li');
  assert.equal(await rows.count(), 2);
  for (const [i, sam] of sams.entries()) {
    const row = rows.nth(i);
    assert.equal(await row.getAttribute('data-machine'), sam.id);
    assert.equal((await row.locator('.muted').textContent()).trim(), 'one of 2 computers with this name');
    assert.equal(await row.getByRole('button', { name: 'Go ahead without Sam' }).count(), 1);
  }
  await shot(page, 'two-sams');

  // The second Sam is let go by its id, never by the name.
  const forgotten = opened.answered('forget_machine');
  await rows.nth(1).getByRole('button', { name: 'Go ahead without Sam' }).click();
  await forgotten;
  const forget = opened.sent.filter((c) => c.command === 'forget_machine');
  assert.deepEqual(forget.map((c) => c.args), [{ decision: decisions.Sams, id: sams[1].id }]);
  await page.getByText('Not waiting for Sam any more. What Sam already contributed stays.').waitFor();
  await waiting.getByText('Waiting for Sam to say what it holds.', { exact: false }).waitFor();
  assert.equal(await rows.count(), 1);
  assert.equal(await rows.first().getAttribute('data-machine'), sams[0].id);
  assert.equal(await waiting.getByText('computers with this name').count(), 0);
  const status = await host.invoke('corpus_view', { decision: decisions.Sams });
  assert.deepEqual(status.awaiting, [sams[0].instance]);
  await shot(page, 'sam-let-go');

  // The other Sam too: nobody is awaited, so the re-reads stop.
  await rows.first().getByRole('button', { name: 'Go ahead without Sam' }).click();
  await waiting.waitFor({ state: 'detached' });
  await panel(page).getByText('No files here yet.').waitFor();
  const reads = opened.reads(decisions.Sams);
  await twoPeriodsLater(page);
  assert.equal(opened.reads(decisions.Sams), reads, 'the panel went on reading with nobody awaited');
});

test('1,234 files from one computer, grouped as the panel counts them', async ({ browser, host, decisions, pages, dana }) => {
  const root = '/home/dana/Flats';
  const entries = manyFiles(root, 1234);
  const listed = await dana.ask({ ask: 'listing', decision: decisions.Flats, manifest: { machine: dana.instance, root, entries } });
  assert.deepEqual(listed, { reply: 'hashing', sizes: [5000] });
  const hash = 'ab'.repeat(32);
  const surveyed = entries.map((e) => (e.size === 5000 ? { ...e, hash } : e));
  const gathered = await dana.ask({ ask: 'surveyed', decision: decisions.Flats, manifest: { machine: dana.instance, root, entries: surveyed } });
  assert.deepEqual(gathered, { reply: 'gathered', collapsed: { machines: 1, files: 1234, distinct: 1233, duplicates: 1, bytes_saved: 5000 } });

  const opened = await openCorpus(browser, host, decisions.Flats);
  pages.push(opened);
  const { page } = opened;
  const sentence = panel(page).locator('.corpus-sentence');
  await sentence.waitFor();
  assert.equal((await sentence.textContent()).replace(/\s+/g, ' ').trim(), '1,234 files found across 1 computer. 1 duplicates collapsed.');
  await panel(page).getByText('1,233 distinct pieces of content · 4.9 KB that nobody has to move').waitFor();
  const row = panel(page).locator('.corpus-machines li');
  assert.equal(await row.count(), 1);
  assert.match((await row.textContent()).replace(/\s+/g, ' '), /Dana 1,234 files · \d+(\.\d)? MB · 2 read/);
  assert.equal((await row.locator('div').first().textContent()).trim(), root);
  const copies = panel(page).locator('.corpus-content > ul > .corpus-blob');
  assert.equal(await copies.count(), 1);
  assert.match((await copies.textContent()).replace(/\s+/g, ' '), /^plan\.pdf 4\.9 KB on 1 computer, 2 copies/);
  const rest = panel(page).locator('.corpus-rest > summary');
  assert.equal((await rest.textContent()).trim(), '1,232 more, each found in one place only');
  assert.equal(await panel(page).locator('.corpus-awaiting').count(), 0);
  await shot(page, 'grouped');
  await twoPeriodsLater(page);
  assert.equal(opened.reads(decisions.Flats), 1, 'the panel re-read a view that awaits nobody');
});

test('a switch of decision never shows the earlier view, nor a late answer for it', async ({ browser, host, decisions, pages }) => {
  const opened = await openCorpus(browser, host, decisions.Trio);
  pages.push(opened);
  const { page } = opened;
  const trioLine = panel(page).getByText('Waiting for Alice and Carol', { exact: false });
  await trioLine.waitFor();

  // A re-read of Trio is held; meanwhile the page moves on to Flats.
  const letTrioGo = opened.hold(decisions.Trio);
  await until(page, () => opened.arrived.some((c) => c.args.decision === decisions.Trio), 'a held re-read of Trio');
  const letFlatsGo = opened.hold(decisions.Flats);
  await page.locator('.rail-list .rail-open').filter({ hasText: 'Flats' }).click();
  await panel(page).getByText('Reading what has been gathered…').waitFor();
  assert.equal(await trioLine.count(), 0, 'the earlier decision\'s view stayed up');
  await shot(page, 'switch-reading');
  letFlatsGo();
  await panel(page).locator('.corpus-sentence').waitFor();
  // The late answer for Trio lands now, and is dropped.
  const late = finished(page, 'corpus_view');
  letTrioGo();
  await late;
  await settled(page);
  assert.equal(await trioLine.count(), 0, 'a late answer for the earlier decision was shown');
  assert.equal(await panel(page).locator('.corpus-awaiting').count(), 0);
  await shot(page, 'switch-landed');

  // "Go ahead without" on Trio, answered after the page moved to Flats, leaves Flats' view alone.
  await page.locator('.rail-list .rail-open').filter({ hasText: 'Trio' }).click();
  await trioLine.waitFor();
  const letForgetGo = opened.hold(decisions.Trio);
  await panel(page).locator('.corpus-awaiting li').first().getByRole('button', { name: 'Go ahead without Alice' }).click();
  await until(page, () => opened.arrived.some((c) => c.command === 'forget_machine'), 'the held forget_machine');
  await page.locator('.rail-list .rail-open').filter({ hasText: 'Flats' }).click();
  await panel(page).locator('.corpus-sentence').waitFor();
  const forgotten = finished(page, 'forget_machine');
  letForgetGo();
  await forgotten;
  await settled(page);
  assert.equal(await page.getByText('Not waiting for Alice any more.', { exact: false }).count(), 0);
  assert.equal(await panel(page).locator('.corpus-awaiting').count(), 0);
  assert.match(await panel(page).locator('.corpus-sentence').textContent(), /1,234 files/);
  const trio = await host.invoke('corpus_view', { decision: decisions.Trio });
  assert.deepEqual(trio.awaiting.map((m) => m.name), ['Carol'], 'the held let-go of Alice did not reach the core');
});

async function main() {
  const skip = (why) => cannotRun('Corpus-panel browser tests', why);
  if (!browserPath) return skip('no chromium on PATH');
  if (!existsSync(join(pageDir, 'dist/index.html'))) return console.error('Corpus-panel browser tests: build the page first (npm run build)'), 1;
  if (!existsSync(invokeTool)) return skip('needs the real core; build kestrabel-invoke or set KESTRABEL_INVOKE');
  if (!existsSync(joinTool)) return skip('needs kestrabel-join-cli; build it or set KESTRABEL_JOIN_CLI');

  mkdirSync(shots, { recursive: true });
  const hostData = mkdtempSync(join(tmpdir(), 'kestrabel-corpus-host-'));
  const results = [];
  let host = null;
  let browser = null;
  try {
    host = await serve(hostData, { name: 'Hana' });
    const known = await host.invoke('corpus_view', { decision: 'dec-none' }).then(() => true, (e) => !String(e.message).includes('not found'));
    if (!known) return skip('this kestrabel-invoke has no corpus commands');
    const decisions = {};
    for (const name of ['Empty', 'Trio', 'Sams', 'Flats']) decisions[name] = (await host.invoke('create_decision', { name })).id;
    for (const name of ['Trio', 'Sams', 'Flats']) await host.invoke('start_hosting', { decision: decisions[name] });
    // Awaited in the order of their installation ids.
    const trio = [];
    for (const [name, id] of [['Alice', 'inst-1-alice'], ['Bob', 'inst-2-bob'], ['Carol', 'inst-3-carol']])
      trio.push(await joinAs(host, decisions.Trio, name, id));
    const sams = [await joinAs(host, decisions.Sams, 'Sam', 'inst-4-sam'), await joinAs(host, decisions.Sams, 'Sam', 'inst-5-sam')];
    const dana = await joinAs(host, decisions.Flats, 'Dana', 'inst-6-dana');
    const context = { host, decisions, trio, sams, dana };

    browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
    for (const [i, t] of tests.entries()) {
      const pages = [];
      try {
        await t.body({ ...context, browser, pages });
        assert.deepEqual(pages.flatMap((p) => p.problems), [], 'a page reported errors');
        results.push(`PASS ${t.name}`);
      } catch (error) {
        for (const [j, p] of pages.entries())
          await p.page.screenshot({ path: join(shots, `corpus-failed-${i + 1}-${j + 1}.png`), fullPage: true }).catch(() => {});
        results.push(`FAIL ${t.name}\n  ${String(error?.message ?? error).split('\n').join('\n  ')}`);
      } finally {
        for (const p of pages) {
          for (const gate of p.held.values()) gate.release?.();
          await p.context.close();
        }
      }
    }
  } finally {
    await browser?.close();
    for (const tool of machines) await tool.stop();
    await host?.stop();
    rmSync(hostData, { recursive: true, force: true });
  }
  for (const line of results) console.log(line);
  const failed = results.filter((r) => r.startsWith('FAIL')).length;
  console.log(`${results.length - failed} of ${results.length} Corpus-panel browser tests passed; screenshots in ${shots}`);
  return failed ? 1 : 0;
}

process.exitCode = await main();

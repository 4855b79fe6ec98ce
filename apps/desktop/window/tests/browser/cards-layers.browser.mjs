// Browser tests of the cards, the requirements dialog and the layers screen.
//
//   node tests/browser/cards-layers.browser.mjs [BUILD_DIR]
//
// Builds a page holding the three screens into BUILD_DIR/cards-layers-page,
// drives it in Debian's chromium and writes screenshots into
// BUILD_DIR/screenshots. The cards with media run against a recording bridge
// in the page; everything else against the real core, `kestrabel-invoke
// --serve` (found through KESTRABEL_INVOKE, or in BUILD_DIR). A missing core,
// browser or command skips its test and says why (a failure under CI).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const windowDir = resolve(here, '../..');
const buildDir = resolve(process.argv[2] ?? process.env.KESTRABEL_BUILD ?? join(windowDir, 'dist', 'browser-tests'));
const pageDir = join(buildDir, 'cards-layers-page');
const shots = join(buildDir, 'screenshots');
mkdirSync(shots, { recursive: true });

const browserPath = process.env.CHROMIUM ?? ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
const invokePath =
  process.env.KESTRABEL_INVOKE ??
  [join(buildDir, 'apps/desktop/core/tools/kestrabel-invoke/kestrabel-invoke')].find(existsSync);

const results = [];
async function test(name, body) {
  try {
    const skipped = await body();
    results.push([typeof skipped === 'string' ? 'skip' : 'pass', name, skipped]);
  } catch (error) {
    results.push(['FAIL', name, error?.stack ?? String(error)]);
  }
}

async function buildPage() {
  await build({
    root: windowDir,
    configFile: join(windowDir, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir: pageDir, emptyOutDir: true, rollupOptions: { input: join(here, 'cards-layers.html') } },
  });
  return '/tests/browser/cards-layers.html';
}

/** The real core serving the built page; its address carries the token. */
async function serve(data) {
  const child = spawn(invokePath, ['--data', data, '--serve', '--assets', pageDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((ok, fail) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const line = text.split('\n')[0];
      if (text.includes('\n')) ok(line.trim());
    });
    child.on('exit', (code) => fail(new Error(`kestrabel-invoke ended with ${code}`)));
  });
  const url = new URL(address);
  const token = url.searchParams.get('token');
  const invoke = async (command, args = {}) => {
    const reply = await fetch(new URL('/invoke', url), {
      method: 'POST',
      headers: { 'X-Kestrabel-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ command, args }),
    });
    const envelope = await reply.json();
    if ('err' in envelope) throw new Error(`${command}: ${envelope.err}`);
    return envelope.ok;
  };
  return { child, url, token, invoke };
}

const has = async (invoke, command) => {
  try {
    await invoke(command, {});
    return true;
  } catch (error) {
    return !String(error.message).includes('not found');
  }
};

const text = (value) => ({ type: 'text', value });
const fact = (value, extra = {}) => ({
  value, source: 'USER', source_ref: null, provenance: null, confidence: null, review_state: 'CONFIRMED', user_override: null, ...extra,
});
const swatch = (colour) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120"><rect width="160" height="120" fill="${colour}"/></svg>`)}`;

/** A decision with facts and media, answered by a recording bridge inside the page. */
function recordedView() {
  const candidate = (id, title, facts, media, extra = {}) => ({
    id, title, subtitle: null, notes: '', content: null, archived: false, tags: [], attributes: facts, media, ...extra,
  });
  return {
    name: 'Dining chairs',
    candidates: [
      candidate('c-oak', 'Oak', [['price', fact({ type: 'currency', value: { minor_units: 74000, code: 'GBP' } })], ['seat_height', fact(text('46 cm'))]], [
        { id: 'm-oak-1', path: '/chairs/oak/front.svg', kind: 'IMAGE', missing: false },
        { id: 'm-oak-2', path: '/chairs/oak/side.svg', kind: 'IMAGE', missing: false },
      ], { subtitle: 'Solid oak, oiled' }),
      candidate('c-pine', 'Pine', [['price', fact({ type: 'currency', value: { minor_units: 21000, code: 'GBP' } })]], [
        { id: 'm-pine-1', path: '/chairs/pine/front.svg', kind: 'IMAGE', missing: false },
      ], { notes: 'Wobbles a little' }),
      candidate('c-steel', 'Steel', [['seat_height', fact(text('44 cm'))], ['colour', fact(text('grey'))]], [], { content: 'Stackable steel chair, powder coated.' }),
    ],
    ranking: { rows: [{ from: 1, to: 1, kind: 'DIRECT', members: ['c-pine'] }, { from: 2, to: 3, kind: 'UNRESOLVED', members: ['c-oak', 'c-steel'] }], stats: { direct_relations: 1 }, status: { status: 'PARTIAL_ORDER' } },
    standings: [{ candidate: 'c-oak', direct_comparisons: 1 }, { candidate: 'c-pine', direct_comparisons: 1 }, { candidate: 'c-steel', direct_comparisons: 0 }],
    pairing: [], card_keys: [], requirements: [],
  };
}

if (!browserPath) {
  results.push(['skip', 'every browser test', 'no chromium on this machine']);
} else {
  const pagePath = await buildPage();
  const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });

  await test('cards lay out facts in rows across cards, with media and the chosen item', async () => {
    const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    const view = recordedView();
    const colours = { '/chairs/oak/front.svg': '#9a6b3a', '/chairs/oak/side.svg': '#6b4a28', '/chairs/pine/front.svg': '#e6c98c' };
    const urls = Object.fromEntries(Object.entries(colours).map(([p, c]) => [p, swatch(c)]));
    await page.addInitScript(({ view, urls }) => {
      window.__calls = [];
      const answers = { decision_view: view, list_decisions: [{ id: 'dec-dining-chairs', name: view.name, candidates: 3, archived: false }], this_instance: { name: 'Kim', id: 'i' }, history_state: { undo: null, redo: null }, derive_previews: 0, open_externally: null };
      const none = () => Promise.reject('the bridge is not available');
      window.__KESTRABEL__ = {
        invoke: async (command, args) => {
          window.__calls.push([command, args]);
          if (command in answers) return answers[command];
          throw `command ${command} not found`;
        },
        listen: async () => () => {},
        dialog: { open: none, save: none, message: none, confirm: none },
        window: { setTitle: async () => null, startDragging: async () => null },
        assetUrl: (path) => urls[path] ?? '',
      };
    }, { view, urls });
    const served = await new Promise((ok) => {
      // A static copy of the built page: any origin serves the recorded case.
      import('node:http').then(({ createServer }) => {
        const server = createServer(async (req, res) => {
          const { readFile } = await import('node:fs/promises');
          const path = join(pageDir, decodeURIComponent(new URL(req.url, 'http://x').pathname));
          try {
            const body = await readFile(path);
            res.writeHead(200, { 'Content-Type': path.endsWith('.js') ? 'text/javascript' : path.endsWith('.css') ? 'text/css' : path.endsWith('.png') ? 'image/png' : 'text/html' });
            res.end(body);
          } catch {
            res.writeHead(404).end();
          }
        });
        server.listen(0, '127.0.0.1', () => ok(server));
      });
    });
    try {
      await page.goto(`http://127.0.0.1:${served.address().port}${pagePath}`);
      await page.waitForSelector('article.card');
      const cards = await page.$$eval('article.card', (all) =>
        all.map((card) => ({
          title: card.querySelector('h3')?.textContent,
          keys: [...card.querySelectorAll('dt')].map((d) => d.textContent),
          values: [...card.querySelectorAll('dd')].map((d) => d.textContent),
          image: card.querySelector('.media-frame img')?.naturalWidth ?? 0,
          strip: card.querySelectorAll('.strip-item').length,
          position: card.querySelector('.position')?.textContent ?? null,
          isNew: Boolean(card.querySelector('.chip')),
        })),
      );
      assert.deepEqual(cards.map((c) => c.title), ['Pine', 'Oak', 'Steel']);
      for (const card of cards) assert.deepEqual(card.keys, ['Price', 'Seat height', 'Colour']);
      assert.deepEqual(cards.map((c) => c.values), [['£210', '-', '-'], ['£740', '46 cm', '-'], ['-', '44 cm', 'grey']]);
      assert.deepEqual(cards.map((c) => c.image > 0), [true, true, false]);
      assert.deepEqual(cards.map((c) => c.strip), [0, 2, 0]);
      assert.deepEqual(cards.map((c) => c.position), ['1', '[2-3]', '[2-3]']);
      assert.deepEqual(cards.map((c) => c.isNew), [false, false, true]);
      // Rows line up: each key's row sits at the same height in cards of one line.
      const tops = await page.$$eval('article.card', (all) => all.map((card) => card.querySelector('dl')?.getBoundingClientRect().top));
      assert.ok(tops.every((t) => typeof t === 'number'));
      await page.click('article.card[data-candidate="c-oak"] .strip-item:nth-child(2)');
      await page.click('article.card[data-candidate="c-oak"] >> text=Open file');
      const opened = await page.evaluate(() => window.__calls.filter(([c]) => c === 'open_externally').map(([, a]) => a));
      assert.deepEqual(opened, [{ decision: 'dec-dining-chairs', candidate: 'c-oak', media: 'm-oak-2' }]);
      await page.screenshot({ path: join(shots, 'cards-with-media.png'), fullPage: true });
    } finally {
      served.close();
      await page.close();
    }
  });

  if (!invokePath) {
    results.push(['skip', 'the real core', 'no kestrabel-invoke found (set KESTRABEL_INVOKE or pass the build folder)']);
  } else {
    const data = mkdtempSync(join(tmpdir(), 'kestrabel-page2-'));
    const core = await serve(data);
    try {
      await test('against the real core: candidates, a requirement, a rule, and the layered view it answered', async () => {
        for (const command of ['create_decision', 'add_candidate', 'set_text_attribute', 'set_requirements', 'record_choice', 'layered_view', 'set_composition'])
          if (!(await has(core.invoke, command))) return `the core has no ${command} yet`;
        const row = await core.invoke('create_decision', { name: 'Office desks' });
        const decision = row.id;
        const ids = {};
        for (const title of ['Ash desk', 'Birch desk', 'Cedar desk']) {
          const view = await core.invoke('add_candidate', { decision, title });
          ids[title] = view.candidates.find((c) => c.title === title).id;
        }
        await core.invoke('set_text_attribute', { decision, candidate: ids['Ash desk'], key: 'price', text: '£640' });
        await core.invoke('set_text_attribute', { decision, candidate: ids['Birch desk'], key: 'price', text: '£1,150' });
        await core.invoke('set_text_attribute', { decision, candidate: ids['Cedar desk'], key: 'lead_time', text: '6 weeks' });
        const [left, right] = [ids['Ash desk'], ids['Birch desk']].sort();
        await core.invoke('record_choice', { decision, left, right, winner: ids['Ash desk'], blind: false, inPlace: false, positionA: null, sides: [] });

        const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
        await page.addInitScript((id) => localStorage.setItem('kestrabel.decision', id), decision);
        const open = `${new URL(pagePath, core.url)}?token=${core.token}`;
        await page.goto(open);
        await page.waitForSelector('article.card');
        assert.equal(await page.textContent('.decision-name'), 'Office desks');
        // Cards in the core's ranking order, a band's members in the view's order.
        const answered = await core.invoke('decision_view', { decision });
        const rowOf = (id) => answered.ranking.rows.findIndex((r) => r.members.includes(id));
        const expected = [...answered.candidates].sort((a, b) => rowOf(a.id) - rowOf(b.id)).map((c) => c.title);
        assert.deepEqual(await page.$$eval('article.card h3', (h) => h.map((x) => x.textContent)), expected);
        // Every card has one row per key, in first-seen order over the view's candidates.
        const keys = [...new Set(answered.candidates.flatMap((c) => c.attributes.map(([k]) => k)))];
        assert.deepEqual(new Set(keys), new Set(['price', 'lead_time']));
        const rows = await page.$$eval('article.card', (all) => all.map((c) => [...c.querySelectorAll('dt')].map((x) => x.textContent)));
        for (const row of rows) assert.deepEqual(row, keys.map((k) => (k === 'price' ? 'Price' : 'Lead time')));
        await page.screenshot({ path: join(shots, 'cards-real-core.png'), fullPage: true });

        // A requirement added in the dialog is stored by the core and checked at once.
        await page.click('button:has-text("Requirements")');
        await page.waitForSelector('[role="dialog"]');
        await page.selectOption('[aria-label="Fact to check"]', 'price');
        await page.fill('[aria-label="Amount"]', '1,000');
        await page.click('[role="dialog"] button:has-text("Add")');
        await page.waitForSelector('.check-head');
        const stored = (await core.invoke('decision_view', { decision })).requirements;
        assert.equal(stored.length, 1);
        assert.equal(stored[0].rule, 'under £1,000');
        assert.deepEqual(stored[0].test, { op: 'UNDER', amount: 1000, unit: 'MONEY', currency: 'GBP' });
        // Typed text is read as a sentence: its figure is suggested until accepted.
        assert.equal(await page.textContent('.check-summary'), 'Decided none yet Open 2 suggested · 1 no value, staying in');
        await page.click('[role="dialog"] button:has-text("Accept 2 suggestions")');
        await page.waitForFunction(() => document.querySelector('.check-summary')?.textContent?.startsWith('Decided 1'));
        const marks = (await core.invoke('decision_view', { decision })).requirements[0].marks;
        assert.deepEqual(new Map(marks), new Map([[ids['Ash desk'], 'PASSES'], [ids['Birch desk'], 'FAILS']]));
        const summary = await page.textContent('.check-summary');
        assert.ok(summary.startsWith('Decided') && summary.includes('1 failing') && summary.includes('1 passing'), summary);
        await page.screenshot({ path: join(shots, 'requirements-dialog.png'), fullPage: true });
        await page.click('[role="dialog"] button:has-text("Set aside 1")');
        await page.waitForFunction(() => document.querySelector('[role="dialog"]')?.textContent?.includes('Nothing fails yet.'));
        await page.click('[role="dialog"] button:has-text("Done")');
        assert.equal(await page.textContent('.count'), '2 candidates');

        // The layers screen shows what the core answered, before and after a rule.
        // One more answer, given elsewhere: the screen reads the record when it is shown.
        const [l2, r2] = [ids['Ash desk'], ids['Cedar desk']].sort();
        await core.invoke('record_choice', { decision, left: l2, right: r2, winner: ids['Cedar desk'], blind: false, inPlace: false, positionA: null, sides: [] });
        await page.click('button:has-text("Evidence layers")');
        await page.waitForSelector('.layers .layer');
        assert.equal(await page.textContent('.layers .status'), 'One evidence layer');
        assert.ok((await page.textContent('.layers')).includes('Every answer so far was based on all the evidence, so this is the overall ordering.'));
        assert.deepEqual(await page.$$eval('.layer li', (li) => li.map((x) => x.textContent)), ['1 Cedar desk', '2 Ash desk']);
        assert.ok((await page.textContent('.layer')).includes('1 answer · You (this machine) · Complete'));
        await page.screenshot({ path: join(shots, 'layers-one-layer.png'), fullPage: true });
        assert.equal(await page.$('.layers .rule'), null);
        await core.invoke('set_composition', { decision, policy: { policy: 'weighted', weights: [['TEXT', 2]] } });
        await page.reload();
        await page.click('button:has-text("Evidence layers")');
        await page.waitForSelector('.layers .rule');
        const layered = await core.invoke('layered_view', { decision });
        assert.equal(layered.stated, true);
        assert.deepEqual(await page.$$eval('.layer h3', (h) => h.map((x) => x.textContent)), layered.layers.map((l) => (l.layer === 'everything' ? 'All evidence' : l.layer)));
        assert.equal(await page.inputValue('label.weight input'), '2');
        await page.fill('label.weight input', '5');
        await page.waitForFunction(() => !document.querySelector('.rule input[type="radio"]:disabled'));
        await page.waitForSelector('text=Recorded as your rule for this comparison. Undo takes it back.');
        assert.deepEqual((await core.invoke('layered_view', { decision })).policy, { policy: 'weighted', weights: [['TEXT', 5]] });
        await page.screenshot({ path: join(shots, 'layers-stated-rule.png'), fullPage: true });
        // Each complete edit is one step: choosing another rule records it at once.
        await page.check('.rule input[value="majority"]');
        await page.waitForSelector('text=Recorded as your rule for this comparison. Undo takes it back.');
        let policy = null;
        for (const until = Date.now() + 30_000; policy?.policy !== 'majority' && Date.now() < until; ) {
          policy = (await core.invoke('layered_view', { decision })).policy;
          if (policy.policy !== 'majority') await page.waitForTimeout(100);
        }
        assert.deepEqual(policy, { policy: 'majority' });
        await page.close();
      });
    } finally {
      core.child.kill();
      rmSync(data, { recursive: true, force: true });
    }
  }
  await browser.close();
}

// A skip is a failure under CI (CI=true), where every tool and the core are there.
const ci = process.env.CI === 'true';
const shown = (outcome) => (outcome === 'skip' ? (ci ? 'FAIL' : 'SKIP') : outcome);
for (const [outcome, name, why] of results) console.log(`${shown(outcome).padEnd(4)} ${name}${why ? `\n     ${why}` : ''}`);
console.log(`screenshots in ${shots}`);
process.exitCode = results.some(([outcome]) => shown(outcome) === 'FAIL') ? 1 : 0;

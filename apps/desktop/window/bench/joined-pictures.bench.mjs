// How long the judging screen takes to draw a joined pair of two 10 MB JPEGs
// sent as data addresses: from the moment the page has read next_comparison's
// answer to both pictures decoded on the shared stage. Beside it, chromium
// drawing the same two files from plain addresses served by
// `kestrabel-invoke --assets`. The pairing answers are given by this script,
// so the figure is the page's own share; medians in milliseconds.
//
//   KESTRABEL_BUILD_DIR=build node bench/joined-pictures.bench.mjs [runs]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

import { median, openPage, serve } from '../tests/browser/abKit.mjs';
import { browserPath, invokeTool, onPath, pageDir } from '../tests/browser/paths.mjs';

const RUNS = Number(process.argv[2] ?? 5);
const AT = { host: '127.0.0.1', port: 9 };
const OFFER = { decision: 'dec-bench', name: 'Bench', candidates: 2 };

/** Two noisy JPEGs of about 10 MB each, which compress badly on purpose. */
function pictures(folder) {
  return ['left.jpg', 'right.jpg'].map((name, i) => {
    const path = join(folder, name);
    execFileSync('convert', ['-size', '2800x2000', `xc:${i ? '#4477aa' : '#aa7744'}`, '+noise', 'Random', '-quality', '94', path]);
    return path;
  });
}

const side = (candidate, called, bytes) => ({
  candidate,
  body: { title: candidate },
  material: [
    {
      called,
      key: `key-${called}`,
      sense: 'IMAGE',
      size: bytes.length,
      source: `data:image/jpeg;base64,${bytes.toString('base64')}`,
      already_held: false,
      on_open: false,
      runs: false,
    },
  ],
});

/** The page side: the pairing answered here, then one pair; answers ms from read to drawn. */
async function joinedRun(browser, core, decision, pair) {
  const opened = await openPage(browser, core.address, decision);
  const { page, context } = opened;
  const answers = {
    discover_hosts: { listening: true, hosts: [] },
    offered_at: [OFFER],
    join_host: { digits: '123456' },
    admitted_yet: { state: 'in', joined: { at: AT, decision: OFFER.decision, withheld: [], criterion: 'Which?', criterion_version: 1 } },
    next_comparison: pair,
  };
  await page.route('**/invoke', async (route) => {
    const { command } = route.request().postDataJSON();
    if (!(command in answers)) return route.fallback();
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: answers[command] }) });
  });
  // The moment the page has read next_comparison's answer, and both stage pictures decoded after it.
  await page.evaluate(() => {
    const plain = window.fetch;
    window.fetch = async (input, init) => {
      const reply = await plain(input, init);
      if (!String(init?.body ?? '').includes('"next_comparison"')) return reply;
      const read = reply.json.bind(reply);
      reply.json = async () => {
        const value = await read();
        window.answerRead = performance.now();
        return value;
      };
      return reply;
    };
  });
  await page.locator('nav.tabs').getByRole('button', { name: 'Connect', exact: true }).click();
  await page.locator('.connect-switch').getByRole('button', { name: 'Join', exact: true }).click();
  await page.getByPlaceholder('XXXXXX').fill('BENCH1');
  await page.getByPlaceholder('HOST:PORT').fill(`${AT.host}:${AT.port}`);
  await page.getByRole('button', { name: 'Find host' }).click();
  await page.locator('[data-block="address"]').getByRole('button', { name: /Bench/ }).click();
  await page.locator('[data-join="senses"]').getByRole('button', { name: 'Join', exact: true }).click();
  const took = await page.evaluate(async () => {
    const staged = () => [...document.querySelectorAll('.join-pair img')].filter((i) => i.src.startsWith('data:image/'));
    while (staged().length < 2 || window.answerRead === undefined) await new Promise((r) => requestAnimationFrame(r));
    await Promise.all(staged().slice(0, 2).map((i) => i.decode()));
    return performance.now() - window.answerRead;
  });
  await context.close();
  return took;
}

/** The same two files from plain addresses: ms from setting the sources to both decoded. */
async function plainRun(browser, address) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(new URL('/page.html', address).toString());
  const took = await page.evaluate(async () => {
    const start = performance.now();
    const images = ['left.jpg', 'right.jpg'].map((name) => {
      const image = document.createElement('img');
      image.src = `/${name}?fresh=${Math.random()}`;
      document.body.append(image);
      return image;
    });
    await Promise.all(images.map((i) => i.decode()));
    return performance.now() - start;
  });
  await context.close();
  return took;
}

async function main() {
  for (const [ok, why] of [
    [browserPath, 'no chromium on PATH'],
    [existsSync(invokeTool), 'needs kestrabel-invoke; build it or set KESTRABEL_INVOKE'],
    [existsSync(join(pageDir, 'dist/index.html')), 'build the page first (npm run build)'],
    [onPath('convert'), 'no convert on PATH'],
  ])
    if (!ok) return console.log(`joined-pictures bench skipped: ${why}`), 0;
  const folder = mkdtempSync(join(tmpdir(), 'kestrabel-bench-pictures-'));
  const data = mkdtempSync(join(tmpdir(), 'kestrabel-bench-joined-'));
  const plainData = mkdtempSync(join(tmpdir(), 'kestrabel-bench-plain-'));
  let core = null;
  let plain = null;
  let browser = null;
  try {
    const [left, right] = pictures(folder).map((path) => readFileSync(path));
    writeFileSync(join(folder, 'page.html'), '<!doctype html><meta charset="utf-8"><title>plain</title><body></body>');
    const pair = {
      state: 'comparison',
      lease: 'L-bench',
      criterion: 'Which?',
      criterion_version: 1,
      slice: ['IMAGE'],
      left: side('left', 'left.jpg', left),
      right: side('right', 'right.jpg', right),
      fetched: left.length + right.length,
      from_peers: 0,
    };
    core = await serve(data);
    const { id: decision } = await core.invoke('create_decision', { name: 'Mine' });
    plain = await servePlain(plainData, folder);
    browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
    const joined = [];
    const direct = [];
    for (let i = 0; i < RUNS; i += 1) {
      joined.push(await joinedRun(browser, core, decision, pair));
      direct.push(await plainRun(browser, plain.address));
    }
    const mb = ((left.length + right.length) / 2 / 1048576).toFixed(1);
    console.log(`two JPEGs of ${mb} MB each, ${RUNS} runs`);
    console.log(`data addresses on the judging screen: median ${median(joined).toFixed(0)} ms (${joined.map((t) => t.toFixed(0)).join(', ')})`);
    console.log(`plain addresses from --assets:      median ${median(direct).toFixed(0)} ms (${direct.map((t) => t.toFixed(0)).join(', ')})`);
  } finally {
    await browser?.close();
    await core?.stop();
    await plain?.stop();
    for (const dir of [folder, data, plainData]) rmSync(dir, { recursive: true, force: true });
  }
  return 0;
}

/** `kestrabel-invoke --serve --assets folder`: the pictures and the page beside them. */
async function servePlain(data, folder) {
  const { spawn } = await import('node:child_process');
  const { createInterface } = await import('node:readline');
  const child = spawn(invokeTool, ['--data', data, '--serve', '--assets', folder], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).once('line', ok);
    child.once('exit', (code) => fail(new Error(`kestrabel-invoke ended with ${code}`)));
  });
  const stop = () =>
    new Promise((done) => {
      if (child.exitCode !== null) return done();
      child.once('exit', done);
      child.kill('SIGTERM');
    });
  return { address, stop };
}

process.exitCode = await main();

// What the browser tests and the answer benchmark share: media made with
// ffmpeg and ImageMagick, decisions seeded through `kestrabel-invoke
// --record`, the core served with `--serve`, a page opened on one decision,
// and the stored answers read back with sqlite3.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { invokeTool, pageDir } from './paths.mjs';

const run = (tool, args) => execFileSync(tool, args, { stdio: 'ignore' });

/** A picture of `width` × `height` with a gradient, so panes and zooms show. */
export function makePicture(path, width, height, from, to) {
  run('convert', ['-size', `${width}x${height}`, `gradient:${from}-${to}`, '-fill', '#ffffff', '-draw', `circle ${width / 2},${height / 2} ${width / 2 + height / 8},${height / 2}`, path]);
}

/** A page picture with a dark bar where the seeded words were "read", at fractions of the page. */
export function makePage(path, rect) {
  const [w, h] = [800, 1000];
  const box = [rect.x * w, rect.y * h, (rect.x + rect.width) * w, (rect.y + rect.height) * h].map(Math.round);
  run('convert', ['-size', `${w}x${h}`, 'xc:#fafaf7', '-fill', '#d4d4d4', '-draw', 'rectangle 80,80 720,120', '-draw', 'rectangle 80,160 600,190', '-fill', '#404040', '-draw', `rectangle ${box.join(',')}`, path]);
}

/**
 * A 16-bit take whose level is known: a sine of amplitude `amplitude` and,
 * when `spike` is given, one sample at that value (so a take can measure
 * −20 dBFS on average with a peak of −1).
 */
export function makeTake(path, { amplitude, tone = 440, spike = null, seconds = 1.5 }) {
  const wave = `${amplitude}*sin(${tone}*2*PI*t)`;
  const expr = spike === null ? wave : `if(eq(n\\,2000)\\,${spike}\\,${wave})`;
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `aevalsrc='${expr}':s=44100:d=${seconds}`, '-c:a', 'pcm_s16le', path]);
}

/** A short clip with a picture and a tone. */
export function makeClip(path, { pattern, amplitude, seconds = 1.5 }) {
  run('ffmpeg', [
    '-v', 'error', '-y',
    '-f', 'lavfi', '-i', `${pattern}=duration=${seconds}:size=320x240:rate=15`,
    '-f', 'lavfi', '-i', `aevalsrc=${amplitude}*sin(330*2*PI*t):s=48000:d=${seconds}`,
    '-c:v', 'libvpx', '-b:v', '200k', '-c:a', 'libopus', '-shortest', path,
  ]);
}

/** Lines in, answer lines out, through one run of the tool. */
export function runTool(args, lines) {
  const done = spawnSync(invokeTool, args, {
    input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n',
    encoding: 'utf8',
    maxBuffer: 1 << 28,
  });
  if (done.status !== 0) throw new Error(`kestrabel-invoke ${args.join(' ')} ended with ${done.status}: ${done.stderr}`);
  return done.stdout.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((a) => !('event' in a));
}

/** Window commands through the tool, each answer's value; the first error throws. */
export function commands(data, requests) {
  return runTool(['--data', data], requests).map((answer, i) => {
    if ('err' in answer) throw new Error(`${requests[i].command}: ${answer.err}`);
    return answer.ok;
  });
}

export const media = (id, path, kind, checksum = `sum-${id}`) => ({ media: id, path, kind, role: 'PRIMARY', checksum });

/** A value read off a scanned page by recognition, with its page picture, box and sureness. */
export const scannedValue = (value, provenance) => ({
  value,
  source: 'EXTRACTED',
  source_ref: null,
  provenance: { sheet: null, page: 1, before: '', after: '', ...provenance },
  confidence: provenance.confidence ?? null,
  review_state: 'UNREVIEWED',
  user_override: null,
});

/**
 * A decision named `name` holding `created` (import records), recorded as one
 * import, with `goal` set when given. Answers the decision's id.
 */
export function seedDecision(data, name, created, { goal = null } = {}) {
  const [made] = commands(data, [{ command: 'create_decision', args: { name } }]);
  const decision = made.id;
  const record = { op: 'import', created: created.map((c) => ({ subtitle: null, content: null, readings: [], media: [], attributes: [], ...c })), refreshed: [] };
  const [answer] = runTool(['--data', data, '--record', decision], [record]);
  if (answer.err) throw new Error(`--record: ${answer.err}`);
  if (goal) commands(data, [{ command: 'set_goal', args: { decision, goal } }]);
  return decision;
}

/**
 * The core serving the built page over `data`, its installation named `name`
 * (null leaves it unnamed), printing pdf exports when `print` is set, with
 * `env` added to its environment. What it names on standard error is kept
 * in `told`, not shown, unless `showErrors` is set. `assets` is the built
 * page it serves.
 */
export async function serve(data, { showErrors = false, name = 'Tester', print = false, env = {}, assets = join(pageDir, 'dist') } = {}) {
  const args = ['--data', data, '--serve', '--assets', assets];
  if (print) args.push('--print'); // pdf exports print; needs a display
  const child = spawn(invokeTool, args, {
    stdio: ['ignore', 'pipe', showErrors ? 'inherit' : 'pipe'],
    env: { ...process.env, ...env },
  });
  const told = [];
  if (!showErrors) createInterface({ input: child.stderr }).on('line', (line) => told.push(line));
  const address = await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).once('line', ok);
    child.once('exit', (code) => fail(new Error(`kestrabel-invoke ended with ${code}`)));
  });
  const url = new URL(address);
  const token = url.searchParams.get('token');
  const invoke = async (command, args = {}) => {
    const reply = await fetch(new URL('/invoke', url), {
      method: 'POST',
      headers: { 'X-Kestrabel-Token': token },
      body: JSON.stringify({ command, args }),
    });
    const answer = await reply.json();
    if ('err' in answer) throw new Error(`${command}: ${answer.err}`);
    return answer.ok;
  };
  if (name !== null) await invoke('name_this_instance', { name });
  const stop = () =>
    new Promise((done) => {
      if (child.exitCode !== null) return done();
      child.once('exit', done);
      child.kill('SIGTERM');
    });
  return { child, address, invoke, told, stop };
}

// The shell's answers that the page sees in these tests, whatever the tool's
// data folder holds.
const SHELL = {
  this_instance: { ok: { name: 'Tester', id: '6f1c2d7e-8a41-4b7e-9c55-1d2e3f405a6b' } },
  update_state: { ok: { checking: false, running: '1.0.3', available: null, notes: null, can_open: false, trouble: null } },
};

/** The page's console errors and uncaught exceptions, gathered as they come. */
export function collectProblems(page) {
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(String(e)));
  return problems;
}

/**
 * Passes the page's commands to the core, pushing each on `sent`. A command
 * that `shell(command, args)` answers (not undefined) gets that answer
 * without reaching the core: the test fixes what the shell says. By default
 * the fixed answers above. The core's replies pass through the test, unless
 * `direct`: then the request is let on and the browser reads the reply
 * itself, without the test's copy of every reply on the way.
 */
export async function routeInvoke(page, sent, shell = (command) => SHELL[command], { direct = false } = {}) {
  await page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    if (body?.command === BARRIER) return route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":null}' });
    sent.push(body);
    try {
      const answer = shell(body.command, body.args ?? {});
      if (answer !== undefined) {
        return await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
      }
      if (direct) return await route.continue();
      const reply = await route.fetch();
      return await route.fulfill({ response: reply, body: await reply.text() });
    } catch {
      // The page went away while the request was out.
    }
  });
}

/** Resolves when the core has answered the page's next `command`. */
export const answeredOn = (page) => (command) =>
  page.waitForResponse((r) => r.url().includes('/invoke') && r.request().postDataJSON()?.command === command);

const BARRIER = 'test_barrier';

/**
 * Resolves once the commands the page sent before it have passed the route:
 * a request of the test's own down the page's channel, behind them, which
 * the route answers itself.
 */
export const pageBarrier = (page) =>
  page.evaluate((command) => fetch('/invoke', { method: 'POST', body: JSON.stringify({ command }) }).then((r) => r.text()), BARRIER);

/**
 * A fresh page on `decision`, or on the workspace without one when it is
 * null. `sent` lists every command the page sent, in order; `problems` the
 * console errors and uncaught exceptions. With `clock` the page's timers run
 * on Playwright's clock (flowing until a test moves it). With `direct` the
 * core's replies reach the page without passing through the test.
 */
export async function openPage(browser, address, decision, { width = 1280, height = 900, clock = false, direct = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const problems = collectProblems(page);
  const sent = [];
  await routeInvoke(page, sent, undefined, { direct });
  if (decision !== null) await page.addInitScript((id) => localStorage.setItem('kestrabel.decision', id), decision);
  await page.goto(address);
  await page.locator(decision === null ? 'main.empty' : 'nav.tabs').waitFor();
  return { context, page, problems, sent, answered: answeredOn(page) };
}

/** One stored answer of a decision, with its provenance parsed (null when it has none). */
function answerRow(row) {
  return {
    id: row.id,
    left: row.left_candidate_id,
    right: row.right_candidate_id,
    outcome: JSON.parse(row.outcome_json),
    source: row.source,
    blind: row.blind,
    provenance: row.payload_json === null ? null : JSON.parse(row.payload_json),
  };
}

const DECISION_ID = /^dec-[0-9a-f-]{36}$/;

/** The decision's stored answers, oldest first, read from the workspace file with Debian's sqlite3. */
export function storedAnswers(data, decision) {
  if (!DECISION_ID.test(decision)) throw new Error(`not a decision id: ${decision}`);
  const sql =
    'SELECT e.id, e.left_candidate_id, e.right_candidate_id, e.outcome_json, e.source, e.blind, p.payload_json ' +
    'FROM preference_events e LEFT JOIN judgement_provenance p ON p.event_id = e.id ' +
    `WHERE e.decision_id = '${decision}' ORDER BY e.seq`;
  const out = execFileSync('sqlite3', ['-readonly', '-json', '-cmd', '.timeout 5000', join(data, 'workspace.kesta'), sql], {
    encoding: 'utf8',
  });
  return out.trim() === '' ? [] : JSON.parse(out).map(answerRow);
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/**
 * In the page: whether every card in the scrolled screen's view is drawn
 * whole, its pictures loaded, its takes' envelopes and its texts' starts in
 * its strip (for material that has no missing or empty files).
 */
export const cardsInViewShown = () => {
  const main = document.querySelector('main.main');
  if (!main) return false;
  const view = main.getBoundingClientRect();
  const inView = [...document.querySelectorAll('article.card')].filter((card) => {
    const box = card.getBoundingClientRect();
    return box.bottom > view.top && box.top < view.bottom;
  });
  const shown = (card) =>
    !card.classList.contains('light') &&
    [...card.querySelectorAll('img')].every((img) => img.complete && img.naturalWidth > 0) &&
    !card.querySelector('.strip-item .thumb.muted') &&
    [...card.querySelectorAll('.thumb.text')].every((text) => text.textContent !== '');
  return inView.length > 0 && inView.every(shown);
};

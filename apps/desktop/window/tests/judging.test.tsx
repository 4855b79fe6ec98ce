import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { settle, viewOf } from './fakeBridge';
import { byText, click, fact, mount, page, sent } from './cardsKit';
import type { Comparison, Material } from '../src/screens/connect/types';
import { transferText, withheldText } from '../src/screens/connect/words';

const JOINED = {
  at: { host: '192.168.1.20', port: 8080 },
  decision: 'dec-remote',
  withheld: [] as string[],
  criterion: 'Which would you ride?',
  criterion_version: 1,
};

const material = (called: string, sense: string, extra: Partial<Material> = {}): Material => ({
  called,
  key: `k-${called}`,
  sense,
  size: 2048,
  source: null,
  already_held: false,
  on_open: false,
  runs: false,
  ...extra,
});

const pair = (lease: string, extra: Partial<Comparison> = {}): Comparison => ({
  state: 'comparison',
  lease,
  criterion: 'Which would you ride?',
  criterion_version: 1,
  slice: ['TEXT', 'FIGURES'],
  left: { candidate: 'c1', body: { title: 'Road bike' }, material: [] },
  right: { candidate: 'c2', body: { title: 'Gravel bike' }, material: [] },
  fetched: 0,
  from_peers: 0,
  ...extra,
});

beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] }));
afterEach(() => vi.useRealTimers());

async function judging(joined = JOINED) {
  const fresh = await page(viewOf('Chairs', []));
  const session = await import('../src/screens/connect/session');
  const help = await import('../src/shared/help');
  session.enter(joined);
  const { Judging } = await import('../src/screens/connect/Judging');
  const root = await mount(() => <Judging />);
  const answer = async (command: string, value: unknown) => {
    const call = fresh.fake.pending(command)[0];
    if (!call) throw new Error(`no ${command} out`);
    await act(async () => (value instanceof Error ? call.reject(value.message) : call.resolve(value)));
    await act(settle);
  };
  const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) =>
    act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })));
  const alert = () => root.querySelector('[role="alert"]')?.textContent ?? null;
  return { ...fresh, root, session, help, answer, press, alert };
}

async function withPair(next: Comparison = pair('L-1'), joined = JOINED) {
  const screen = await judging(joined);
  await screen.answer('next_comparison', next);
  return screen;
}

describe('answering by key', () => {
  it('a held ArrowLeft sends one LEFT', async () => {
    const { press, fake } = await withPair();
    await press('ArrowLeft');
    await press('ArrowLeft', { repeat: true });
    await press('ArrowLeft', { repeat: true });
    expect(sent(fake, 'submit_judgement')).toEqual([{ lease: 'L-1', verdict: 'LEFT', because: null }]);
  });

  it.each([
    ['ArrowRight', 'RIGHT'],
    ['=', 'EQUAL'],
    ['+', 'EQUAL'],
    ['Escape', 'SKIP'],
  ])('%s answers %s', async (key, verdict) => {
    const { press, fake } = await withPair();
    await press(key);
    expect(sent(fake, 'submit_judgement').map((a) => a.verdict)).toEqual([verdict]);
  });

  it('sends nothing for Escape while a help is pinned, a key over a text field, or with Control held', async () => {
    const { press, fake, help, root } = await withPair();
    help.pinnedHelp.value = 1;
    await press('Escape');
    help.pinnedHelp.value = 0;
    const note = root.querySelector('textarea')!;
    await press('ArrowLeft', {}, note);
    await press('ArrowLeft', { ctrlKey: true });
    await press('=', { metaKey: true });
    await press('ArrowRight', { altKey: true });
    expect(sent(fake, 'submit_judgement')).toEqual([]);
  });
});

describe('answering', () => {
  it('two quick presses send one submit, with the note trimmed; the note is emptied with the lease', async () => {
    const { root, fake, answer } = await withPair();
    const note = root.querySelector('textarea')!;
    await act(async () => {
      note.value = '  the frame is lighter  ';
      note.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const choose = byText(root, 'button', 'Choose A') as HTMLButtonElement;
    await act(async () => {
      choose.click();
      choose.click();
    });
    expect(sent(fake, 'submit_judgement')).toEqual([{ lease: 'L-1', verdict: 'LEFT', because: 'the frame is lighter' }]);
    expect(root.textContent).toContain('Sending your answer…');
    expect(choose.disabled).toBe(true);
    await answer('submit_judgement', { crosscheck: true });
    expect(root.textContent).toContain('your answer tested it rather than adding a new fact.');
    await answer('next_comparison', pair('L-2'));
    expect(root.querySelector('textarea')!.value).toBe('');
  });

  it('a tab switch while an answer is out neither re-arms the buttons nor asks again', async () => {
    const { root, fake, press, answer } = await withPair();
    await press('=');
    const { Judging } = await import('../src/screens/connect/Judging');
    const again = await mount(() => <Judging />);
    expect(root.isConnected).toBe(false);
    expect([...again.querySelectorAll('[data-answer]')].every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(sent(fake, 'next_comparison')).toHaveLength(1);
    await answer('submit_judgement', { crosscheck: false });
    expect(fake.pending('next_comparison')).toHaveLength(1);
  });

  it.each([
    ['the host refused: no such lease', 'The host refused: no such lease.'],
    ['That pair is no longer in your hands. Your answer was not sent.', 'That pair is no longer in your hands. Your answer was not sent.'],
    // Stopping sharing takes the decision's leases with it: the answer can never be taken.
    ['the host refused: this host is no longer offering that decision', 'The host refused: this host is no longer offering that decision.'],
  ])('a refusal %j is final: its sentence shows, the pair goes and the next is asked for', async (refusal, shown) => {
    const { root, fake, answer, alert } = await withPair();
    await click(byText(root, 'button', 'Skip'));
    await answer('submit_judgement', new Error(refusal));
    expect(alert()).toBe(shown);
    expect(root.querySelector('[data-lease]')).toBeNull();
    expect(fake.pending('next_comparison')).toHaveLength(1);
    await answer('next_comparison', { state: 'wait', because: 'every pair is out', standing: null });
    expect(alert()).toBe(shown);
    expect(root.querySelector('.join-answered')?.textContent).toBe('0 answered');
  });

  it('counts the answers the host recorded in this session, and starts again at 0 in the next', async () => {
    const { root, fake, answer, press, session } = await withPair();
    const count = () => root.querySelector('.join-bar .join-answered')?.textContent;
    expect(count()).toBe('0 answered');
    await press('ArrowLeft');
    await answer('submit_judgement', { crosscheck: false });
    expect(count()).toBe('1 answered');
    await answer('next_comparison', pair('L-2'));
    await press('Escape');
    await answer('submit_judgement', { crosscheck: true });
    expect(count()).toBe('2 answered');
    await answer('next_comparison', pair('L-3'));
    await press('ArrowRight');
    await answer('submit_judgement', new Error('could not reach the host: timed out'));
    expect(count()).toBe('2 answered');
    // An answer recorded after its session was left counts in none.
    await press('ArrowRight');
    await click(byText(root, 'button', 'Leave'));
    session.enter(JOINED);
    await act(settle);
    await act(async () => fake.pending('submit_judgement')[0].resolve({ crosscheck: false }));
    await act(settle);
    expect(session.answered.value).toBe(0);
  });

  it('an unreachable failure keeps the pair with the trouble line, to be answered again', async () => {
    const { root, fake, answer, alert, press } = await withPair();
    await press('ArrowRight');
    await answer('submit_judgement', new Error('could not reach the host: connection refused'));
    expect(alert()).toBe('Could not reach the host: connection refused.');
    expect(root.querySelector('[data-lease="L-1"]')).toBeTruthy();
    expect(fake.pending('next_comparison')).toHaveLength(0);
    await press('ArrowRight');
    expect(sent(fake, 'submit_judgement')).toHaveLength(2);
  });

  it('a reply for a session since left changes nothing', async () => {
    const { root, fake, session, press } = await withPair();
    await press('ArrowLeft');
    await click(byText(root, 'button', 'Leave'));
    expect(sent(fake, 'leave')).toHaveLength(1);
    session.enter(JOINED);
    await act(settle);
    await act(async () => fake.pending('submit_judgement')[0].reject('the host refused: no such lease'));
    await act(settle);
    expect(session.refused.value).toBeNull();
    expect(session.answering.value).toBeNull();
  });
});

describe('a pair on screen', () => {
  it('learns that its decision is no longer shared, at the next check, and lets the pair go', async () => {
    const { root, fake, answer, alert } = await withPair();
    expect(sent(fake, 'joined_standing')).toHaveLength(0);
    await act(async () => void vi.advanceTimersByTime(5000));
    await answer('joined_standing', { settled: 0, unknown: 1, conflicts: 0, goal_met: false });
    await act(async () => void vi.advanceTimersByTime(5000));
    await answer('joined_standing', new Error('could not reach the host: timed out'));
    expect(root.querySelector('[data-lease="L-1"]')).toBeTruthy();
    expect(alert()).toBeNull();
    await act(async () => void vi.advanceTimersByTime(5000));
    await answer('joined_standing', new Error('the host refused: this host is no longer offering that decision'));
    expect(alert()).toBe('The host refused: this host is no longer offering that decision.');
    expect(root.querySelector('[data-lease]')).toBeNull();
    expect(fake.pending('next_comparison')).toHaveLength(1);
  });

  it('does not check while an answer is out, and drops a check that lands after the pair went', async () => {
    const { root, fake, answer, press, alert } = await withPair();
    await press('ArrowLeft');
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(sent(fake, 'joined_standing')).toHaveLength(0);
    await answer('submit_judgement', { crosscheck: false });
    await answer('next_comparison', pair('L-2'));
    await act(async () => void vi.advanceTimersByTime(5000));
    await press('ArrowRight');
    await answer('submit_judgement', { crosscheck: false });
    await answer('joined_standing', new Error('the host refused: this host is no longer offering that decision'));
    expect(alert()).toBeNull();
    expect(root.querySelector('.join-answered')?.textContent).toBe('2 answered');
  });
});

describe('waiting', () => {
  it.each([
    [{ settled: 4, unknown: 2, conflicts: 0, goal_met: true }, 'The host has what it needs. Nothing further is being asked.'],
    [{ settled: 1, unknown: 5, conflicts: 2, goal_met: false }, 'Nothing to judge just now.'],
  ])('a wait with %j reads %j and asks again every 5,000 ms', async (standing, heading) => {
    const { root, fake, answer } = await judging();
    await answer('next_comparison', { state: 'wait', because: 'other judges hold the remaining pairs', standing });
    expect(root.querySelector('h2')?.textContent).toContain(heading);
    expect(root.textContent).toContain('Other judges hold the remaining pairs. Checking again every few seconds.');
    expect(root.textContent).toContain(`Settled${standing.settled}Still unknown${standing.unknown}`);
    expect(root.textContent.includes('Judges disagreeing')).toBe(standing.conflicts > 0);
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(sent(fake, 'next_comparison')).toHaveLength(2);
    expect(root.textContent).toContain('Asking again now.');
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(sent(fake, 'next_comparison')).toHaveLength(2);
  });

  it('a failed ask is the trouble line, and the bar names the host and what it withholds', async () => {
    const { root, answer, alert } = await judging({ ...JOINED, withheld: ['IMAGE', 'AUDIO'], criterion_version: 3 });
    await answer('next_comparison', new Error('could not reach the host: timed out'));
    expect(alert()).toBe('Could not reach the host: timed out.');
    expect(root.querySelector('.join-bar')?.textContent).toContain('192.168.1.20:8080');
    expect(root.textContent).toContain('This host does not send pictures or audio');
    expect(root.querySelector('.join-criterion')?.textContent).toBe('Which would you ride? wording 3');
  });
});

describe('words of the judging screen', () => {
  const held = material('photo.png', 'IMAGE', { source: 'data:image/png;base64,AA', already_held: true });
  const opened = material('layout.fig', 'FILES', { on_open: true });
  const notSent = material('film.mov', 'VIDEO');
  it.each([
    // The sides' text always comes from the host; only files can have been here already.
    [0, 0, [], 'no files transferred'],
    [0, 0, [held, opened], 'no files transferred, all were already here'],
    [0, 0, [held, notSent], 'no files transferred'],
    [0, 0, [opened], 'no files transferred'],
    [3 * 1024 * 1024, 0, [held], '3.0 MB transferred'],
    [2048, 1024, [], '2.0 KB transferred, 1.0 KB of it from a colleague rather than the host'],
  ])('fetched %d, from peers %d, files %#: %j', (fetched, peers, files, words) =>
    expect(transferText(fetched, peers, files)).toBe(words),
  );

  it.each([
    [['IMAGE', 'AUDIO'], 'This host does not send pictures or audio'],
    [['FILES'], 'This host does not send other files'],
  ])('withheld %j', (withheld, words) => expect(withheldText(withheld)).toBe(words));
});

describe('one side', () => {
  it('shows fields as text, keyed figures across both sides, and drops a malformed figure', async () => {
    const { root } = await withPair(
      pair('L-1', {
        left: {
          candidate: 'c1',
          body: {
            frame_size: '<img src=x onerror=alert(1)>',
            weight: null,
            extras: { bell: true },
            attributes: [
              ['price', fact({ type: 'text', value: '£900' })],
              ['colour', fact({ type: 'text', value: 'red' }, { provenance: { quote: 'red' } })],
              ['gears', fact({ type: 'number', value: 11 })],
              [7, fact({ type: 'text', value: 'keyless' })],
              ['broken', { value: null }],
            ],
          },
          material: [],
        },
        right: { candidate: 'c2', body: { attributes: [['range', fact({ type: 'text', value: '80 km' })], ['price', fact({ type: 'text', value: '£700' })]] }, material: [] },
      }),
    );
    const a = root.querySelector('[data-side="A"]')!;
    const b = root.querySelector('[data-side="B"]')!;
    expect(a.querySelector('img')).toBeNull();
    expect(a.querySelector('[data-rows="fields"]')?.textContent).toBe('Frame size<img src=x onerror=alert(1)>Weight-Extras{"bell":true}');
    expect(a.querySelector('[data-rows="fields"] [title="Not recorded"]')).toBeTruthy();
    const keys = (side: Element) => [...side.querySelectorAll('[data-rows="figures"] dd')].map((d) => [d.getAttribute('data-key'), d.textContent]);
    expect(keys(a)).toEqual([['price', '£900'], ['gears', '11'], ['range', '-']]);
    expect(keys(b)).toEqual([['price', '£700'], ['gears', '-'], ['range', '80 km']]);
  });

  it.each([
    [{ title: 'x', attributes: [] }, false],
    [null, true],
    [{ attributes: [['price', { provenance: 'nowhere' }]] }, true],
    ['just words', false],
    [[1, 'two'], false],
  ])('body %j: empty %s', async (body, empty) => {
    const { root } = await withPair(pair('L-1', { left: { candidate: 'c1', body, material: [] } }));
    const a = root.querySelector('[data-side="A"]')!;
    expect(a.textContent?.includes('The host sent nothing for this one that you were permitted to see.')).toBe(empty);
    if (typeof body === 'string') expect(a.textContent).toContain('valuejust words');
    if (Array.isArray(body)) expect(a.textContent).toContain('value1,two');
  });

  it('shows each kind of material, and opens a file by its key and name', async () => {
    const text = `data:text/plain;base64,${btoa('Frame: steel')}`;
    const { root, fake, answer } = await withPair(
      pair('L-1', {
        left: {
          candidate: 'c1',
          body: null,
          material: [
            material('setup.exe', 'FILES', { on_open: true, runs: true }),
            material('drawing.psd', 'FILES', { on_open: true }),
            material('notes.txt', 'TEXT', { source: text, already_held: true }),
            material('scan.pdf', 'TEXT'),
            material('IMG_1.CR3', 'IMAGE', { source: 'data:image/*;base64,AAAA' }),
          ],
        },
      }),
    );
    const shown = (called: string) => root.querySelector(`[data-material="k-${called}"]`)!;
    expect(shown('setup.exe').textContent).toBe('setup.exe · 2.0 KBNot opened here: this kind of file can run programs on your computer.');
    expect(shown('setup.exe').querySelector('button')).toBeNull();
    expect(shown('drawing.psd').textContent).toContain('Fetched when you press it, then opens in your own app');
    expect(shown('notes.txt').querySelector('pre')?.textContent).toBe('Frame: steel');
    expect(shown('notes.txt').textContent).toContain('notes.txt · 2.0 KB already here');
    expect(shown('scan.pdf').textContent).toContain('Named by the host and not sent.');
    expect(shown('IMG_1.CR3').textContent).toContain('Opens in your own app');
    await click(shown('drawing.psd').querySelector('button'));
    expect(shown('drawing.psd').textContent).toContain('Fetching…');
    expect(sent(fake, 'open_joined_material')).toEqual([{ key: 'k-drawing.psd', called: 'drawing.psd' }]);
    await answer('open_joined_material', new Error('the host could not start sending that file: nope'));
    expect(shown('drawing.psd').querySelector('.error')?.textContent).toBe('The host could not start sending that file: nope.');
    expect(root.querySelector('.ab-status')?.textContent).toBe('Judging on text, numbers and figures · no files transferred');
  });

  it('puts the first matched pair of received media on the shared stage and captions it only', async () => {
    const picture = (called: string) => material(called, 'IMAGE', { source: `data:image/png;base64,${called}` });
    const { root } = await withPair(
      pair('L-1', {
        left: { candidate: 'c1', body: null, material: [material('take.wav', 'AUDIO', { source: 'data:audio/wav;base64,AA' }), picture('a.png')] },
        right: { candidate: 'c2', body: null, material: [picture('b.png'), picture('c.png')] },
      }),
    );
    const staged = [...root.querySelectorAll('.ab-sides img, .join-pair > :not(.ab-sides) img')].map((i) => i.getAttribute('src'));
    expect(staged.slice(0, 2)).toEqual(['data:image/png;base64,a.png', 'data:image/png;base64,b.png']);
    const shown = (called: string) => root.querySelector(`[data-material="k-${called}"]`)!;
    expect(shown('a.png').querySelector('img')).toBeNull();
    expect(shown('b.png').querySelector('img')).toBeNull();
    expect(shown('c.png').querySelector('img')?.getAttribute('alt')).toBe('c.png');
    expect(shown('take.wav').querySelector('audio')).toBeTruthy();
  });
});

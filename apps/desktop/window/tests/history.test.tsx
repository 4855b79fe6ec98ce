import { describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import { act } from 'preact/test-utils';
import { settle, viewOf } from './fakeBridge';
import { byText, click, mount, page, type } from './cardsKit';
import { dayOf, type HistoryEntry } from '../src/screens/history/History';

const day = (y: number, m: number, d: number, hour = 9) => new Date(y, m - 1, d, hour, 5).getTime();
const entry = (seq: number, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  seq,
  summary: 'Prefer',
  subjects: ['Oak', 'Pine'],
  at: 0,
  ordered: true,
  state: 'applied',
  ...extra,
});
const year = new Date().getFullYear();
const STEPS = [
  entry(84, { at: day(year, 3, 2), summary: 'Add candidate', subjects: ['Birch'], ordered: false }),
  // A joined judge's answer, as the host's history words it.
  entry(9, { at: day(year, 3, 2, 8), state: 'undone', summary: "Bob's answer: Chose" }),
  entry(8, { at: day(year, 2, 1), ordered: false, state: 'discarded' }),
  entry(7, { at: day(year - 1, 12, 30), summary: 'Archive this comparison', subjects: [] }),
  entry(6, { at: day(year - 1, 12, 30), summary: 'Import candidates', subjects: ['Ash', 'Elm', 'Rowan 84', 'Yew'] }),
];

async function history(steps: HistoryEntry[] | null, view: unknown = viewOf('Trees')) {
  const fresh = await page(view);
  if (steps) fresh.fake.answer('decision_history', () => steps);
  const { History } = await import('../src/screens/history/History');
  const root = await mount(() => h(History, {}));
  await settle();
  return { ...fresh, root };
}

const text = (root: ParentNode, selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent);

describe('the history list', () => {
  it('groups steps by day and words subjects, marks and whole-decision steps', async () => {
    const { root } = await history(STEPS);
    expect(text(root, '.history > li').map((t, i) => (root.querySelectorAll('.history > li')[i].className === 'history__day' ? `day ${t}` : 'row'))).toEqual([
      `day ${dayOf(STEPS[0].at)}`, 'row', 'row', `day ${dayOf(STEPS[2].at)}`, 'row', `day ${dayOf(STEPS[3].at)}`, 'row', 'row',
    ]);
    expect(dayOf(STEPS[3].at)).toContain(String(year - 1));
    expect(dayOf(STEPS[0].at)).not.toContain(String(year));
    expect(text(root, '.history__subject')).toEqual(['\u201cBirch\u201d', '\u201cOak\u201d over \u201cPine\u201d', '\u201cOak\u201d and \u201cPine\u201d', '\u201cTrees\u201d', expect.stringContaining('4 candidates')]);
    expect(text(root, '.history__what')[3]).toBe('Archive');
    expect(text(root, '.history__state')).toEqual(['undone', 'abandoned']);
    expect(root.querySelector('.history__row--discarded')).not.toBeNull();
    expect(root.querySelector('.toolbar .muted')!.textContent).toBe('5 recorded steps, newest first');
    expect(byText(root, 'p', 'Steps you undid are kept.')).toBeDefined();
  });

  it.each([
    ['undone', [9]],
    [' DISCARDED ', [8]],
    ['abandoned', []],
    ['84', [84, 6]],
    ['oak', [9, 8]],
    ['bob', [9]],
  ])('a search for %j finds %j', async (query, seqs) => {
    const { root } = await history(STEPS);
    await type(root.querySelector('input.search'), query);
    expect(text(root, '.history__seq').map(Number)).toEqual(seqs);
    if (seqs.length === 0) expect(root.textContent).toContain('Nothing in the history matches that.');
    else expect(root.querySelector('.toolbar .muted')!.textContent).toBe(`${seqs.length} of 5 steps`);
    if (query === '84') {
      const folded = root.querySelector('details.history__more') as HTMLDetailsElement;
      expect(folded.open).toBe(true);
      expect(text(folded, 'li.on')).toEqual(['Rowan 84']);
    }
  });

  it.each([
    [[], 'Nothing recorded yet. Every change you make appears here.'],
    [[entry(1)], '1 recorded step, newest first'],
  ] as [HistoryEntry[], string][])('words %j', async (steps, words) => {
    const { root } = await history(steps);
    expect(root.textContent).toContain(words);
    expect(root.querySelector('.toolbar') === null).toBe(steps.length === 0);
  });

  it('stays closed in blind mode and drops stale reads', async () => {
    const { root, fake, state, decision } = await history(null);
    expect(root.textContent).toContain('Reading history…');
    await act(async () => void (state.historyRevision.value += 1));
    await settle();
    const [first, second] = fake.pending('decision_history');
    await act(async () => second.resolve([entry(2)]));
    await act(async () => first.resolve([entry(1), entry(3)]));
    await settle();
    expect(text(root, '.history__seq')).toEqual(['2']);
    // Another decision hides the old list at once.
    await act(async () => void (decision.decision.value = 'other'));
    expect(root.textContent).toContain('Reading history…');
    await act(async () => fake.pending('decision_history')[0].resolve([entry(2)]));
    await act(async () => void (state.blind.value = true));
    expect(root.querySelector('.empty')!.textContent).toBe(
      'History names candidates, so it stays closed while blind mode is on. Turn blind off to read it. Nothing is lost meanwhile, and every step is still being recorded.',
    );
    expect(root.querySelector('.toolbar')).toBeNull();
    await act(async () => void (state.historyRevision.value += 1));
    await act(async () => fake.pending('decision_history')[0].reject('broken'));
    await act(async () => void (state.blind.value = false));
    expect(root.textContent).toContain('Nothing recorded yet.');
  });
});

describe('the history export', () => {
  it('saves under the Documents folder and tells how many steps it wrote', async () => {
    const { root, fake, state } = await history(STEPS);
    fake.path = { documents: async () => '/home/kim/Documents' };
    vi.mocked(fake.dialog.save).mockResolvedValueOnce(null).mockResolvedValueOnce('/home/kim/t.csv');
    fake.answer('export_history', (args) => ({ path: args.path, count: 3 }));
    await click(byText(root, 'button', 'Export'));
    await settle();
    expect(fake.dialog.save).toHaveBeenCalledWith({ defaultPath: '/home/kim/Documents/Trees history.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
    expect(fake.calls.some((c) => c.command === 'export_history')).toBe(false);
    await click(byText(root, 'button', 'Export'));
    await settle();
    expect(state.notice.value).toBe('Wrote 3 steps to /home/kim/t.csv');
    fake.answer('export_history', () => new Error('Permission denied (os error 13)'));
    vi.mocked(fake.dialog.save).mockResolvedValueOnce('/root/t.csv');
    await click(byText(root, 'button', 'Export'));
    await settle();
    expect(state.failure.value).toBe('Permission denied (os error 13)');
  });

  it('names the file for a decision without a view, and without a Documents folder offers no starting place', async () => {
    const { root, fake } = await history(STEPS, null);
    fake.path = { documents: async () => '/docs' };
    await click(byText(root, 'button', 'Export'));
    await settle();
    expect(fake.dialog.save).toHaveBeenLastCalledWith({ defaultPath: '/docs/decision history.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
    fake.path = { documents: async () => Promise.reject('refused') };
    await click(byText(root, 'button', 'Export'));
    await settle();
    expect(fake.dialog.save).toHaveBeenLastCalledWith({ filters: [{ name: 'CSV', extensions: ['csv'] }] });
  });
});

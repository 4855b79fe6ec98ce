import { describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import { act } from 'preact/test-utils';
import { settle, viewOf } from './fakeBridge';
import { byText, click, mount, page } from './cardsKit';

const rankView = (extra: Record<string, unknown> = {}) =>
  viewOf('Trees', ['oak', 'pine', 'elm', 'ash'], {
    ranking: {
      rows: [
        { from: 1, to: 1, kind: 'RESOLVED', members: ['oak'] },
        { from: 2, to: 2, kind: 'TIED', members: ['pine', 'elm'] },
        { from: 3, to: 6, kind: 'UNRESOLVED', members: ['ash', 'gone'] },
        { from: 7, to: 7, kind: 'CONFLICTED', members: ['oak'] },
      ],
      status: { status: 'PARTIAL_ORDER', k: null },
      stats: { candidates: 1, direct_relations: 4, inferred_relations: 2, unresolved_pairs: 3, skipped_pairs: 0, superseded_events: 1, conflicts: 2, retired_relations: 1 },
    },
    crosschecks: { asked: 1, matched: 0, reversed: 1, equal: 0, skipped: 0, disagreements: [{ left: 'oak', right: 'pine', reversed: true }] },
    ...extra,
  });

async function rank(view: unknown, documents: string | null = '/home/kim/Documents') {
  const fresh = await page(view);
  if (documents !== null) fresh.fake.path = { documents: async () => documents };
  const { Rank } = await import('../src/screens/rank/Rank');
  const root = await mount(() => h(Rank, {}));
  return { ...fresh, root };
}

const text = (root: ParentNode, selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent);
const button = (root: ParentNode, label: string) => byText(root, 'button', label) as HTMLButtonElement;

describe('the order lens', () => {
  it('shows rows by kind, the warnings, the cross-checks and the statistics', async () => {
    const { root } = await rank(rankView());
    expect(root.querySelector('.toolbar')!.textContent).toContain('1 candidate ·');
    expect(root.querySelector('.status')!.textContent).toBe('Partial');
    expect(text(root, '.row__pos')).toEqual(['1', '2', '[3-6]', '7']);
    expect(text(root, '.row__note')).toEqual(['equal', 'unresolved', 'contradictory']);
    expect(text(root, '.row__name')).toEqual(['oak', 'pine', 'elm', 'ash', 'gone', 'oak']);
    expect(root.querySelector('.warn')!.textContent).toBe(
      '2 contradictions in your choices. These are kept, not corrected. They usually mean the criteria shifted between comparisons.',
    );
    expect(root.querySelector('.crosschecks p')!.textContent).toBe(
      'Kestrabel asked 1 comparison it could already infer, because answering differently would have changed the result.',
    );
    expect(text(root, '.crosschecks__disagreements li')).toEqual(['oak and pine: answered the opposite way to what the chain implied']);
    expect(byText(root, 'p', 'withdrawn as stale')!.textContent).toBe('1 withdrawn as stale, so this ranking is narrower than the full history.');
    expect(text(root, '.stats dt')).toEqual(['Direct decisions', 'Inferred, never asked', 'Unresolved pairs', 'Skipped', 'Superseded', 'Contradictions']);
    expect(text(root, '.stats dd')).toEqual(['4', '2', '3', '0', '1', '2']);
  });

  it('hides names behind pseudonyms in blind mode and opens a candidate in Cards', async () => {
    const { root, state } = await rank(rankView());
    await act(async () => void (state.blind.value = true));
    for (const name of text(root, '.row__name').slice(0, 4)) expect(name).toMatch(/^Candidate [A-Z]$/);
    expect(text(root, '.crosschecks__disagreements li')[0]).toMatch(/^Candidate [A-Z] and Candidate [A-Z]: /);
    await click(root.querySelectorAll('.row__member')[1]);
    expect(state.tab.value).toBe('cards');
    expect(state.focused.value).toBe('pine');
  });

  it('with no rows keeps the statistics and disables only the originals', async () => {
    const { root } = await rank(viewOf('Empty', [], { ranking: { rows: [], stats: { candidates: 0, direct_relations: 0 } }, crosschecks: { asked: 0, matched: 0, reversed: 0, equal: 0, skipped: 0, disagreements: [] } }));
    expect(root.querySelectorAll('.row')).toHaveLength(0);
    expect(root.querySelector('.crosschecks')).toBeNull();
    expect(text(root, '.stats dd')).toEqual(['0', '0', '0', '0', '0', '0']);
    expect(button(root, 'Available originals').disabled).toBe(true);
    for (const label of ['Export report', 'CSV', 'PDF']) expect(button(root, label).disabled).toBe(false);
  });

  it('switches to the evidence layers without exports', async () => {
    const { root } = await rank(rankView());
    await click(button(root, 'Evidence layers'));
    expect(button(root, 'Evidence layers').className).toBe('on');
    expect(button(root, 'PDF')).toBeUndefined();
    expect(root.querySelector('.rows')).toBeNull();
  });
});

describe('the exports', () => {
  const RENDERED = { temp: '/data/exports/u.pdf', suggested: 'Trees.pdf', count: 1, expected: 1 };

  it('hears progress before rendering, clears it on done, and commits where the dialog says', async () => {
    const { root, fake, state } = await rank(rankView());
    const order: string[] = [];
    const listen = fake.listen.bind(fake);
    fake.listen = async (event, handler) => {
      const off = await listen(event, handler);
      order.push(`listen ${event}`);
      return off;
    };
    const invoke = fake.invoke.bind(fake);
    fake.invoke = (command, args) => (order.push(command), invoke(command, args));
    vi.mocked(fake.dialog.save).mockResolvedValue('/home/kim/Trees.pdf');
    fake.answer('commit_export', (args) => ({ path: args.destination, count: 1 }));

    await click(button(root, 'PDF'));
    await settle();
    expect(order.slice(0, 2)).toEqual(['listen export_progress', 'render_document']);
    expect(fake.pending('render_document')[0].args).toMatchObject({ format: 'pdf' });
    expect(button(root, 'CSV').disabled).toBe(true);
    await act(async () => fake.emit('export_progress', { stage: 'media', done: 2, total: 5 }));
    expect(root.querySelector('.export__progress')!.textContent).toBe('Preparing media 2 of 5');
    expect((root.querySelector('.export__progress progress') as HTMLProgressElement).max).toBe(5);
    await act(async () => fake.emit('export_progress', { stage: 'done', done: 1, total: 1 }));
    expect(root.querySelector('.export__progress')).toBeNull();

    await act(async () => fake.pending('render_document')[0].resolve(RENDERED));
    await settle();
    expect(fake.dialog.save).toHaveBeenCalledWith({ defaultPath: '/home/kim/Documents/Trees.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    expect(fake.calls.find((c) => c.command === 'commit_export')!.args).toEqual({ temp: RENDERED.temp, destination: '/home/kim/Trees.pdf' });
    expect(state.notice.value).toBe('Exported to /home/kim/Trees.pdf');
    expect(button(root, 'CSV').disabled).toBe(false);
    await act(async () => fake.emit('export_progress', { stage: 'reading', done: 0, total: 0 }));
    expect(root.querySelector('.export__progress')).toBeNull(); // the listener is gone
  });

  it('discards on a cancelled dialog, and reports a failed render without discarding', async () => {
    const { root, fake, state } = await rank(rankView(), null);
    fake.answer('render_document', () => ({ ...RENDERED, temp: '/data/exports/u.md', suggested: 'Trees.md' }));
    fake.answer('discard_export', () => new Error('gone'));
    await click(button(root, 'Export report'));
    await settle();
    expect(fake.dialog.save).toHaveBeenCalledWith({ defaultPath: 'Trees.md', filters: [{ name: 'Markdown', extensions: ['md'] }] });
    expect(fake.calls.filter((c) => c.command === 'discard_export').map((c) => c.args)).toEqual([{ temp: '/data/exports/u.md' }]);
    expect(state.notice.value).toBeNull();
    expect(state.failure.value).toBeNull();

    fake.answer('render_document', () => new Error('decision d not found'));
    await click(button(root, 'CSV'));
    await settle();
    expect(state.failure.value).toBe('decision d not found');
    expect(fake.calls.filter((c) => c.command === 'discard_export')).toHaveLength(1);
  });

  it.each([
    [4, 6, true, 'Packed 4 of 6 available original files into /z.zip; 2 omitted'],
    [4, 6, false, null],
    [3, 3, true, 'Packed all 3 original files into /z.zip'],
    [1, 1, true, 'Packed all 1 original file into /z.zip'],
    [0, 0, true, 'Packed all 0 original files into /z.zip'],
  ])('packs %i of %i originals (confirmed %s)', async (count, expected, yes, message) => {
    const { root, fake, state } = await rank(rankView());
    fake.answer('render_originals', () => ({ temp: '/data/exports/o.zip', suggested: 'Trees.zip', count, expected }));
    fake.answer('commit_export', (args) => ({ path: args.destination, count: 1 }));
    fake.answer('discard_export', () => null);
    vi.mocked(fake.dialog.confirm).mockResolvedValue(yes);
    vi.mocked(fake.dialog.save).mockResolvedValue('/z.zip');
    await click(button(root, 'Available originals'));
    await settle();
    if (count < expected) {
      expect(fake.dialog.confirm).toHaveBeenCalledWith(
        '4 of 6 original files are available on this computer. 2 unavailable files will be omitted. Files held only by connected participants are not fetched.',
        { title: 'Export available originals?', kind: 'warning' },
      );
    } else {
      expect(fake.dialog.confirm).not.toHaveBeenCalled();
    }
    expect(fake.calls.find((c) => c.command === 'render_originals')!.args).toMatchObject({ limit: null });
    expect(state.notice.value).toBe(message);
    expect(fake.calls.some((c) => c.command === 'discard_export')).toBe(message === null);
  });
});

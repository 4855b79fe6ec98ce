import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { settle, viewOf } from './fakeBridge';
import { byText, click, mount, page, sent } from './cardsKit';

const machine = (name: string, id: string) => ({ name, id });
const empty = () => ({
  collapsed: { machines: 0, files: 0, distinct: 0, duplicates: 0, bytes_saved: 0 },
  contributions: [] as unknown[],
  awaiting: [] as { name: string; id: string }[],
  blobs: [] as unknown[],
  unshared: [] as unknown[],
  elsewhere: false,
});
const seen = (who: ReturnType<typeof machine>, path: string, size = 10) => ({ machine: who, path, size, kind: 'TEXT' });

const flush = async () => {
  for (let i = 0; i < 3; i += 1) await act(async () => settle());
};

async function panel(views: Record<string, unknown>, candidates: unknown[] = [], documents: string[] = []) {
  const fresh = await page({ ...viewOf('Desks'), candidates });
  fresh.decision.decision.value = 'dec-1';
  fresh.fake.answer('documents_read', () => documents);
  fresh.fake.answer('corpus_view', (args) => views[args.decision as string] ?? empty());
  const { Corpus } = await import('../src/screens/sources/Corpus');
  const root = await mount(() => <Corpus />);
  await flush();
  return { ...fresh, root };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('the corpus panel', () => {
  it('says nothing is here yet, then who is awaited and who contributed', async () => {
    const view = empty();
    view.awaiting = [machine('Alice', 'a'), machine('Bob', 'b'), machine('Carol', 'c')];
    const { root } = await panel({ 'dec-1': view });
    expect(root.textContent).toContain('No files here yet. Files added to candidates appear here.');
    expect(root.textContent).toContain(
      'Waiting for Alice, Bob and Carol to say what they hold. Nothing is read until every machine has, because a file that looks unique on one computer may be the same file that is on another.',
    );
    expect(root.querySelector('.corpus-content')).toBeNull();
    expect(root.querySelector('.corpus-machines')).toBeNull();
  });

  it('tells two machines of one name apart and lets go of one by id', async () => {
    const view = empty();
    view.awaiting = [machine('Sam', 'sam-1'), machine('Sam', 'sam-2')];
    const after = empty();
    after.awaiting = [machine('Sam', 'sam-2')];
    const { root, fake, state } = await panel({ 'dec-1': view });
    expect(root.textContent).toContain('Waiting for Sam and Sam to say what they hold.');
    const rows = [...root.querySelectorAll('.corpus-awaiting li')];
    expect(rows).toHaveLength(2);
    rows.forEach((row) => expect(row.textContent).toContain('one of 2 computers with this name'));
    fake.answer('forget_machine', () => after);
    await click(byText(rows[0], 'button', 'Go ahead without Sam'));
    await flush();
    expect(sent(fake, 'forget_machine')).toEqual([{ decision: 'dec-1', id: 'sam-1' }]);
    expect(state.notice.value).toBe('Not waiting for Sam any more. What Sam already contributed stays.');
    expect(root.querySelectorAll('.corpus-awaiting li')).toHaveLength(1);
    expect(root.textContent).toContain('Waiting for Sam to say what it holds.');
  });

  it('shows the union: totals, contributions and every place content was found', async () => {
    const studio = machine('Studio', 'm1');
    const laptop = machine('Laptop', 'm2');
    const view = {
      ...empty(),
      collapsed: { machines: 2, files: 1234, distinct: 1232, duplicates: 2, bytes_saved: 2048 },
      contributions: [
        { machine: studio, roots: ['/data', '/more'], files: 1, bytes: 10, hashed: 1, behind: false },
        { machine: laptop, roots: ['C:\\data'], files: 1233, bytes: 5000, hashed: 2, behind: true },
      ],
      blobs: [
        { hash: 'aa', size: 10, kind: 'TEXT', seen: [seen(studio, '/data/a.txt'), seen(laptop, 'C:\\data\\a.txt'), seen(laptop, 'C:\\data\\b.txt')] },
        { hash: 'bb', size: 4, kind: 'TEXT', seen: [seen(studio, '/more/alone.txt', 4)] },
      ],
      unshared: [seen(laptop, 'C:\\data\\big.iso', 3000)],
    };
    const { root } = await panel({ 'dec-1': view });
    expect(root.textContent).toContain('1,234 files found across 2 computers. 2 duplicates collapsed.');
    expect(root.textContent).toContain('1,232 distinct pieces of content · 2.0 KB that nobody has to move');
    const machines = [...root.querySelectorAll('.corpus-machines li')].map((li) => li.textContent);
    expect(machines[0]).toContain('Studio 1 file · 10 B · 1 read/data · /more');
    expect(machines[1]).toContain('1,233 files');
    expect(machines[1]).toContain('reported before the last folder was added');
    const shared = root.querySelector('.corpus-content > ul > .corpus-blob')!;
    expect(shared.textContent).toContain('a.txt 10 B on 2 computers, 3 copies');
    const rest = root.querySelector('.corpus-rest')!;
    expect(rest.querySelector('summary')!.textContent).toBe('2 more, each found in one place only');
    expect(rest.textContent).not.toContain('copies');
    expect(rest.textContent).toContain('big.iso');
  });

  it('re-reads only while a machine is awaited, and never shows an old decision', async () => {
    vi.useFakeTimers();
    const waiting = empty();
    waiting.awaiting = [machine('Sam', 'sam-1')];
    const { fake, decision } = await panel({ 'dec-1': waiting, 'dec-2': empty() });
    const reads = () => sent(fake, 'corpus_view').length;
    const first = reads();
    await act(async () => {
      vi.advanceTimersByTime(4100);
    });
    expect(reads()).toBe(first + 2);

    // A slow read for the new decision: nothing is shown until it lands.
    fake.answer('corpus_view', () => new Promise(() => undefined));
    decision.decision.value = 'dec-2';
    await flush();
    expect(document.body.textContent).toContain('Reading what has been gathered…');
    const now = reads();
    await act(async () => {
      vi.advanceTimersByTime(10_000);
    });
    expect(reads()).toBe(now);
  });

  it('lays local files under the folders they do not all share', async () => {
    const candidates = [
      {
        ...viewOf('x', ['oak']).candidates[0],
        media: [
          { id: 'm1', path: 'C:\\a\\b\\x.jpg', kind: 'IMAGE', missing: false, size_bytes: null },
          { id: 'm2', path: 'C:\\a\\c\\y.jpg', kind: 'IMAGE', missing: false, size_bytes: 2048 },
        ],
      },
    ];
    const { root, fake } = await panel({}, candidates);
    const top = [...root.querySelectorAll('.corpus-local > .corpus-tree > li > details > summary')].map((s) => s.textContent);
    expect(top).toEqual(['b', 'c']);
    expect(root.textContent).toContain('x.jpg image');
    expect(root.textContent).toContain('y.jpg 2.0 KB');
    fake.answer('open_externally', () => null);
    await click(byText(root, '.corpus-file button', 'y.jpg'));
    expect(sent(fake, 'open_externally')).toEqual([{ decision: 'dec-1', candidate: 'oak', media: 'm2' }]);
  });
});

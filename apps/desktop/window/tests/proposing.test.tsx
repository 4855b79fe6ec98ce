import { describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { settle, viewOf } from './fakeBridge';
import { byText, click, mount, page, sent, type } from './cardsKit';
import type { Candidacy, Proposal } from '../src/screens/proposing/proposing';

const candidacy = (id: string, title: string, extra: Partial<Candidacy> = {}): Candidacy => ({
  id,
  title,
  extract: `About ${title}.`,
  document: 'notes.md',
  sheet: null,
  line_start: 3,
  line_end: 5,
  state: 'ACCEPTED',
  listed: false,
  ...extra,
});

const proposalOf = (candidates: Candidacy[], listed: string[] = [], decision = 'dec-a'): Proposal => ({
  reading: `/docs/notes.md#${candidates.length}${listed.length}`,
  decision,
  listed,
  candidates,
  unread: [],
});

async function proposingPage(open = 'dec-a') {
  const fresh = await page(viewOf('Hotels', ['c1']));
  fresh.decision.rememberDecision(open);
  fresh.state.decisions.value = [
    { id: 'dec-a', name: 'Hotels', candidates: 1, archived: false },
    { id: 'dec-b', name: 'Chairs', candidates: 0, archived: false },
  ] as never;
  const proposing = await import('../src/screens/proposing/proposing');
  const { Prune } = await import('../src/screens/proposing/Prune');
  return { ...fresh, proposing, Prune };
}

describe('names in pasted text', () => {
  it.each<[string, string[]]>([
    ['- Alpha\n1. Beta, "Gamma, Inc"\nalpha', ['Alpha', 'Beta', 'Gamma, Inc']],
    ['3M', ['3M']],
    ['Oak\tTable', ['Oak']],
    ['\uFEFF- Alpha\r\n* Beta\r\n2) Gamma\r\n', ['Alpha', 'Beta', 'Gamma']],
    ['• Ünder, ünder\n– Oak\n1.5 kg\n\n , ,', ['Ünder', 'Oak', '1.5 kg']],
  ])('%j', async (text, names) => {
    const { proposing } = await proposingPage();
    expect(proposing.namesIn(text)).toEqual(names);
  });
});

describe('reading progress', () => {
  it('shows 8% until a total arrives, then the share, and counts titles beyond six', async () => {
    const { proposing } = await proposingPage();
    const cases: [{ done: number; total: number }, number, string][] = [
      [{ done: 0, total: 0 }, 8, 'Reading the document…'],
      [{ done: 1, total: 3 }, 33, 'Reading: 1 of 3'],
      [{ done: 2, total: 2 }, 100, 'Reading: 2 of 2'],
    ];
    for (const [now, width, text] of cases) {
      expect(proposing.progressWidth(now)).toBe(width);
      expect(proposing.progressText(now)).toBe(text);
    }
    expect(proposing.moreTitles(['a', 'b', 'c', 'd', 'e', 'f'])).toBeNull();
    expect(proposing.moreTitles(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'])).toBe('and 2 more...');
  });

  it('follows the interpret events, skipping empty titles, and ends with the reading', async () => {
    const { fake, state, proposing } = await proposingPage();
    state.subscribe();
    const started = proposing.readDocument('/docs/notes.md');
    expect(state.reading.value).toEqual({ done: 0, total: 0, titles: [] });
    fake.emit('interpret', { done: 0, title: null, total: 2 });
    fake.emit('interpret', { done: 1, title: 'notes.md', total: 2 });
    fake.emit('interpret', { done: 2, title: '', total: 2 });
    expect(state.reading.value).toEqual({ done: 2, total: 2, titles: ['notes.md'] });
    fake.pending('propose_candidates')[0].resolve(proposalOf([]));
    await started;
    expect(state.reading.value).toBeNull();
    // An event that arrives after its answer starts no bar.
    fake.emit('interpret', { done: 2, title: 'late.md', total: 2 });
    expect(state.reading.value).toBeNull();
    expect(state.failure.value).toBe('No candidates were found in that document');
    expect(proposing.proposal.value).toBeNull();
    expect(sent(fake, 'propose_candidates')).toEqual([
      { decision: 'dec-a', path: '/docs/notes.md', listed: [], relatedFiles: false, ocrImages: false },
    ]);
  });

  it('shows only the trouble list when nothing was found and some documents were unread', async () => {
    const { fake, state, proposing } = await proposingPage();
    state.notice.value = 'earlier';
    fake.answer('propose_candidates', () => ({ ...proposalOf([]), unread: [{ document: 'a.txt', why: 'there was nothing in this file to read' }] }));
    await proposing.readDocument('/docs');
    expect(state.failure.value).toBeNull();
    expect(state.unread.value).toEqual([{ document: 'a.txt', why: 'there was nothing in this file to read' }]);
    expect(proposing.proposal.value).toBeNull();
  });
});

describe('what the prune shows', () => {
  it('groups each candidacy by mode, with headings', async () => {
    const { proposing } = await proposingPage();
    const discovery = proposalOf([
      candidacy('0:0', 'Alpha'),
      candidacy('0:1', 'Beta', { state: 'NEEDS_REVIEW', extract: '## Beta' }),
      candidacy('0:2', 'Gamma'),
    ]);
    const listed = proposalOf(
      [
        candidacy('0:0', 'Alpha', { listed: true }),
        candidacy('0:1', 'Spa', { listed: false }),
        candidacy('0:2', 'Gamma', { listed: true, extract: '', state: 'NEEDS_REVIEW', line_start: 0, line_end: 0 }),
        candidacy('1:0', 'Delta', { listed: true, document: 'more.md' }),
      ],
      ['Alpha', 'Gamma', 'Delta'],
    );
    const grouping = (p: Proposal, removed: Set<string>) =>
      proposing.groupsOf(p, removed).map((g) => [g.heading, g.rows.map((r) => r.id), g.dimmed]);

    expect(proposing.headingOf(discovery)).toBe('3 candidates in notes.md');
    expect(grouping(discovery, proposing.initiallyRemoved(discovery))).toEqual([
      ['1 needs review', ['0:1'], false],
      ['2 found', ['0:0', '0:2'], false],
    ]);
    expect(grouping(discovery, new Set(['0:1', '0:2']))).toEqual([
      ['Found', ['0:0'], false],
      ['2 removed', ['0:1', '0:2'], true],
    ]);

    expect(proposing.headingOf(listed)).toBe('3 names against 2 documents');
    const start = proposing.initiallyRemoved(listed);
    expect([...start]).toEqual(['0:1']);
    expect(grouping(listed, start)).toEqual([
      ['1 you listed that no document mentions', ['0:2'], false],
      ['2 found in the documents', ['0:0', '1:0'], false],
      ['1 in the documents that you did not list', ['0:1'], false],
    ]);
    expect(grouping(listed, new Set(['0:0']))).toEqual([
      ['1 you listed that no document mentions', ['0:2'], false],
      ['1 found in the documents', ['1:0'], false],
      ['1 in the documents that you did not list', ['0:1'], false],
      ['1 removed from your list', ['0:0'], true],
    ]);
    const one = proposalOf([candidacy('0:0', 'Oak', { listed: true, extract: '' })], ['Oak']);
    expect(proposing.headingOf(one)).toBe('1 name against notes.md');
    expect(proposing.groupsOf(one, new Set())[0].heading).toBe('1 you listed that the document does not mention');
    expect(proposing.headingOf(proposalOf([candidacy('0:0', 'A'), candidacy('1:0', 'B', { document: 'b.md' })]))).toBe(
      '2 candidates across 2 documents',
    );
  });

  it('words places, empty extracts, duplicates and the buttons', async () => {
    const { proposing } = await proposingPage();
    const cases: [Partial<Candidacy>, boolean, string][] = [
      [{ line_start: 0, line_end: 0 }, false, ''],
      [{ line_start: 4, line_end: 4 }, false, 'line 4'],
      [{ line_start: 4, line_end: 9 }, true, 'notes.md · lines 4-9'],
      [{ line_start: 0, line_end: 0 }, true, 'notes.md'],
    ];
    for (const [extra, several, place] of cases) expect(proposing.placeOf(candidacy('0:0', 'A', extra), several)).toBe(place);
    expect(proposing.emptyExtract(candidacy('0:0', 'A', { listed: true }))).toBe('Nothing in the documents is written under this name.');
    expect(proposing.emptyExtract(candidacy('0:0', 'A'))).toBe('The reading found this name and no text under it.');

    const p = proposalOf([candidacy('0:0', ' Alpha '), candidacy('0:1', 'Beta')]);
    expect(proposing.isDuplicate('  ALPHA ', p, new Set(), [])).toBe(true);
    expect(proposing.isDuplicate('alpha', p, new Set(['0:0']), [])).toBe(false);
    expect(proposing.isDuplicate('oak', p, new Set(), ['Oak'])).toBe(true);
    expect(proposing.isDuplicate('   ', p, new Set(), [])).toBe(false);

    expect([0, 1, 2].map((n) => proposing.decisionLabel(n, false))).toEqual([
      'Nothing left to add',
      'Read the document into 1 candidate',
      'Read the document into 2 candidates',
    ]);
    expect(proposing.decisionLabel(2, true)).toBe('Reading the document…');
    expect([0, 3].map(proposing.removeReviewLabel)).toEqual(['Remove all needing review', 'Remove all 3 needing review']);
  });
});

describe('answering the prune', () => {
  const keepView = (ids: string[]) => ({ view: viewOf('Hotels', ids), unread: [] });

  it('sends one keep for a double press, only the listed ones, and says what was read', async () => {
    const { fake, state, proposing, Prune } = await proposingPage();
    proposing.proposal.value = proposalOf(
      [candidacy('0:0', 'Alpha', { listed: true }), candidacy('0:1', 'Spa'), candidacy('0:2', 'Beta', { listed: true })],
      ['Alpha', 'Beta'],
    );
    const root = await mount(() => <Prune />);
    expect(root.querySelector('h2')?.textContent).toBe('2 names against notes.md');
    expect(root.querySelector('.prune-where')?.textContent).toBe('Read into Hotels.');
    const button = byText(root, 'button', 'Read the document into 2 candidates') as HTMLButtonElement;
    await act(async () => {
      button.click();
      button.click();
    });
    expect(sent(fake, 'keep_candidates')).toEqual([{ reading: proposing.proposal.value!.reading, keep: ['0:0', '0:2'], add: [] }]);
    expect(button.textContent).toBe('Reading the document…');
    fake.pending('keep_candidates')[0].resolve(keepView(['c1', 'k1', 'k2']));
    await settle();
    expect(proposing.proposal.value).toBeNull();
    expect(state.notice.value).toBe('Read 2 candidates out of the document');
    expect(state.view.value?.candidates.length).toBe(3);
  });

  it.each<[string, string, string[], string]>([
    ['open here, one added', 'dec-a', ['c1', 'k1'], 'Read 1 candidate out of the document'],
    ['open here, nothing added', 'dec-a', ['c1'], 'Nothing was added from that document'],
    ['started elsewhere', 'dec-b', ['x1', 'x2'], 'Read into Hotels, where the reading was started'],
  ])('notice when %s', async (_, open, ids, words) => {
    const { fake, state, proposing } = await proposingPage(open);
    proposing.proposal.value = proposalOf([candidacy('0:0', 'Alpha')]);
    fake.answer('keep_candidates', () => keepView(ids));
    await proposing.keepProposed(['0:0'], []);
    expect(state.notice.value).toBe(words);
    expect(state.view.value?.candidates.length).toBe(open === 'dec-a' ? ids.length : 1);
  });

  it('keeps the dialog after a refused keep and shows what was recorded by reading the view again', async () => {
    const { fake, state, proposing, Prune } = await proposingPage();
    proposing.proposal.value = proposalOf([candidacy('0:0', 'Alpha'), candidacy('0:1', 'Beta')]);
    const root = await mount(() => <Prune />);
    await type(root.querySelector('#prune-name'), 'Oak');
    await click(byText(root, 'button', 'Add'));
    fake.answer('keep_candidates', () => new Error('the workspace file is locked'));
    fake.answer('decision_view', () => viewOf('Hotels', ['c1', 'k1']));
    await click(byText(root, 'button', 'Read the document into 3 candidates'));
    await settle();
    expect(state.failure.value).toBe('the workspace file is locked');
    expect(sent(fake, 'decision_view')).toEqual([{ decision: 'dec-a' }]);
    expect(state.view.value?.candidates.map((c) => c.id)).toEqual(['c1', 'k1']);
    expect(proposing.proposal.value).not.toBeNull();
    // Everything typed stays, and the same button tries again.
    expect(root.textContent).toContain('Oak');
    expect(byText(root, 'button', 'Read the document into 3 candidates')?.hasAttribute('disabled')).toBe(false);
  });

  it('adds a missing name unless it duplicates one, and Escape abandons the reading', async () => {
    const { fake, proposing, Prune } = await proposingPage();
    proposing.proposal.value = proposalOf([candidacy('0:0', 'Alpha', { listed: true }), candidacy('0:1', 'Gamma', { listed: true, extract: '' })], [
      'Alpha',
      'Gamma',
    ]);
    const root = await mount(() => <Prune />);
    await type(root.querySelector('#prune-name'), 'alpha');
    expect(root.querySelector('.prune-duplicate')?.textContent).toBe(
      'That name is already in the list above, so adding it would make a second candidate with the same title.',
    );
    expect(byText(root, 'button', 'Add')?.hasAttribute('disabled')).toBe(true);
    expect(root.querySelector('[data-candidacy="0:1"] p')?.textContent).toBe('Nothing in the documents is written under this name.');
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    expect(proposing.proposal.value).toBeNull();
    expect(sent(fake, 'keep_candidates')).toEqual([]);
  });

  it('names the decision the candidates go to when another is open', async () => {
    const { proposing, Prune } = await proposingPage('dec-b');
    proposing.proposal.value = proposalOf([candidacy('0:0', 'Alpha')]);
    const root = await mount(() => <Prune />);
    expect(root.querySelector('.prune-where')?.textContent).toBe(
      'Read into Hotels. That is not the comparison on screen. The reading was started there, so that is where the candidates go.',
    );
  });
});

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { options } from 'preact';
import { act } from 'preact/test-utils';
import { settle, viewOf } from './fakeBridge';
import { byText, click, fact, mount, page, sent } from './cardsKit';
import { hueSeed, palette, sourceHue, sourcePalette, SOURCE_HUE_START } from '../src/screens/sources/hues';
import type { Candidate, HeldBlock, Provenance } from '../src/types';

const text = (value: string) => ({ type: 'text', value });

// An answer that lands between two acts renders outside them, and the
// effects of that render wait for the next frame. Here they wait for the
// next task instead, which flush() waits for in its turn.
let framed: typeof options.requestAnimationFrame;
beforeAll(() => {
  framed = options.requestAnimationFrame;
  options.requestAnimationFrame = (run) => void setTimeout(run);
});
afterAll(() => {
  options.requestAnimationFrame = framed;
});

/** Answers, the renders they cause and the effects of those renders, a few times over. */
const flush = async () => {
  for (let i = 0; i < 3; i += 1)
    await act(async () => {
      await settle();
      await new Promise((done) => setTimeout(done));
    });
};

const said = (document: string, quote: string, extra: Partial<Provenance> = {}): Provenance => ({
  document,
  sheet: null,
  page: null,
  rect: null,
  picture: null,
  confidence: null,
  before: 'Before ',
  quote,
  after: ' after.',
  ...extra,
});

const held = (id: string, document: string, blockText: string, traced = true): HeldBlock => ({
  id,
  document,
  position: 0,
  line_start: 0,
  line_end: 0,
  text: blockText,
  provenance: traced ? said(document, blockText) : null,
  placed_by: 'READER',
});

const BRIEF = '/docs/brief.pdf';
const NOTES = '/docs/notes.docx';

/** Oak holds two paragraphs of the brief and one of the notes; Elm is archived and holds the notes' second. */
function desks() {
  const view = viewOf('Desks', ['oak', 'elm', 'ash']);
  const [oak, elm, ash] = view.candidates as unknown as Candidate[];
  oak.title = 'Oak';
  oak.content = 'Solid oak.\n\nSeats six.\n\nDelivered flat.';
  oak.blocks = [held('b1', BRIEF, 'Solid oak.'), held('b2', NOTES, 'Seats six.'), held('b3', BRIEF, 'Delivered flat.')];
  elm.title = 'Elm';
  elm.archived = true;
  elm.blocks = [held('n2', NOTES, 'Legs of steel.')];
  ash.title = 'Ash';
  return view;
}

async function screen(node: () => Promise<() => preact.VNode>, view: unknown = desks()) {
  const fresh = await page(view);
  const root = await mount(await node());
  return { ...fresh, root };
}

const content = async (candidate = 0, view: unknown = desks()) =>
  screen(async () => {
    const { Content } = await import('../src/screens/sources/Content');
    const { candidates } = await import('../src/state');
    return () => <Content candidate={candidates.value[candidate]} />;
  }, view);

describe('hues per file', () => {
  it('spreads the files evenly from 205, in the order of their seeds', () => {
    expect(sourcePalette([])).toEqual(new Map());
    expect([...sourcePalette([BRIEF]).values()]).toEqual([205]);
    const two = sourcePalette([BRIEF, NOTES, BRIEF]);
    expect(two.size).toBe(2);
    expect(Math.abs(two.get(BRIEF)! - two.get(NOTES)!)).toBe(180);
    expect(sourcePalette([NOTES, BRIEF])).toEqual(two);
    const first = hueSeed(BRIEF) < hueSeed(NOTES) ? BRIEF : NOTES;
    expect(two.get(first)).toBe(SOURCE_HUE_START);
    expect([...sourcePalette(['a', 'b', 'c']).values()].sort((x, y) => x - y)).toEqual([85, 205, 325]);
    expect(sourceHue('/elsewhere.txt', [BRIEF, NOTES])).toBe(205);
  });

  it.each([
    ['', 0x811c9dc5],
    ['a', 0xe40c292c],
    ['foobar', 0xbf9cf968],
  ])('hueSeed(%j) is FNV-1a', (input, expected) => {
    expect(hueSeed(input)).toBe(expected);
  });

  it('leaves blocks without a provenance out of the palette', () => {
    expect([...palette([held('x', BRIEF, 'a'), held('y', NOTES, 'b', false)]).entries()]).toEqual([[BRIEF, 205]]);
  });
});

describe('walkRuns', () => {
  const runs = async (body: string, blocks: HeldBlock[]) => {
    const { walkRuns } = await import('../src/screens/sources/Content');
    return walkRuns(body, blocks).map((r) => [r.text, r.block?.id ?? null]);
  };

  it.each([
    ['lined up', 'One.\n\nTwo.', [held('a', BRIEF, 'One.'), held('b', BRIEF, 'Two.')], [['One.', 'a'], ['\n\n', null], ['Two.', 'b']]],
    ['typed over', 'All rewritten by hand.', [held('a', BRIEF, 'One.')], [['All rewritten by hand.', null]]],
    [
      'a repeated paragraph after the previous run',
      'Same.\n\nOther.\n\nSame.',
      [held('a', BRIEF, 'Other.'), held('b', BRIEF, 'Same.')],
      [['Same.\n\n', null], ['Other.', 'a'], ['\n\n', null], ['Same.', 'b']],
    ],
    [
      'an empty or missing block is passed over',
      'One. Two.',
      [held('e', BRIEF, ''), held('m', BRIEF, 'Gone.'), held('b', BRIEF, 'Two.')],
      [['One. ', null], ['Two.', 'b']],
    ],
    ['out of order', 'One. Two.', [held('b', BRIEF, 'Two.'), held('a', BRIEF, 'One.')], [['One. ', null], ['Two.', 'b']]],
  ] as [string, string, HeldBlock[], [string, string | null][]][])('%s', async (_name, body, blocks, expected) => {
    expect(await runs(body, blocks)).toEqual(expected);
  });
});

describe('a candidate’s own text', () => {
  it('tints each file’s runs and toggles the focus on a click', async () => {
    const { root, state } = await content();
    const marks = [...root.querySelectorAll('button.run')] as HTMLElement[];
    expect(marks.map((m) => m.textContent)).toEqual(['Solid oak.', 'Seats six.', 'Delivered flat.']);
    const [brief, notes] = [Number(marks[0].dataset.hue), Number(marks[1].dataset.hue)];
    expect(Math.abs(brief - notes)).toBe(180);
    expect(Number(marks[2].dataset.hue)).toBe(brief);
    expect(root.querySelector('p.content')?.textContent).toBe('Solid oak.\n\nSeats six.\n\nDelivered flat.');

    await click(marks[1]);
    expect(state.sourceFocus.value).toEqual({ document: NOTES, block: 'b2', hue: notes });
    expect([state.asideOpen.value, state.asideTab.value]).toEqual([true, 'document']);
    expect(marks[1].getAttribute('aria-pressed')).toBe('true');
    await click(marks[1]);
    expect(state.sourceFocus.value).toBeNull();
    expect(marks[1].getAttribute('aria-pressed')).toBe('false');
  });

  it('gives every run of a single file the hue 205', async () => {
    const view = desks();
    const oak = view.candidates[0] as unknown as Candidate;
    oak.blocks = oak.blocks!.filter((b) => b.document === BRIEF);
    const { root } = await content(0, view);
    expect([...root.querySelectorAll('button.run')].map((m) => (m as HTMLElement).dataset.hue)).toEqual(['205', '205']);
  });

  it.each([
    ['typed over', (oak: Candidate) => void (oak.content = 'My own words about the desk.')],
    ['no block with a provenance', (oak: Candidate) => void (oak.blocks = oak.blocks!.map((b) => ({ ...b, provenance: null })))],
  ])('shows plain text when %s', async (_name, change) => {
    const view = desks();
    change(view.candidates[0] as unknown as Candidate);
    const { root } = await content(0, view);
    expect(root.querySelector('button')).toBeNull();
    expect(root.querySelectorAll('p.content')).toHaveLength(1);
  });

  it('marks nothing and opens nothing while blind', async () => {
    const { root, state } = await content();
    await act(async () => {
      state.sourceFocus.value = { document: BRIEF, block: 'b1', hue: 205 };
      state.blind.value = true;
    });
    expect(state.sourceFocus.value).toBeNull();
    expect(root.querySelector('button')).toBeNull();
    expect(root.textContent).toContain('Seats six.');
    state.revealSource({ id: 'b1', document: BRIEF }, 205);
    expect([state.sourceFocus.value, state.asideOpen.value]).toEqual([null, false]);
  });
});

describe('where a value was read', () => {
  const SCAN = said('C:\\Scans\\quote.png', '£740', {
    page: 2,
    picture: '/cache/page-2.png',
    rect: { x: 0.25, y: 0.5, width: 0.125, height: 0.0625 },
    confidence: 0.934,
  });

  const source = (value: unknown, label?: string) =>
    screen(async () => {
      const { Source } = await import('../src/screens/sources/Source');
      return () => <Source fact={value as never} label={label} />;
    });

  it.each([
    ['typed', fact(text('£740'), { source: 'USER' })],
    ['overridden', fact(text('£740'), { provenance: SCAN, user_override: text('£700') })],
    ['absent', null],
  ])('offers no control for a %s value', async (_name, value) => {
    const { root } = await source(value);
    expect(root.innerHTML).toBe('');
  });

  it('shows a scan’s page picture, its box and how sure the reader was', async () => {
    const { root } = await source(fact(text('£740'), { provenance: SCAN }));
    const toggle = root.querySelector('button.source-toggle')!;
    expect([toggle.textContent, toggle.getAttribute('aria-expanded')]).toEqual(['Show where this was read', 'false']);
    expect(root.querySelector('.source-panel')).toBeNull();
    await click(toggle);
    expect([toggle.textContent, toggle.getAttribute('aria-expanded')]).toEqual(['Hide where this was read', 'true']);
    expect(root.querySelector('.source-where')?.textContent).toBe('quote.pngpage 2');
    expect(root.querySelector('.source-passage')?.textContent).toBe('Before £740 after.');
    expect(root.querySelector('.source-passage mark')?.textContent).toBe('£740');
    const picture = root.querySelector('img')!;
    expect([picture.getAttribute('src'), picture.getAttribute('alt')]).toEqual(['asset:/cache/page-2.png', 'The page this was read off']);
    const box = (root.querySelector('.source-box') as HTMLElement).style;
    expect([box.left, box.top, box.width, box.height]).toEqual(['25%', '50%', '12.5%', '6.25%']);
    expect(root.querySelector('.source-sureness')?.textContent).toContain('Read off the page, 93% sure');

    const why = root.querySelector('[aria-label="Why this one says how sure it is"]') as HTMLElement;
    await click(why);
    await flush();
    const popover = document.querySelector('.help-popover')!;
    expect(popover.querySelector('strong')?.textContent).toBe('Recognised text is not read text.');
    expect([...popover.querySelectorAll('dt')].map((d) => d.textContent)).toEqual(['text that was read', 'text that was recognised']);
  });

  it('names sheet and page, and draws a picture without a rect without a box', async () => {
    const read = said('/book.xlsx', '12', { sheet: 'Prices', page: 3, picture: '/p.png' });
    const { root } = await source(fact(text('12'), { provenance: read }), 'Source');
    await click(root.querySelector('button.source-toggle'));
    expect(root.querySelector('button.source-toggle')?.textContent).toBe('Source');
    expect(root.querySelector('.source-place')?.textContent).toBe('sheet Prices · page 3');
    expect(root.querySelector('img')).not.toBeNull();
    expect(root.querySelector('.source-box')).toBeNull();
    expect(root.querySelector('.source-sureness')).toBeNull();
  });

  it('hides the control and an open panel while blind', async () => {
    const { root, state } = await source(fact(text('£740'), { provenance: SCAN }));
    await click(root.querySelector('button.source-toggle'));
    await act(async () => {
      state.blind.value = true;
    });
    expect(root.innerHTML).toBe('');
  });
});

describe('the Files panel', () => {
  const BLOCKS: Record<string, unknown[]> = {
    [BRIEF]: [
      { id: 'b1', document: BRIEF, position: 0, line_start: 1, line_end: 1, text: 'Solid oak.', provenance: null, owners: [{ candidate: 'oak', placed_by: 'READER' }] },
      { id: 'b4', document: BRIEF, position: 1, line_start: 3, line_end: 3, text: 'Price on request.', provenance: null, owners: [] },
      { id: 'b3', document: BRIEF, position: 2, line_start: 5, line_end: 5, text: 'Delivered flat.', provenance: null, owners: [{ candidate: 'oak', placed_by: 'READER' }, { candidate: 'gone', placed_by: 'USER' }] },
    ],
    [NOTES]: [
      { id: 'b2', document: NOTES, position: 0, line_start: 1, line_end: 1, text: 'Seats six.', provenance: null, owners: [{ candidate: 'oak', placed_by: 'READER' }] },
      { id: 'n2', document: NOTES, position: 1, line_start: 3, line_end: 3, text: 'Legs of steel.', provenance: null, owners: [{ candidate: 'elm', placed_by: 'READER' }] },
    ],
  };

  async function aside(documents: string[] | Error = [BRIEF, NOTES], open = true) {
    const view = desks();
    const fresh = await screen(async () => {
      const { Aside } = await import('../src/screens/sources/Aside');
      return () => <Aside />;
    }, view);
    fresh.fake.answer('documents_read', () => documents);
    fresh.fake.answer('document_blocks', (args) => BLOCKS[args.document as string] ?? []);
    fresh.fake.answer('place_blocks', () => ({ ...view }));
    if (open) await click(fresh.root.querySelector('[title="Show files"]'));
    await flush();
    return fresh;
  }

  const tabs = (root: HTMLElement) => [...root.querySelectorAll('[role="tab"]')].map((t) => t.textContent);
  const paragraph = (root: HTMLElement, id: string) => root.querySelector(`[data-block="${id}"]`)!;

  it('opens and shuts, and lists the first document’s paragraphs with their holders', async () => {
    const { root, fake } = await aside();
    expect(root.querySelector('.aside-head')?.hasAttribute('data-drag-region')).toBe(true);
    expect(tabs(root)).toEqual(['Document', 'Corpus']);
    expect(root.querySelector('[title="Open document"]')?.textContent).toBe('brief.pdf');
    expect([...root.querySelectorAll('.paragraph-holders')].map((p) => p.textContent)).toEqual(['Oak', 'Unclaimed', 'Oak, a candidate']);
    expect(paragraph(root, 'b4').classList.contains('loose')).toBe(true);
    expect(sent(fake, 'document_blocks')).toEqual([{ decision: 'dec-dining-chairs', document: BRIEF }]);
    await click(root.querySelector('[title="Hide files"]'));
    expect(root.querySelector('[title="Show files"]')).not.toBeNull();
    expect(root.querySelector('.paragraphs')).toBeNull();
  });

  it('follows a run’s focus to its document, and a click on the focused paragraph clears it', async () => {
    const { root, state } = await aside();
    await act(async () => {
      state.revealSource({ id: 'b2', document: NOTES }, 25);
    });
    await flush();
    expect(root.querySelector('[title="Open document"]')?.textContent).toBe('notes.docx');
    expect(paragraph(root, 'b2').classList.contains('focused')).toBe(true);
    expect(paragraph(root, 'b2').querySelector('.belongs-to')).not.toBeNull();
    expect(paragraph(root, 'n2').querySelector('.belongs-to')).toBeNull();
    await click(paragraph(root, 'b2').querySelector('.paragraph-text'));
    expect(state.sourceFocus.value).toBeNull();
    // With no focus the shown document stays; a click focuses with the file's hue among all read.
    await click(paragraph(root, 'n2').querySelector('.paragraph-text'));
    expect(state.sourceFocus.value).toEqual({ document: NOTES, block: 'n2', hue: sourceHue(NOTES, [BRIEF, NOTES]) });
  });

  it('moves and shares a paragraph through place_blocks, offering archived candidates only as holders', async () => {
    const { root, fake, state } = await aside();
    await act(async () => {
      state.sourceFocus.value = { document: BRIEF, block: 'b1', hue: 205 };
    });
    const head = paragraph(root, 'b1').querySelector('.belongs-head')!;
    expect([head.textContent, head.getAttribute('aria-expanded')]).toEqual(['Belongs toOak›', 'false']);
    await click(head);
    const boxes = () => [...paragraph(root, 'b1').querySelectorAll('label.check')] as HTMLLabelElement[];
    expect(boxes().map((l) => [l.textContent, l.querySelector('input')!.checked])).toEqual([
      ['Oak', true],
      ['Ash', false],
    ]);
    await click(boxes()[1].querySelector('input'));
    await click(boxes()[0].querySelector('input'));
    await flush();
    expect(sent(fake, 'place_blocks').map((a) => a.placements)).toEqual([
      [{ block: 'b1', held_by: [{ candidate: 'oak', placed_by: 'READER' }, { candidate: 'ash', placed_by: 'USER' }] }],
      [{ block: 'b1', held_by: [] }],
    ]);
    // The placement lands a view, and the owners are read again.
    expect(sent(fake, 'document_blocks').length).toBeGreaterThan(1);
  });

  it('leaves only the Corpus tab for a focus held only by archived candidates', async () => {
    const { root, state } = await aside();
    await act(async () => {
      state.revealSource({ id: 'n2', document: NOTES }, 25);
    });
    await flush();
    expect(tabs(root)).toEqual(['Corpus']);
    expect(state.asideTab.value).toBe('corpus');
    expect(root.querySelector('[data-panel="corpus"]')).not.toBeNull();
    expect(root.querySelector('[aria-label="How files are gathered across machines"]')).not.toBeNull();
    // A paragraph nobody holds keeps the Document tab.
    await act(async () => {
      state.revealSource({ id: 'b4', document: BRIEF }, 205);
    });
    expect(tabs(root)).toEqual(['Document', 'Corpus']);
    expect(root.querySelector('[aria-label="How files are gathered across machines"]')).toBeNull();
  });

  it.each([
    ['blind', [BRIEF], true, 'Source documents name candidates, so they are hidden while Blind is on.'],
    ['no documents', [], false, 'No document text here yet. Imported document text appears here with links back to each candidate. Image, audio, video and any other files live under Corpus.'],
    ['a failed list', new Error('no'), false, 'No document text here yet.'],
  ] as [string, string[] | Error, boolean, string][])('shows only its note with %s', async (_name, documents, isBlind, note) => {
    const { root, state } = await aside(documents);
    if (isBlind)
      await act(async () => {
        state.blind.value = true;
      });
    expect(root.querySelector('.aside-body')?.textContent).toContain(note);
    expect(root.querySelector('.aside-body button')).toBeNull();
    if (isBlind) expect(root.querySelector('.aside-body')?.textContent).toBe(note);
  });

  it('says when a document recorded nothing, and puts a refused open into the failure line', async () => {
    const { root, fake, state } = await aside(['/sheets/prices.csv']);
    expect(root.textContent).toContain('Nothing was recorded from this document. A spreadsheet becomes its rows directly, with no paragraphs to hold.');
    fake.answer('open_document_externally', () => new Error('That file could not be opened.'));
    await click(root.querySelector('[title="Open document"]'));
    await flush();
    expect(state.failure.value).toBe('That file could not be opened.');
  });

  it('keeps the reading notes until the answers arrive', async () => {
    const fresh = await screen(async () => {
      const { Aside } = await import('../src/screens/sources/Aside');
      return () => <Aside />;
    });
    await click(fresh.root.querySelector('[title="Show files"]'));
    expect(fresh.root.querySelector('.aside-body')?.textContent).toBe('Reading…');
    await act(async () => fresh.fake.pending('documents_read')[0].resolve([BRIEF]));
    expect(fresh.root.querySelector('.aside-body')?.textContent).toContain('Reading the document…');
    await act(async () => fresh.fake.pending('document_blocks')[0].reject('failed'));
    expect(fresh.root.querySelector('.aside-body')?.textContent).toContain('Reading the document…');
  });
});

describe('the cards', () => {
  it('mark a card’s runs and offer a value’s source, on the card and in the editor', async () => {
    const view = desks();
    const oak = view.candidates[0] as unknown as Candidate;
    oak.attributes = [['seats', fact(text('six'), { provenance: said(NOTES, 'Seats six.') }) as never]];
    const { root, state } = await screen(async () => {
      const { Cards } = await import('../src/screens/cards/Cards');
      return () => <Cards />;
    }, view);
    const card = root.querySelector('[data-candidate="oak"]')!;
    expect(card.querySelectorAll('.card-content button.run')).toHaveLength(3);
    await click(byText(card, 'button', 'Show where this was read'));
    expect(card.querySelector('[data-key="seats"] .source-passage mark')?.textContent).toBe('Seats six.');
    await act(async () => {
      state.editing.value = 'oak';
    });
    expect(byText(root.querySelector('.edit-card')!, 'button', 'Show where this was read')).toBeDefined();
    await act(async () => {
      state.editing.value = null;
      state.blind.value = true;
    });
    expect(root.querySelector('.source-toggle, button.run')).toBeNull();
  });
});

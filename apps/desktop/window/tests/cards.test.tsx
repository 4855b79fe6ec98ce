import { describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { settle, viewOf } from './fakeBridge';
import { byText, click, fact, mount, page, sent, type } from './cardsKit';
import { openEditor, saveSteps } from '../src/screens/cards/saving';
import type { Candidate } from '../src/types';

const text = (value: string) => ({ type: 'text', value });

function chairs() {
  const view = viewOf('Chairs', ['c1', 'c2', 'c3'], {
    ranking: { rows: [{ from: 1, to: 1, kind: 'DIRECT', members: ['c2'] }, { from: 2, to: 3, kind: 'DIRECT', members: ['c1', 'c3'] }], stats: { direct_relations: 1 } },
    standings: [{ candidate: 'c1', direct_comparisons: 1 }, { candidate: 'c2', direct_comparisons: 2 }, { candidate: 'c3', direct_comparisons: 0 }],
  });
  const [c1, c2, c3] = view.candidates as unknown as Candidate[];
  c1.title = 'Oak';
  c1.attributes = [['price', fact({ type: 'currency', value: { minor_units: 74_000, code: 'GBP' } }) as never]];
  c1.media = [{ id: 'm1', path: 'oak/front.jpg', kind: 'IMAGE', missing: false }, { id: 'm2', path: 'oak/sheet.pdf', kind: 'DOCUMENT', missing: false }];
  c2.title = 'Beech';
  c2.notes = 'Sturdy';
  c2.attributes = [['colour', fact(text('brown'), { source: 'USER' }) as never]];
  c3.title = 'Pine';
  c3.content = 'A plain pine chair.';
  return view;
}

async function cards(view: unknown) {
  const fresh = await page(view);
  const { Cards } = await import('../src/screens/cards/Cards');
  const root = await mount(() => <Cards />);
  return { ...fresh, root };
}

describe('the cards screen', () => {
  it('lays out each card in rank order with the facts lined up, its position and a New chip', async () => {
    const { root } = await cards(chairs());
    const shown = [...root.querySelectorAll('article.card')];
    expect(shown.map((c) => c.querySelector('h3')?.textContent)).toEqual(['Beech', 'Oak', 'Pine']);
    // Every card has a row for every key, a missing fact showing a quiet dash.
    for (const card of shown) expect([...card.querySelectorAll('dt')].map((d) => d.textContent)).toEqual(['Price', 'Colour']);
    expect(shown[1].querySelector('[data-key="price"]')?.textContent).toBe('£740');
    expect(shown[0].querySelector('[data-key="price"] [title="Not recorded"]')?.textContent).toBe('-');
    expect(shown[0].querySelector('.position')?.getAttribute('title')).toContain('Position, derived from your comparisons');
    expect(shown[1].querySelector('.position')?.textContent).toBe('[2-3]');
    expect(shown.map((c) => Boolean(c.querySelector('.chip')))).toEqual([false, false, true]);
    // A candidate with its own text and no media shows the text without a media frame.
    expect(shown[2].querySelector('.media-frame')).toBeNull();
    expect(shown[2].querySelector('.card-content')?.textContent).toBe('A plain pine chair.');
    expect(shown[0].querySelector('.card-notes')?.textContent).toContain('Sturdy');
    expect(root.querySelector('.count')?.textContent).toBe('3 candidates');
  });

  it('narrows the rows to the chosen card keys', async () => {
    const { root } = await cards({ ...chairs(), card_keys: ['colour'] });
    expect([...root.querySelectorAll('article.card')[0].querySelectorAll('dt')].map((d) => d.textContent)).toEqual(['Colour']);
  });

  it('shows the drop zone without candidates and no filter bar; with no match, the filters line', async () => {
    const empty = await cards(viewOf('Empty'));
    expect(empty.root.textContent).toContain('Drop a document or folder here.');
    expect(empty.root.querySelector('.cards-filters')).toBeNull();
    const { root, state } = await cards(chairs());
    await act(async () => {
      state.filters.value = { text: 'walnut', newOnly: false };
    });
    expect(root.textContent).toContain('Nothing matches those filters.');
    expect(root.querySelector('.count')?.textContent).toBe('0 of 3 candidates');
    expect(byText(root, 'button', 'Reset')).toBeUndefined();
    await act(async () => {
      state.filters.value = { text: 'walnut', newOnly: true };
    });
    expect(byText(root, 'button', 'Reset')).toBeDefined();
    await act(async () => {
      state.filters.value = { text: '   ', newOnly: false };
    });
    expect(root.querySelectorAll('article.card')).toHaveLength(3);
  });

  it('conceals title, notes and actions in blind mode but keeps media, text and facts, with the names in them hidden', async () => {
    const { root, state } = await cards(chairs());
    await act(async () => {
      state.blind.value = true;
    });
    const shown = [...root.querySelectorAll('article.card')];
    expect(shown.every((c) => c.querySelector('h3')?.textContent?.startsWith('Candidate '))).toBe(true);
    expect(root.querySelector('.card-notes')).toBeNull();
    expect(root.querySelector('.card-actions')).toBeNull();
    expect(root.querySelectorAll('.media-frame')).toHaveLength(2);
    expect(root.querySelector('[data-candidate="c3"] .card-content')?.textContent).toBe(
      `A plain Candidate ${state.blindNames.value.get('c3')} chair.`,
    );
    expect(root.textContent).toContain('£740');
    expect(byText(root, 'button', 'Chairs')?.getAttribute('title')).toBe('Rename this comparison');
  });

  it('archives the selection in one command and then empties it', async () => {
    const view = chairs();
    const { root, fake, state } = await cards(view);
    fake.answer('set_candidates_archived', () => view);
    await click(root.querySelector('[data-candidate="c1"] .select'));
    await click(root.querySelector('[data-candidate="c3"] .select'));
    expect(root.querySelector('.count')?.textContent).toBe('3 candidates · 2 selected');
    await click(byText(root, 'button', 'Archive 2'));
    await settle();
    expect(sent(fake, 'set_candidates_archived')).toEqual([{ decision: 'dec-dining-chairs', candidates: ['c1', 'c3'], archived: true }]);
    expect(state.selected.value.size).toBe(0);
  });

  it('shows the failing count on the requirements link', async () => {
    const view = {
      ...chairs(),
      requirements: [{ id: 'r', key: 'price', rule: 'under £500', marks: [['c1', 'FAILS']], test: { op: 'UNDER', amount: 500, unit: 'MONEY', currency: 'GBP' } }],
    };
    const { root } = await cards(view);
    expect(byText(root, 'button', 'Requirements')?.textContent).toBe('Requirements (1 fail)');
  });

  it('saves an unchanged editor as the candidate and one view read, and never sends a fact read from the file', async () => {
    const view = chairs();
    const oak = view.candidates[0] as unknown as Candidate;
    oak.attributes.push(['file_size', fact(text('2 MB'), { source: 'IMPORTED' }) as never]);
    const { root, fake, state } = await cards(view);
    for (const command of ['update_candidate', 'set_text_attribute', 'decision_view']) fake.answer(command, () => view);
    await act(async () => {
      state.editing.value = 'c1';
    });
    const editor = root.querySelector('.edit-card')!;
    expect((editor.querySelector('[data-key="file_size"]') as HTMLInputElement).readOnly).toBe(true);
    await click(byText(editor, 'button', 'Save'));
    await settle();
    expect(sent(fake).filter((c) => c.command !== 'history_state').map((c) => c.command)).toEqual(['update_candidate', 'decision_view']);
    expect(state.editing.value).toBeNull();
    await act(async () => {
      state.editing.value = 'c1';
    });
    await type(root.querySelector('.edit-card [data-key="price"]'), '£700');
    await type(root.querySelector('.edit-card [data-key="file_size"]'), '9 MB');
    await type(root.querySelector('.edit-card input[placeholder="e.g. lead_time"]'), ' lead  time ');
    await type(root.querySelector('.edit-card input[placeholder="e.g. 6 weeks"]'), ' 6 weeks ');
    await click(byText(root.querySelector('.edit-card')!, 'button', 'Save'));
    await settle();
    expect(sent(fake, 'set_text_attribute').map((a) => [a.key, a.text])).toEqual([
      ['price', '£700'],
      ['lead_time', '6 weeks'],
    ]);
  });
});

describe('the card editor', () => {
  const candidate = (): Candidate =>
    ({
      id: 'c',
      title: 'Oak',
      subtitle: null,
      notes: '',
      content: 'text',
      archived: false,
      tags: [],
      media: [],
      attributes: [
        ['colour', fact(text('red'), { source: 'USER' })],
        ['size', fact(text('large'))],
      ],
    }) as never;

  it.each([
    ['a blank title is refused before anything is sent', { title: '   ' }, 'A candidate needs a title.'],
    ['nothing changed', {}, [{ command: 'update', title: 'Oak', subtitle: null, notes: '', content: 'text' }, { command: 'view' }]],
    [
      'a fact emptied is skipped, a removed one removed',
      { values: new Map([['colour', 'red'], ['size', '  ']]), removedKeys: new Set(['colour']) },
      [{ command: 'update' }, { command: 'remove', key: 'colour' }, { command: 'view' }],
    ],
    ['a subtitle of spaces is null', { subtitle: '  ', title: ' Oak 2 ' }, [{ command: 'update', title: 'Oak 2', subtitle: null }, { command: 'view' }]],
  ] as [string, Record<string, unknown>, unknown][])('%s', (_name, patch, expected) => {
    const c = candidate();
    const steps = saveSteps(c, { ...openEditor(c), ...patch });
    if (typeof expected === 'string') expect(steps).toBe(expected);
    else expect(steps).toMatchObject(expected as object);
  });
});

describe('renaming the decision', () => {
  it.each([
    ['Enter commits the trimmed name once', '  Desks  ', 'Enter', [{ decision: 'dec-dining-chairs', name: 'Desks' }]],
    ['an unchanged name sends nothing', 'Chairs', 'Enter', []],
    ['Escape abandons the edit', 'Desks', 'Escape', []],
  ])('%s', async (_name, typed, key, expected) => {
    const fresh = await page(viewOf('Chairs', ['c1']));
    fresh.fake.answer('rename_decision', () => viewOf('Desks', ['c1']));
    const { Cards } = await import('../src/screens/cards/Cards');
    const root = await mount(() => <Cards />);
    await click(root.querySelector('button.decision-name'));
    const field = root.querySelector('input.decision-name') as HTMLInputElement;
    await type(field, typed);
    await act(async () => {
      field.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    });
    await act(async () => {
      field.dispatchEvent(new FocusEvent('blur'));
    });
    await settle();
    expect(sent(fresh.fake, 'rename_decision')).toEqual(expected);
  });
});

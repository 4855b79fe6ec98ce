import { afterEach, describe, expect, it, vi } from 'vitest';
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

/** An IntersectionObserver the test moves: it says an element is near when told. */
class NearWatch {
  static made: NearWatch[] = [];
  watched = new Set<Element>();
  constructor(
    private readonly report: (entries: Partial<IntersectionObserverEntry>[]) => void,
    readonly options: IntersectionObserverInit = {},
  ) {
    NearWatch.made.push(this);
  }
  observe(element: Element) {
    this.watched.add(element);
  }
  unobserve(element: Element) {
    this.watched.delete(element);
  }
  disconnect() {
    this.watched.clear();
  }
  bringNear(element: Element) {
    if (this.watched.has(element)) this.report([{ target: element, isIntersecting: true }]);
  }
}

/** A field of `n` candidates, each with a picture, a take and a text file. */
function field(n: number) {
  const ids = Array.from({ length: n }, (_, i) => `c${i + 1}`);
  const view = viewOf('Field', ids);
  for (const c of view.candidates as unknown as Candidate[]) {
    c.title = `Candidate ${c.id.slice(1)}`;
    c.attributes = [['colour', fact(text('red')) as never]];
    c.media = (['IMAGE', 'AUDIO', 'TEXT'] as const).map((kind) => ({ id: `${c.id}-${kind}`, path: `/f/${c.id}.${kind}`, kind, missing: false }));
  }
  return view;
}

describe('a field of a thousand cards', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    NearWatch.made = [];
  });

  async function thousand() {
    vi.stubGlobal('IntersectionObserver', NearWatch);
    const reads: AbortSignal[] = [];
    vi.stubGlobal('fetch', vi.fn(async (_url: string, init: RequestInit) => (reads.push(init.signal!), new Promise<Response>(() => {}))));
    const shown = await cards(field(1000));
    const cardOf = (n: number) => shown.root.querySelector(`article.card[data-candidate="c${n}"]`)!;
    const asked = () => sent(shown.fake, 'media_analysis').map((a) => a.media);
    return { ...shown, reads, cardOf, asked, watch: () => NearWatch.made[0] };
  }

  it('draws every card, the first screenful whole with its media and the rest light, fetching nothing', async () => {
    const { root, reads, cardOf, asked } = await thousand();
    const all = [...root.querySelectorAll('article.card')];
    expect(all).toHaveLength(1000);
    expect(root.querySelector('.count')?.textContent).toBe('1000 candidates');
    const whole = all.filter((c) => !c.classList.contains('light'));
    expect(whole.map((c) => c.getAttribute('data-candidate'))).toEqual(Array.from({ length: 24 }, (_, i) => `c${i + 1}`));
    expect(asked()).toEqual(whole.map((c) => `${c.getAttribute('data-candidate')}-AUDIO`));
    expect(reads).toHaveLength(24);
    expect(root.querySelectorAll('img')).toHaveLength(48);
    // A light card has its title, its strip's buttons and its text, and nothing that fetches.
    const light = cardOf(700);
    expect(light.querySelector('h3')?.textContent).toBe('Candidate 700');
    expect(light.querySelectorAll('.strip-item')).toHaveLength(3);
    expect(light.querySelector('.strip-item .thumb, img, audio, dd')).toBeNull();
    expect(cardOf(1).querySelector('[data-key="colour"]')?.textContent).toBe('red');
  });

  it('draws a card whole with its media when it comes near the view, and only that card', async () => {
    const { cardOf, asked, reads, watch } = await thousand();
    expect(watch().options.rootMargin).toBe('100% 0px');
    expect(watch().watched.size).toBe(976);
    await act(async () => watch().bringNear(cardOf(500)));
    await settle();
    expect(cardOf(500).classList.contains('light')).toBe(false);
    expect(cardOf(500).querySelector('.media-frame img')).not.toBeNull();
    expect(cardOf(500).querySelector('[data-key="colour"]')?.textContent).toBe('red');
    expect(asked()).toHaveLength(25);
    expect(asked()).toContain('c500-AUDIO');
    expect(reads).toHaveLength(25);
    expect(cardOf(501).classList.contains('light')).toBe(true);
    expect(watch().watched.has(cardOf(500))).toBe(false);
  });

  it('draws a light card whole when it is revealed or reached by the keyboard, keeping the focus, and back from the editor', async () => {
    const { state, cardOf } = await thousand();
    await act(async () => {
      state.focused.value = 'c900';
    });
    expect(cardOf(900).classList.contains('light')).toBe(false);
    expect(cardOf(900).classList.contains('focused')).toBe(true);
    const select = cardOf(800).querySelector('button.select') as HTMLButtonElement;
    await act(async () => select.focus());
    expect(cardOf(800).classList.contains('light')).toBe(false);
    expect(document.activeElement).toBe(select);
    for (const editing of ['c800', null])
      await act(async () => {
        state.editing.value = editing;
      });
    expect(cardOf(800).classList.contains('light')).toBe(false);
  });

  it('once left, stops its reads and its watch', async () => {
    const { root, reads, watch } = await thousand();
    const { render } = await import('preact');
    await act(async () => render(null, root));
    expect(reads.every((r) => r.aborted)).toBe(true);
    expect(watch().watched.size).toBe(0);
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

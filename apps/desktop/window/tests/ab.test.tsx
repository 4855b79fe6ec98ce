import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { options } from 'preact';
import { act } from 'preact/test-utils';
import { settle, viewOf, type FakeBridge } from './fakeBridge';
import { byText, click, mount, page, sent, type } from './cardsKit';
import type { Candidate, MediaItem } from '../src/types';

// The stage and the passages are their own screens' business; here the stage
// only reports what it was given, and a comparator stands for two items of one
// drawable kind.
const staged: { props: Record<string, unknown> | null } = vi.hoisted(() => ({ props: null }));
vi.mock('../src/screens/stage/PairStage', async () => {
  const { h } = await import('preact');
  return {
    stageKind: (l: MediaItem | null, r: MediaItem | null) =>
      l && r && !l.missing && !r.missing && l.kind === r.kind && ['IMAGE', 'AUDIO', 'VIDEO'].includes(l.kind) ? l.kind : null,
    PairStage: (props: Record<string, unknown>) => {
      staged.props = props;
      return h('div', { class: 'stage-double' });
    },
  };
});
vi.mock('../src/screens/sources/Content', async () => {
  const { h } = await import('preact');
  return { Content: ({ candidate }: { candidate: Candidate }) => (candidate.content ? h('p', { class: 'content' }, candidate.content) : null) };
});

const item = (id: string, kind: string, path = `${id}.${kind === 'IMAGE' ? 'jpg' : kind === 'VIDEO' ? 'mp4' : 'wav'}`): MediaItem => ({
  id,
  path,
  kind,
  missing: false,
});

/** A decision of chairs c1…c{n} whose next question is the given pair. */
function decision(pair: [string, string] | null, n = 4, extra: Record<string, unknown> = {}) {
  const ids = Array.from({ length: n }, (_, i) => `c${i + 1}`);
  const view = viewOf('Chairs', ids, {
    next_question: pair && { left: pair[0], right: pair[1], reason: 'NARROW_TOP' },
    ranking: {
      goal: { goal: 'rank_all' },
      status: { status: 'PARTIAL_ORDER' },
      rows: [],
      stats: { direct_relations: 1, inferred_relations: 2, unresolved_pairs: 3 },
    },
    pairing: ['by_name', 'by_kind', 'by_index'],
    ...extra,
  });
  for (const c of view.candidates as unknown as Candidate[]) {
    c.title = `Chair ${c.id}`;
    c.subtitle = `Sub ${c.id}`;
    c.notes = `Notes ${c.id}`;
    c.media = [item(`${c.id}-front`, 'IMAGE')];
  }
  return view as unknown as import('../src/types').DecisionView;
}

/** The same decision with another question: a new view object, as every answer brings. */
const asking = (view: import('../src/types').DecisionView, pair: [string, string] | null) => ({
  ...view,
  next_question: pair && { left: pair[0], right: pair[1], reason: 'NARROW_TOP' },
});

async function screen(view: unknown, { extra, blind = false }: { extra?: () => preact.VNode; blind?: boolean } = {}) {
  const fresh = await page(view);
  fresh.state.blind.value = blind;
  const { Ab } = await import('../src/screens/ab/Ab');
  const blindModule = await import('../src/shared/blind');
  const root = await mount(() => (
    <>
      <Ab />
      {extra?.()}
    </>
  ));
  return { ...fresh, root, blindModule };
}

function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  act(() => {
    target.dispatchEvent(event);
  });
  return event;
}

const answers = (fake: FakeBridge) =>
  fake.calls.filter((c) => c.command === 'record_choice' || c.command === 'skip_comparison');

const heading = (root: HTMLElement, side: 'A' | 'B') => root.querySelector(`[data-side="${side}"] h3`)?.textContent;

async function land(call: { resolve(v: unknown): void } | undefined, value: unknown) {
  await act(async () => {
    call!.resolve(value);
    await settle();
  });
}

async function refuse(call: { reject(e: string): void } | undefined, sentence: string) {
  await act(async () => {
    call!.reject(sentence);
    await settle();
  });
}

beforeEach(() => {
  staged.props = null;
  window.scrollBy = vi.fn() as never;
  // jsdom plays nothing; a take's frame pauses its element when it is not the one playing.
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('what the A/B screen shows', () => {
  const archived = (view: ReturnType<typeof decision>, ids: string[]) => {
    for (const c of view.candidates) c.archived = ids.includes(c.id);
    return view;
  };
  it.each([
    ['no view', null, 'Nothing to compare yet.'],
    ['one candidate in play, three archived', archived(decision(null), ['c2', 'c3', 'c4']), 'Nothing to compare yet.'],
    ['two in play and no question', archived(decision(null), ['c3']), 'Nothing useful left to ask.'],
    ['a question naming an unknown candidate', decision(['c1', 'c9']), 'Nothing useful left to ask.'],
  ])('%s', async (_, view, text) => {
    const { root, state } = await screen(view);
    expect(root.querySelector('h2')?.textContent).toBe(text);
    expect(root.querySelector('.ab')).toBeNull();
    if (text === 'Nothing to compare yet.') {
      expect(root.textContent).toContain('Add at least two candidates in Cards to start comparing.');
      await click(byText(root, 'button', 'Cards'));
      expect(state.tab.value).toBe('cards');
    }
  });

  const row = (from: number, to: number, kind: string, members: string[]) => ({ from, to, kind, members });
  it.each([
    [{ goal: 'pick_one' }, [row(1, 1, 'RESOLVED', ['c1']), row(2, 4, 'UNRESOLVED', ['c2', 'c3', 'c4'])], 'You have a winner.', 'View winner in Rank'],
    [{ goal: 'pick_one' }, [row(1, 2, 'TIED', ['c1', 'c2']), row(3, 4, 'UNRESOLVED', ['c3', 'c4'])], 'Nothing useful left to ask.', 'View what you have in Rank'],
    [{ goal: 'shortlist', k: 2 }, [row(1, 2, 'UNRESOLVED', ['c1', 'c2']), row(3, 4, 'UNRESOLVED', ['c3', 'c4'])], 'Your shortlist is ready.', 'View shortlist in Rank'],
    [{ goal: 'shortlist', k: 2 }, [row(1, 3, 'UNRESOLVED', ['c1', 'c2', 'c3']), row(4, 4, 'RESOLVED', ['c4'])], 'Nothing useful left to ask.', 'View what you have in Rank'],
    [{ goal: 'rank_all' }, [row(1, 1, 'RESOLVED', ['c1']), row(2, 4, 'TIED', ['c2', 'c3', 'c4'])], 'The ranking is complete.', 'View ranking'],
    [{ goal: 'rank_all' }, [row(1, 1, 'RESOLVED', ['c1']), row(2, 4, 'UNRESOLVED', ['c2', 'c3', 'c4'])], 'Nothing useful left to ask.', 'View what you have in Rank'],
    [{ goal: 'explore' }, [row(1, 1, 'RESOLVED', ['c1']), row(2, 4, 'TIED', ['c2', 'c3', 'c4'])], 'Nothing useful left to ask.', 'View what you have in Rank'],
  ])('closes for %j with its own words', async (goal, rows, title, button) => {
    const view = decision(null);
    view.ranking = { ...view.ranking, goal: goal as never, rows };
    const { root, state, fake } = await screen(view);
    expect(root.querySelector('h2')?.textContent).toBe(title);
    if (title === 'Your shortlist is ready.') expect(root.textContent).toContain('Kestrabel has settled which 2 candidates belong above the cut.');
    await click(byText(root, 'button', button));
    expect(state.tab.value).toBe('rank');
    const further = byText(root, 'button', 'Rank everything');
    expect(Boolean(further)).toBe(title === 'You have a winner.' || title === 'Your shortlist is ready.');
    if (further) {
      await click(further);
      expect(sent(fake, 'set_goal')).toEqual([expect.objectContaining({ goal: { goal: 'rank_all' } })]);
    }
  });

  it('shows the prompt, the reason, both cards and the status line', async () => {
    const view = decision(['c1', 'c2'], 4, { next_question: { left: 'c1', right: 'c2', reason: 'RESOLVE_CONFLICT' } });
    const { root } = await screen(view);
    expect(root.querySelector('.ab-prompt h2')?.textContent).toBe('Which would you choose?');
    expect(root.querySelector('.ab-reason.conflict')?.textContent).toBe('Resolving a contradiction');
    expect([...root.querySelectorAll('.ab-answers button')].map((b) => b.textContent)).toEqual(['Choose A ←', 'Equal =', 'Skip esc', 'Choose B →']);
    expect(root.querySelector('.ab-status')?.textContent).toBe('Partial · 1 decision · 2 inferred · 3 unresolved');
    expect(new Set([heading(root, 'A'), heading(root, 'B')])).toEqual(new Set(['Chair c1', 'Chair c2']));
  });
});

describe('answering', () => {
  it.each([
    ['ArrowLeft', 'A'],
    ['ArrowRight', 'B'],
    ['=', null],
    ['+', null],
    ['Escape', 'skip'],
  ] as const)('records %j on the question on screen, with both sides as viewed', async (key, winner) => {
    const view = decision(['c1', 'c2']);
    const { fake, blindModule } = await screen(view);
    const [a, b] = blindModule.swapSides('c1', 'c2') ? ['c2', 'c1'] : ['c1', 'c2'];
    press(key);
    const [call, ...more] = answers(fake);
    expect(more).toEqual([]);
    if (winner === 'skip') {
      expect([call.command, call.args.left, call.args.right]).toEqual(['skip_comparison', 'c1', 'c2']);
      return;
    }
    expect(call.args).toEqual(
      expect.objectContaining({
        left: 'c1',
        right: 'c2',
        winner: winner === 'A' ? a : winner === 'B' ? b : null,
        blind: false,
        inPlace: false,
        positionA: a,
        sides: [
          { position: 'A', candidate: a, coverage: 1, items: [{ media: `${a}-front`, kind: 'IMAGE', coverage: 1, seen: true }] },
          { position: 'B', candidate: b, coverage: 1, items: [{ media: `${b}-front`, kind: 'IMAGE', coverage: 1, seen: true }] },
        ],
      }),
    );
  });

  it('chooses the candidate shown as A, whichever canonical side it is', async () => {
    const view = decision(['c1', 'c2'], 8);
    const { fake, state, blindModule, root } = await screen(view);
    // Among the pairs of eight candidates both presentations occur.
    const ids = view.candidates.map((c) => c.id);
    const pairs = ids.flatMap((l, i) => ids.slice(i + 1).map((r) => [l, r] as [string, string]));
    const swappedPair = pairs.find(([l, r]) => blindModule.swapSides(l, r))!;
    const plainPair = pairs.find(([l, r]) => !blindModule.swapSides(l, r))!;
    for (const [[l, r], shownA] of [
      [swappedPair, swappedPair[1]],
      [plainPair, plainPair[0]],
    ] as const) {
      await act(async () => {
        state.view.value = asking(view, [l, r]);
      });
      expect(heading(root, 'A')).toBe(`Chair ${shownA}`);
      const before = answers(fake).length;
      press('ArrowLeft');
      const call = answers(fake)[before];
      expect([call.args.left, call.args.right, call.args.winner, call.args.positionA]).toEqual([l, r, shownA, shownA]);
      await land(call, asking(view, null));
    }
  });

  it('answers once while an answer is out: held keys, other keys and the buttons', async () => {
    const view = decision(['c1', 'c2']);
    const { fake, root } = await screen(view);
    press('ArrowLeft');
    const repeats = [press('ArrowLeft', { repeat: true }), press('ArrowLeft', { repeat: true })];
    // The repeats answer nothing and do not scroll the page either.
    expect(repeats.map((e) => e.defaultPrevented)).toEqual([true, true]);
    press('ArrowRight');
    press('Escape');
    await click(byText(root, 'button', 'Choose B'));
    expect(answers(fake)).toHaveLength(1);
    expect([...root.querySelectorAll<HTMLButtonElement>('.ab-answers button')].every((b) => b.disabled)).toBe(true);
    expect(window.scrollBy).not.toHaveBeenCalled();
    // The answer's view lands; the next question is open to one answer again.
    await land(answers(fake)[0], asking(view, ['c3', 'c4']));
    expect([...root.querySelectorAll<HTMLButtonElement>('.ab-answers button')].some((b) => b.disabled)).toBe(false);
    press('ArrowRight', { repeat: true });
    expect(answers(fake)).toHaveLength(1);
    press('ArrowRight');
    expect(answers(fake).map((c) => [c.args.left, c.args.right])).toEqual([
      ['c1', 'c2'],
      ['c3', 'c4'],
    ]);
  });

  it('leaves alone the presses that belong to something else', async () => {
    const view = decision(['c1', 'c2']);
    const { fake, root, state } = await screen(view);
    const input = document.createElement('input');
    const video = document.createElement('video');
    document.body.append(input, video);
    const summary = root.querySelector('.ab-note summary')!;
    const handled = new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true, cancelable: true });
    handled.preventDefault();
    const cases: [string, () => void][] = [
      ['Control', () => press('ArrowLeft', { ctrlKey: true })],
      ['Command', () => press('ArrowLeft', { metaKey: true })],
      ['Alt', () => press('=', { altKey: true })],
      ['a text input', () => press('ArrowLeft', {}, input)],
      ['the note on the pair', () => press('ArrowLeft', {}, summary)],
      ['a video', () => press('ArrowRight', {}, video)],
      ['already handled', () => act(() => void window.dispatchEvent(handled))],
      ['a repeat', () => press('Escape', { repeat: true })],
    ];
    for (const [name, run] of cases) {
      run();
      expect(answers(fake), name).toHaveLength(0);
    }
    const overlays = await import('../src/overlays');
    for (const open of [
      () => (overlays.inspector.value = { item: view.candidates[0].media[0], title: '' }),
      () => (state.editing.value = 'c1'),
    ]) {
      await act(async () => void open());
      press('Escape');
      press('ArrowLeft');
      expect(answers(fake)).toHaveLength(0);
      await act(async () => {
        overlays.inspector.value = null;
        state.editing.value = null;
      });
    }
  });

  it('leaves Escape to a pinned explanation', async () => {
    const { Help, pinnedHelp } = await import('../src/shared/help');
    const { fake, root } = await screen(decision(['c1', 'c2']), { extra: () => <Help label="Pinned">Words</Help> });
    await click(root.querySelector('[aria-label="Pinned"]'));
    expect(pinnedHelp.value).toBe(1);
    press('Escape');
    expect(pinnedHelp.value).toBe(0);
    expect(answers(fake)).toHaveLength(0);
    press('Escape');
    expect(answers(fake).map((c) => c.command)).toEqual(['skip_comparison']);
  });

  it('scrolls a quarter of the window on Up and Down, and 40 pixels unsmoothed while held', async () => {
    await screen(decision(['c1', 'c2']));
    const quarter = Math.round(window.innerHeight / 4);
    press('ArrowDown');
    press('ArrowUp', { repeat: true });
    window.matchMedia = ((query: string) => ({ matches: query.includes('reduce') })) as never;
    press('ArrowUp');
    expect(vi.mocked(window.scrollBy).mock.calls).toEqual([
      [{ top: quarter, behavior: 'smooth' }],
      [{ top: -40, behavior: 'auto' }],
      [{ top: -quarter, behavior: 'auto' }],
    ]);
    delete (window as { matchMedia?: unknown }).matchMedia;
  });

  it('presses a focused button once for a held key, and never for a Space a comparator took', async () => {
    const { root, fake } = await screen(decision(['c1', 'c2']));
    const equal = byText(root, '.ab-answers button', 'Equal') as HTMLButtonElement;
    equal.focus();
    const keyOn = (type: string, key: string, repeat = false) => {
      const event = new KeyboardEvent(type, { key, repeat, bubbles: true, cancelable: true });
      act(() => void equal.dispatchEvent(event));
      return event.defaultPrevented;
    };
    // A held Enter or Space: the first press is the button's, the repeats are cancelled.
    expect([keyOn('keydown', 'Enter'), keyOn('keydown', 'Enter', true), keyOn('keydown', ' ', true)]).toEqual([false, true, true]);
    // A Space with nothing on stage to take it is the focused button's.
    expect([keyOn('keydown', ' '), keyOn('keyup', ' ')]).toEqual([false, false]);
    // A comparator takes the Space to play: its release must not press the button.
    const comparator = (event: KeyboardEvent) => event.key === ' ' && event.preventDefault();
    window.addEventListener('keydown', comparator);
    expect([keyOn('keydown', ' '), keyOn('keyup', ' ')]).toEqual([true, true]);
    window.removeEventListener('keydown', comparator);
    // A pointer click answers and leaves no focus behind for a later Space.
    act(() => void equal.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 })));
    expect(document.activeElement).not.toBe(equal);
    expect(answers(fake).map((c) => c.args.winner)).toEqual([null]);
  });
});

describe('a refused answer', () => {
  it('keeps the question, its Opens and its items; the retry is sent in place', async () => {
    const view = decision(['c1', 'c2']);
    const { fake, root, state } = await screen(view);
    await act(async () => {
      state.blind.value = true;
    });
    await click(byText(root, '[data-side="A"] button', 'Open file'));
    await land(fake.pending('open_externally')[0], null);
    expect(root.querySelector('.ab-notice')?.textContent).toContain('Blind ended for this comparison.');
    press('ArrowLeft');
    // Another view of the same pair lands while the answer is out: it reads as the next question.
    await act(async () => {
      state.view.value = asking(view, ['c1', 'c2']);
    });
    expect(heading(root, 'A')).toBe('Option A');
    await refuse(answers(fake)[0], 'the store is busy');
    expect(state.failure.value).toBe('the store is busy');
    expect(root.querySelector('.ab-notice')?.textContent).toContain('Blind ended for this comparison.');
    expect(heading(root, 'A')).toMatch(/^Chair c[12]$/);
    press('ArrowLeft');
    expect(answers(fake)[1].args).toEqual(expect.objectContaining({ blind: false, inPlace: true }));
  });

  it('without another view keeps the question and its items as they were', async () => {
    const view = decision(['c1', 'c2']);
    view.candidates[0].media = [item('p', 'IMAGE'), item('q', 'IMAGE')];
    view.pairing = [];
    const { fake, root, blindModule } = await screen(view);
    const [c1Side, c1Stage] = blindModule.swapSides('c1', 'c2') ? ['B', 'right'] : ['A', 'left'];
    await click(root.querySelectorAll(`.ab-strip[data-side="${c1Side}"] .strip-item`)[1]);
    press('=');
    await refuse(answers(fake)[0], 'no');
    expect((staged.props![c1Stage] as MediaItem).id).toBe('q');
    expect([...root.querySelectorAll<HTMLButtonElement>('.ab-answers button')].some((b) => b.disabled)).toBe(false);
    press('=');
    expect(answers(fake)).toHaveLength(2);
  });
});

describe('opening a side’s file', () => {
  it('ends blind for this question on both sides; the next question is blind again', async () => {
    const view = decision(['c1', 'c2']);
    const { fake, root, state, blindModule } = await screen(view);
    await act(async () => {
      state.blind.value = true;
    });
    expect([heading(root, 'A'), heading(root, 'B')]).toEqual(['Option A', 'Option B']);
    expect(root.querySelector('.ab-notice')?.textContent).toContain('Opening a file ends blind for this comparison.');
    await click(byText(root, '[data-side="B"] button', 'Open file'));
    const [open] = fake.pending('open_externally');
    const shownB = blindModule.swapSides('c1', 'c2') ? 'c1' : 'c2';
    expect(open.args).toEqual(expect.objectContaining({ candidate: shownB, media: `${shownB}-front` }));
    await land(open, null);
    expect([root.querySelector('.ab-notice strong')?.textContent, root.querySelector('.ab-notice .muted')?.textContent]).toEqual([
      'Blind ended for this comparison.',
      'Both names are back, and this answer will be recorded as judged in place.',
    ]);
    expect([heading(root, 'A'), heading(root, 'B')].sort()).toEqual(['Chair c1', 'Chair c2']);
    expect(byText(root, '[data-side="B"] button', 'Open again')).toBeDefined();
    press('ArrowLeft');
    expect(answers(fake)[0].args).toEqual(expect.objectContaining({ blind: false, inPlace: true }));
    // The same pair put back is a new question, blind again.
    await land(answers(fake)[0], asking(view, ['c1', 'c2']));
    expect([heading(root, 'A'), heading(root, 'B')]).toEqual(['Option A', 'Option B']);
    expect(byText(root, 'button', 'Open again')).toBeUndefined();
  });

  it('an Open that succeeds after the answer does not reveal the next question, even of the same pair', async () => {
    const view = decision(['c1', 'c2']);
    const { fake, root, state } = await screen(view);
    await act(async () => {
      state.blind.value = true;
    });
    press('ArrowLeft');
    await click(byText(root, '[data-side="A"] button', 'Open file'));
    await land(answers(fake)[0], asking(view, ['c1', 'c2']));
    await land(fake.pending('open_externally')[0], null);
    expect([heading(root, 'A'), heading(root, 'B')]).toEqual(['Option A', 'Option B']);
    press('ArrowLeft');
    expect(answers(fake)[1].args).toEqual(expect.objectContaining({ blind: true, inPlace: false }));
  });

  it('a refused Open shows its sentence and blind stays', async () => {
    const view = decision(['c1', 'c2']);
    const { fake, root, state } = await screen(view);
    await act(async () => {
      state.blind.value = true;
    });
    await click(byText(root, '[data-side="A"] button', 'Open file'));
    const sentence = 'That file is no longer where it was when it was imported, so there is nothing to open.';
    await refuse(fake.pending('open_externally')[0], sentence);
    expect(state.failure.value).toBe(sentence);
    expect(heading(root, 'A')).toBe('Option A');
    press('ArrowRight');
    expect(answers(fake)[0].args).toEqual(expect.objectContaining({ blind: true, inPlace: false }));
  });

  it('with blind off says the answer is judged in place', async () => {
    const { fake, root } = await screen(decision(['c1', 'c2']));
    expect(root.querySelector('.ab-notice')).toBeNull();
    await click(byText(root, '[data-side="A"] button', 'Open file'));
    await land(fake.pending('open_externally')[0], null);
    expect(root.querySelector('.ab-notice strong')?.textContent).toBe('Judged in place.');
  });
});

describe('the cards', () => {
  it('hide names, subtitles, notes, Edit and Archive while blind, and keep Open file', async () => {
    const view = decision(['c1', 'c2']);
    view.candidates[1].media = [];
    view.candidates[1].content = 'A plain pine chair.';
    const { root, state, fake } = await screen(view, { blind: true });
    const withText = root.querySelector('.ab-side .content')!.closest('.ab-side')!;
    const withItem = [...root.querySelectorAll('.ab-side')].find((s) => s !== withText)!;
    expect(withText.querySelector('.subtitle')?.textContent).toBe(' ');
    expect(root.textContent).not.toMatch(/Sub c|Notes c|Chair c/);
    expect(root.querySelector('.ab-note')).toBeNull();
    expect([...withItem.querySelectorAll('button')].map((b) => b.textContent)).toContain('Open file');
    expect(withItem.textContent).not.toMatch(/Edit|Archive/);
    expect(withText.querySelector('.card-actions')).toBeNull();
    // A candidate that is its own text draws no frame.
    expect(withText.querySelector('.media-frame')).toBeNull();
    // Nothing about the pair is loaded while hidden.
    expect(sent(fake, 'candidate_annotations')).toEqual([]);
  });

  it('show the editor in place, close an editor left on another candidate, and archive', async () => {
    const view = decision(['c1', 'c2']);
    const { root, state, fake } = await screen(view);
    await act(async () => {
      state.editing.value = 'c1';
    });
    expect(root.querySelectorAll('.edit-card')).toHaveLength(1);
    await act(async () => {
      state.editing.value = 'c4';
      state.view.value = asking(view, ['c2', 'c3']);
    });
    expect(state.editing.value).toBeNull();
    await click(byText(root, '[data-side="A"] button', 'Archive'));
    expect(sent(fake, 'set_candidate_archived')).toEqual([
      expect.objectContaining({ candidate: heading(root, 'A')!.replace('Chair ', ''), archived: true }),
    ]);
  });

  it('close the editor when Blind goes on, answer keys pressed on the Blind box, and bring back what was typed', async () => {
    const view = decision(['c1', 'c2']);
    const { root, state, fake } = await screen(view);
    fake.answer('note_blind', () => null);
    await act(async () => {
      state.editing.value = 'c1';
    });
    await type(root.querySelector('.edit-card input[type="text"]'), 'Chair c1, reupholstered');
    const box = Object.assign(document.createElement('input'), { type: 'checkbox' });
    document.body.append(box);
    await act(async () => state.setBlind(true));
    expect(state.editing.value).toBeNull();
    expect(root.querySelector('.edit-card')).toBeNull();
    press('ArrowRight', {}, box);
    expect(answers(fake)).toHaveLength(1);
    await land(answers(fake)[0], asking(view, ['c1', 'c2']));
    await act(async () => state.setBlind(false));
    await act(async () => {
      state.editing.value = 'c1';
    });
    expect((root.querySelector('.edit-card input[type="text"]') as HTMLInputElement).value).toBe('Chair c1, reupholstered');
    // Cancel drops it: the next opening starts from the candidate again.
    await click(byText(root, '.edit-card button', 'Cancel'));
    await act(async () => {
      state.editing.value = 'c1';
    });
    expect((root.querySelector('.edit-card input[type="text"]') as HTMLInputElement).value).toBe('Chair c1');
    // Editing a question judged in place: the next question is blind again and holds no editor open.
    await act(async () => {
      state.blind.value = true;
    });
    await click(byText(root, '[data-side="A"] button', 'Open file'));
    await land(fake.pending('open_externally')[0], null);
    await click(byText(root, '[data-side="A"] button', 'Edit'));
    expect(root.querySelector('.edit-card')).not.toBeNull();
    await click(byText(root, '.ab-answers button', 'Choose B'));
    await land(answers(fake)[1], asking(view, ['c1', 'c2']));
    expect(state.editing.value).toBeNull();
    press('ArrowLeft');
    expect(answers(fake)).toHaveLength(3);
  });

  it('give the stage the items on show with their marks; a mixed pair falls back to the cards’ frames', async () => {
    const view = decision(['c1', 'c2']);
    const [c1, c2] = view.candidates;
    c1.media = [item('c1-front', 'IMAGE'), item('c1-clip', 'VIDEO')];
    c2.media = [item('c2-front', 'IMAGE')];
    view.pairing = [];
    const { root, fake, blindModule } = await screen(view);
    const note = (media: string, start: number) => ({ subject: { kind: 'media', media }, locus: { kind: 'time_range', start, end: start + 1 }, note: 'here' });
    const calls = fake.pending('candidate_annotations');
    expect(calls.map((c) => c.args.candidate)).toEqual(['c1', 'c2']);
    await land(calls[0], [note('c1-clip', 3), note('c2-front', 9), { subject: { kind: 'candidate' }, locus: { kind: 'whole' }, note: 'x' }]);
    await land(calls[1], []);
    const c1Side = blindModule.swapSides('c1', 'c2') ? 'B' : 'A';
    const c1Stage = c1Side === 'A' ? 'left' : 'right';
    expect(root.querySelectorAll('.ab-side .media-frame')).toHaveLength(0);
    expect((staged.props![c1Stage] as MediaItem).id).toBe('c1-front');
    // Paging c1 to its clip: no partner on the other side, which stays on its picture.
    await click(root.querySelectorAll(`.ab-strip[data-side="${c1Side}"] .strip-item`)[1]);
    expect((staged.props![c1Stage] as MediaItem).id).toBe('c1-clip');
    expect(staged.props![`${c1Stage}Marks`]).toEqual([{ start: 3, end: 4, note: 'here' }]);
    expect(root.querySelectorAll('.ab-side .media-frame')).toHaveLength(2);
  });

  it('move both strips together by the pairing', async () => {
    const view = decision(['c1', 'c2']);
    const [c1, c2] = view.candidates;
    c1.media = [item('x1', 'IMAGE', 'a/one.jpg'), item('x2', 'IMAGE', 'a/two.jpg')];
    c2.media = [item('y1', 'IMAGE', 'b/TWO.png'), item('y2', 'IMAGE', 'b/one.jpg')];
    view.pairing = ['by_name'];
    const { root, blindModule } = await screen(view);
    const c1Side = blindModule.swapSides('c1', 'c2') ? 'B' : 'A';
    const [c1Stage, c2Stage] = c1Side === 'A' ? ['left', 'right'] : ['right', 'left'];
    const onStage = () => [(staged.props![c1Stage] as MediaItem).id, (staged.props![c2Stage] as MediaItem).id];
    expect(onStage()).toEqual(['x1', 'y1']);
    await click(root.querySelectorAll(`.ab-strip[data-side="${c1Side}"] .strip-item`)[1]);
    expect(onStage()).toEqual(['x2', 'y1']);
    await click(root.querySelectorAll(`.ab-strip[data-side="${c1Side}"] .strip-item`)[0]);
    expect(onStage()).toEqual(['x1', 'y2']);
  });
});

describe('viewing coverage', () => {
  it('counts a take as seen, a text as read, what played as heard, and forgets it all when the pair changes', async () => {
    const view = decision(['c1', 'c2']);
    view.candidates[0].media = [item('t1', 'AUDIO')];
    view.candidates[1].media = [];
    view.candidates[1].content = 'Words';
    const { fake } = await screen(view);
    const coverage = await import('../src/media/coverage');
    const byCandidate = (call: { args: Record<string, unknown> }) =>
      Object.fromEntries((call.args.sides as { candidate: string; items: unknown[] }[]).map((s) => [s.candidate, s.items]));
    coverage.noteCoverage('t1', 0.5);
    press('ArrowLeft');
    expect(byCandidate(answers(fake)[0])).toEqual({
      c1: [{ media: 't1', kind: 'AUDIO', coverage: 0.5, seen: true }],
      c2: [{ media: 'c2', kind: 'TEXT', coverage: 1, seen: true }],
    });
    // The same pair again keeps what was heard; another pair starts from nothing.
    await land(answers(fake)[0], asking(view, ['c1', 'c2']));
    expect(coverage.coverageOf('t1')).toEqual({ coverage: 0.5, seen: true });
    press('ArrowLeft');
    await land(answers(fake)[1], asking(view, ['c1', 'c3']));
    expect(coverage.coverageOf('t1')).toEqual({ coverage: 0, seen: true });
    expect(coverage.coverageOf('c2')).toEqual({ coverage: 0, seen: false });
  });
});

describe('the note on the pair', () => {
  it('loads, saves, and clears the note; a failed save stays dirty', async () => {
    const { root, fake } = await screen(decision(['c1', 'c2']));
    const note = () => root.querySelector('.ab-note') as HTMLDetailsElement;
    expect(note().hasAttribute('data-keyboard-guard')).toBe(true);
    expect(byText(note(), 'button', 'Save note')).toBeUndefined();
    await land(fake.pending('comparison_note')[0], 'Sturdier legs');
    expect(note().querySelector('summary')?.textContent).toBe('Note on this pair');
    expect(note().open).toBe(true);
    const field = note().querySelector('textarea')!;
    await type(field, 'Sturdier legs   ');
    expect(note().querySelector('button')).toBeNull();
    await type(field, '');
    await click(byText(note(), 'button', 'Clear note'));
    expect(sent(fake, 'set_comparison_note')).toEqual([expect.objectContaining({ left: 'c1', right: 'c2', note: '' })]);
    await refuse(fake.pending('set_comparison_note')[0], 'refused');
    expect(byText(note(), 'button', 'Clear note')).toBeDefined();
    await type(field, 'Wobbly');
    await click(byText(note(), 'button', 'Save note'));
    await land(fake.pending('set_comparison_note')[0], decision(['c1', 'c2']));
    expect(note().querySelector('button')).toBeNull();
  });

  it('a failed load leaves an empty, ready field and shows the error', async () => {
    const { root, fake, state } = await screen(decision(['c1', 'c2']));
    await refuse(fake.pending('comparison_note')[0], 'cannot read notes');
    expect(state.failure.value).toBe('cannot read notes');
    const note = root.querySelector('.ab-note')!;
    expect(note.querySelector('summary')?.textContent).toBe('Add a note about this pair');
    await type(note.querySelector('textarea'), 'New');
    expect((byText(note, 'button', 'Save note') as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('a pair picked by hand', () => {
  it('names candidates by pseudonym while blind, reads the standing and answers the pair as picked', async () => {
    const view = decision(['c1', 'c2']);
    view.candidates[3].archived = true;
    const { root, fake, state } = await screen(view);
    await act(async () => {
      state.blind.value = true;
    });
    const pick = root.querySelector('.ab-pick')!;
    const [first, second] = [...pick.querySelectorAll('select')];
    const names = [...first.querySelectorAll('option')].map((o) => o.textContent);
    expect(names[0]).toBe('Choose one…');
    expect(names.slice(1)).toEqual([...names.slice(1)].sort((x, y) => x!.localeCompare(y!)));
    expect(names).toHaveLength(4);
    expect(names.every((n) => n === 'Choose one…' || /^Candidate [A-Z]$/.test(n!))).toBe(true);
    const compare = byText(pick, 'button', 'Compare') as HTMLButtonElement;
    await type(first, 'c3', 'change');
    expect(compare.disabled).toBe(true);
    expect((second.querySelector('option[value="c3"]') as HTMLOptionElement).disabled).toBe(true);
    await type(second, 'c1', 'change');
    await click(compare);
    expect(sent(fake, 'pair_standing')).toEqual([expect.objectContaining({ a: 'c3', b: 'c1' })]);
    await land(fake.pending('pair_standing')[0], { relation: 'UNKNOWN', witness: null });
    expect(pick.querySelector('.ab-standing')?.textContent).toBe('Not yet compared. Judging it now asks a genuinely new question.');
    const c3 = state.blindNames.value.get('c3');
    await click(byText(pick, 'button', `Choose Candidate ${c3}`));
    await click(byText(pick, '.ab-answers button', 'Equal'));
    expect(sent(fake, 'record_choice')).toEqual([
      expect.objectContaining({ left: 'c3', right: 'c1', winner: 'c3', blind: true, inPlace: false, positionA: null, sides: [] }),
    ]);
    // A new view while the pair is submitted reads its standing again.
    await land(fake.pending('record_choice')[0], asking(view, ['c1', 'c2']));
    expect(sent(fake, 'pair_standing')).toHaveLength(2);
    await refuse(fake.pending('pair_standing')[0], 'candidate c3 is not part of this decision');
    expect(pick.querySelector('.ab-standing')).toBeNull();
    expect(state.failure.value).toBe('candidate c3 is not part of this decision');
  });

  it('keeps its lists of a large decision as they are when an answer brings a view that names the same candidates', async () => {
    const view = decision(['c1', 'c2'], 300);
    const { root, state } = await screen(view);
    const names = () => [...root.querySelectorAll('.ab-pick select')].map((s) => [...s.querySelectorAll('option')].map((o) => o.textContent));
    expect(names()[0]).toHaveLength(301);
    let redrawn = 0;
    const before = options.diffed;
    options.diffed = (vnode) => {
      if (vnode.type === 'option') redrawn += 1;
      before?.(vnode);
    };
    try {
      await act(async () => {
        state.view.value = asking(view, ['c3', 'c4']);
      });
      expect(heading(root, 'A') ?? heading(root, 'B')).toMatch(/^Chair c[34]$/);
      expect(redrawn).toBe(0);
      // A renamed candidate is listed by its new name, in its new place.
      const renamed = asking(view, ['c3', 'c4']);
      renamed.candidates = renamed.candidates.map((c) => (c.id === 'c7' ? { ...c, title: 'Armchair' } : c));
      await act(async () => {
        state.view.value = renamed;
      });
    } finally {
      options.diffed = before;
    }
    for (const list of names()) expect(list.slice(0, 3)).toEqual(['Choose one…', 'Armchair', 'Chair c1']);
  });

  it('is absent with fewer than two candidates in play', async () => {
    const view = decision(['c1', 'c2'], 2);
    const { root, state } = await screen(view);
    expect(root.querySelector('.ab-pick')).not.toBeNull();
    await act(async () => {
      state.view.value = { ...view, candidates: view.candidates.map((c) => ({ ...c, archived: c.id === 'c2' })) };
    });
    expect(root.querySelector('.ab-pick')).toBeNull();
  });

  it.each([
    [{ relation: 'CONFLICTED', witness: null }, 'Your answers about these two contradict each other. They are ordered both ways at once, so the system will not pick a direction. Judging again is how you settle it.'],
    [{ relation: 'GREATER', kind: 'DIRECT', witness: [] }, 'You judged Ash over Elm. Judging it again replaces that answer.'],
    [{ relation: 'LESS', kind: 'INFERRED', witness: [] }, 'Elm over Ash, worked out from your other choices.'],
    [{ relation: 'EQUIVALENT', kind: 'DIRECT', witness: [] }, 'You judged Ash and Elm equal. Judging it again replaces that answer.'],
    [
      {
        relation: 'EQUIVALENT',
        kind: 'INFERRED',
        witness: [
          { from: 'a', to: 'o', event: 'e1', equivalent: true },
          { from: 'o', to: 'b', event: 'e2', equivalent: true },
        ],
      },
      'Ash and Elm come out equal, worked out from your other choices.Ash with OakOak with ElmAnswering this tests that inference. It is a cross-check, not a new question.',
    ],
    [
      { relation: 'GREATER', kind: 'INFERRED', witness: [{ from: 'a', to: 'o', event: 'e1', equivalent: false }, { from: 'o', to: 'b', event: 'e2', equivalent: false }] },
      'Ash over Elm, worked out from your other choices.Ash over OakOak over ElmAnswering this tests that inference. It is a cross-check, not a new question.',
    ],
  ])('reports %j', async (standing, text) => {
    const { render } = await import('preact');
    const { StandingReport } = await import('../src/screens/ab/StandingReport');
    const names: Record<string, string> = { a: 'Ash', b: 'Elm', o: 'Oak' };
    const root = document.createElement('div');
    render(<StandingReport a="a" b="b" standing={standing as never} nameOf={(id) => names[id] ?? '?'} />, root);
    expect(root.textContent).toBe(text);
    expect(root.querySelector('strong')?.textContent ?? null).toBe(standing.relation === 'CONFLICTED' ? null : text.split(/[,.]/)[0]);
  });
});

describe('the goal', () => {
  async function goal(view: ReturnType<typeof decision>) {
    const fresh = await page(view);
    fresh.fake.answer('set_goal', () => view);
    const { Goal } = await import('../src/screens/ab/Goal');
    const root = await mount(() => <Goal />);
    return { ...fresh, root };
  }

  it('offers a shortlist only with more than one candidate, and sets it with the k shown', async () => {
    const one = await goal(decision(null, 1));
    expect([...one.root.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['pick one', 'rank everything', 'explore']);
    for (const [n, k] of [
      [3, 2],
      [9, 5],
    ]) {
      const { root, fake } = await goal(decision(null, n));
      await type(root.querySelector('select'), 'shortlist', 'change');
      expect(sent(fake, 'set_goal')).toEqual([expect.objectContaining({ goal: { goal: 'shortlist', k } })]);
    }
  });

  it.each([
    ['0', 1],
    ['', 1],
    ['4', 4],
    ['2.6', 3],
    ['9', 6],
  ])('turns a typed k of %j into %d', async (typed, k) => {
    const view = decision(null, 6);
    view.ranking = { ...view.ranking, goal: { goal: 'shortlist', k: 2 } };
    const { root, fake } = await goal(view);
    expect(root.textContent).toContain('of 6');
    const field = root.querySelector('input[type="number"]') as HTMLInputElement;
    expect([field.value, field.min, field.max]).toEqual(['2', '1', '6']);
    await type(field, typed, 'change');
    expect(sent(fake, 'set_goal')).toEqual([expect.objectContaining({ goal: { goal: 'shortlist', k } })]);
    expect(field.value).toBe(String(k));
  });

  it('counts only the candidates in play', async () => {
    const view = decision(null, 6);
    for (const c of view.candidates.slice(4)) c.archived = true;
    const { root, fake } = await goal(view);
    await type(root.querySelector('select'), 'shortlist', 'change');
    expect(sent(fake, 'set_goal')).toEqual([expect.objectContaining({ goal: { goal: 'shortlist', k: 3 } })]);
    const shortlisted = decision(null, 6);
    shortlisted.ranking = { ...shortlisted.ranking, goal: { goal: 'shortlist', k: 2 } };
    for (const c of shortlisted.candidates.slice(4)) c.archived = true;
    const again = await goal(shortlisted);
    expect(again.root.textContent).toContain('of 4');
    const field = again.root.querySelector('input[type="number"]') as HTMLInputElement;
    await type(field, '9', 'change');
    expect(sent(again.fake, 'set_goal')).toEqual([expect.objectContaining({ goal: { goal: 'shortlist', k: 4 } })]);
    // With one candidate left in play there is no cut to make.
    const alone = decision(null, 3);
    for (const c of alone.candidates.slice(1)) c.archived = true;
    const one = await goal(alone);
    expect([...one.root.querySelectorAll('option')].map((o) => o.textContent)).not.toContain('shortlist');
  });

  it('gives the focus back once a goal is picked, and keeps it while the keys step through the list', async () => {
    const { root } = await goal(decision(null, 4));
    const list = root.querySelector('select') as HTMLSelectElement;
    const pick = async (value: string, key: string | null) => {
      list.focus();
      await act(async () => {
        if (key) list.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
        else list.dispatchEvent(new Event('pointerdown', { bubbles: true }));
        list.value = value;
        list.dispatchEvent(new Event('change', { bubbles: true }));
      });
      return document.activeElement === list;
    };
    expect(await pick('pick_one', null)).toBe(false);
    expect(await pick('shortlist', 'ArrowDown')).toBe(true);
    expect(await pick('explore', 'e')).toBe(true);
    expect(await pick('rank_all', 'Enter')).toBe(false);
  });

  it('ignores a k that is not a number', async () => {
    const { typedK } = await import('../src/screens/ab/question');
    expect([typedK('abc', 6), typedK('Infinity', 6), typedK(' 3 ', 6), typedK('-5', 6)]).toEqual([null, null, 3, 1]);
  });
});

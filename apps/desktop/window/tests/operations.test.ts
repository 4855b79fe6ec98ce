import { describe, expect, it, vi } from 'vitest';
import { freshPage, settle, viewOf, workspacePage } from './fakeBridge';

const row = (id: string, archived = false, candidates = 0) => ({ id, name: id.toUpperCase(), candidates, archived });

const workspace = (rows: ReturnType<typeof row>[], name?: string) => workspacePage(rows, name);

describe('local storage', () => {
  it('remembers and restores the open decision, and reads blind-by-default only as "on"', async () => {
    for (const [stored, blind] of [['on', true], ['off', false], ['yes', false], [null, false]] as const) {
      const { decision, state } = await freshPage(stored === null ? {} : { 'kestrabel.blind-by-default': stored });
      expect(state.blindByDefault.value).toBe(blind);
      expect(decision.decision.value).toBe('dec-dining-chairs');
    }
    const { decision, state } = await freshPage();
    decision.restoreDecision();
    expect(decision.decision.value).toBe('dec-dining-chairs');
    decision.rememberDecision('dec-42');
    expect(localStorage.getItem('kestrabel.decision')).toBe('dec-42');
    decision.decision.value = 'dec-other';
    decision.restoreDecision();
    expect(decision.decision.value).toBe('dec-42');
    state.setBlindByDefault(true);
    expect(localStorage.getItem('kestrabel.blind-by-default')).toBe('on');
    state.setBlindByDefault(false);
    expect(localStorage.getItem('kestrabel.blind-by-default')).toBe('off');
  });

  it('ignores a storage that refuses to write', async () => {
    const { decision } = await freshPage();
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    decision.rememberDecision('dec-x');
    expect(decision.decision.value).toBe('dec-x');
    spy.mockRestore();
  });
});

describe('the command client', () => {
  it('sends two-word keys in camelCase and the decision open at the moment of the call', async () => {
    const { fake, api, decision } = await freshPage();
    decision.rememberDecision('dec-a');
    void api.api.choose('c1', 'c2', null, false, true);
    decision.rememberDecision('dec-b');
    void api.api.importStructuredFile('/f.csv', 'name');
    void api.api.rename('New', 'dec-a');
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([
      ['record_choice', { decision: 'dec-a', left: 'c1', right: 'c2', winner: null, blind: false, inPlace: true, positionA: null, sides: [] }],
      ['import_structured_file', { decision: 'dec-b', path: '/f.csv', nameField: 'name', relatedFiles: false, ocrImages: false }],
      ['rename_decision', { decision: 'dec-a', name: 'New' }],
    ]);
  });
});

describe('loading and navigation', () => {
  it('opens the first row when the remembered one is gone, or the first of all when all are archived', async () => {
    for (const [rows, expected] of [
      [[row('dec-x', true), row('dec-y'), row('dec-z')], 'dec-y'],
      [[row('dec-x', true), row('dec-y', true)], 'dec-x'],
    ] as const) {
      const { state, decision } = await workspace([...rows]);
      localStorage.setItem('kestrabel.decision', 'dec-gone');
      decision.restoreDecision();
      await state.load();
      expect(decision.decision.value).toBe(expected);
      expect(state.view.value?.name).toBe(expected);
      expect(state.workspaceReady.value).toBe(true);
    }
  });

  it('shows the empty workspace when there are no rows', async () => {
    const { state } = await workspace([]);
    await state.load();
    expect(state.view.value).toBeNull();
    expect(state.workspaceReady.value).toBe(true);
  });

  it('renames another decision without navigating', async () => {
    const { fake, state, decision } = await workspace([row('dec-a'), row('dec-b')]);
    decision.rememberDecision('dec-a');
    await state.load();
    fake.answer('rename_decision', (args) => viewOf(`renamed ${args.decision}`));
    await state.renameDecision('dec-b', 'Bee');
    expect(state.view.value?.name).toBe('dec-a');
    expect(decision.decision.value).toBe('dec-a');
  });

  it('keeps the open decision on screen when it is archived and every other one is too', async () => {
    const { fake, state, decision, setRows } = await workspace([row('dec-a'), row('dec-b', true)]);
    decision.rememberDecision('dec-a');
    await state.load();
    fake.answer('archive_decision', () => (setRows([row('dec-a', true), row('dec-b', true)]), null));
    await state.archiveDecision('dec-a', true);
    expect(decision.decision.value).toBe('dec-a');
    expect(state.view.value?.name).toBe('dec-a');
  });

  it('shows the empty workspace after deleting the last, open, decision', async () => {
    const { fake, state, decision, setRows } = await workspace([row('dec-a', true)]);
    decision.rememberDecision('dec-a');
    await state.load();
    fake.answer('delete_archived_decision', () => (setRows([]), null));
    await state.deleteArchivedDecision('dec-a');
    expect(state.view.value).toBeNull();
    expect(state.decisions.value).toEqual([]);
  });
});

describe('failures that keep the screen usable', () => {
  it('takes the whole screen only when the load at start-up fails', async () => {
    const { fake, state } = await freshPage();
    fake.answer('this_instance', () => ({ name: 'Ann', id: 'i' }));
    fake.answer('list_decisions', () => new Error('the workspace file is locked'));
    await state.startUp();
    expect(state.openingFailure.value).toBe('the workspace file is locked');

    const first = await workspace([], '');
    await first.state.startUp();
    expect(first.state.openingFailure.value).toBeNull();
    first.fake.answer('name_this_instance', () => new Error('a name can be at most 60 characters'));
    expect(await first.state.nameInstance('x'.repeat(61))).toBe(false);
    first.fake.answer('create_decision', () => new Error('a decision needs a name'));
    expect(await first.state.newDecision(' ')).toBe(false);
    expect(first.state.failure.value).toBe('a decision needs a name');
    expect(first.state.openingFailure.value).toBeNull();
  });
});

describe('imports and the passing line', () => {
  it('words the report of an import', async () => {
    const { state } = await freshPage();
    const cases: [Partial<Record<string, number>>, number, string][] = [
      [{}, 0, 'Nothing to import from that folder'],
      [{ needs_interpretation: 1 }, 0, '1 document noted, not yet interpreted'],
      [{ created: 3, updated: 1, unchanged: 2, needs_interpretation: 2 }, 1,
        '3 added · 1 updated · 2 unchanged · 2 documents noted, not yet interpreted · 1 unreadable'],
    ];
    for (const [counts, unreadable, words] of cases) {
      const report = { created: 0, updated: 0, unchanged: 0, needs_interpretation: 0, ...counts, unreadable: Array(unreadable).fill({}) };
      expect(state.importSummary(report as never)).toBe(words);
    }
  });

  it('reads the undo and redo labels with the imported view', async () => {
    const { fake, state } = await workspace([row('dec-a')]);
    await state.load();
    fake.answer('ingest_folder', () => ({ view: viewOf('dec-a', ['c1']), report: { created: 1, updated: 0, unchanged: 0, needs_interpretation: 0, unreadable: [] } }));
    fake.answer('history_state', () => ({ undo: 'Remove 1 candidate', redo: null }));
    expect(await state.runImport('/p/Photos', { layout: 'flat' })).toBe('dec-a');
    await settle();
    expect(state.history.value).toEqual({ undo: 'Remove 1 candidate', redo: null });
    expect(state.notice.value).toBe('1 added');
  });

  it('gives a replaced notice its own full 6,000 ms', async () => {
    vi.useFakeTimers();
    try {
      const { state } = await freshPage();
      state.notice.value = 'first';
      vi.advanceTimersByTime(5000);
      state.notice.value = 'second';
      vi.advanceTimersByTime(5999);
      expect(state.notice.value).toBe('second');
      vi.advanceTimersByTime(1);
      expect(state.notice.value).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('blind mode and the Files panel', () => {
  it('clears the pointer when blind turns on and toggles it on a second click', async () => {
    const { fake, state } = await freshPage();
    fake.answer('note_blind', () => null);
    const block = { id: 'b1', document: '/d.pdf' };
    state.revealSource(block, 3);
    expect(state.sourceFocus.value).toEqual({ document: '/d.pdf', block: 'b1', hue: 3 });
    expect(state.asideOpen.value).toBe(true);
    state.revealSource(block, 3);
    expect(state.sourceFocus.value).toBeNull();
    state.revealSource(block, 3);
    state.setBlind(true);
    expect(state.sourceFocus.value).toBeNull();
    state.revealSource(block, 3);
    expect(state.sourceFocus.value).toBeNull();
    await settle();
    expect(state.historyRevision.value).toBe(1);
  });

  it('asks for a failed analysis once per opening of a decision', async () => {
    const { fake, state } = await workspace([row('dec-a'), row('dec-b')]);
    fake.answer('media_analysis', () => new Error('cannot decode'));
    await state.requestAnalysis('m1');
    await state.requestAnalysis('m1');
    expect(state.analyses.value.get('m1')).toBeNull();
    await state.openDecision('dec-b');
    await state.requestAnalysis('m1');
    expect(fake.calls.filter((c) => c.command === 'media_analysis')).toHaveLength(2);
  });
});

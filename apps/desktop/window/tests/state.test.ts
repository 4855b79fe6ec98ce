import { describe, expect, it } from 'vitest';
import { freshPage, settle, viewOf } from './fakeBridge';

const count = (fake: { calls: { command: string }[] }, command: string) =>
  fake.calls.filter((c) => c.command === command).length;

describe('the order of returned views', () => {
  it('keeps the later-asked view when two answers come back reversed, with one re-read', async () => {
    const { fake, state } = await freshPage();
    fake.answer('history_state', () => ({ undo: null, redo: null }));
    const first = state.apply(() => fake.invoke('set_goal', {}) as never);
    const second = state.apply(() => fake.invoke('set_criterion', {}) as never);
    const [goal] = fake.pending('set_goal');
    const [criterion] = fake.pending('set_criterion');
    criterion.resolve(viewOf('second'));
    await settle();
    expect(state.view.value?.name).toBe('second');
    goal.resolve(viewOf('first'));
    await settle();
    expect(state.view.value?.name).toBe('second');
    expect(count(fake, 'decision_view')).toBe(1);
    let firstDone = false;
    void first.then(() => (firstDone = true));
    await settle();
    expect(firstDone).toBe(false); // waits for the re-read
    fake.pending('decision_view')[0].resolve(viewOf('fresh'));
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    expect(state.view.value?.name).toBe('fresh');
    expect(count(fake, 'decision_view')).toBe(1);
  });

  it('follows several stale answers during one re-read with exactly one more read', async () => {
    const { fake, state } = await freshPage();
    fake.answer('history_state', () => ({ undo: null, redo: null }));
    const asked = [0, 1, 2, 3, 4, 5, 6].map(() => state.apply(() => fake.invoke('set_goal', {}) as never));
    const calls = fake.pending('set_goal');
    calls[6].resolve(viewOf('newest'));
    await settle();
    calls[0].resolve(viewOf('stale'));
    await settle();
    expect(count(fake, 'decision_view')).toBe(1);
    for (const call of calls.slice(1, 6)) call.resolve(viewOf('stale'));
    await settle();
    expect(count(fake, 'decision_view')).toBe(1);
    fake.pending('decision_view')[0].resolve(viewOf('read 1'));
    await settle();
    expect(count(fake, 'decision_view')).toBe(2);
    fake.pending('decision_view')[0].resolve(viewOf('read 2'));
    expect(await Promise.all(asked)).toEqual([true, true, true, true, true, true, true]);
    expect(count(fake, 'decision_view')).toBe(2);
    expect(state.view.value?.name).toBe('read 2');
  });

  it('resolves false with the error when the re-read fails, and keeps the earlier view', async () => {
    const { fake, state } = await freshPage();
    fake.answer('history_state', () => ({ undo: null, redo: null }));
    const first = state.apply(() => fake.invoke('set_goal', {}) as never);
    const second = state.apply(() => fake.invoke('set_goal', {}) as never);
    const [a, b] = fake.pending('set_goal');
    b.resolve(viewOf('second'));
    await settle();
    a.resolve(viewOf('first'));
    await settle();
    fake.pending('decision_view')[0].reject('the workspace is busy');
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(state.failure.value).toBe('the workspace is busy');
    expect(state.view.value?.name).toBe('second');
  });

  it('drops an answer, and its error, for a decision no longer open', async () => {
    const { fake, state, decision } = await freshPage();
    for (const outcome of ['view', 'error'] as const) {
      decision.rememberDecision('dec-a');
      state.failure.value = null;
      const asked = state.apply(() => fake.invoke('set_goal', {}) as never);
      decision.rememberDecision('dec-b');
      const [call] = fake.pending('set_goal');
      if (outcome === 'view') call.resolve(viewOf('for a'));
      else call.reject('candidate not found');
      expect(await asked).toBe(outcome === 'view');
      expect(state.view.value).toBeNull();
      expect(state.failure.value).toBeNull();
      expect(count(fake, 'decision_view')).toBe(0);
    }
  });

  it('puts a failure into the banner unchanged and clears it when a view lands', async () => {
    const { fake, state } = await freshPage();
    fake.answer('history_state', () => ({ undo: 'Undo rename', redo: null }));
    const failing = state.apply(() => Promise.reject('a shortlist needs k of at least 1'));
    expect(await failing).toBe(false);
    expect(state.failure.value).toBe('a shortlist needs k of at least 1');
    expect(await state.apply(() => Promise.resolve(viewOf('ok') as never))).toBe(true);
    expect(state.failure.value).toBeNull();
    expect(state.history.value.undo).toBe('Undo rename');
  });

  it('refreshes the rail only when the number of candidates changed', async () => {
    const { fake, state } = await freshPage();
    fake.answer('history_state', () => ({ undo: null, redo: null }));
    fake.answer('list_decisions', () => []);
    await state.apply(() => Promise.resolve(viewOf('v', ['c1']) as never));
    expect(count(fake, 'list_decisions')).toBe(1);
    await state.apply(() => Promise.resolve(viewOf('v', ['c2']) as never));
    expect(count(fake, 'list_decisions')).toBe(1);
    await state.apply(() => Promise.resolve(viewOf('v', ['c2', 'c3']) as never));
    expect(count(fake, 'list_decisions')).toBe(2);
  });
});

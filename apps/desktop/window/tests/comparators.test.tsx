import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { settle } from './fakeBridge';
import { byText, click, mount, page, type } from './cardsKit';
import type { AudioAnalysis, MediaItem } from '../src/types';

// jsdom loads and plays nothing. This fake media element keeps a position, a
// duration, whether it is paused or ended and how ready it is, and answers
// play, pause and load the way the comparators rely on.
interface Clip {
  time: number;
  duration: number;
  paused: boolean;
  ended: boolean;
  readyState: number;
  played: number;
  loads: number;
}
const clips = new WeakMap<HTMLMediaElement, Clip>();
const clipOf = (element: HTMLMediaElement): Clip => {
  if (!clips.has(element)) clips.set(element, { time: 0, duration: NaN, paused: true, ended: false, readyState: 4, played: 0, loads: 0 });
  return clips.get(element)!;
};
/** What an anonymous cross-origin load answers (a plain load always brings data). */
let anonymousLoad: 'loadeddata' | 'error' = 'error';
const saved: [object, string, PropertyDescriptor][] = [];

function fake(target: object, name: string, descriptor: PropertyDescriptor) {
  saved.push([target, name, Object.getOwnPropertyDescriptor(target, name)!]);
  Object.defineProperty(target, name, { configurable: true, ...descriptor });
}

beforeEach(() => {
  anonymousLoad = 'error';
});
// Installed for the whole file, so the screens unmounted after each test still find them.
beforeAll(() => {
  const proto = HTMLMediaElement.prototype;
  fake(proto, 'currentTime', {
    get(this: HTMLMediaElement) {
      return clipOf(this).time;
    },
    set(this: HTMLMediaElement, value: number) {
      const clip = clipOf(this);
      clip.time = value;
      clip.ended = false;
    },
  });
  for (const name of ['duration', 'paused', 'ended', 'readyState'] as const) {
    fake(proto, name, {
      get(this: HTMLMediaElement) {
        return clipOf(this)[name];
      },
    });
  }
  fake(proto, 'play', {
    value(this: HTMLMediaElement) {
      const clip = clipOf(this);
      clip.paused = false;
      clip.played += 1;
      return Promise.resolve();
    },
  });
  fake(proto, 'pause', {
    value(this: HTMLMediaElement) {
      clipOf(this).paused = true;
    },
  });
  fake(proto, 'load', {
    value(this: HTMLMediaElement) {
      clipOf(this).loads += 1;
      const answer = this.hasAttribute('crossorigin') ? anonymousLoad : 'loadeddata';
      setTimeout(() => this.dispatchEvent(new Event(answer)), 0);
    },
  });
  fake(HTMLVideoElement.prototype, 'videoWidth', { get: () => 1920 });
  fake(HTMLVideoElement.prototype, 'videoHeight', { get: () => 1080 });
});
afterAll(() => {
  for (const [target, name, descriptor] of saved.splice(0).reverse()) Object.defineProperty(target, name, descriptor);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const item = (id: string, kind: string): MediaItem => ({ id, path: `/takes/${id}`, kind, missing: false });
const analysis = (rms: number, peak = rms + 10): AudioAnalysis => ({ peaks: [0.2, 0.5, 0.3], rms_dbfs: rms, peak_dbfs: peak });

/** A comparator of two items whose analyses the core answers from the table (null: could not be read). */
async function stage(kind: 'AUDIO' | 'VIDEO', levels: Record<string, AudioAnalysis | null>, ids = ['a', 'b']) {
  const fresh = await page(null);
  fresh.fake.answer('media_analysis', ({ media }) => levels[media as string] ?? null);
  const { AudioComparator } = await import('../src/screens/stage/AudioComparator');
  const { VideoComparator } = await import('../src/screens/stage/VideoComparator');
  const coverage = await import('../src/media/coverage');
  const Comparator = kind === 'AUDIO' ? AudioComparator : VideoComparator;
  const pair = { left: item(ids[0], kind), right: item(ids[1], kind) };
  let show: (next: typeof pair) => void = () => {};
  const { useState } = await import('preact/hooks');
  function Host() {
    const [now, setNow] = useState(pair);
    show = setNow;
    return <Comparator left={now.left} right={now.right} leftLabel="A" rightLabel="B" />;
  }
  const root = await mount(() => <Host />);
  await act(async () => settle());
  const element = (side: 0 | 1) => root.querySelectorAll<HTMLMediaElement>('audio, video')[side];
  return {
    ...fresh,
    root,
    coverage,
    element,
    clip: (side: 0 | 1) => clipOf(element(side)),
    volumes: () => [element(0).volume, element(1).volume],
    text: () => root.textContent ?? '',
    /** Sets what a clip's element says and lets it report. */
    report: async (side: 0 | 1, { duration, time }: { duration?: number; time?: number }) => {
      const clip = clipOf(element(side));
      if (duration !== undefined) clip.duration = duration;
      if (time !== undefined) clip.time = time;
      await act(async () => {
        element(side).dispatchEvent(new Event('durationchange'));
        element(side).dispatchEvent(new Event('timeupdate'));
      });
    },
    end: async (side: 0 | 1) => {
      clipOf(element(side)).ended = true;
      clipOf(element(side)).paused = true;
      await act(async () => void element(side).dispatchEvent(new Event('ended')));
    },
    press: async (init: KeyboardEventInit, target: EventTarget = document.body) => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      await act(async () => {
        target.dispatchEvent(event);
        await settle();
      });
      return event;
    },
    button: (text: string) => byText(root, 'button', text) as HTMLButtonElement | undefined,
    show: async (ids: [string, string]) => {
      await act(async () => show({ left: item(ids[0], kind), right: item(ids[1], kind) }));
      await act(async () => settle());
    },
  };
}

/** Lets a routing reload answer: its media events are the tasks queued before this one. */
const reloadSettles = async () => {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve));
    await settle();
  });
};

describe('level matching', () => {
  it.each([
    ['3 dB apart', -20, 'B is 3.0 dB louder. Matching to B clips A by 2.0 dB.'],
    ['1.4 dB apart', -18.4, null],
  ])('takes %s: names the louder one and forecasts the clip, only above 1.5 dB', async (_what, left, warning) => {
    const s = await stage('AUDIO', { a: analysis(left, -1), b: analysis(-17) });
    expect(s.root.querySelector('.level-warning p')?.textContent ?? null).toBe(warning);
    expect(s.text()).toContain(`${left.toFixed(1)} dB`);
  });

  it('matches to the quieter take by lowering the louder one, and Reset undoes it', async () => {
    const s = await stage('AUDIO', { a: analysis(-20), b: analysis(-17) });
    await click(s.button('Match A'));
    expect(s.volumes()).toEqual([1, 0]);
    await s.press({ key: 'b', code: 'KeyB' });
    expect(s.volumes()[0]).toBe(0);
    expect(s.volumes()[1]).toBeCloseTo(10 ** (-3 / 20), 6);
    expect(s.text()).toContain('Matched to A.');
    expect(s.button('Match A')?.getAttribute('aria-pressed')).toBe('true');
    await click(s.button('Reset'));
    expect(s.volumes()).toEqual([0, 1]);
    expect(s.button('Reset')).toBeUndefined();
  });

  it('says the quieter take cannot be raised when routing fails, and keeps the trims at 1', async () => {
    const s = await stage('AUDIO', { a: analysis(-20), b: analysis(-17) });
    const event = await s.press({ key: 'å', code: 'KeyB', altKey: true });
    await reloadSettles();
    expect(event.defaultPrevented).toBe(true);
    expect(s.text()).toContain('A cannot be raised on this system, so levels here can only be matched downward.');
    expect(s.button('Reset')).toBeUndefined();
    expect(s.volumes()).toEqual([1, 0]);
    // The anonymous reload failed, so the take went back to how it was fetched.
    expect(s.element(0).hasAttribute('crossorigin')).toBe(false);
    expect(s.clip(0).loads).toBe(2);
    expect(s.text()).not.toContain('could not be played');
  });

  it('raises the quieter take through a gain node when routing works', async () => {
    anonymousLoad = 'loadeddata';
    const nodes: { gain: { value: number } }[] = [];
    class FakeContext {
      destination = {};
      createMediaElementSource = () => ({ connect: vi.fn() });
      createGain = () => {
        const node = { gain: { value: 1 }, connect: vi.fn() };
        nodes.push(node);
        return node;
      };
      resume = () => Promise.resolve();
    }
    vi.stubGlobal('AudioContext', FakeContext);
    const s = await stage('AUDIO', { a: analysis(-20, -1), b: analysis(-17) });
    await click(s.button('Match B'));
    await reloadSettles();
    expect(s.element(0).crossOrigin).toBe('anonymous');
    expect(nodes).toHaveLength(1);
    expect(nodes[0].gain.value).toBeCloseTo(10 ** (3 / 20), 6);
    expect(s.volumes()).toEqual([1, 0]);
    expect(s.text()).toContain('Matched to B. A clips by 2.0 dB.');
  });

  it('shows no waveform and no warning for a take that could not be read', async () => {
    const s = await stage('AUDIO', { a: null, b: analysis(-17) });
    expect(s.text()).toContain('No waveform: this file could not be read.');
    expect(s.root.querySelector('[aria-label="Why there is no waveform"]')).not.toBeNull();
    expect(s.root.querySelector('.level-warning')).toBeNull();
  });

  it.each([
    ['VIDEO', 'A has no audible sound.', null],
    ['AUDIO', null, 'B is 106.0 dB louder.'],
  ] as const)('%s at -120 and -14 dBFS', async (kind, silence, warning) => {
    const s = await stage(kind, { a: analysis(-120), b: analysis(-14) });
    expect(s.root.querySelector('.silence-line strong')?.textContent ?? null).toBe(silence);
    expect(s.root.querySelector('.level-warning strong')?.textContent ?? null).toBe(warning);
  });
});

describe('transport', () => {
  it.each(['AUDIO', 'VIDEO'] as const)('%s: following a 40 s clip at 35 s puts a 30 s clip at its end', async (kind) => {
    const s = await stage(kind, { a: analysis(-20), b: analysis(-20) });
    await s.report(0, { duration: 40, time: 35 });
    await s.report(1, { duration: 30, time: 3 });
    const event = await s.press({ key: 'a', code: 'KeyA', ctrlKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(s.clip(1).time).toBe(30);
    expect(s.text()).toContain('0:30 / 0:30');
  });

  it('keeps linked video clips their distance apart when one is scrubbed', async () => {
    const s = await stage('VIDEO', { a: { peaks: [], rms_dbfs: -20, peak_dbfs: -3 }, b: null });
    await s.report(0, { duration: 100, time: 12 });
    await s.report(1, { duration: 100, time: 37 });
    await s.press({ key: 'l', code: 'KeyL' });
    await type(s.root.querySelectorAll('input.scrub')[0], '0.07');
    expect([s.clip(0).time, s.clip(1).time].map((t) => Math.round(t * 1000) / 1000)).toEqual([7, 32]);
    expect(s.text()).toContain('0:07 / 1:40');
    expect(s.text()).toContain('0:32 / 1:40');
  });

  it('starts video clips together once both can play, and a pause while buffering leaves both paused', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const s = await stage('VIDEO', { a: analysis(-20), b: analysis(-20) });
    s.clip(0).readyState = 1;
    s.clip(1).readyState = 1;
    await click(s.button('Play both'));
    await click(s.button('Pause'));
    await act(async () => {
      vi.advanceTimersByTime(2500);
      await settle();
    });
    expect([s.clip(0).played, s.clip(1).played, s.clip(0).paused, s.clip(1).paused]).toEqual([0, 0, true, true]);

    await click(s.button('Play both'));
    await act(async () => void s.element(0).dispatchEvent(new Event('canplay')));
    expect(s.clip(0).played).toBe(0);
    await act(async () => {
      s.element(1).dispatchEvent(new Event('canplay'));
      await settle();
    });
    expect([s.clip(0).played, s.clip(1).played]).toEqual([1, 1]);
  });

  it('hands the sound to the other take when the audible one ends, and stops when both have', async () => {
    const s = await stage('AUDIO', { a: analysis(-20), b: analysis(-20) });
    await s.report(0, { duration: 10 });
    await s.report(1, { duration: 20 });
    await click(s.button('Play both'));
    expect([s.clip(0).paused, s.clip(1).paused, ...s.volumes()]).toEqual([false, false, 1, 0]);
    await s.end(0);
    expect(s.volumes()).toEqual([0, 1]);
    expect(s.text()).toContain('Hearing B');
    expect(s.button('Pause')).toBeDefined();
    await s.end(1);
    expect(s.button('Play both')).toBeDefined();
    // Both ended: play starts both again from 0.
    await s.report(0, { time: 10 });
    s.clip(0).ended = true;
    s.clip(1).ended = true;
    await click(s.button('Play both'));
    expect([s.clip(0).time, s.clip(1).time, s.clip(0).paused, s.clip(1).paused]).toEqual([0, 0, false, false]);
  });

  it('switches the audible take by level alone, never pausing or reloading either', async () => {
    const s = await stage('VIDEO', { a: analysis(-20), b: analysis(-20) });
    s.element(1).muted = true;
    await click(s.button('Play both'));
    await act(async () => settle());
    await click(s.root.querySelectorAll('.video-pane')[1]);
    expect([...s.volumes(), s.element(1).muted]).toEqual([0, 1, false]);
    expect([s.clip(0).paused, s.clip(1).paused, s.clip(0).loads, s.clip(1).loads]).toEqual([false, false, 0, 0]);
    expect(s.root.querySelectorAll('.video-pane')[1].querySelector('.pane-tag')?.textContent).toBe('audible');
  });

  it.each(['AUDIO', 'VIDEO'] as const)('%s: a clip that fails to load says so and stops the transport', async (kind) => {
    const s = await stage(kind, { a: analysis(-20), b: analysis(-20) });
    await click(s.button('Play both'));
    await act(async () => void s.element(1).dispatchEvent(new Event('error')));
    expect(s.text()).toContain(`${kind === 'AUDIO' ? 'Audio' : 'Video'} could not be played. Open the file to inspect it.`);
    expect([s.clip(0).paused, s.clip(1).paused]).toEqual([true, true]);
    expect(s.button('Play both')).toBeDefined();
  });

  it('records coverage from position reports', async () => {
    const s = await stage('AUDIO', { a: analysis(-20), b: analysis(-20) });
    await s.report(0, { duration: 30, time: 15 });
    await s.report(0, { time: 6 });
    await s.report(1, { time: 5 });
    expect(s.coverage.coverageOf('a')).toEqual({ coverage: 0.5, seen: true });
    expect(s.coverage.coverageOf('b')).toEqual({ coverage: 0, seen: false });
  });

  it('starts a new pair paused and untrimmed, keeping Link and the audible side', async () => {
    const s = await stage('AUDIO', { a: analysis(-20), b: analysis(-17), c: analysis(-20) });
    await click(s.button('Match A'));
    await s.press({ key: 'b', code: 'KeyB' });
    await s.press({ key: 'l', code: 'KeyL' });
    await click(s.button('Play both'));
    await s.show(['c', 'b']);
    expect(s.button('Play both')).toBeDefined();
    expect(s.button('Reset')).toBeUndefined();
    expect(s.volumes()).toEqual([0, 1]);
    expect(s.button('Link')?.getAttribute('aria-pressed')).toBe('true');
    expect([s.clip(0).paused, s.clip(1).paused]).toEqual([true, true]);
  });
});

describe('keys', () => {
  it('takes the Space it acts on, so a focused answer button is not pressed', async () => {
    const s = await stage('AUDIO', { a: analysis(-20), b: analysis(-20) });
    const answer = document.createElement('button');
    document.body.append(answer);
    const space = await s.press({ key: ' ', code: 'Space' }, answer);
    expect(space.defaultPrevented).toBe(true);
    expect(s.button('Pause')).toBeDefined();
    const held = await s.press({ key: ' ', code: 'Space', repeat: true }, answer);
    expect(held.defaultPrevented).toBe(true);
    expect(s.button('Pause')).toBeDefined();
  });

  it.each([
    ['Space in a text field', { key: ' ', code: 'Space' }, 'input'],
    ['Space inside a keyboard guard', { key: ' ', code: 'Space' }, 'guard'],
    ['Space aimed at a player', { key: ' ', code: 'Space' }, 'audio'],
    ['Control with Z', { key: 'z', code: 'KeyZ', ctrlKey: true }, 'body'],
    ['Alt with another key', { key: 'l', code: 'KeyL', altKey: true }, 'body'],
  ] as const)('leaves %s alone', async (_what, init, from) => {
    const s = await stage('AUDIO', { a: analysis(-20), b: analysis(-20) });
    const guard = document.createElement('div');
    guard.setAttribute('data-keyboard-guard', '');
    guard.append(document.createElement('button'));
    const targets: Record<string, EventTarget> = {
      input: document.body.appendChild(document.createElement('input')),
      guard: document.body.appendChild(guard).firstChild!,
      audio: s.element(0),
      body: document.body,
    };
    const event = await s.press(init, targets[from]);
    expect(event.defaultPrevented).toBe(false);
    expect(s.button('Play both')).toBeDefined();
  });

  it('stands down while the inspector is open', async () => {
    const s = await stage('VIDEO', { a: analysis(-20), b: analysis(-20) });
    await click(s.root.querySelector('[title="Inspect full screen"]'));
    const event = await s.press({ key: ' ', code: 'Space' });
    expect(event.defaultPrevented).toBe(false);
    expect(s.button('Play both')).toBeDefined();
    expect(s.volumes()).toEqual([1, 0]);
  });

  it('steps and toggles the video blocks by K and Shift', async () => {
    const s = await stage('VIDEO', { a: analysis(-20), b: analysis(-20) });
    const blockedPanes = () => [...s.root.querySelectorAll('.video-pane')].map((p) => p.querySelector('.pane-blocked')?.textContent ?? '');
    await s.press({ key: 'k', code: 'KeyK' });
    expect(blockedPanes()).toEqual(['A blocked⇧A to show', '']);
    expect(s.button('Block B')?.getAttribute('aria-pressed')).toBe('true');
    await s.press({ key: 'B', code: 'KeyB', shiftKey: true });
    expect(s.button('Show both')).toBeDefined();
    await s.press({ key: 'k', code: 'KeyK' });
    expect(blockedPanes()).toEqual(['', '']);
    expect(s.button('Block A')?.getAttribute('aria-pressed')).toBe('false');
  });
});

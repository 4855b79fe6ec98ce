import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { click, mount, page } from './cardsKit';
import type { MediaItem } from '../src/types';

// The take and clip comparators are their own tests' business; here they only show what they were given.
const { comparatorStub } = vi.hoisted(() => ({
  comparatorStub: (kind: string) => async () => {
    const { h } = await import('preact');
    return {
      [`${kind[0]}${kind.slice(1).toLowerCase()}Comparator`]: (props: Record<string, unknown>) =>
        h('div', { 'data-comparator': kind, 'data-marks': JSON.stringify([props.leftMarks, props.rightMarks]) }),
    };
  },
}));
vi.mock('../src/screens/stage/AudioComparator', comparatorStub('AUDIO'));
vi.mock('../src/screens/stage/VideoComparator', comparatorStub('VIDEO'));

const item = (id: string, path: string, kind = 'IMAGE', extra: Partial<MediaItem> = {}): MediaItem => ({
  id, path, kind, missing: false, ...extra,
});

// Layout as a browser would give it: panes 900 × 600 side by side with a
// 1-px line between (one 1801-px pane while blinking), pictures centred in
// them and sized by their framing class, then translated and scaled.
const natural: Record<string, [number, number]> = {
  'asset:shots/a.jpg': [3000, 2000],
  'asset:shots/b.jpg': [3000, 2000],
  'asset:shots/c.jpg': [1800, 1200],
  'asset:shots/d.jpg': [1800, 1200],
  'asset:shots/e.jpg': [1200, 600],
  'asset:shots/w.jpg': [3000, 1000],
  'asset:shots/x.jpg': [3000, 1000],
};
let loaded: Set<string>;

const src = (img: HTMLImageElement) => img.getAttribute('src') ?? '';
const naturalOf = (img: HTMLImageElement): [number, number] => (loaded.has(src(img)) ? natural[src(img)] ?? [0, 0] : [0, 0]);

function paneBox(img: HTMLImageElement) {
  const pane = img.closest('.stage-pane') as HTMLElement;
  if (pane.parentElement!.classList.contains('blinking')) return { left: 0, width: 1801, height: 600 };
  return { left: pane.dataset.pane === 'right' ? 901 : 0, width: 900, height: 600 };
}

function layoutOf(img: HTMLImageElement): [number, number] {
  const [w, h] = naturalOf(img);
  if (!w) return [0, 0];
  const pane = paneBox(img);
  if (img.classList.contains('fill')) return [pane.width, pane.height];
  if (img.classList.contains('actual')) return [w, h];
  const s = Math.min(1, pane.width / w, pane.height / h);
  return [w * s, h * s];
}

const transformOf = (img: HTMLImageElement) => {
  const m = /translate\((-?[\d.e+-]+)px, (-?[\d.e+-]+)px\) scale\(([\d.e+-]+)\)/.exec(img.style.transform);
  if (!m) throw new Error(`no transform in "${img.style.transform}"`);
  return { x: Number(m[1]), y: Number(m[2]), scale: Number(m[3]) };
};

function drawnBox(img: HTMLImageElement): DOMRect {
  const [w, h] = layoutOf(img);
  const pane = paneBox(img);
  const t = transformOf(img);
  const cx = pane.left + pane.width / 2 + t.x;
  const cy = pane.height / 2 + t.y;
  return new DOMRect(cx - (w * t.scale) / 2, cy - (h * t.scale) / 2, w * t.scale, h * t.scale);
}

beforeEach(() => {
  loaded = new Set(Object.keys(natural));
  const size = (pick: (img: HTMLImageElement) => number) =>
    function (this: HTMLElement) {
      return this instanceof HTMLImageElement ? pick(this) : 0;
    };
  vi.spyOn(HTMLImageElement.prototype, 'naturalWidth', 'get').mockImplementation(function (this: HTMLImageElement) {
    return naturalOf(this)[0];
  });
  vi.spyOn(HTMLImageElement.prototype, 'naturalHeight', 'get').mockImplementation(function (this: HTMLImageElement) {
    return naturalOf(this)[1];
  });
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(size((img) => layoutOf(img)[0]));
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(size((img) => layoutOf(img)[1]));
  const plain = Element.prototype.getBoundingClientRect;
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    return this instanceof HTMLImageElement ? drawnBox(this) : plain.call(this);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const A = item('a', 'shots/a.jpg');
const B = item('b', 'shots/b.jpg');

async function stage(left: MediaItem | null, right: MediaItem | null) {
  const fresh = await page(null);
  const { PairStage } = await import('../src/screens/stage/PairStage');
  const overlays = await import('../src/overlays');
  const draw = (l: MediaItem | null, r: MediaItem | null) => <PairStage left={l} right={r} leftLabel="A" rightLabel="B" />;
  const root = await mount(() => draw(left, right));
  const panes = () => [...root.querySelectorAll<HTMLElement>('.stage-pane')];
  const pictures = () => panes().map((p) => p.querySelector('img')!);
  const box = () => root.querySelector<HTMLInputElement>('input[aria-label="Magnification, per cent"]')!;
  const button = (label: string) =>
    [...root.querySelectorAll<HTMLButtonElement>('.stage-controls button')].find((b) => b.textContent?.trim().startsWith(label))!;
  return {
    fresh,
    overlays,
    root,
    panes,
    pictures,
    box,
    button,
    framing: () => root.querySelector('.stage-segmented [aria-pressed="true"]')?.textContent?.replace(/\d/g, '').trim(),
    readouts: () => panes().map((p) => p.querySelector('.stage-readout')?.textContent ?? null),
    transforms: () => pictures().map(transformOf),
    rerender: (l: MediaItem | null, r: MediaItem | null) => act(() => render(draw(l, r), root)),
    wheel: (pane: number, init: WheelEventInit) =>
      act(() => {
        panes()[pane].dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, ...init }));
      }),
  };
}

/** A Control-wheel turn whose zoom factor is exactly `factor`. */
const pinch = (factor: number, x: number, y: number): WheelEventInit => ({
  ctrlKey: true, deltaY: -Math.log(factor) / 0.005, clientX: x, clientY: y,
});

async function press(code: string, target: EventTarget = document.body, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { code, bubbles: true, cancelable: true, ...init });
  await act(() => {
    target.dispatchEvent(event);
  });
  return event;
}

describe('stage choice', () => {
  const raw = item('r', 'shots/r.NEF');
  it.each([
    ['two pictures', A, B, 'IMAGE'],
    ['a camera-raw file with its preview', { ...raw, preview: 'previews/r.jpg' }, B, 'IMAGE'],
    ['a camera-raw file without a preview', raw, B, null],
    ['a picture and a video', A, item('v', 'clips/v.webm', 'VIDEO'), null],
    ['two takes', item('t', 't.wav', 'AUDIO'), item('u', 'u.wav', 'AUDIO'), 'AUDIO'],
    ['two clips', item('v', 'v.webm', 'VIDEO'), item('w', 'w.webm', 'VIDEO'), 'VIDEO'],
    ['two texts', item('x', 'x.txt', 'TEXT'), item('y', 'y.txt', 'TEXT'), null],
    ['two documents', item('x', 'x.pdf', 'DOCUMENT'), item('y', 'y.pdf', 'DOCUMENT'), null],
    ['two other files', item('x', 'x.bin', 'OTHER'), item('y', 'y.bin', 'OTHER'), null],
    ['a missing picture', { ...A, missing: true }, B, null],
    ['one side without an item', null, B, null],
  ])('%s', async (_name, left, right, kind) => {
    await page(null);
    const { stageKind } = await import('../src/screens/stage/PairStage');
    expect(stageKind(left as MediaItem | null, right as MediaItem)).toBe(kind);
  });

  it('draws the comparator for pictures and nothing once one side pages to a video', async () => {
    const s = await stage(A, B);
    expect(s.panes()).toHaveLength(2);
    expect(s.pictures().map(src)).toEqual(['asset:shots/a.jpg', 'asset:shots/b.jpg']);
    await s.rerender(item('v', 'clips/v.webm', 'VIDEO'), B);
    expect(s.root.innerHTML).toBe('');
  });

  it('hands takes and clips their marks, empty when none are given', async () => {
    await page(null);
    const { PairStage } = await import('../src/screens/stage/PairStage');
    const marks = [{ start: 1, end: 2, note: 'breath' }];
    const takes = [item('t', 't.wav', 'AUDIO'), item('u', 'u.wav', 'AUDIO')];
    const clips = [item('v', 'v.webm', 'VIDEO'), item('w', 'w.webm', 'VIDEO')];
    let root = await mount(() => <PairStage left={takes[0]} right={takes[1]} leftLabel="A" rightLabel="B" leftMarks={marks} />);
    expect(root.querySelector('[data-comparator]')?.outerHTML).toBe(
      `<div data-comparator="AUDIO" data-marks="${JSON.stringify([marks, []]).replace(/"/g, '&quot;')}"></div>`,
    );
    root = await mount(() => <PairStage left={clips[0]} right={clips[1]} leftLabel="A" rightLabel="B" />);
    expect(root.querySelector('[data-comparator]')?.getAttribute('data-marks')).toBe('[[],[]]');
    expect(root.querySelector('[data-comparator]')?.getAttribute('data-comparator')).toBe('VIDEO');
  });
});

describe('magnification maths', () => {
  it.each([
    [0, 0.05],
    [1, 8],
    [0.5, 0.05 * Math.sqrt(160)],
  ])('the slider at %d magnifies by %d, and reads back there', async (travel, magnification) => {
    const view = await import('../src/screens/stage/imageView');
    expect(view.magnificationAt(travel)).toBeCloseTo(magnification, 12);
    expect(view.travelOf(magnification)).toBeCloseTo(travel, 12);
  });

  it('holds magnifications beyond the limits at the ends of the slider', async () => {
    const view = await import('../src/screens/stage/imageView');
    expect([view.travelOf(0.001), view.travelOf(20)]).toEqual([0, 1]);
  });
});

describe('image comparator', () => {
  it('reads a 3000-px picture fitted into a 900-px pane as 30 %, and zooms about the pointer from there', async () => {
    const s = await stage(A, B);
    expect(s.box().value).toBe('30%');
    expect(s.framing()).toBe('Fit');
    expect(s.readouts()).toEqual([null, null]);

    await s.wheel(0, pinch(1.02, 600, 200));
    expect(s.framing()).toBe('Zoom');
    expect(s.transforms()[0].scale).toBeCloseTo(0.306, 9);
    expect(s.box().value).toBe('31%');
    // Only the left pane zoomed; the right kept its magnification under the new framing.
    expect(s.transforms()[1]).toEqual({ scale: 0.3, x: 0, y: 0 });
    expect(s.readouts()).toEqual(['31%', '30%']);

    await s.wheel(0, pinch(1 / 1.02, 600, 200));
    expect(s.transforms()[0].scale).toBeCloseTo(0.3, 9);
    expect(s.transforms()[0].x).toBeCloseTo(0, 9);
    expect(s.transforms()[0].y).toBeCloseTo(0, 9);
    expect(s.box().value).toBe('30%');
  });

  it('stops growing past 800 % and keeps the point under the pointer still', async () => {
    const s = await stage(A, B);
    const at = { x: 700, y: 120 };
    const fraction = () => {
      const r = s.pictures()[0].getBoundingClientRect();
      return [(at.x - r.left) / r.width, (at.y - r.top) / r.height];
    };
    const start = fraction();
    for (let i = 0; i < 6; i += 1) {
      await s.wheel(0, pinch(Math.E, at.x, at.y));
      expect(fraction()[0]).toBeCloseTo(start[0], 9);
      expect(fraction()[1]).toBeCloseTo(start[1], 9);
    }
    expect(s.box().value).toBe('800%');
    const stopped = s.transforms()[0];
    await s.wheel(0, pinch(Math.E, at.x, at.y));
    expect(s.transforms()[0]).toEqual(stopped);
  });

  type Leaving = 'blur' | 'Enter' | 'Escape';
  it.each<[string, Leaving, string, string[] | null]>([
    ['200', 'blur', '200%', ['200%', '200%']],
    ['200 %', 'Enter', '200%', ['200%', '200%']],
    [' 200% ', 'blur', '200%', ['200%', '200%']],
    ['1000', 'blur', '800%', ['800%', '800%']],
    ['12.5', 'Enter', '13%', ['13%', '13%']],
    ['abc', 'blur', '30%', null],
    ['0', 'blur', '30%', null],
    ['-5', 'Enter', '30%', null],
    ['0x20', 'blur', '30%', null],
    ['200', 'Escape', '30%', null],
  ])('typing %j and leaving by %s shows %s', async (text, leaving, shown, readouts) => {
    const s = await stage(A, B);
    const box = s.box();
    await act(() => box.focus());
    expect(box.value).toBe('30');
    await act(() => {
      box.value = text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
    if (leaving === 'blur') await act(() => box.blur());
    else await press(leaving, box, { key: leaving });
    expect(document.activeElement).not.toBe(box);
    expect(box.value).toBe(shown);
    expect(s.readouts()).toEqual(readouts ?? [null, null]);
    expect(s.framing()).toBe(readouts ? 'Zoom' : 'Fit');
  });

  it('leaves the view alone when the box is entered and left untouched', async () => {
    const s = await stage(A, B);
    await act(() => s.box().focus());
    await act(() => s.box().blur());
    expect([s.framing(), s.box().value]).toEqual(['Fit', '30%']);
  });

  it('sets both panes from the slider, whose thumb reads back where it was put', async () => {
    const s = await stage(A, B);
    const slider = s.root.querySelector<HTMLInputElement>('input[type="range"]')!;
    await act(() => {
      slider.value = '0.5';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
    // 0.05 × 160^0.5
    expect(s.box().value).toBe('63%');
    expect(s.framing()).toBe('Zoom');
    expect(Number(slider.value)).toBeCloseTo(0.5, 9);
  });

  it('gives both panes the left view when Link turns on after zooming only the right', async () => {
    const s = await stage(A, B);
    await s.wheel(1, pinch(2, 1500, 400));
    await s.wheel(1, { deltaX: 30, deltaY: -10 });
    expect(s.transforms()[1].scale).toBeCloseTo(0.6, 9);
    await press('KeyL');
    expect(s.transforms()[1]).toEqual(s.transforms()[0]);
    expect(s.transforms()[0]).toEqual({ scale: 0.3, x: 0, y: 0 });
    expect(s.readouts()).toEqual(['30%', '30%']);
    // While linked a pan of either pane moves both.
    await s.wheel(1, { deltaX: 0, deltaY: 25 });
    expect(s.transforms()).toEqual([
      { scale: 0.3, x: 0, y: -25 },
      { scale: 0.3, x: 0, y: -25 },
    ]);
    await click(s.button('Link'));
    await s.wheel(0, { deltaX: 10, deltaY: 0 });
    expect(s.transforms().map((t) => t.x)).toEqual([-10, 0]);
  });

  it('drags a pane with the pointer captured, but not from its inspect button', async () => {
    const s = await stage(A, B);
    const captured: number[] = [];
    (HTMLElement.prototype as { setPointerCapture?: (id: number) => void }).setPointerCapture = (id) => void captured.push(id);
    try {
      const pointer = (target: Element, type: string, x: number, y: number) =>
        act(() => {
          target.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, pointerId: 7 }));
        });
      const [left] = s.panes();
      await pointer(left, 'pointerdown', 100, 100);
      await pointer(left, 'pointermove', 150, 130);
      await pointer(left, 'pointerup', 150, 130);
      await pointer(left, 'pointermove', 400, 400);
      expect(captured).toEqual([7]);
      expect(s.transforms()[0]).toEqual({ scale: 1, x: 50, y: 30 });
      expect(s.transforms()[1]).toEqual({ scale: 1, x: 0, y: 0 });

      const inspect = left.querySelector('button')!;
      await pointer(inspect, 'pointerdown', 0, 0);
      await pointer(left, 'pointermove', 300, 300);
      expect(s.transforms()[0]).toEqual({ scale: 1, x: 50, y: 30 });
      await click(inspect);
      expect(inspect.title).toBe('Inspect full screen');
      expect(s.overlays.inspector.value).toEqual({ item: A, title: 'A' });
    } finally {
      delete (HTMLElement.prototype as { setPointerCapture?: unknown }).setPointerCapture;
    }
  });

  it('blinks one pane at a time every 900 ms, and stops the timer when blink ends or the stage goes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const s = await stage(item('w', 'shots/w.jpg'), item('x', 'shots/x.jpg'));
    const hidden = () => s.panes().map((p) => p.hasAttribute('data-hidden'));
    await press('KeyN');
    expect(s.root.querySelector('.stage-panes')!.classList.contains('blinking')).toBe(true);
    expect(s.button('Blink').textContent).toContain('Blinking');
    expect(hidden()).toEqual([false, true]);
    // One pane now spans the stage, so the fitted base is measured again.
    expect(s.box().value).toBe('60%');
    await act(() => void vi.advanceTimersByTime(900));
    expect(hidden()).toEqual([true, false]);
    await act(() => void vi.advanceTimersByTime(900));
    expect(hidden()).toEqual([false, true]);
    await press('Space');
    expect(hidden()).toEqual([false, false]);
    expect(vi.getTimerCount()).toBe(0);
    await press('KeyN');
    expect(vi.getTimerCount()).toBe(1);
    await act(() => render(null, s.root));
    expect(vi.getTimerCount()).toBe(0);
  });

  type From = 'page' | 'note' | 'guard' | 'audio' | 'button';
  it.each<[string, From, KeyboardEventInit, { framing: string; blinking: boolean; linked: boolean; taken: boolean }]>([
    ['Digit2', 'page', {}, { framing: 'Fill', blinking: false, linked: false, taken: true }],
    ['Digit3', 'page', { key: '"' }, { framing: 'Zoom', blinking: false, linked: false, taken: true }],
    ['Space', 'button', {}, { framing: 'Fit', blinking: true, linked: false, taken: true }],
    ['KeyN', 'page', {}, { framing: 'Fit', blinking: true, linked: false, taken: true }],
    ['KeyL', 'page', {}, { framing: 'Fit', blinking: false, linked: true, taken: false }],
    ['Space', 'note', {}, { framing: 'Fit', blinking: false, linked: false, taken: false }],
    ['Digit2', 'note', {}, { framing: 'Fit', blinking: false, linked: false, taken: false }],
    ['Digit2', 'guard', {}, { framing: 'Fit', blinking: false, linked: false, taken: false }],
    ['Space', 'audio', {}, { framing: 'Fit', blinking: false, linked: false, taken: false }],
    ['Digit2', 'page', { ctrlKey: true }, { framing: 'Fit', blinking: false, linked: false, taken: false }],
    ['KeyL', 'page', { altKey: true }, { framing: 'Fit', blinking: false, linked: false, taken: false }],
    ['Digit2', 'page', { metaKey: true }, { framing: 'Fit', blinking: false, linked: false, taken: false }],
  ])('%s from the %s (%j)', async (code, from, init, expected) => {
    const s = await stage(A, B);
    const guard = document.createElement('div');
    guard.setAttribute('data-keyboard-guard', '');
    guard.innerHTML = '<button type="button">Note</button>';
    const targets: Record<From, Element> = {
      page: document.body,
      note: document.createElement('textarea'),
      guard: guard.querySelector('button')!,
      audio: document.createElement('audio'),
      button: s.button('Link'),
    };
    document.body.append(guard, targets.note, targets.audio);
    const event = await press(code, targets[from], init);
    expect({
      framing: s.framing(),
      blinking: s.panes().some((p) => p.hasAttribute('data-hidden')),
      linked: s.button('Link').getAttribute('aria-pressed') === 'true',
      taken: event.defaultPrevented,
    }).toEqual(expected);
  });

  it('ignores its keys while the inspector stands in front, and resets the transforms on a framing key', async () => {
    const s = await stage(A, B);
    await s.wheel(0, pinch(2, 450, 300));
    await act(() => void (s.overlays.inspector.value = { item: A, title: 'A' }));
    await press('Digit1');
    expect(s.framing()).toBe('Zoom');
    await act(() => void (s.overlays.inspector.value = null));
    await press('Digit1');
    expect(s.framing()).toBe('Fit');
    expect(s.transforms()).toEqual([
      { scale: 1, x: 0, y: 0 },
      { scale: 1, x: 0, y: 0 },
    ]);
  });

  it('keeps framing, transforms and Link across picture pairs, and starts afresh after another kind', async () => {
    const s = await stage(A, B);
    await press('Digit2');
    await press('KeyL');
    await s.wheel(0, { deltaX: -40, deltaY: 0 });
    // The next pair has not loaded yet: its panes keep the old bases until it has.
    loaded.delete('asset:shots/c.jpg');
    loaded.delete('asset:shots/e.jpg');
    await s.rerender(item('c', 'shots/c.jpg'), item('e', 'shots/e.jpg'));
    expect(s.pictures().map(src)).toEqual(['asset:shots/c.jpg', 'asset:shots/e.jpg']);
    expect(s.framing()).toBe('Fill');
    expect(s.button('Link').getAttribute('aria-pressed')).toBe('true');
    expect(s.transforms()).toEqual([
      { scale: 1, x: 40, y: 0 },
      { scale: 1, x: 40, y: 0 },
    ]);
    expect(s.box().value).toBe('30%');
    loaded.add('asset:shots/c.jpg');
    loaded.add('asset:shots/e.jpg');
    await act(() => {
      for (const picture of s.pictures()) picture.dispatchEvent(new Event('load'));
    });
    // Filling 900 × 600: 1800 × 1200 by half; 1200 × 600 by its height, at its own size.
    expect(s.box().value).toBe('50%');
    expect(s.readouts()).toEqual(['50%', '100%']);
    expect(s.root.querySelector('.stage-percent-right')?.textContent).toBe('/ 100%');

    await s.rerender(item('t', 't.wav', 'AUDIO'), item('u', 'u.wav', 'AUDIO'));
    expect(s.panes()).toHaveLength(0);
    expect(s.root.querySelector('[data-comparator="AUDIO"]')).not.toBeNull();
    await s.rerender(A, B);
    expect(s.framing()).toBe('Fit');
    expect(s.button('Link').getAttribute('aria-pressed')).toBe('false');
    expect(s.transforms()[0]).toEqual({ scale: 1, x: 0, y: 0 });
  });

  it('resets the transforms on "Reset view" and keeps the framing', async () => {
    const s = await stage(A, B);
    await click(s.button('Fill'));
    await s.wheel(1, { deltaX: 5, deltaY: 5 });
    await click(s.button('Reset view'));
    expect(s.framing()).toBe('Fill');
    expect(s.transforms()[1]).toEqual({ scale: 1, x: 0, y: 0 });
  });

  it('draws nothing unless both are present pictures', async () => {
    await page(null);
    const { ImageComparator } = await import('../src/screens/stage/ImageComparator');
    for (const [left, right] of [[A, null], [A, { ...B, missing: true }], [A, item('t', 't.wav', 'AUDIO')]] as const) {
      const root = await mount(() => <ImageComparator left={left} right={right} leftLabel="A" rightLabel="B" />);
      expect(root.innerHTML).toBe('');
    }
  });
});

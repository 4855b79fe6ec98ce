import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { options } from 'preact';
import { act } from 'preact/test-utils';
import { settle } from './fakeBridge';
import { click, fact, mount, page } from './cardsKit';
import type { Candidate, MediaItem } from '../src/types';

const item = (id: string, path: string, kind: string, extra: Partial<MediaItem> = {}): MediaItem => ({
  id, path, kind, missing: false, ...extra,
});

const candidate = (id: string, media: MediaItem[], content: string | null = null): Candidate =>
  ({ id, title: id, subtitle: null, notes: '', content, archived: false, tags: [], attributes: [], media }) as Candidate;

/** A fresh page with the kit's modules loaded over it. */
async function kit() {
  const fresh = await page(null);
  const media = await import('../src/media');
  return { ...fresh, media };
}

// jsdom plays nothing: a media element here plays until paused, and says so by its events.
beforeEach(() => {
  const playing = new WeakSet<HTMLMediaElement>();
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    playing.add(this);
    this.dispatchEvent(new Event('play'));
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    if (playing.delete(this)) this.dispatchEvent(new Event('pause'));
  });
  vi.spyOn(HTMLMediaElement.prototype, 'paused', 'get').mockImplementation(function (this: HTMLMediaElement) {
    return !playing.has(this);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('addresses and labels', () => {
  it.each([
    ['client.v2/README', null],
    ['C:\\Takes\\mix.final.WAV', 'WAV'],
    ['shots/a.nef', 'NEF'],
    ['notes/draft.', null],
    ['home/.profile', null],
    ['box/file.abcdefghijk', null],
    ['box/file.tar-gz', null],
  ])('extensionOf(%s) is %s', async (path, expected) => {
    const { media } = await kit();
    expect(media.extensionOf(path)).toBe(expected);
  });

  it.each([
    ['DOCUMENT', 'client.v2/README', 'Document'],
    ['OTHER', 'client.v2/README', 'File'],
    ['OTHER', 'tools/setup.EXE', 'EXE'],
  ])('a %s file %s is framed as "%s"', async (kind, path, label) => {
    const { media } = await kit();
    const root = await mount(() => <media.MediaFrame item={item('m', path, kind)} />);
    expect(root.querySelector('.media-frame.file')?.textContent).toBe(label);
  });

  it('gives a lone path its file name and two paths their differing folders', async () => {
    const { media } = await kit();
    const both = ['C:\\Files\\Aurora\\brief.txt', 'C:\\Files\\Harbor\\brief.txt'];
    expect(media.relativePath(both[0], both)).toBe('Aurora/brief.txt');
    expect(media.relativePath('/a//b/c.txt')).toBe('c.txt');
  });

  it('picks the face and the shared kind', async () => {
    const { media } = await kit();
    const take = item('t', 'a.wav', 'AUDIO');
    const clip = item('v', 'a.webm', 'VIDEO');
    expect(media.faceIndex(candidate('c', [take, clip, item('p', 'a.png', 'IMAGE')]))).toBe(2);
    expect(media.face(candidate('c', [take, clip]))?.id).toBe('v');
    expect(media.faceIndex(candidate('c', []))).toBe(-1);
    expect(media.sharedKind(take, { ...take, id: 't2' })).toBe('AUDIO');
    expect([media.sharedKind(take, clip), media.sharedKind(take, { ...take, missing: true }), media.sharedKind(take, null)]).toEqual([null, null, null]);
  });

  it('shows the size of the item on show for "file_size", read from size_bytes', async () => {
    const { media } = await kit();
    const c = candidate('c', []);
    c.attributes = [['file_size', fact({ type: 'text', value: 'stored' }) as never]];
    const shown = media.attributeShown(c, 'file_size', item('m', 'a.png', 'IMAGE', { size_bytes: 1536 }));
    expect(shown).toMatchObject({ value: { type: 'text', value: '1.5 KB' }, source: 'IMPORTED', review_state: 'CONFIRMED' });
    expect(media.attributeShown(c, 'file_size', item('m', 'a.png', 'IMAGE', { size_bytes: null }))?.value).toEqual({ type: 'text', value: 'stored' });
  });
});

describe('camera-raw pictures', () => {
  it('frames a NEF without a preview as a file, and with one shows and inspects the preview', async () => {
    const { media } = await kit();
    const { Inspector } = await import('../src/media/Inspector');
    const raw = item('r', '/shots/DSC_0001.NEF', 'IMAGE');
    const bare = await mount(() => <media.MediaFrame item={raw} title="Shot" />);
    expect(bare.querySelector('img')).toBeNull();
    expect(bare.querySelector('.media-frame.file')?.textContent).toBe('NEF');

    const previewed = { ...raw, preview: '/data/previews/abc.jpg' };
    const root = await mount(() => (
      <>
        <media.MediaFrame item={previewed} title="Shot" />
        <Inspector />
      </>
    ));
    expect(root.querySelector('.media-frame img')?.getAttribute('src')).toBe('asset:/data/previews/abc.jpg');
    await click(root.querySelector('.media-frame.image'));
    expect(root.querySelector('.inspector img')?.getAttribute('src')).toBe('asset:/data/previews/abc.jpg');
    expect(root.querySelector('.inspector-title')?.textContent).toBe('Shot');
    expect(media.coverageOf('r')).toEqual({ coverage: 1, seen: true });
  });
});

describe('one item plays at a time', () => {
  const analysis = { peaks: [0.2, 0.9, 0.4], rms_dbfs: -20, peak_dbfs: -1 };

  async function players(items: MediaItem[]) {
    const fresh = await kit();
    fresh.fake.answer('media_analysis', () => analysis);
    const root = await mount(() => (
      <>
        {items.map((i) => (
          <div key={i.id} data-id={i.id}>
            <fresh.media.MediaFrame item={i} />
          </div>
        ))}
      </>
    ));
    await act(settle);
    const element = (id: string) => root.querySelector(`[data-id="${id}"] audio, [data-id="${id}"] video`) as HTMLMediaElement;
    return { ...fresh, root, element };
  }

  it('a second take stops the first, and draws its waveform from media_analysis', async () => {
    const { root, element, fake, media } = await players([item('t1', 'one.wav', 'AUDIO'), item('t2', 'two.wav', 'AUDIO')]);
    expect(fake.calls.filter((c) => c.command === 'media_analysis').map((c) => c.args.media)).toEqual(['t1', 't2']);
    expect(root.querySelectorAll('[data-id="t1"] .waveform rect.bar')).toHaveLength(3);
    await click(root.querySelector('[data-id="t1"] button.play'));
    expect(element('t1').paused).toBe(false);
    expect(root.querySelector('[data-id="t1"] button.play')?.getAttribute('title')).toBe('Pause');
    await click(root.querySelector('[data-id="t2"] button.play'));
    expect([element('t1').paused, element('t2').paused]).toEqual([true, false]);
    expect(media.nowPlaying.value).toBe('t2');
    await click(root.querySelector('[data-id="t2"] button.play'));
    expect([element('t2').paused, media.nowPlaying.value]).toEqual([true, null]);
  });

  it('a video and a take stop each other', async () => {
    const { root, element, media } = await players([item('t', 'take.wav', 'AUDIO'), item('v', 'clip.webm', 'VIDEO')]);
    expect(element('v').getAttribute('src')).toBe('asset:clip.webm#t=0.5');
    await click(root.querySelector('[data-id="t"] button.play'));
    await act(async () => void element('v').play());
    expect([element('t').paused, element('v').paused, media.nowPlaying.value]).toEqual([true, false, 'v']);
    await click(root.querySelector('[data-id="t"] button.play'));
    expect([element('t').paused, element('v').paused, media.nowPlaying.value]).toEqual([false, true, 't']);
  });

  it('a refused play gives the claim back', async () => {
    const { root, media } = await players([item('t', 'take.wav', 'AUDIO')]);
    vi.mocked(HTMLMediaElement.prototype.play).mockImplementation(() => Promise.reject(new Error('not allowed')));
    await click(root.querySelector('button.play'));
    await act(settle);
    expect(media.nowPlaying.value).toBeNull();
  });
});

describe('waveforms', () => {
  it.each([
    ['240 peaks in 10 bars take the largest of each run of 24', Array.from({ length: 240 }, (_, i) => (i % 24 === 23 ? (i + 1) / 240 : 0)), 10, [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1]],
    ['a run ending before its largest neighbour does not take it', [0.1, 0.5, 0.2, 0.9, 0.3], 2, [0.5, 0.9]],
    ['fewer peaks than bars are drawn one each', [0.3, null, 0.6], 56, [0.3, 0, 0.6]],
  ])('%s', async (_name, peaks, bars, expected) => {
    const { media } = await kit();
    expect(media.reducePeaks(peaks, bars).map((v) => Number(v.toFixed(4)))).toEqual(expected);
  });

  it('draws silence as bars of 2.5, marks clamped, and answers a seek as a fraction', async () => {
    const { media } = await kit();
    const seeks: number[] = [];
    const root = await mount(() => (
      <media.Waveform peaks={new Array(20).fill(0)} bars={10} progress={0.5} onSeek={(f) => seeks.push(f)} marks={[{ start: 2, end: 0.5 }, { start: NaN, end: NaN, note: 'Chorus' }]} />
    ));
    const bars = [...root.querySelectorAll('rect.bar')];
    expect(bars.map((b) => b.getAttribute('height'))).toEqual(new Array(10).fill('2.5'));
    expect(bars.filter((b) => b.classList.contains('played'))).toHaveLength(5);
    const marks = [...root.querySelectorAll('rect.mark')].map((m) => [m.getAttribute('x'), m.getAttribute('width'), m.textContent]);
    expect(marks).toEqual([['5', '5', 'Marked range'], ['0', '0.35', 'Chorus']]);
    const svg = root.querySelector('svg')!;
    svg.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 50 }) as DOMRect;
    svg.dispatchEvent(new MouseEvent('click', { clientX: 150, bubbles: true }));
    svg.dispatchEvent(new MouseEvent('click', { clientX: 400, bubbles: true }));
    expect(seeks).toEqual([0.25, 1]);
  });
});

describe('many takes on one screen', () => {
  it('an analysis that lands redraws only the take it belongs to', async () => {
    const { media, fake } = await kit();
    const takes = Array.from({ length: 60 }, (_, i) => item(`t${i}`, `take${i}.wav`, 'AUDIO'));
    const root = await mount(() => (
      <>
        {takes.map((t) => (
          <media.Thumb key={t.id} item={t} />
        ))}
      </>
    ));
    const asked = fake.pending('media_analysis');
    expect(asked.map((c) => c.args.media)).toEqual(takes.map((t) => t.id));
    // Counts the waveforms drawn, redrawn ones included, as the answers land one by one.
    let drawn = 0;
    const before = options.diffed;
    options.diffed = (vnode) => {
      if (vnode.type === media.Waveform) drawn += 1;
      before?.(vnode);
    };
    try {
      for (const call of asked) {
        await act(async () => {
          call.resolve({ peaks: [0.2, 0.9, 0.4], rms_dbfs: -20, peak_dbfs: -1 });
          await settle();
        });
      }
    } finally {
      options.diffed = before;
    }
    expect(root.querySelectorAll('.thumb.audio .waveform')).toHaveLength(takes.length);
    expect(drawn).toBe(takes.length);
  });
});

describe('the text frame', () => {
  it('asks for the first 16,000 bytes only and shows 4,000 characters', async () => {
    const { media } = await kit();
    const asked: RequestInit[] = [];
    const long = 'é'.repeat(9000);
    vi.stubGlobal('fetch', vi.fn(async (_url: string, init: RequestInit) => {
      asked.push(init);
      return new Response(new TextEncoder().encode(long).slice(0, 16_000), { status: 206 });
    }));
    const root = await mount(() => <media.MediaFrame item={item('x', '/notes/long.txt', 'TEXT')} />);
    expect(root.textContent).toBe('Reading…');
    await act(() => settle(60));
    expect(new Headers(asked[0].headers).get('Range')).toBe('bytes=0-15999');
    expect(asked).toHaveLength(1);
    expect(root.querySelector('pre')?.textContent).toBe('é'.repeat(4000));
  });

  it('shows an empty text when the fetch fails, and asks nothing of a file known to be empty', async () => {
    const { media } = await kit();
    const fetched = vi.fn(async () => new Response('gone', { status: 404 }));
    vi.stubGlobal('fetch', fetched);
    const root = await mount(() => <media.MediaFrame item={item('x', '/notes/gone.txt', 'TEXT')} />);
    await act(() => settle(60));
    expect(root.querySelector('pre')?.textContent).toBe('');
    expect(fetched).toHaveBeenCalledTimes(1);
    const empty = await mount(() => <media.MediaFrame item={item('y', '/notes/empty.txt', 'TEXT', { size_bytes: 0 })} />);
    expect(empty.querySelector('pre')?.textContent).toBe('');
    await act(() => settle(60));
    expect(fetched).toHaveBeenCalledTimes(1);
  });
});

describe('the strip', () => {
  it('numbers the items, never names them, and counts the shown one with its size', async () => {
    const { media } = await kit();
    const picks: number[] = [];
    const items = [item('a', '/secret/alpha.pdf', 'DOCUMENT'), item('b', '/secret/beta.png', 'IMAGE', { size_bytes: 2048 })];
    const root = await mount(() => <media.MediaStrip items={items} at={1} onPick={(i) => picks.push(i)} />);
    const buttons = [...root.querySelectorAll('button.strip-item')];
    expect(buttons.map((b) => [b.getAttribute('title'), b.getAttribute('aria-pressed')])).toEqual([['1 of 2', 'false'], ['2 of 2', 'true']]);
    expect(root.querySelector('.strip-count')?.textContent).toBe('2 of 2 · 2.0 KB');
    expect(root.textContent).not.toMatch(/alpha|beta/);
    await click(buttons[0]);
    expect(picks).toEqual([0]);
  });
});

describe('blind mode', () => {
  it('keeps a document thumbnail\'s extension but not its path, and a value\'s words but not its citation', async () => {
    const { media, state } = await kit();
    const cited = fact({ type: 'text', value: '46 cm' }, { source_ref: 'brochures/oak.pdf', provenance: { document: 'brochures/oak.pdf', quote: 'seat 46 cm', before: '', after: '' } });
    const root = await mount(() => (
      <>
        <media.Thumb item={item('d', '/secret/oak.pdf', 'DOCUMENT')} />
        <media.Value fact={cited as never} />
      </>
    ));
    expect(root.querySelector('.thumb')?.getAttribute('title')).toBe('/secret/oak.pdf');
    expect(root.querySelector('.value')?.getAttribute('title')).toBe('From brochures/oak.pdf');
    await act(async () => {
      state.blind.value = true;
    });
    expect(root.querySelector('.thumb')?.textContent).toBe('PDF');
    expect(root.querySelector('.thumb')?.getAttribute('title') ?? '').toBe('');
    expect(root.querySelector('.value')?.textContent).toBe('“seat 46 cm”');
    expect(root.querySelector('.value')?.getAttribute('title') ?? '').toBe('');
  });

  it.each([
    ['a record file', 'chairs.CSV', 'seat 46 cm'],
    ['a document', 'chairs.pdf', '“seat 46 cm”'],
  ])('shows words read from %s %s', async (_name, document, shown) => {
    const { media } = await kit();
    const value = fact({ type: 'text', value: '46' }, { provenance: { document, quote: 'seat 46 cm', before: '', after: '' } });
    const root = await mount(() => <media.Value fact={value as never} />);
    expect(root.textContent).toBe(shown);
  });
});

describe('the inspector', () => {
  async function inspector() {
    const fresh = await kit();
    const { Inspector, openInspector } = await import('../src/media/Inspector');
    const root = await mount(() => <Inspector />);
    return { ...fresh, root, openInspector };
  }

  it.each([
    ['nothing', null],
    ['a missing picture', item('p', 'a.png', 'IMAGE', { missing: true })],
    ['a take', item('t', 'a.wav', 'AUDIO')],
    ['a document', item('d', 'a.pdf', 'DOCUMENT')],
  ])('refuses %s', async (_name, subject) => {
    const { openInspector, state, root } = await inspector();
    expect(openInspector(subject)).toBe(false);
    expect(state.somethingIsInFront()).toBe(false);
    expect(root.querySelector('.inspector')).toBeNull();
  });

  it('takes Escape from everything behind it and closes; "0" and Fit reset the zoom', async () => {
    const { openInspector, state, root, media } = await inspector();
    const behind = vi.fn((event: KeyboardEvent) => event.key === 'Escape');
    window.addEventListener('keydown', behind);
    try {
      await act(async () => void openInspector(item('v', 'clip.webm', 'VIDEO'), 'Option A'));
      expect(state.somethingIsInFront()).toBe(true);
      expect(media.coverageOf('v').seen).toBe(false);
      const surface = root.querySelector('.inspector-surface')!;
      await act(async () => void surface.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, cancelable: true })));
      const zoom = () => root.querySelector('.inspector-zoom')?.textContent;
      expect(zoom()).toBe(`${Math.round(Math.exp(0.5) * 100)}%`);
      await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: '0' })));
      expect(zoom()).toBe('100%');
      await act(async () => void surface.dispatchEvent(new WheelEvent('wheel', { deltaY: 10000, ctrlKey: true, cancelable: true })));
      expect(zoom()).toBe('10%');
      await click([...root.querySelectorAll('.inspector-bar button')].find((b) => b.textContent === 'Fit'));
      expect(zoom()).toBe('100%');
      const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
      await act(async () => void document.body.dispatchEvent(escape));
      expect(escape.defaultPrevented).toBe(true);
      expect(behind.mock.results.some((r) => r.value)).toBe(false);
      expect(root.querySelector('.inspector')).toBeNull();
      expect(state.somethingIsInFront()).toBe(false);
      await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
      expect(behind.mock.results.filter((r) => r.value)).toHaveLength(1);
    } finally {
      window.removeEventListener('keydown', behind);
    }
  });

  it('closes on a click on the backdrop, not on the media', async () => {
    const { openInspector, root } = await inspector();
    await act(async () => void openInspector(item('p', 'a.png', 'IMAGE'), 'Photo'));
    await click(root.querySelector('.inspector img'));
    expect(root.querySelector('.inspector')).not.toBeNull();
    await click(root.querySelector('.inspector-surface'));
    expect(root.querySelector('.inspector')).toBeNull();
  });
});

describe('viewing coverage', () => {
  it.each([
    ['a take heard to 30 % then sought back to 10 % stays at 0.3', [0.3, 0.1], 0.3],
    ['past the end records 1', [1.4], 1],
    ['a negative fraction records 0', [-0.2], 0],
  ])('%s', async (_name, fractions, expected) => {
    const { media } = await kit();
    for (const f of fractions) media.noteCoverage('m', f);
    expect(media.coverageOf('m')).toEqual({ coverage: expected, seen: true });
  });

  it('reads a side as the mean of its things, and forgets everything on reset', async () => {
    const { media } = await kit();
    const takes = candidate('c', [item('t1', 'a.wav', 'AUDIO'), item('t2', 'b.wav', 'AUDIO')]);
    media.noteSeen('t1');
    media.noteCoverage('t1', 1);
    media.noteSeen('t1');
    expect(media.sideViewing('A', takes)).toEqual({
      position: 'A',
      candidate: 'c',
      coverage: 0.5,
      items: [
        { media: 't1', kind: 'AUDIO', coverage: 1, seen: true },
        { media: 't2', kind: 'AUDIO', coverage: 0, seen: false },
      ],
    });
    expect(media.sideViewing('B', candidate('bare', []))).toEqual({ position: 'B', candidate: 'bare', coverage: 0, items: [] });
    expect(media.sideViewing('B', candidate('blank', [], '   ')).items).toEqual([]);
    const texted = candidate('own', [], 'A plain chair.');
    media.noteCoverage('own', 1);
    expect(media.sideViewing('B', texted).items).toEqual([{ media: 'own', kind: 'TEXT', coverage: 1, seen: true }]);
    const before = media.coverageTick.value;
    media.resetCoverage();
    expect(media.coverageTick.value).toBe(before + 1);
    expect(['t1', 't2', 'own'].map(media.coverageOf)).toEqual(new Array(3).fill({ coverage: 0, seen: false }));
  });

  it('raises a take\'s coverage as it plays', async () => {
    const { media } = await kit();
    const root = await mount(() => <media.MediaFrame item={item('t', 'a.wav', 'AUDIO')} />);
    const audio = root.querySelector('audio')!;
    Object.defineProperty(audio, 'duration', { value: 200, configurable: true });
    Object.defineProperty(audio, 'currentTime', { value: 50, writable: true, configurable: true });
    await act(async () => void audio.dispatchEvent(new Event('timeupdate')));
    expect(media.coverageOf('t')).toEqual({ coverage: 0.25, seen: true });
    expect(root.querySelector('.time')?.textContent).toBe('0:50');
  });
});

// Two pictures side by side, or blinking in one place. Both panes are the
// same size and independent unless Link is on; framing, transforms, Link and
// blink carry over from one picture pair to the next for as long as this
// stays mounted.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { imageSrc, openInspector, useGestures } from '../../media';
import type { MediaItem } from '../../types';
import type { StageProps } from './types';
import {
  BLINK_MS,
  IDENTITY,
  SLIDER_STEP,
  baseOf,
  magnificationAt,
  percent,
  travelOf,
  typedMagnification,
  written,
  zoomAbout,
  type Framing,
  type Pair,
  type Transform,
  type View,
} from './imageView';
import { stageKeyIgnored } from './stageKeys';
import './stage.css';

const isPicture = (item: MediaItem | null | undefined): item is MediaItem =>
  !!item && !item.missing && item.kind === 'IMAGE';

const FRAMINGS: { framing: Framing; label: string; key: string; title: string }[] = [
  { framing: 'fit', label: 'Fit', key: '1', title: 'Whole image visible (1)' },
  { framing: 'fill', label: 'Fill', key: '2', title: 'Fill the frame, cropping the overflow (2)' },
  { framing: 'actual', label: 'Zoom', key: '3', title: 'Pinch to zoom, drag to pan (3)' },
];

/** The framing keys, by physical key so that every layout finds them in one place. */
const FRAMING_KEYS: Record<string, Framing> = { Digit1: 'fit', Digit2: 'fill', Digit3: 'actual' };

const RESET: Pair<Transform> = [IDENTITY, IDENTITY];

export function ImageComparator({ left, right, leftLabel, rightLabel }: StageProps) {
  if (!isPicture(left) || !isPicture(right)) return null;
  return <Comparator items={[left, right]} labels={[leftLabel, rightLabel]} />;
}

function Comparator({ items, labels }: { items: Pair<MediaItem>; labels: Pair<string> }) {
  const [view, setView] = useState<View>({ framing: 'fit', transforms: RESET, linked: false });
  // Gesture events of one pinch can arrive before the next render; they read
  // and write the newest view here, never a stale one from a closure.
  const live = useRef(view);
  const commit = (next: View) => {
    live.current = next;
    setView(next);
  };
  const [bases, setBases] = useState<Pair<number>>([1, 1]);
  const liveBases = useRef(bases);
  const [blinking, setBlinking] = useState(false);
  const [shown, setShown] = useState<0 | 1>(0);
  const [typing, setTyping] = useState<string | null>(null);
  // What the box held when it was entered: leaving it untouched changes nothing.
  const entered = useRef<string | null>(null);
  const drag = useRef<{ pane: 0 | 1; dx: number; dy: number } | null>(null);
  const [paneA, setPaneA] = useState<HTMLDivElement | null>(null);
  const [paneB, setPaneB] = useState<HTMLDivElement | null>(null);
  const pictures = useRef<Pair<HTMLImageElement | null>>([null, null]);
  const sources = [imageSrc(items[0]), imageSrc(items[1])] as const;

  const measure = () => {
    const next = [0, 1].map((i) => {
      const picture = pictures.current[i];
      const base = picture
        ? baseOf(
            live.current.framing,
            { width: picture.offsetWidth, height: picture.offsetHeight },
            { width: picture.naturalWidth, height: picture.naturalHeight },
          )
        : null;
      return base ?? liveBases.current[i];
    }) as Pair<number>;
    if (next[0] === liveBases.current[0] && next[1] === liveBases.current[1]) return;
    liveBases.current = next;
    setBases(next);
  };
  const latestMeasure = useRef(measure);
  latestMeasure.current = measure;

  useLayoutEffect(() => latestMeasure.current(), [view.framing, blinking, shown, sources[0], sources[1]]);

  useEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    const watcher = new ResizeObserver(() => latestMeasure.current());
    for (const picture of pictures.current) if (picture) watcher.observe(picture);
    return () => watcher.disconnect();
  }, [sources[0], sources[1]]);

  useEffect(() => {
    if (!blinking) return;
    const timer = setInterval(() => setShown((pane) => (pane === 0 ? 1 : 0)), BLINK_MS);
    return () => clearInterval(timer);
  }, [blinking]);

  const frame = (framing: Framing) => commit({ ...live.current, framing, transforms: RESET });
  const resetView = () => commit({ ...live.current, transforms: RESET });
  const toggleLink = () => {
    const now = live.current;
    commit(now.linked ? { ...now, linked: false } : { ...now, linked: true, transforms: [now.transforms[0], now.transforms[0]] });
  };
  const toggleBlink = () => {
    setShown(0);
    setBlinking((on) => !on);
  };
  const magnifyBoth = (magnification: number) => {
    const now = live.current;
    const at = (t: Transform) => ({ ...t, scale: magnification });
    commit({ ...now, framing: 'actual', transforms: [at(now.transforms[0]), at(now.transforms[1])] });
  };

  const zoom = (pane: 0 | 1) => (factor: number, x: number, y: number) => {
    const drawn = pictures.current[pane]?.getBoundingClientRect();
    const box = drawn && (drawn.width > 0 || drawn.height > 0) ? drawn : null;
    commit(zoomAbout(live.current, liveBases.current, pane, factor, { x, y }, box));
  };
  const pan = (pane: 0 | 1) => (dx: number, dy: number) => {
    const now = live.current;
    const t = now.transforms[pane];
    commit({ ...now, transforms: written(now.transforms, pane, { ...t, x: t.x + dx, y: t.y + dy }, now.linked) });
  };
  useGestures(paneA, zoom(0), pan(0));
  useGestures(paneB, zoom(1), pan(1));

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (stageKeyIgnored(event)) return;
      const framing = FRAMING_KEYS[event.code];
      if (framing) {
        event.preventDefault();
        frame(framing);
      } else if (event.code === 'Space' || event.code === 'KeyN') {
        event.preventDefault();
        toggleBlink();
      } else if (event.code === 'KeyL') {
        toggleLink();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const onPointerDown = (pane: 0 | 1) => (event: PointerEvent) => {
    if (event.button !== 0 || (event.target as Element | null)?.closest?.('button')) return;
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    const t = live.current.transforms[pane];
    drag.current = { pane, dx: event.clientX - t.x, dy: event.clientY - t.y };
  };
  const onPointerMove = (event: PointerEvent) => {
    const held = drag.current;
    if (!held) return;
    const now = live.current;
    const t = now.transforms[held.pane];
    const next = { ...t, x: event.clientX - held.dx, y: event.clientY - held.dy };
    commit({ ...now, transforms: written(now.transforms, held.pane, next, now.linked) });
  };
  const endDrag = () => void (drag.current = null);

  const magnifications = [bases[0] * view.transforms[0].scale, bases[1] * view.transforms[1].scale];
  const percents = magnifications.map(percent);
  const differ = percents[0] !== percents[1];

  const commitTyped = (text: string) => {
    setTyping(null);
    const magnification = typedMagnification(text);
    if (magnification !== null) magnifyBoth(magnification);
  };

  const pane = (i: 0 | 1) => {
    const t = view.transforms[i];
    const hidden = blinking && shown !== i;
    return (
      <div
        ref={i === 0 ? setPaneA : setPaneB}
        class="stage-pane"
        data-pane={i === 0 ? 'left' : 'right'}
        data-hidden={hidden ? '' : undefined}
        aria-hidden={hidden ? 'true' : undefined}
        inert={hidden}
        onPointerDown={onPointerDown(i)}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      >
        <img
          key={sources[i]}
          ref={(element) => {
            // A replaced picture's element is let go after its successor arrives.
            if (element) pictures.current[i] = element;
          }}
          class={`stage-picture ${view.framing}`}
          src={sources[i]}
          alt={labels[i]}
          draggable={false}
          onDragStart={(event) => event.preventDefault()}
          onLoad={() => latestMeasure.current()}
          style={{ transform: `translate(${t.x}px, ${t.y}px) scale(${t.scale})` }}
        />
        <span class="stage-label">{labels[i]}</span>
        {(t.scale !== 1 || differ) && <span class="stage-readout">{`${percents[i]}%`}</span>}
        <button
          type="button"
          class="stage-inspect"
          title="Inspect full screen"
          aria-label="Inspect full screen"
          onClick={() => openInspector(items[i], labels[i])}
        >
          ⤢
        </button>
      </div>
    );
  };

  return (
    <section class="image-stage">
      <div class={blinking ? 'stage-panes blinking' : 'stage-panes'}>
        {pane(0)}
        {pane(1)}
      </div>
      <div class="stage-controls">
        <div class="stage-segmented" role="group" aria-label="Framing">
          {FRAMINGS.map((f) => (
            <button
              key={f.framing}
              type="button"
              title={f.title}
              aria-pressed={view.framing === f.framing}
              class={view.framing === f.framing ? 'on' : undefined}
              onClick={() => frame(f.framing)}
            >
              {f.label} <kbd aria-hidden="true">{f.key}</kbd>
            </button>
          ))}
        </div>
        <button type="button" class={blinking ? 'stage-blink on' : 'stage-blink'} aria-pressed={blinking} onClick={toggleBlink}>
          <span class="stage-blink-label">{blinking ? 'Blinking' : 'Blink'}</span> <kbd aria-hidden="true">N</kbd>
        </button>
        <button type="button" class={view.linked ? 'on' : undefined} aria-pressed={view.linked} onClick={toggleLink}>
          Link <kbd aria-hidden="true">L</kbd>
        </button>
        <span class="stage-magnification" title="Magnification, applied to both">
          <input
            type="range"
            min={0}
            max={1}
            step={SLIDER_STEP}
            aria-label="Magnification, applied to both"
            value={travelOf(magnifications[0])}
            onInput={(event) => magnifyBoth(magnificationAt(Number(event.currentTarget.value)))}
          />
          <input
            type="text"
            inputMode="decimal"
            class="stage-percent"
            aria-label="Magnification, per cent"
            value={typing ?? `${percents[0]}%`}
            onFocus={(event) => {
              const box = event.currentTarget;
              box.value = String(percents[0]);
              box.select();
              entered.current = box.value;
              setTyping(box.value);
            }}
            onInput={(event) => setTyping(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                event.currentTarget.blur();
              } else if (event.key === 'Escape') {
                entered.current = null;
                event.currentTarget.blur();
              }
            }}
            onBlur={(event) => {
              const text = event.currentTarget.value;
              const touched = entered.current !== null && text !== entered.current;
              entered.current = null;
              if (touched) commitTyped(text);
              else setTyping(null);
            }}
          />
          {differ && <span class="stage-percent-right">{`/ ${percents[1]}%`}</span>}
        </span>
        <button type="button" class="stage-reset" onClick={resetView}>
          Reset view
        </button>
      </div>
    </section>
  );
}

// The full-window view of one picture or clip, over whatever screen is in
// front: fitted to the window, zoomed by wheel or pinch, panned by dragging.
// While it is open it takes Escape from every handler behind it.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { noteCoverage } from './coverage';
import { imageSrc, mediaSrc } from './addresses';
import { useGestures } from './gestures';
import { useClip } from './playing';
import { inspector } from '../overlays';
import type { MediaItem } from '../types';

const MIN_SCALE = 0.1;
const MAX_SCALE = 20;

/** Opens a picture or clip that is there; refuses anything else. */
export function openInspector(item: MediaItem | null | undefined, title = ''): boolean {
  if (!item || item.missing || (item.kind !== 'IMAGE' && item.kind !== 'VIDEO')) return false;
  inspector.value = { item, title };
  return true;
}

export const closeInspector = (): void => void (inspector.value = null);

interface Size {
  width: number;
  height: number;
}

function InspectorView({ item, title }: { item: MediaItem; title: string }) {
  const [surface, setSurface] = useState<HTMLDivElement | null>(null);
  const picture = useRef<HTMLImageElement>(null);
  const clip = useRef<HTMLVideoElement>(null);
  const [scale, setScale] = useState(1);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [fitted, setFitted] = useState<Size | null>(null);
  const drag = useRef<{ x: number; y: number; moved: boolean } | null>(null);
  const dragged = useRef(false);
  const playing = useClip(item.id, clip);
  const isVideo = item.kind === 'VIDEO';

  const reset = () => {
    setScale(1);
    setOffset({ x: 0, y: 0 });
  };

  const measure = () => {
    if (!surface) return;
    const natural = isVideo
      ? { width: clip.current?.videoWidth ?? 0, height: clip.current?.videoHeight ?? 0 }
      : { width: picture.current?.naturalWidth ?? 0, height: picture.current?.naturalHeight ?? 0 };
    if (!natural.width || !natural.height) return;
    const fit = Math.min(surface.clientWidth / natural.width, surface.clientHeight / natural.height);
    const next = {
      width: Math.max(1, Math.floor(natural.width * fit)),
      height: Math.max(1, Math.floor(natural.height * fit)),
    };
    setFitted((now) => (now && now.width === next.width && now.height === next.height ? now : next));
  };
  const latestMeasure = useRef(measure);
  latestMeasure.current = measure;

  // Before the browser takes its next event, as a dialog's keys are.
  useLayoutEffect(() => {
    if (item.kind === 'IMAGE') noteCoverage(item.id, 1);
    reset();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopImmediatePropagation();
        closeInspector();
      } else if (event.key === '0') {
        reset();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [item.id]);

  useEffect(() => {
    setFitted(null);
    if (!surface) return;
    const frame = requestAnimationFrame(() => latestMeasure.current());
    const watcher = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => latestMeasure.current());
    watcher?.observe(surface);
    return () => {
      cancelAnimationFrame(frame);
      watcher?.disconnect();
    };
  }, [item.id, surface]);

  useGestures(
    surface,
    (factor) => setScale((s) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s * factor))),
    (dx, dy) => setOffset((o) => ({ x: o.x + dx, y: o.y + dy })),
  );

  const onPointerDown = (event: PointerEvent) => {
    // A clip's own controls keep the pointer.
    if (event.button !== 0 || event.target instanceof HTMLMediaElement) return;
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    drag.current = { x: event.clientX, y: event.clientY, moved: false };
    dragged.current = false;
  };
  const onPointerMove = (event: PointerEvent) => {
    const at = drag.current;
    if (!at) return;
    const dx = event.clientX - at.x;
    const dy = event.clientY - at.y;
    if (dx === 0 && dy === 0) return;
    at.x = event.clientX;
    at.y = event.clientY;
    at.moved = true;
    setOffset((o) => ({ x: o.x + dx, y: o.y + dy }));
  };
  const endDrag = () => {
    dragged.current = drag.current?.moved ?? false;
    drag.current = null;
  };

  const size = fitted ? { width: `${fitted.width}px`, height: `${fitted.height}px` } : {};
  const style = { ...size, transform: `translate(${offset.x}px, ${offset.y}px) scale(${scale})` };
  return (
    <div class="inspector" role="dialog" aria-modal="true" aria-label={title || 'Inspector'}>
      <div
        ref={setSurface}
        class="inspector-surface"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onClick={(event) => {
          // A drag that ends over the backdrop is not a click on it.
          if (event.target === event.currentTarget && !dragged.current) closeInspector();
          dragged.current = false;
        }}
      >
        {isVideo ? (
          <video
            ref={clip}
            class="inspector-media"
            src={mediaSrc(item)}
            controls
            autoplay
            style={style}
            onLoadedMetadata={() => latestMeasure.current()}
            {...playing}
          />
        ) : (
          <img
            ref={picture}
            class="inspector-media"
            src={imageSrc(item)}
            alt={title}
            draggable={false}
            onDragStart={(e) => e.preventDefault()}
            style={style}
            onLoad={() => latestMeasure.current()}
          />
        )}
      </div>
      <div class="inspector-bar">
        <span class="inspector-title">{title}</span>
        <span class="inspector-zoom">{`${Math.round(scale * 100)}%`}</span>
        <span class="spacer" />
        <button type="button" onClick={reset}>
          Fit
        </button>
        <button type="button" onClick={closeInspector}>
          Close
        </button>
      </div>
    </div>
  );
}

/** Mounted once over everything by the main screen. */
export function Inspector() {
  const open = inspector.value;
  if (!open) return null;
  return <InspectorView key={open.item.id} item={open.item} title={open.title} />;
}

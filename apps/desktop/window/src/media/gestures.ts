// Wheel and pinch input as zoom and pan intents. Zoom is a factor about a
// point in window coordinates; pan a displacement in pixels.
import { useEffect, useRef } from 'preact/hooks';

export type Zoom = (factor: number, x: number, y: number) => void;
export type Pan = (dx: number, dy: number) => void;

/** A pinch as the engine reports it: a cumulative scale since the gesture began. */
type Pinch = Event & { scale?: number; clientX?: number; clientY?: number };

export function useGestures(element: HTMLElement | null, onZoom: Zoom, onPan: Pan, enabled = true): void {
  // Read at event time, so a re-render does not re-register mid-gesture and restart a pinch.
  const latest = useRef({ onZoom, onPan });
  latest.current = { onZoom, onPan };
  useEffect(() => {
    if (!enabled || !element) return;
    let last = 1;
    const wheel = (event: WheelEvent) => {
      event.preventDefault();
      if (event.ctrlKey) latest.current.onZoom(Math.exp(-event.deltaY * 0.005), event.clientX, event.clientY);
      else latest.current.onPan(-event.deltaX, -event.deltaY);
    };
    const edge = (event: Event) => {
      event.preventDefault();
      last = 1;
    };
    const change = (event: Event) => {
      event.preventDefault();
      const scale = (event as Pinch).scale;
      if (!scale || !last) return;
      latest.current.onZoom(scale / last, (event as Pinch).clientX ?? 0, (event as Pinch).clientY ?? 0);
      last = scale;
    };
    element.addEventListener('wheel', wheel, { passive: false });
    element.addEventListener('gesturestart', edge);
    element.addEventListener('gestureend', edge);
    element.addEventListener('gesturechange', change);
    return () => {
      element.removeEventListener('wheel', wheel);
      element.removeEventListener('gesturestart', edge);
      element.removeEventListener('gestureend', edge);
      element.removeEventListener('gesturechange', change);
    };
  }, [element, enabled]);
}

// Audibility by level alone: each clip's volume, or the gain node it was
// routed through so that it can go above 1. A routed element keeps its node
// for its whole life and its own volume stays at 1.
import type { Pair } from './levels';

const nodes = new WeakMap<HTMLMediaElement, GainNode>();
/** Elements being reloaded for routing: their load errors are the probe's, not the clip's. */
const reloading = new WeakSet<HTMLMediaElement>();
let context: AudioContext | null = null;

export const gainOf = (element: HTMLMediaElement): GainNode | null => nodes.get(element) ?? null;

export const isReloading = (element: HTMLMediaElement): boolean => reloading.has(element);

/** Writes the wanted level where it takes effect; a value already there is left alone. */
export function setLevel(element: HTMLMediaElement, wanted: number, unmute = false): void {
  if (unmute && element.muted) element.muted = false;
  const node = gainOf(element);
  if (node) {
    if (element.volume !== 1) element.volume = 1;
    if (node.gain.value !== wanted) node.gain.value = wanted;
    return;
  }
  // An element's own volume cannot go above 1; only a routed one is ever asked to.
  const volume = Math.min(1, Math.max(0, wanted));
  if (element.volume !== volume) element.volume = volume;
}

export function setLevels(elements: Pair<HTMLMediaElement | null>, wanted: Pair<number>, unmute = false): void {
  elements.forEach((element, i) => element && setLevel(element, wanted[i], unmute));
}

/** Reloads the element with or without anonymous cross-origin fetching, where it stood; answers whether data came. */
function reload(element: HTMLMediaElement, anonymous: boolean): Promise<boolean> {
  const position = element.currentTime;
  const wasPlaying = !element.paused;
  if (anonymous) element.crossOrigin = 'anonymous';
  else element.removeAttribute('crossorigin');
  return new Promise<boolean>((resolve) => {
    const done = (loaded: boolean) => {
      element.removeEventListener('loadeddata', onData);
      element.removeEventListener('error', onError);
      resolve(loaded);
    };
    const onData = () => done(true);
    const onError = () => done(false);
    element.addEventListener('loadeddata', onData);
    element.addEventListener('error', onError);
    element.load();
    // Set before the data arrives, the position becomes where playback starts.
    element.currentTime = position;
    if (wasPlaying) element.play()?.catch?.(() => {});
  });
}

/**
 * Routes the element through a gain node of the page's one audio context.
 * A source taken from an element fetched without cross-origin permission
 * would play silence, so such an element is first reloaded anonymously; when
 * that load fails it goes back to how it was fetched and the answer is null.
 */
export async function route(element: HTMLMediaElement): Promise<GainNode | null> {
  const known = nodes.get(element);
  if (known) return known;
  if (element.crossOrigin === null) {
    reloading.add(element);
    const loaded = await reload(element, true);
    reloading.delete(element);
    if (!loaded) {
      void reload(element, false);
      return null;
    }
  }
  try {
    context ??= new AudioContext();
    const source = context.createMediaElementSource(element);
    const node = context.createGain();
    source.connect(node);
    node.connect(context.destination);
    nodes.set(element, node);
    void context.resume().catch(() => {});
    return node;
  } catch {
    return null;
  }
}

/** Pauses every element at 0, then hands them to the comparator's own start when it was running. */
export function rewindMedia(
  elements: HTMLMediaElement[],
  playing: boolean,
  resume: (elements: HTMLMediaElement[]) => void,
): void {
  for (const element of elements) {
    element.pause();
    element.currentTime = 0;
  }
  if (playing) resume(elements);
}

// The one take or clip allowed to play, shared by every player of the page.
import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { noteCoverage } from './coverage';

export const nowPlaying = signal<string | null>(null);

/** Stops the item's claim, when it still holds it. */
export const release = (id: string): void => {
  if (nowPlaying.value === id) nowPlaying.value = null;
};

/** Coverage from a position report, while the duration is known. */
export function notePosition(id: string, element: HTMLMediaElement): void {
  if (element.duration > 0) noteCoverage(id, element.currentTime / element.duration);
}

/**
 * A clip with the browser's controls under the one-plays rule: playing claims
 * the page, pausing or ending gives the claim back, another claim pauses it,
 * and its position reports raise its coverage.
 */
export function useClip(id: string, element: { current: HTMLVideoElement | null }) {
  const claimed = nowPlaying.value;
  useEffect(() => {
    const video = element.current;
    if (video && claimed !== id && !video.paused) video.pause();
  }, [claimed, id]);
  useEffect(() => () => release(id), [id]);
  return {
    onPlay: () => (nowPlaying.value = id),
    onPause: () => release(id),
    onEnded: () => release(id),
    onTimeUpdate: (event: Event) => notePosition(id, event.currentTarget as HTMLMediaElement),
  };
}

// Starting two clips on the same moment: wait until each can play ahead, or
// for a bounded time, then start all of them in one step.

/** The longest wait for a clip that never says it can play. */
export const READINESS_WAIT_MS = 2000;

const HAVE_FUTURE_DATA = 3;

/**
 * Starts the clips together; answers the cancel, which abandons a start still
 * waiting. A start the element refuses calls `failed`, unless cancelled first.
 */
export function startTogether(clips: HTMLMediaElement[], failed: () => void): () => void {
  let cancelled = false;
  const unlisten: (() => void)[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  const settle = () => {
    clearTimeout(timer);
    unlisten.splice(0).forEach((stop) => stop());
  };
  const ready = (clip: HTMLMediaElement) =>
    new Promise<void>((resolve) => {
      if (clip.readyState >= HAVE_FUTURE_DATA) return resolve();
      const on = () => resolve();
      for (const name of ['canplay', 'canplaythrough']) clip.addEventListener(name, on);
      unlisten.push(() => ['canplay', 'canplaythrough'].forEach((name) => clip.removeEventListener(name, on)));
    });
  const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, READINESS_WAIT_MS)));
  void Promise.race([Promise.all(clips.map(ready)), waited]).then(() => {
    settle();
    if (cancelled) return;
    for (const clip of clips) {
      Promise.resolve(clip.play()).catch(() => {
        if (!cancelled) failed();
      });
    }
  });
  return () => {
    cancelled = true;
    settle();
  };
}

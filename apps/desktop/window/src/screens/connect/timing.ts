// The two hooks every Connect screen polls and answers with.
import { useEffect, useRef } from 'preact/hooks';

/** True while the component is mounted; an answer that lands after it is dropped. */
export function useLive(): { readonly current: boolean } {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

/**
 * Runs `run` at once (unless `atOnce` is false) and then every `every` ms
 * while `on` holds, always its latest version.
 */
export function useRepeat(run: () => unknown, every: number, on = true, atOnce = true): void {
  const latest = useRef(run);
  latest.current = run;
  useEffect(() => {
    if (!on) return;
    if (atOnce) void latest.current();
    const timer = setInterval(() => void latest.current(), every);
    return () => clearInterval(timer);
  }, [on, every, atOnce]);
}

// The press rules the two clip comparators share.
import { useEffect, useRef } from 'preact/hooks';
import { aimedAtMedia, keyboardGuarded, typedInto } from '../../platform';
import { somethingIsInFront } from '../../state';

/** A press the comparators leave alone: typed, guarded, aimed at a player, or with something in front. */
export const notForComparator = (event: KeyboardEvent): boolean =>
  typedInto(event.target) || keyboardGuarded(event.target) || aimedAtMedia(event.target) || somethingIsInFront();

/** The letter pressed, lower-cased, as the layout types it. */
export const typedLetter = (event: KeyboardEvent): string => (event.key.length === 1 ? event.key.toLowerCase() : '');

/**
 * The physical A or B key. With Alt held a layout may type another character
 * (å on a Mac), so the key's place is read instead.
 */
export const physicalAB = (event: KeyboardEvent): 0 | 1 | null =>
  event.code === 'KeyA' ? 0 : event.code === 'KeyB' ? 1 : null;

export const letterAB = (event: KeyboardEvent): 0 | 1 | null => {
  const letter = typedLetter(event);
  return letter === 'a' ? 0 : letter === 'b' ? 1 : null;
};

export const isSpace = (event: KeyboardEvent): boolean => event.key === ' ' || event.code === 'Space';

/**
 * Listens at the window before any bubbling handler, so the judging screen
 * sees a press already taken. The handler of the latest render answers, so a
 * press never acts on the values of a render that was replaced.
 */
export function useWindowKeys(handler: (event: KeyboardEvent) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const listener = (event: KeyboardEvent) => latest.current(event);
    window.addEventListener('keydown', listener, true);
    return () => window.removeEventListener('keydown', listener, true);
  }, []);
}

// The presses the two clip comparators answer alike, each taken only when it
// is the comparator's: a taken press is prevented and says so.
import type { ClipPair } from './clips';
import { isSpace, physicalAB } from './keys';
import type { Side } from './levels';

/**
 * Alt with the physical A or B matches the level to that side; Control or
 * Command with A or B, as `followKey` reads it, follows that side. Any other
 * key with these held does nothing, yet counts as taken.
 */
export function takeModified(
  event: KeyboardEvent,
  pair: ClipPair,
  follow: (leader: Side) => void,
  followKey: (event: KeyboardEvent) => Side | null,
): boolean {
  if (event.altKey) {
    const side = physicalAB(event);
    if (side !== null) {
      event.preventDefault();
      void pair.matchLevel(side);
    }
    return true;
  }
  if (event.ctrlKey || event.metaKey) {
    const side = followKey(event);
    if (side !== null) {
      event.preventDefault();
      follow(side);
    }
    return true;
  }
  return false;
}

/** Space plays or pauses. */
export function takeSpace(event: KeyboardEvent, toggle: () => void): boolean {
  if (!isSpace(event)) return false;
  // Taken even when held, so a focused button behind never answers; a held key toggles once.
  event.preventDefault();
  if (!event.repeat) toggle();
  return true;
}

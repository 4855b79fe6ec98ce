// Which key presses the image comparator leaves alone.
import { notForComparator } from './keys';

/**
 * A press the stage's window-level handlers must not act on: something stands
 * in front of the pair, a modifier is held, or the press belongs to a field,
 * a guarded element or a player's own controls.
 */
export const stageKeyIgnored = (event: KeyboardEvent): boolean =>
  notForComparator(event) || event.metaKey || event.ctrlKey || event.altKey;

// Which key presses the pair stage leaves alone.
import { aimedAtMedia, typedInto } from '../../platform';
import { somethingIsInFront } from '../../state';
import { keyboardGuarded } from './keys';

/**
 * A press the stage's window-level handlers must not act on: something stands
 * in front of the pair, a modifier is held, or the press belongs to a field,
 * a guarded element or a player's own controls.
 */
export function stageKeyIgnored(event: KeyboardEvent): boolean {
  const target = event.target;
  return (
    somethingIsInFront() ||
    event.metaKey ||
    event.ctrlKey ||
    event.altKey ||
    typedInto(target) ||
    keyboardGuarded(target) ||
    aimedAtMedia(target)
  );
}

// The key rules of the judging screen: which presses its window-level handler
// leaves alone, and how its answer buttons are kept from answering twice.
import { useEffect } from 'preact/hooks';
import { aimedAtMedia, heldActivation, keyboardGuarded, typedInto } from '../../platform';
import { somethingIsInFront } from '../../state';

/** A press the screen's handler leaves alone, whatever key it is. */
export const leftAlone = (event: KeyboardEvent): boolean =>
  somethingIsInFront() ||
  event.defaultPrevented ||
  typedInto(event.target) ||
  keyboardGuarded(event.target) ||
  aimedAtMedia(event.target) ||
  event.metaKey ||
  event.ctrlKey ||
  event.altKey;

// The last Space pressed, seen before anything else handles it. When it comes
// up, its press tells whether a comparator took it (by cancelling it) to play
// or pause; a Space taken that way must not also press the focused button.
let lastSpace: KeyboardEvent | null = null;

/** Watches Space presses for the answer buttons while a screen with them is shown. */
export function useSpaceWatch(): void {
  useEffect(() => {
    const note = (event: KeyboardEvent) => {
      if (event.key === ' ') lastSpace = event;
    };
    window.addEventListener('keydown', note, true);
    return () => window.removeEventListener('keydown', note, true);
  }, []);
}

/**
 * The handlers of a button that records an answer. A held Enter or Space
 * presses it once; a Space that a comparator acted on presses it not at all;
 * a pointer click leaves no focus behind, so a later Space goes to the stage.
 */
export const answerButton = (act: () => void) => ({
  onKeyDown: heldActivation,
  onKeyUp: (event: KeyboardEvent) => {
    if (event.key === ' ' && lastSpace?.defaultPrevented) event.preventDefault();
  },
  onClick: (event: MouseEvent) => {
    if (event.detail > 0) (event.currentTarget as HTMLElement).blur();
    act();
  },
});

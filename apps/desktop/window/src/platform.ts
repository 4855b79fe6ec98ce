// The platform's keyboard labels and the key rules every key handler shares.

export function platformKeyLabels(userAgent: string = navigator.userAgent): { mod: string; alt: string } {
  return /mac|iphone|ipad/i.test(userAgent) ? { mod: '⌘', alt: '⌥' } : { mod: 'Ctrl ', alt: 'Alt ' };
}

/** A key press aimed at a video or audio element belongs to its own controls. */
export const aimedAtMedia = (target: EventTarget | null): boolean =>
  target instanceof HTMLMediaElement;

/** A held Enter or Space on a focused button clicks it once, never again for the next pair. */
export function heldActivation(event: KeyboardEvent): void {
  if (event.repeat && (event.key === 'Enter' || event.key === ' ')) event.preventDefault();
}

// Inputs that take only a click or Space: the keys pressed while one has the
// focus are not typed into it.
const PRESSED_ONLY = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file', 'color']);

/** Whether a key press comes from a control that owns the keys typed into it: a text field, a slider or a list. */
export const typedInto = (target: EventTarget | null): boolean =>
  (target instanceof HTMLInputElement && !PRESSED_ONLY.has(target.type)) ||
  target instanceof HTMLTextAreaElement ||
  target instanceof HTMLSelectElement;

/** Elements marked so own the keys pressed inside them (the note on a pair, its summary and its field). */
export const KEYBOARD_GUARD = 'data-keyboard-guard';

export const keyboardGuarded = (target: EventTarget | null): boolean =>
  target instanceof Element && target.closest(`[${KEYBOARD_GUARD}]`) !== null;

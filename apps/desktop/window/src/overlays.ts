// What stands in front of the screen. Every window-level key handler asks
// `somethingIsInFront` and stands down while it is true; none keeps a list of its own.
import { signal } from '@preact/signals';
import type { MediaItem } from './types';

/** The media inspector's item with its title, or none. */
export const inspector = signal<{ item: MediaItem; title: string } | null>(null);
/** The import dialog's value, or none. */
export const importFlow = signal<{ path?: string; source?: string; intent?: string } | null>(null);
/** The prune list of a reading, or none. */
export const prune = signal<unknown | null>(null);
/** The decision whose permanent deletion is being confirmed, and other whole-page dialogs. */
export const dialogs = signal<number>(0);

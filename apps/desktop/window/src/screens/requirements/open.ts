// Whether the requirements dialog is open; the cards' filter bar opens it.
import { signal } from '@preact/signals';

export const requirementsOpen = signal<boolean>(false);

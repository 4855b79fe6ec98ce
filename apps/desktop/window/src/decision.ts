// Which decision this window shows. It lives in the page's storage, not in the
// workspace: two windows on one workspace must not overwrite each other's choice.
import { signal } from '@preact/signals';
import { KEYS, readKey, writeKey } from './storage';

export const FIRST_RUN = 'dec-dining-chairs';

export const decision = signal<string>(FIRST_RUN);

export function rememberDecision(id: string): void {
  decision.value = id;
  writeKey(KEYS.decision, id);
}

export function restoreDecision(): void {
  const stored = readKey(KEYS.decision);
  if (stored) decision.value = stored;
}

// What saving the card editor sends: the candidate's own fields, then each
// fact whose text changed, then each fact marked for removal, then one read of
// the view. Edits are always recomputed against the texts the editor opened
// with, so saving again after a refusal rewrites nothing that already matches.
import { effective, formatValue } from '../../shared/format';
import type { AttributeValue, Candidate } from '../../types';

export interface EditorFields {
  title: string;
  subtitle: string;
  notes: string;
  /** The formatted stored value of each of the candidate's facts when the editor opened. */
  initial: Map<string, string>;
  values: Map<string, string>;
  newKey: string;
  newValue: string;
  removedKeys: Set<string>;
}

export type Step =
  | { command: 'update'; title: string; subtitle: string | null; notes: string; content: string | null }
  | { command: 'set'; key: string; text: string }
  | { command: 'remove'; key: string }
  | { command: 'view' };

const sourceOf = (fact: AttributeValue | undefined): string | undefined => (fact as { source?: string } | undefined)?.source;

/** A fact read from the file itself is shown but never written back. */
export const readFromFile = (fact: AttributeValue | undefined): boolean => sourceOf(fact) === 'IMPORTED';

export function openEditor(candidate: Candidate): EditorFields {
  const initial = new Map(candidate.attributes.map(([key, fact]) => [key, formatValue(effective(fact))] as [string, string]));
  return {
    title: candidate.title,
    subtitle: candidate.subtitle ?? '',
    notes: candidate.notes,
    initial,
    values: new Map(initial),
    newKey: '',
    newValue: '',
    removedKeys: new Set(),
  };
}

/** Whether anything was typed since the editor opened with `opened`. */
export function edited(fields: EditorFields, opened: EditorFields): boolean {
  const same = <T>(a: Map<string, T> | Set<T>, b: Map<string, T> | Set<T>) =>
    a.size === b.size && [...a.entries()].every(([k, v]) => (b instanceof Map ? b.get(k as string) === v : b.has(v)));
  return (
    fields.title !== opened.title ||
    fields.subtitle !== opened.subtitle ||
    fields.notes !== opened.notes ||
    fields.newKey !== opened.newKey ||
    fields.newValue !== opened.newValue ||
    !same(fields.values, opened.values) ||
    !same(fields.removedKeys, opened.removedKeys)
  );
}

/**
 * What was typed into an editor that was left without Save or Cancel (another
 * tab, another pair, blind mode turned on), by candidate: opening the editor
 * on that candidate again brings it back. Kept for the life of the page.
 */
export const drafts = new Map<string, EditorFields>();

/** The steps of one save, or the sentence that stops it before anything is sent. */
export function saveSteps(candidate: Candidate, fields: EditorFields): Step[] | string {
  const title = fields.title.trim();
  if (!title) return 'A candidate needs a title.';
  const facts = new Map(candidate.attributes);
  const edits: [string, string][] = [];
  for (const [key, text] of fields.values) {
    if (fields.removedKeys.has(key) || readFromFile(facts.get(key))) continue;
    if (text !== (fields.initial.get(key) ?? '')) edits.push([key, text]);
  }
  const newKey = fields.newKey.trim().replace(/\s+/g, '_');
  const newValue = fields.newValue.trim();
  if (newKey && newValue) edits.push([newKey, newValue]);
  const subtitle = fields.subtitle.trim();
  return [
    { command: 'update', title, subtitle: subtitle || null, notes: fields.notes, content: candidate.content },
    // A fact emptied to blank is skipped, not removed: removal is its own button.
    ...edits.filter(([, text]) => text.trim() !== '').map(([key, text]): Step => ({ command: 'set', key, text: text.trim() })),
    ...[...fields.removedKeys].map((key): Step => ({ command: 'remove', key })),
    { command: 'view' },
  ];
}

// Blind mode: pseudonyms, what is concealed, and which side a question shows on.
import type { Candidate } from '../types';

/** 32-bit FNV-1a over the text's UTF-16 code units. */
export function fnv1a(text: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash >>> 0;
}

/** Drawn once per page load and never stored, so each load presents the workspace afresh. */
export const SALT: string = Math.random().toString(36).slice(2);

/** Spreadsheet column names: 0 is "A", 25 "Z", 26 "AA", 702 "AAA". */
export function letterName(index: number): string {
  let n = index;
  let name = '';
  while (n >= 0) {
    name = String.fromCharCode(65 + (n % 26)) + name;
    n = Math.floor(n / 26) - 1;
  }
  return name;
}

export function pseudonyms(candidates: Candidate[], salt: string = SALT): Map<string, string> {
  const keyed = candidates.map((c) => ({ id: c.id, hash: fnv1a(salt + c.id) }));
  keyed.sort((a, b) => a.hash - b.hash || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return new Map(keyed.map((k, i) => [k.id, letterName(i)]));
}

export const swapSides = (left: string, right: string, salt: string = SALT): boolean =>
  fnv1a(`${salt}:${left}:${right}`) % 2 === 1;

export const displayTitle = (candidate: Candidate, blind: boolean, names: Map<string, string>): string =>
  blind ? `Candidate ${names.get(candidate.id) ?? '?'}` : candidate.title;

export const displaySubtitle = (candidate: Candidate, blind: boolean): string =>
  blind ? '' : candidate.subtitle ?? '';

export const displayNotes = (candidate: Candidate, blind: boolean): string => (blind ? '' : candidate.notes);

/** The candidate's own text, never concealed; none when blank. */
export const displayContent = (candidate: Candidate): string | null => {
  const text = candidate.content?.trim();
  return text ? text : null;
};

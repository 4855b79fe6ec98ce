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

const escaped = (text: string): string => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Where a name starting with a letter or digit may begin: not inside a word. */
const WORD_START = '(?<![\\p{L}\\p{N}])';
const STARTS_WORDLY = /^[\p{L}\p{N}]/u;

/**
 * What shown text becomes while blind: every candidate's name replaced by the
 * name blind mode gives it ("Candidate C"), and a line that is only a name (a
 * heading such as "### Harbor Book") left out. A name is matched in any case
 * wherever a word starts, so "Harbor Books" and "harbor book's" are hidden
 * while a short name inside a longer word ("Air" in "Repair") is left alone;
 * longer names are tried first, so a name that holds another goes whole.
 * Stored text is never touched; only what is drawn passes through here.
 */
export function nameConcealer(candidates: Candidate[], names: Map<string, string>): (text: string) => string {
  const named = candidates
    .map((candidate) => ({ name: candidate.title.trim(), as: displayTitle(candidate, true, names) }))
    .filter((n) => n.name !== '')
    .sort((a, b) => b.name.length - a.name.length);
  if (named.length === 0) return (text) => text;
  const any = named.map((n) => (STARTS_WORDLY.test(n.name) ? WORD_START : '') + `(${escaped(n.name)})`).join('|');
  const inline = new RegExp(any, 'giu');
  const headingOnly = new RegExp(`^[ \\t]*(?:#{1,6}[ \\t]*)?[*_]*(?:${any})[*_]*[ \\t]*#*[ \\t]*(?:\\r?\\n|$)`, 'gimu');
  return (text) =>
    text.replace(headingOnly, '').replace(inline, (...found: unknown[]) => {
      const at = found.slice(1, 1 + named.length).findIndex((group) => group !== undefined);
      return named[at].as;
    });
}

// The core words a step as its summary, then the candidates it touched, each
// in quotation marks; only these two summaries quote something else.
const QUOTES_NO_CANDIDATE = /^(?:Rename to|Judge on) \u201c/;
const QUOTED = /\u201c([^\u201d]*)\u201d/g;
const BLIND_NAME = /^Candidate (?:[A-Z]+|\?)$/;

/**
 * An undo or redo label as blind mode shows it. The names of candidates here
 * are concealed; a name that is still quoted after that belongs to a candidate
 * no longer in the decision (one the step removed), so it is not shown either.
 */
export function concealLabel(label: string, conceal: (text: string) => string): string {
  const shown = conceal(label);
  if (QUOTES_NO_CANDIDATE.test(label)) return shown;
  return shown.replace(QUOTED, (whole, inner: string) => (BLIND_NAME.test(inner) ? whole : '\u201ca removed candidate\u201d'));
}

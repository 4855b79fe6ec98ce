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

/** Lower case, one UTF-16 unit for one, so positions in the folded text are positions in the text. */
const fold = (text: string): string => {
  let folded = '';
  for (let i = 0; i < text.length; i += 1) folded += text[i].toLowerCase()[0] ?? text[i];
  return folded;
};

const WORDLY = /[\p{L}\p{N}]/u;

/** Whether the character ending just before `at` is a letter or a digit. */
const wordlyBefore = (text: string, at: number): boolean => {
  if (at === 0) return false;
  const low = text.charCodeAt(at - 1);
  const start = low >= 0xdc00 && low <= 0xdfff && at >= 2 ? at - 2 : at - 1;
  return WORDLY.test(text.slice(start, at));
};

interface Node {
  next: Map<string, Node>;
  /** What a name that ends here is shown as. */
  as?: string;
}

// A heading's marks around a line that may be only a name.
const HEADING_LEAD = /^[ \t]*(?:#{1,6}[ \t]*)?[*_]*/;
const HEADING_TAIL = /[*_]*[ \t]*#*[ \t]*$/;

/**
 * What shown text becomes while blind: every candidate's name replaced by the
 * name blind mode gives it ("Candidate C"), and a line that is only a name (a
 * heading such as "### Harbor Book") left out. A name is matched in any case
 * wherever a word starts, so "Harbor Books" and "harbor book's" are hidden
 * while a short name inside a longer word ("Air" in "Repair") is left alone;
 * the longest name that matches wins, so a name that holds another goes whole.
 * The names are kept in a tree of their folded characters, so a text is read
 * once however many candidates there are. Stored text is never touched.
 */
export function nameConcealer(candidates: Candidate[], names: Map<string, string>): (text: string) => string {
  const root: Node = { next: new Map() };
  const whole = new Set<string>();
  for (const candidate of candidates) {
    const name = fold(candidate.title.trim());
    if (name === '') continue;
    whole.add(name);
    let node = root;
    for (const unit of name) {
      let child = node.next.get(unit);
      if (!child) node.next.set(unit, (child = { next: new Map() }));
      node = child;
    }
    // Two candidates of one name: the first keeps it.
    node.as ??= displayTitle(candidate, true, names);
  }
  if (whole.size === 0) return (text) => text;

  const inline = (text: string): string => {
    const folded = fold(text);
    let shown = '';
    let copied = 0;
    for (let at = 0; at < text.length; ) {
      // Inside a word only a name that starts with a mark can begin.
      if (WORDLY.test(text[at]) && wordlyBefore(text, at)) {
        at += 1;
        continue;
      }
      let node: Node | undefined = root;
      let end = -1;
      let as = '';
      for (let i = at; i < folded.length && (node = node.next.get(folded[i])); i += 1) {
        if (node.as !== undefined) {
          end = i + 1;
          as = node.as;
        }
      }
      if (end < 0) {
        at += 1;
        continue;
      }
      shown += text.slice(copied, at) + as;
      copied = at = end;
    }
    return copied === 0 ? text : shown + text.slice(copied);
  };

  return (text) => {
    const lines = text.split(/(?<=\n)/);
    const kept = lines.filter((line) => {
      const bare = line.replace(/\r?\n$/, '').replace(HEADING_LEAD, '').replace(HEADING_TAIL, '');
      return !whole.has(fold(bare));
    });
    return inline(kept.length === lines.length ? text : kept.join(''));
  };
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

// Reading a document into proposed candidates: two calls to the core with a
// person between them. `proposal` holds what waits for an answer; the prune
// dialog is open exactly while it is set, over whichever decision is open.
import { api } from '../../api';
import { errorText } from '../../bridge';
import { decision } from '../../decision';
import { prune } from '../../overlays';
import {
  decisions,
  failure,
  landView,
  loadDecisions,
  notice,
  readHistory,
  reading,
  unread,
  view,
  viewTicket,
} from '../../state';
import type { DecisionView } from '../../types';

export interface Candidacy {
  id: string;
  title: string;
  extract: string;
  document: string;
  sheet: string | null;
  line_start: number;
  line_end: number;
  state: 'NEEDS_REVIEW' | 'ACCEPTED';
  listed: boolean;
}

export interface Unread {
  document: string;
  why: string;
  /** How many files the line stands for, when more than the one named. */
  count?: number;
}

export interface Proposal {
  reading: string;
  decision: string;
  listed: string[];
  candidates: Candidacy[];
  unread: Unread[];
}

/** The proposal waiting for an answer, or null. */
export const proposal = prune as { value: Proposal | null };

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// A leading list marker: "-", "*", "•", "–", or digits with "." or ")",
// then white space. "3M" has no punctuation after its digit and stays whole.
const MARKER = /^\s*(?:[-*•–]|\d+[.)])\s+/u;

/**
 * The names in pasted text, in order of first appearance: the first column
 * of each line, split at commas outside double quotes, list markers dropped.
 * A byte-order mark counts as white space, as trim() counts it.
 */
export function namesIn(text: string): string[] {
  const names: string[] = [];
  const seen = new Set<string>();
  for (const line of text.split(/\r?\n/)) {
    const column = line.split('\t')[0];
    const pieces: string[] = [];
    let piece = '';
    let quoted = false;
    for (const ch of column) {
      if (ch === '"') quoted = !quoted;
      else if (ch === ',' && !quoted) {
        pieces.push(piece);
        piece = '';
      } else piece += ch;
    }
    pieces.push(piece);
    for (const raw of pieces) {
      const name = raw.replace(MARKER, '').trim();
      const key = name.toLowerCase();
      if (name === '' || seen.has(key)) continue;
      seen.add(key);
      names.push(name);
    }
  }
  return names;
}

/** The filled share of the progress bar, in percent. */
export const progressWidth = (now: { done: number; total: number }): number =>
  now.total > 0 ? Math.round((now.done / now.total) * 100) : 8;

export const progressText = (now: { done: number; total: number }): string =>
  now.total > 0 ? `Reading: ${now.done} of ${now.total}` : 'Reading the document…';

/** The line under the six placeholder cards, or null when all titles show. */
export const moreTitles = (titles: string[]): string | null =>
  titles.length > 6 ? `and ${titles.length - 6} more...` : null;

/** Starts a reading of `path` for the open decision. */
export async function readDocument(path: string, listed: string[] = [], relatedFiles = false, ocrImages = false): Promise<void> {
  reading.value = { done: 0, total: 0, titles: [] };
  unread.value = [];
  proposal.value = null;
  try {
    const answer = (await api.proposeCandidates(path, listed, relatedFiles, ocrImages)) as Proposal;
    failure.value = null;
    unread.value = answer.unread;
    if (answer.candidates.length === 0) {
      if (answer.unread.length === 0) {
        notice.value = null;
        failure.value = 'No candidates were found in that document';
      }
    } else {
      proposal.value = answer;
    }
  } catch (error) {
    failure.value = errorText(error);
  } finally {
    reading.value = null;
  }
}

interface InterpretOutcome {
  view: DecisionView;
  unread: Unread[];
}

/** Answers the prune: keeps the candidacies `keep` and adds the names `add`. */
export async function keepProposed(keep: string[], add: string[]): Promise<void> {
  const p = proposal.value;
  if (!p) return;
  const noted = p.decision === decision.value ? (view.value?.candidates.length ?? 0) : null;
  const ticket = viewTicket(p.decision);
  let answer: InterpretOutcome;
  try {
    answer = (await api.keepCandidates(p.reading, keep, add)) as InterpretOutcome;
  } catch (error) {
    failure.value = errorText(error);
    // A keep can fail after it recorded some candidates: show what is there
    // now, so the dialog that stays open does not hide them.
    const again = viewTicket(p.decision);
    try {
      landView(again, await api.view(p.decision));
    } catch {
      // The error line already says what went wrong.
    }
    return;
  }
  const here = p.decision === decision.value;
  if (here) landView(ticket, answer.view);
  failure.value = null;
  proposal.value = null;
  if (here) void readHistory(p.decision);
  void loadDecisions();
  const added = noted === null ? 0 : answer.view.candidates.length - noted;
  if (!here || noted === null) notice.value = `Read into ${answer.view.name}, where the reading was started`;
  else if (added > 0) notice.value = `Read ${plural(added, 'candidate', 'candidates')} out of the document`;
  else notice.value = 'Nothing was added from that document';
}

/** Closes the prune; the core keeps the reading until another replaces it. */
export function abandonProposal(): void {
  proposal.value = null;
}

// What the prune dialog shows, worked out from the proposal and the removed set.

export type Mode = 'list' | 'discovery';

export const modeOf = (p: Proposal): Mode => (p.listed.length > 0 ? 'list' : 'discovery');

/** Against a list every unlisted candidacy starts removed; in discovery none does. */
export const initiallyRemoved = (p: Proposal): Set<string> =>
  new Set(modeOf(p) === 'list' ? p.candidates.filter((c) => !c.listed).map((c) => c.id) : []);

export function documentsOf(p: Proposal): string[] {
  return [...new Set(p.candidates.map((c) => c.document))];
}

export function headingOf(p: Proposal): string {
  const documents = documentsOf(p);
  const where = documents.length === 1 ? documents[0] : `${documents.length} documents`;
  if (modeOf(p) === 'list') return `${plural(p.listed.length, 'name', 'names')} against ${where}`;
  const count = plural(p.candidates.length, 'candidate', 'candidates');
  return documents.length === 1 ? `${count} in ${documents[0]}` : `${count} across ${documents.length} documents`;
}

export const ELSEWHERE =
  ' That is not the comparison on screen. The reading was started there, so that is where the candidates go.';

/** Where the candidates go: the decision's name, or none when it is unknown; and whether it is off screen. */
export function destinationOf(p: Proposal): { name: string | null; elsewhere: boolean } {
  const open = p.decision === decision.value;
  const row = decisions.value.find((r) => r.id === p.decision);
  const name = row?.name ?? (open ? (view.value?.name ?? null) : null);
  return { name, elsewhere: !open };
}

export type GroupKey = 'unmentioned' | 'found' | 'unlisted' | 'struck' | 'review' | 'accepted' | 'removed';

export interface Group {
  key: GroupKey;
  heading: string;
  rows: Candidacy[];
  dimmed: boolean;
}

/** The groups that have rows, in order; rows keep the proposal's order. */
export function groupsOf(p: Proposal, removed: Set<string>): Group[] {
  const standing = (c: Candidacy) => !removed.has(c.id);
  const all = p.candidates;
  const groups: Group[] = [];
  const add = (key: GroupKey, heading: (n: number) => string, rows: Candidacy[], dimmed = false) => {
    if (rows.length > 0) groups.push({ key, heading: heading(rows.length), rows, dimmed });
  };
  if (modeOf(p) === 'list') {
    const single = documentsOf(p).length === 1;
    add(
      'unmentioned',
      (n) => (single ? `${n} you listed that the document does not mention` : `${n} you listed that no document mentions`),
      all.filter((c) => standing(c) && c.listed && c.extract === ''),
    );
    add('found', (n) => `${n} found in the documents`, all.filter((c) => standing(c) && c.listed && c.extract !== ''));
    add('unlisted', (n) => `${n} in the documents that you did not list`, all.filter((c) => !c.listed));
    add('struck', (n) => `${n} removed from your list`, all.filter((c) => !standing(c) && c.listed), true);
  } else {
    const review = all.filter((c) => standing(c) && c.state === 'NEEDS_REVIEW');
    add('review', (n) => `${n} needs review`, review);
    add('accepted', (n) => (review.length > 0 ? `${n} found` : 'Found'), all.filter((c) => standing(c) && c.state === 'ACCEPTED'));
    add('removed', (n) => `${n} removed`, all.filter((c) => !standing(c)), true);
  }
  return groups;
}

/** Where a row was read from: the document when there are several, and its lines. */
export function placeOf(c: Candidacy, severalDocuments: boolean): string {
  const parts: string[] = [];
  if (severalDocuments) parts.push(c.document);
  if (c.line_start !== 0) parts.push(c.line_start === c.line_end ? `line ${c.line_start}` : `lines ${c.line_start}-${c.line_end}`);
  return parts.join(' · ');
}

export const emptyExtract = (c: Candidacy): string =>
  c.listed ? 'Nothing in the documents is written under this name.' : 'The reading found this name and no text under it.';

/** Whether a typed name would make a second candidate of one title. */
export function isDuplicate(typed: string, p: Proposal, removed: Set<string>, added: string[]): boolean {
  const name = typed.trim().toLowerCase();
  if (name === '') return false;
  return (
    added.some((a) => a.toLowerCase() === name) ||
    p.candidates.some((c) => !removed.has(c.id) && c.title.trim().toLowerCase() === name)
  );
}

export const standingIds = (p: Proposal, removed: Set<string>): string[] =>
  p.candidates.filter((c) => !removed.has(c.id)).map((c) => c.id);

export const needingReview = (p: Proposal, removed: Set<string>): Candidacy[] =>
  p.candidates.filter((c) => !removed.has(c.id) && c.state === 'NEEDS_REVIEW');

export function decisionLabel(total: number, inFlight: boolean): string {
  if (inFlight) return 'Reading the document…';
  if (total === 0) return 'Nothing left to add';
  return `Read the document into ${plural(total, 'candidate', 'candidates')}`;
}

export const removeReviewLabel = (count: number): string =>
  count > 0 ? `Remove all ${count} needing review` : 'Remove all needing review';

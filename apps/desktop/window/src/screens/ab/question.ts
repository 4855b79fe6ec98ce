// What a question is on the A/B screen, and the plain rules its screens apply.
import type { Mark } from '../../media';
import type { Candidate, MediaItem, RankRow, RankingGoal } from '../../types';

/** The canonical pair, left first; NUL cannot occur in an id. */
export const pairKeyOf = (left: string, right: string): string => `${left}\u0000${right}`;

/** A pair plus the answers given on it here: the same pair put back after an answer is a new question. */
export const questionKeyOf = (pairKey: string, answers: number): string => `${pairKey}\u0000${answers}`;

/** The item on stage: the one at the index, else the candidate's first, else none. */
export const itemAt = (candidate: Candidate, index: number): MediaItem | null =>
  candidate.media[index] ?? candidate.media[0] ?? null;

/** The index of the item `itemAt` shows, -1 when there is none. */
export const shownIndex = (candidate: Candidate, index: number): number =>
  candidate.media[index] ? index : candidate.media.length > 0 ? 0 : -1;

export interface Annotation {
  subject?: { kind?: string; media?: string | null } | null;
  locus?: { kind?: string; start?: number; end?: number } | null;
  note?: string | null;
  [key: string]: unknown;
}

/** The time ranges noted on the item on stage, as timeline marks. */
export function marksFor(annotations: Annotation[], item: MediaItem | null): Mark[] {
  if (!item) return [];
  const marks: Mark[] = [];
  for (const a of annotations) {
    if (a.subject?.kind !== 'media' || a.subject.media !== item.id) continue;
    const locus = a.locus;
    if (locus?.kind !== 'time_range' || typeof locus.start !== 'number' || typeof locus.end !== 'number') continue;
    marks.push({ start: locus.start, end: locus.end, note: a.note ?? null });
  }
  return marks;
}

export const winnerSettled = (rows: RankRow[]): boolean =>
  rows.length > 0 && rows[0].kind === 'RESOLVED' && rows[0].members.length === 1 && rows[0].to === 1;

/** No row straddles the cut at k. */
export const cutSettled = (rows: RankRow[], k: number): boolean =>
  rows.length > 0 && rows.every((row) => row.to <= k || row.from > k);

export const orderSettled = (rows: RankRow[]): boolean =>
  rows.length > 0 && rows.every((row) => row.kind === 'RESOLVED' || row.kind === 'TIED');

/** The shortlist size shown: the goal's own, else up to five places, leaving one candidate below the cut. */
export const shownK = (goal: RankingGoal, total: number): number =>
  goal.goal === 'shortlist' ? goal.k : Math.max(1, Math.min(5, total - 1));

/**
 * The k a typed shortlist size gives, or none when the text is not a number.
 * An empty field reads as 0, so it gives 1 like any size below one.
 */
export function typedK(text: string, total: number): number | null {
  const n = Math.round(Number(text));
  if (!Number.isFinite(n)) return null;
  return Math.min(Math.max(1, total), Math.max(1, n));
}

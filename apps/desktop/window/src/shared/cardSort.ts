// The cards' order; always a stable sort of a copy.
import type { Candidate, RankRow } from '../types';

export type CardSort = 'rank' | 'name';

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export function sortCards(candidates: Candidate[], rows: RankRow[], sort: CardSort, reverse: boolean): Candidate[] {
  const copy = [...candidates];
  if (sort === 'name') {
    const sign = reverse ? -1 : 1;
    return copy.sort((a, b) => sign * collator.compare(a.title, b.title));
  }
  const rank = new Map<string, number>();
  rows.forEach((row, index) => row.members.forEach((id) => rank.set(id, index)));
  // Rowless (archived) candidates come last in both directions; a row's
  // members keep their incoming order.
  return copy.sort((a, b) => {
    const ra = rank.get(a.id);
    const rb = rank.get(b.id);
    if (ra === undefined || rb === undefined) return (ra === undefined ? 1 : 0) - (rb === undefined ? 1 : 0);
    return reverse ? rb - ra : ra - rb;
  });
}

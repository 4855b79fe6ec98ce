// The cards' filters: they narrow browsing only, never what is asked next.
import type { Candidate, Standing } from '../types';
import { effective, formatValue } from './format';

export interface Filters {
  text: string;
  newOnly: boolean;
}

export const NO_FILTERS: Filters = { text: '', newOnly: false };

export const activeFilters = (filters: Filters): number =>
  (filters.text.trim() ? 1 : 0) + (filters.newOnly ? 1 : 0);

export const isFiltering = (filters: Filters): boolean => activeFilters(filters) > 0;

/** What a search reads of a candidate: the words shown, formatted values included. */
function haystack(candidate: Candidate): string {
  const parts = [candidate.title, candidate.subtitle ?? '', candidate.notes, ...candidate.tags];
  for (const [key, value] of candidate.attributes) parts.push(key, formatValue(effective(value)));
  return parts.join(' ').toLowerCase();
}

export function applyFilters(candidates: Candidate[], standings: Standing[], filters: Filters): Candidate[] {
  const needle = filters.text.trim().toLowerCase();
  const compared = new Map(standings.map((s) => [s.candidate, s.direct_comparisons]));
  return candidates.filter(
    (c) =>
      (!needle || haystack(c).includes(needle)) && (!filters.newOnly || (compared.get(c.id) ?? 0) === 0),
  );
}

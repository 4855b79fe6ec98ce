// The Setup screen's reckoning: how far each pairing rule reaches, the lists
// its check boxes send, and the counts of what the decision holds.
import { corresponds } from '../../shared/pairing';
import type { Candidate, Pairing } from '../../types';

export const RULES: [Pairing, string][] = [
  ['by_name', 'Matching filenames'],
  ['by_kind', 'One of each kind'],
  ['by_index', 'Same position'],
];

/** Candidates that hold more than one file. */
export const withItems = (candidates: Candidate[]) => candidates.filter((c) => c.media.length > 1);

/** Items matched by one rule alone, over every ordered pair of candidates with items. */
export function pairingReach(rule: Pairing, candidates: Candidate[]): string {
  const holders = withItems(candidates);
  let total = 0;
  let matched = 0;
  for (const first of holders) {
    for (const second of holders) {
      if (first === second) continue;
      first.media.forEach((_, index) => {
        total += 1;
        if (corresponds([rule], first.media, second.media, index) !== null) matched += 1;
      });
    }
  }
  if (matched === 0) return 'matches nothing here';
  if (matched === total) return `matches every item, ${total} of ${total}`;
  return `matches ${matched} of ${total} items`;
}

/** The rules after ticking one: always in the fixed order, since they are tried in turn. */
export function toggledPairing(pairing: Pairing[], rule: Pairing): Pairing[] {
  if (pairing.includes(rule)) return pairing.filter((r) => r !== rule);
  return RULES.map(([r]) => r).filter((r) => r === rule || pairing.includes(r));
}

/** Every fact key in the order first met, without repeats. */
export function factKeys(candidates: Candidate[]): string[] {
  const keys: string[] = [];
  for (const candidate of candidates) for (const [key] of candidate.attributes) if (!keys.includes(key)) keys.push(key);
  return keys;
}

/** The card keys after toggling one; every key chosen is sent as none, which keeps meaning "all". */
export function toggledCardKeys(choice: string[], keys: string[], key: string): string[] {
  const start = choice.length === 0 ? [...keys] : [...choice];
  const next = start.includes(key) ? start.filter((k) => k !== key) : [...start, key];
  return next.length === keys.length ? [] : next;
}

export function fileCounts(candidates: Candidate[]) {
  const media = candidates.flatMap((c) => c.media);
  const of = (kind: string) => media.filter((m) => m.kind === kind).length;
  const kinds = { Video: of('VIDEO'), Audio: of('AUDIO'), Image: of('IMAGE'), Text: of('TEXT') };
  const named = Object.values(kinds).reduce((a, b) => a + b, 0);
  return {
    candidates: candidates.length,
    files: media.length,
    kinds: { ...kinds, Other: media.length - named },
    missing: media.filter((m) => m.missing).length,
  };
}

// The counts of one requirement's checking area: what is decided and what is
// still open. Every assessment is exactly one of these, and a suggestion stays
// open until somebody accepts it.
import type { Assessment } from './requirements';

export interface Tally {
  suggested: number;
  toCheck: number;
  decided: string[];
  open: string[];
}

export function tally(assessments: Assessment[]): Tally {
  const count = (test: (a: Assessment) => boolean) => assessments.filter(test).length;
  const suggested = count((a) => a.suggestion !== null);
  const toCheck = count((a) => a.standing === 'TO_CHECK' && a.suggestion === null);
  const parts = (pairs: [number, string][]) => pairs.filter(([n]) => n > 0).map(([n, words]) => `${n} ${words}`);
  return {
    suggested,
    toCheck,
    decided: parts([
      [count((a) => a.standing === 'FAILS'), 'failing'],
      [count((a) => a.standing === 'PASSES'), 'passing'],
    ]),
    open: parts([
      [suggested, 'suggested'],
      [toCheck, 'to check'],
      [count((a) => a.standing === 'SILENT' || a.standing === 'UNRECORDED'), 'no value, staying in'],
    ]),
  };
}

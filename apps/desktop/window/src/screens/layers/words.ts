// The layers screen's sentences that depend on counts and names.
import type { Policy, Sense } from './draft';

export interface LayerStanding {
  layer: string;
  senses: Sense[];
  ranking: { rows: { from: number; to: number; members: string[] }[]; status: { status: string; k?: number | null } };
  answers: number;
  judges: number;
  judge_names: string[];
  addressable: boolean;
}

export interface LayerSaid {
  layer: string;
  verdict: 'LEFT' | 'RIGHT' | 'EQUAL' | 'SKIP';
  for_left: number;
  for_right: number;
  level: number;
  declined: number;
  inferred: boolean;
}

export type Composed =
  | { composed: 'settled'; verdict: 'LEFT' | 'RIGHT' | 'EQUAL' | 'SKIP'; because: string }
  | { composed: 'disagreed'; because: string; said: unknown[] }
  | { composed: 'silent' };

export interface Split {
  left: string;
  right: string;
  said: LayerSaid[];
  dominance: string;
  composed: Composed;
}

export interface Layered {
  policy: Policy;
  stated: boolean;
  layers: LayerStanding[];
  disagreements: Split[];
  dominated: string[];
  compared: number;
  cancelled: number;
  unplaceable: number;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

/** The judges of a layer; the empty name is this installation's. */
export function judgesNamed(names: string[], ownName: string | null): string {
  const shown = names.map((n) => (n === '' ? `${ownName || 'You'} (this machine)` : n));
  if (shown.length === 0) return 'no judges';
  if (shown.length <= 3) return shown.join(', ');
  return `${shown.slice(0, 2).join(', ')} and ${shown.length - 2} more`;
}

export const answersLine = (n: number): string => `${n} ${plural(n, 'answer', 'answers')}`;

export const layersStatus = (n: number): string => (n === 1 ? 'One evidence layer' : `${n} evidence layers`);

export function statementSentence(said: LayerSaid, left: string, right: string): string {
  if (said.for_left > 0 && said.for_right > 0)
    return `has nothing to say here: ${said.for_left} ${plural(said.for_left, 'judge', 'judges')} said ${left} and ${said.for_right} said ${right}, which cancels`;
  switch (said.verdict) {
    case 'LEFT':
      return `says ${left}`;
    case 'RIGHT':
      return `says ${right}`;
    case 'EQUAL':
      return 'found nothing between them';
    default:
      return said.declined > 0 ? 'was asked and declined' : 'has nothing to say here';
  }
}

/** The composed verdict as its head and its sentence. */
export function composedSentence(composed: Composed, left: string, right: string): [string, string] {
  switch (composed.composed) {
    case 'settled': {
      const who = composed.verdict === 'LEFT' ? left : composed.verdict === 'RIGHT' ? right : 'neither';
      return [`Your rule says ${who}`, composed.because];
    }
    case 'disagreed':
      return ['No verdict', composed.because];
    default:
      return ['Nothing to go on', 'nobody your rule can hear had an opinion about this pair'];
  }
}

export const unplaceableWarning = (n: number): string =>
  n === 1
    ? `${n} answer names evidence this version has no word for, so it is ranked above and composed nowhere.`
    : `${n} answers name evidence this version has no word for, so they are ranked above and composed nowhere.`;

export const agreeLine = (compared: number): string =>
  compared === 0
    ? 'No pair has been answered on more than one kind of evidence yet, so nothing has been put together.'
    : `The slices agree wherever more than one of them has spoken, which is ${compared} ${plural(compared, 'pair.', 'pairs.')}`;

export const splitsLine = (splits: number, compared: number): string =>
  `Each candidate below is better than the other on some of the evidence, on ${splits} of the ${compared} ${plural(compared, 'pair', 'pairs')} where more than one kind of evidence spoke.`;

export const dominatedLine = (n: number): string =>
  n === 1
    ? 'One candidate is beaten on every kind of evidence that spoke about it.'
    : `${n} candidates are beaten on every kind of evidence that spoke about them.`;

export const cancelledLine = (n: number): string =>
  `On ${n} ${plural(n, 'pair', 'pairs')}, two judges of the same evidence answered opposite ways. That cancels inside its own layer rather than counting as two votes, so it is not in the list above: a rule for weighing text against images was never asked how to settle an argument between two people reading the same text.`;

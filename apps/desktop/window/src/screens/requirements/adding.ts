// The "Add a requirement" line: the comparisons and units offered, the unit
// guessed from the candidates' values or the key's name, and the requirement
// built from what was typed.
import { effective } from '../../shared/format';
import type { Candidate } from '../../types';
import { describeTest, type Op, type Requirement, type RequirementTest, type Unit } from './requirements';

export type Comparison = Op | 'WORDS';

export const COMPARISONS: [Comparison, string][] = [
  ['UNDER', 'under'],
  ['AT_MOST', 'at most'],
  ['AT_LEAST', 'at least'],
  ['OVER', 'over'],
  ['WORDS', 'described as'],
];

/** A unit choice: one of the table's, or the code of a currency found among the values. */
export type UnitChoice = string;

export const UNITS: [UnitChoice, string][] = [
  ['GBP', '£'],
  ['USD', '$'],
  ['EUR', '€'],
  ['DAYS', 'days'],
  ['WEEKS', 'weeks'],
  ['MONTHS', 'months'],
  ['YEARS', 'years'],
  ['NUMBER', 'number'],
];

const TIME_UNITS = new Set(['DAYS', 'WEEKS', 'MONTHS', 'YEARS', 'NUMBER']);

/** Any three-letter code that is not a unit of time is money in that currency. */
export const isMoney = (unit: UnitChoice): boolean => !TIME_UNITS.has(unit) && /^[A-Z]{3}$/.test(unit);

/**
 * The units offered: the table's, and a currency the values are in that the
 * table lacks (CHF, say), so that the guessed unit is always one that can be
 * chosen and sent.
 */
export function unitChoices(unit: UnitChoice): [UnitChoice, string][] {
  return UNITS.some(([u]) => u === unit) || !isMoney(unit) ? UNITS : [...UNITS, [unit, unit]];
}

const NAME_GUESSES: [string[], UnitChoice][] = [
  [['price', 'cost', 'fee', 'budget', 'quote', 'total', 'rate'], 'GBP'],
  [['warrant', 'guarantee', 'experience', 'age'], 'YEARS'],
  [['lead', 'delivery', 'time', 'turnaround', 'notice'], 'WEEKS'],
];

export function guessUnit(candidates: Candidate[], key: string): UnitChoice {
  for (const candidate of candidates) {
    const fact = candidate.attributes.find(([name]) => name === key)?.[1];
    if (!fact) continue;
    const value = effective(fact);
    if (value.type === 'currency') return value.value.code;
    if (value.type === 'duration') return 'WEEKS';
    if (value.type === 'number') return 'NUMBER';
  }
  const lower = key.toLowerCase();
  for (const [words, unit] of NAME_GUESSES) if (words.some((w) => lower.includes(w))) return unit;
  return 'NUMBER';
}

/** The amount typed, with grouping commas, signs and white space ignored; none unless finite and at least 0. */
export function amountOf(text: string): number | null {
  if (!text.trim()) return null;
  const bare = text.replace(/[,£$€\s]/g, '');
  const value = Number(bare);
  return bare !== '' && Number.isFinite(value) && value >= 0 ? value : null;
}

export interface Draft {
  key: string | null;
  comparison: Comparison;
  amount: string;
  unit: UnitChoice;
  words: string;
}

export const readyToAdd = (draft: Draft): boolean =>
  draft.key !== null && (draft.comparison === 'WORDS' ? draft.words.trim() !== '' : amountOf(draft.amount) !== null);

/** The requirement a ready draft states, with the given id; none when not ready. */
export function requirementOf(draft: Draft, id: string): Requirement | null {
  if (!readyToAdd(draft) || draft.key === null) return null;
  if (draft.comparison === 'WORDS') return { id, key: draft.key, rule: draft.words.trim(), marks: [], test: null };
  const money = isMoney(draft.unit);
  const test: RequirementTest = {
    op: draft.comparison,
    amount: amountOf(draft.amount)!,
    unit: money ? 'MONEY' : (draft.unit as Unit),
    currency: money ? draft.unit : null,
  };
  return { id, key: draft.key, rule: describeTest(test), marks: [], test };
}

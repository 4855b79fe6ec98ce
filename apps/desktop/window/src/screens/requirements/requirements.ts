// Where a candidate stands against a requirement. The order of `assess` is the
// argument: a person's mark first, then a value a person stands behind, then a
// document's sentence, which is only ever a suggestion. Nothing here fails a
// candidate on a guess: a suggestion never counts until somebody accepts it.
import { effective, wordsOf } from '../../shared/format';
import type { AttrValue, AttributeValue, Candidate } from '../../types';
import { isFigure, readFigure, type Figure, type FigureKind } from './figures';

export type Mark = 'PASSES' | 'FAILS';
export type Op = 'UNDER' | 'AT_MOST' | 'AT_LEAST' | 'OVER';
export type Unit = 'MONEY' | 'DAYS' | 'WEEKS' | 'MONTHS' | 'YEARS' | 'NUMBER';
export type Standing = Mark | 'TO_CHECK' | 'SILENT' | 'UNRECORDED';

export interface RequirementTest {
  op: Op;
  amount: number;
  unit: Unit;
  currency: string | null;
}

export interface Requirement {
  id: string;
  key: string;
  rule: string;
  marks: [string, Mark][];
  test: RequirementTest | null;
}

export interface Suggestion {
  verdict: Mark;
  key: string;
  figure: Figure;
}

export interface Assessment {
  standing: Standing;
  by: 'you' | 'value' | null;
  basis: 'entered' | 'confirmed' | null;
  suggestion: Suggestion | null;
  unsure: string | null;
}

/** A fact as the dialog reads it: the stored record with its source and review state. */
type Fact = AttributeValue & { source?: string; review_state?: string };

const open = (standing: Standing, extra: Partial<Assessment> = {}): Assessment => ({
  standing,
  by: null,
  basis: null,
  suggestion: null,
  unsure: null,
  ...extra,
});

const normalise = (name: string): string => name.trim().toLowerCase().split(/\s+/).join('_');

/** The facts a requirement on `key` reads: the key itself and every `key_…` (price reads price_renewal). */
export function wordsFor(candidate: Candidate, key: string): [string, AttributeValue][] {
  const wanted = normalise(key);
  if (!wanted) return [];
  return candidate.attributes.filter(([name]) => {
    const own = normalise(name);
    return own === wanted || own.startsWith(`${wanted}_`);
  });
}

export const hasBeenRead = (candidate: Candidate): boolean =>
  candidate.attributes.some(([, fact]) => fact.provenance != null || (fact as Fact).source === 'EXTRACTED');

export const markOf = (requirement: Requirement, candidate: string): Mark | null =>
  requirement.marks.find(([id]) => id === candidate)?.[1] ?? null;

const DAYS_PER_UNIT: Record<Unit, number> = { MONEY: 1, NUMBER: 1, DAYS: 1, WEEKS: 7, MONTHS: 30.4375, YEARS: 365.25 };

export const limitOf = (test: RequirementTest): number => test.amount * DAYS_PER_UNIT[test.unit];

export function verdictFor(value: number, test: RequirementTest): Mark {
  const limit = limitOf(test);
  const passes =
    test.op === 'UNDER' ? value < limit : test.op === 'AT_MOST' ? value <= limit : test.op === 'AT_LEAST' ? value >= limit : value > limit;
  return passes ? 'PASSES' : 'FAILS';
}

const currencyOf = (test: RequirementTest): string => test.currency ?? 'GBP';

/** The value a typed value counts as under this test, in the test's base unit, or none. */
function countedValue(value: AttrValue, test: RequirementTest): number | null {
  if (test.unit === 'MONEY')
    return value.type === 'currency' && value.value.code === currencyOf(test) ? value.value.minor_units / 100 : null;
  if (test.unit === 'NUMBER') return value.type === 'number' && value.value !== null ? value.value : null;
  return value.type === 'duration' ? value.value.seconds / 86_400 : null;
}

const NO_FIGURE: Record<FigureKind['kind'], string> = {
  money: 'no amount found',
  duration: 'no length of time found',
  number: 'no number found',
};

export function assess(candidate: Candidate, requirement: Requirement): Assessment {
  const mark = markOf(requirement, candidate.id);
  if (mark) return open(mark, { by: 'you' });
  const facts = wordsFor(candidate, requirement.key);
  if (facts.length === 0) return open(hasBeenRead(candidate) ? 'SILENT' : 'UNRECORDED');
  const test = requirement.test;
  if (!test) return open('TO_CHECK');

  // A value counts outright only when a person stands behind it.
  const verdicts: Mark[] = [];
  let entered = false;
  for (const [, fact] of facts as [string, Fact][]) {
    const typed = fact.user_override !== null && fact.user_override !== undefined;
    const byPerson = typed || fact.source === 'USER';
    if (!byPerson && (fact.review_state ?? 'UNREVIEWED') === 'UNREVIEWED') continue;
    const counted = countedValue(effective(fact), test);
    if (counted === null) continue;
    verdicts.push(verdictFor(counted, test));
    entered ||= byPerson;
  }
  if (verdicts.length > 0) {
    if (verdicts.some((v) => v !== verdicts[0])) return open('TO_CHECK', { unsure: 'its values disagree' });
    return open(verdicts[0], { by: 'value', basis: entered ? 'entered' : 'confirmed' });
  }

  const kind: FigureKind =
    test.unit === 'MONEY' ? { kind: 'money', currency: currencyOf(test) } : test.unit === 'NUMBER' ? { kind: 'number' } : { kind: 'duration' };
  const figures: { key: string; figure: Figure }[] = [];
  for (const [key, fact] of facts) {
    const reading = readFigure(wordsOf(fact).text, kind);
    if (isFigure(reading)) figures.push({ key, figure: reading });
    else if (!reading.startsWith('no ')) return open('TO_CHECK', { unsure: reading });
  }
  if (figures.length === 0) return open('TO_CHECK', { unsure: NO_FIGURE[kind.kind] });
  if (new Set(figures.map((f) => f.figure.value)).size > 1)
    return open('TO_CHECK', { unsure: 'its sentences give different figures' });
  const [first] = figures;
  return open('TO_CHECK', { suggestion: { verdict: verdictFor(first.figure.value, test), key: first.key, figure: first.figure } });
}

export const standing = (candidate: Candidate, requirement: Requirement): Standing => assess(candidate, requirement).standing;

const WORDS: Record<Op, string> = { UNDER: 'under', AT_MOST: 'at most', AT_LEAST: 'at least', OVER: 'over' };
const grouped = new Intl.NumberFormat('en-GB');

function money(amount: number, code: string): string {
  try {
    return new Intl.NumberFormat('en-GB', {
      style: 'currency',
      currency: code,
      minimumFractionDigits: 0,
      maximumFractionDigits: 2,
    }).format(amount);
  } catch {
    return `${grouped.format(amount)} ${code}`;
  }
}

/** The rule in words: "under £750,000", "at least 1,200", "at most 1 week". */
export function describeTest(test: RequirementTest): string {
  const word = WORDS[test.op];
  if (test.unit === 'MONEY') return `${word} ${money(test.amount, currencyOf(test))}`;
  if (test.unit === 'NUMBER') return `${word} ${grouped.format(test.amount)}`;
  const unit = test.unit.toLowerCase();
  return `${word} ${test.amount} ${test.amount === 1 ? unit.slice(0, -1) : unit}`;
}

/** The whole list with one candidate's mark on one requirement replaced (or cleared). */
export function marked(list: Requirement[], requirement: string, candidate: string, mark: Mark | null): Requirement[] {
  return list.map((r) => {
    if (r.id !== requirement) return r;
    const marks = r.marks.filter(([id]) => id !== candidate);
    if (mark) marks.push([candidate, mark]);
    return { ...r, marks };
  });
}

/** The whole list with every open suggestion on `requirement` accepted as a mark, in one change. */
export function acceptingSuggestions(list: Requirement[], requirement: Requirement, candidates: Candidate[]): Requirement[] {
  const added: [string, Mark][] = [];
  for (const candidate of candidates) {
    if (candidate.archived) continue;
    const suggestion = assess(candidate, requirement).suggestion;
    if (suggestion) added.push([candidate.id, suggestion.verdict]);
  }
  return list.map((r) => (r.id === requirement.id ? { ...r, marks: [...r.marks, ...added] } : r));
}

/** Candidates in play that fail some requirement by a mark or a value, never by a suggestion. */
export const failing = (candidates: Candidate[], list: Requirement[]): Candidate[] =>
  candidates.filter((c) => !c.archived && list.some((r) => standing(c, r) === 'FAILS'));

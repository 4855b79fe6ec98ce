// Reading one figure out of a sentence: an amount of money, a length of time
// or a plain number. Pattern matching only, so it reads the same everywhere;
// it refuses rather than guesses, and every refusal is a reason in words.

export type FigureKind = { kind: 'money'; currency: string } | { kind: 'duration' } | { kind: 'number' };

export interface Figure {
  /** In the kind's base unit: currency units, days, or the number itself. */
  value: number;
  /** Offsets of the span read in the sentence; `end` is exclusive. */
  start: number;
  end: number;
}

/** A figure, or the reason there is none. */
export type Reading = Figure | string;

export const isFigure = (reading: Reading): reading is Figure => typeof reading !== 'string';

const SIGNS: Record<string, string> = { '£': 'GBP', $: 'USD', '€': 'EUR' };
const CODES = 'GBP|USD|EUR|CAD|AUD|NZD|CHF|INR|JPY';
const WORD_CURRENCIES: Record<string, string> = { pounds: 'GBP', dollars: 'USD', euros: 'EUR' };
const SCALES: Record<string, number> = { k: 1e3, thousand: 1e3, m: 1e6, million: 1e6, bn: 1e9, billion: 1e9 };

// A number read whole (the lookahead and back-reference make it atomic, so a
// partial number is never matched by backing off its fraction or a group).
const NUMBER = String.raw`(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?`;
const SCALE = String.raw`\s?(?:(k|m|bn|thousand|million|billion)\b)?`;
const AMOUNT = String.raw`[£$€]?\d[\d,]*(?:\.\d+)?(?:\s?(?:k|m|bn|GBP|USD|EUR|pounds|days?|weeks?|months?|years?)\b)?`;
const CLAUSE = (most: number) => String.raw`(?:\d|[.,]\d|[^.;,()]){1,${most}}`;

const DAYS_BY_LETTER: Record<string, number> = { d: 1, w: 7, m: 30.4375, y: 365.25 };
const NUMBER_WORDS: Record<string, number> = {
  one: 1, two: 2, three: 3, four: 4, five: 5, six: 6, seven: 7, eight: 8, nine: 9, ten: 10,
  eleven: 11, twelve: 12, thirteen: 13, fourteen: 14, fifteen: 15, sixteen: 16, seventeen: 17,
  eighteen: 18, nineteen: 19, twenty: 20, thirty: 30, forty: 40, fifty: 50, sixty: 60, a: 1, an: 1,
};
const COUNT = String.raw`\d+(?:\.\d+)?|${Object.keys(NUMBER_WORDS)
  .sort((a, b) => b.length - a.length)
  .join('|')}`;

const numberValue = (digits: string): number => Number(digits.replace(/,/g, ''));
const countValue = (count: string): number => NUMBER_WORDS[count.toLowerCase()] ?? Number(count);

/** Trimmed, white space runs made one space, trailing ".,;:" dropped. */
export const tidy = (text: string): string =>
  text
    .trim()
    .replace(/\s+/g, ' ')
    .replace(/[.,;:]+$/, '');

const quoted = (text: string) => `“${tidy(text)}”`;

const EXCLUSIONS: [RegExp, (m: RegExpExecArray) => string][] = [
  [
    new RegExp(String.raw`\b(?:excl|excluding|excl\.|exclusive of|not including|ex|ex\.)\s(${CLAUSE(60)})`, 'i'),
    (m) => `excludes ${tidy(m[1])}`,
  ],
  [new RegExp(String.raw`(?:\bplus|\+)\s?(${CLAUSE(60)})`, 'i'), (m) => `plus ${tidy(m[1])}`],
];

const HEDGES: [RegExp, (m: RegExpExecArray) => string][] = [
  [
    new RegExp(String.raw`\b(?:from|starting at|starts at|as little as|as low as)\s?${AMOUNT}`, 'i'),
    (m) => `a starting price, ${quoted(m[0])}`,
  ],
  [new RegExp(String.raw`(?:up to|no more than|maximum of)\s?${AMOUNT}`, 'i'), (m) => `a ceiling, ${quoted(m[0])}`],
  [
    new RegExp(
      String.raw`\b(?:approx|approximately|approx\.|around|about|roughly|circa|c\.|estimated)\s${CLAUSE(40)}|depending on ${CLAUSE(40)}`,
      'i',
    ),
    (m) => `approximate, ${quoted(m[0])}`,
  ],
];

const RATES: [RegExp, (m: RegExpExecArray) => string][] = [
  [
    new RegExp(
      String.raw`(?:${AMOUNT}\s?)?(?:\b(?:per|a|each)\s(?:month|week|year|annum|day|hour|user|seat|unit)\b|\bmonthly\b|\bannually\b|/\s?(?:mo|month|yr|year)\b)`,
      'i',
    ),
    (m) => `a rate, ${quoted(m[0])}, not a total`,
  ],
];

function firstReason(sentence: string, lists: [RegExp, (m: RegExpExecArray) => string][][]): string | null {
  for (const list of lists) {
    for (const [pattern, reason] of list) {
      const found = pattern.exec(sentence);
      if (found) return reason(found);
    }
  }
  return null;
}

const distinct = (values: number[]): number => new Set(values).size;

interface Money extends Figure {
  currency: string;
}

function amountsOfMoney(sentence: string): Money[] {
  const first: Money[] = [];
  const signed = new RegExp(String.raw`(?:([£$€])|\b(${CODES})\s?)(?=(${NUMBER}))\3${SCALE}`, 'gi');
  for (const m of sentence.matchAll(signed)) {
    const currency = m[1] ? SIGNS[m[1]] : m[2].toUpperCase();
    const scale = m[4] ? SCALES[m[4].toLowerCase()] : 1;
    const start = m.index;
    const end = start + m[0].replace(/\s+$/, '').length;
    first.push({ currency, value: numberValue(m[3]) * scale, start, end });
  }
  const second: Money[] = [];
  const trailing = new RegExp(
    String.raw`(?=(${NUMBER}))\1${SCALE}\s?\b(${CODES}|pounds|dollars|euros)\b`,
    'gi',
  );
  for (const m of sentence.matchAll(trailing)) {
    const start = m.index;
    if (first.some((a) => start >= a.start && start < a.end)) continue;
    const word = m[3].toLowerCase();
    const currency = WORD_CURRENCIES[word] ?? m[3].toUpperCase();
    const scale = m[2] ? SCALES[m[2].toLowerCase()] : 1;
    second.push({ currency, value: numberValue(m[1]) * scale, start, end: start + m[0].length });
  }
  return [...first, ...second];
}

function readMoney(sentence: string, currency: string): Reading {
  const amounts = amountsOfMoney(sentence);
  if (amounts.length === 0) return 'no amount found';
  const mine = amounts.filter((a) => a.currency === currency);
  if (mine.length === 0) return `the amount is in ${amounts[0].currency}`;
  if (distinct(amounts.map((a) => a.value)) > 1) return 'more than one amount';
  // "to" marks a range only in lower case.
  if (/\d\s*(?:-|–|to)\s*[£$€]?\d/.test(sentence)) return 'a range, not one amount';
  const reason = firstReason(sentence, [EXCLUSIONS, HEDGES, RATES]);
  if (reason !== null) return reason;
  const { value, start, end } = mine[0];
  return { value, start, end };
}

function readDuration(sentence: string): Reading {
  const pattern = new RegExp(
    String.raw`\b(${COUNT})(?:\s*(?:-|–|to)\s*(${COUNT}))?\s?(?:(?:working|business|calendar)\s)?(day|week|wk|month|mo|year|yr)s?\b`,
    'gi',
  );
  const found = [...sentence.matchAll(pattern)];
  if (found.length === 0) return 'no length of time found';
  if (found.some((m) => m[2] !== undefined)) return 'a range, not one length of time';
  const durations = found.map((m) => ({
    value: countValue(m[1]) * DAYS_BY_LETTER[m[3][0].toLowerCase()],
    start: m.index,
    end: m.index + m[0].length,
  }));
  if (distinct(durations.map((d) => d.value)) > 1) return 'more than one length of time';
  return firstReason(sentence, [HEDGES]) ?? durations[0];
}

function readNumber(sentence: string): Reading {
  const pattern = new RegExp(String.raw`(?<![£$€\p{L}\d_.,])(?=(${NUMBER}))\1\b(?!\s?%)`, 'gu');
  const numbers = [...sentence.matchAll(pattern)].map((m) => ({
    value: numberValue(m[1]),
    start: m.index,
    end: m.index + m[1].length,
  }));
  if (numbers.length === 0) return 'no number found';
  if (distinct(numbers.map((n) => n.value)) > 1) return 'more than one number';
  return firstReason(sentence, [HEDGES]) ?? numbers[0];
}

export function readFigure(sentence: string, kind: FigureKind): Reading {
  switch (kind.kind) {
    case 'money':
      return readMoney(sentence, kind.currency);
    case 'duration':
      return readDuration(sentence);
    default:
      return readNumber(sentence);
  }
}

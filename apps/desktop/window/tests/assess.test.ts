import { describe, expect, it } from 'vitest';
import {
  acceptingSuggestions,
  assess,
  describeTest,
  failing,
  marked,
  wordsFor,
  type Requirement,
  type RequirementTest,
} from '../src/screens/requirements/requirements';
import { guessUnit, requirementOf, unitChoices, type Draft } from '../src/screens/requirements/adding';
import type { AttrValue, Candidate } from '../src/types';

type Fact = { value: AttrValue; source?: string; review?: string; override?: AttrValue; quote?: string };

const gbp = (pounds: number, code = 'GBP'): AttrValue => ({ type: 'currency', value: { minor_units: pounds * 100, code } });
const text = (value: string): AttrValue => ({ type: 'text', value });
const days = (n: number): AttrValue => ({ type: 'duration', value: { seconds: n * 86_400 } });

function candidate(id: string, facts: Record<string, Fact>, archived = false): Candidate {
  return {
    id,
    title: id,
    subtitle: null,
    notes: '',
    content: null,
    archived,
    tags: [],
    media: [],
    attributes: Object.entries(facts).map(([key, f]) => [
      key,
      {
        value: f.value,
        source: f.source ?? 'EXTRACTED',
        source_ref: null,
        provenance: f.quote !== undefined ? { document: 'quote.pdf', quote: f.quote, before: '', after: '' } : null,
        confidence: null,
        review_state: f.review ?? 'UNREVIEWED',
        user_override: f.override ?? null,
      },
    ]),
  };
}

const UNDER_10K: RequirementTest = { op: 'UNDER', amount: 10_000, unit: 'MONEY', currency: 'GBP' };
const WITHIN_4_WEEKS: RequirementTest = { op: 'AT_MOST', amount: 4, unit: 'WEEKS', currency: null };
const req = (key: string, test: RequirementTest | null, marks: Requirement['marks'] = []): Requirement => ({
  id: 'r1',
  key,
  rule: test ? describeTest(test) : 'ISO 27001 certified',
  marks,
  test,
});

// [case, candidate, requirement, expected assessment fields]
const cases: [string, Candidate, Requirement, Record<string, unknown>][] = [
  ['a mark wins over everything', candidate('a', { price: { value: gbp(20_000), source: 'USER' } }), req('price', UNDER_10K, [['a', 'PASSES']]), { standing: 'PASSES', by: 'you' }],
  ['no words, documents read', candidate('a', { colour: { value: text('red'), quote: 'red' } }), req('price', UNDER_10K), { standing: 'SILENT', by: null }],
  ['no words, nothing read', candidate('a', { colour: { value: text('red'), source: 'USER' } }), req('price', UNDER_10K), { standing: 'UNRECORDED' }],
  ['described as: words but no test', candidate('a', { security: { value: text('certified') } }), req('security', null), { standing: 'TO_CHECK', suggestion: null, unsure: null }],
  ['typed value that meets the test', candidate('a', { price: { value: gbp(9_000), source: 'USER' } }), req('price', UNDER_10K), { standing: 'PASSES', by: 'value', basis: 'entered' }],
  ['override that fails the test', candidate('a', { price: { value: gbp(9_000), override: gbp(12_000) } }), req('price', UNDER_10K), { standing: 'FAILS', by: 'value', basis: 'entered' }],
  ['confirmed read value', candidate('a', { price: { value: gbp(9_000), review: 'CONFIRMED', quote: '£9,000' } }), req('price', UNDER_10K), { standing: 'PASSES', by: 'value', basis: 'confirmed' }],
  [
    'two confirmed values on opposite sides',
    candidate('a', { price: { value: gbp(9_000), review: 'CONFIRMED' }, price_renewal: { value: gbp(11_000), review: 'CONFIRMED' } }),
    req('price', UNDER_10K),
    { standing: 'TO_CHECK', unsure: 'its values disagree', suggestion: null },
  ],
  ['value in another currency asserts nothing', candidate('a', { price: { value: gbp(12_000, 'USD'), source: 'USER' } }), req('price', UNDER_10K), { standing: 'TO_CHECK', unsure: 'the amount is in USD' }],
  ['unreviewed import is only read', candidate('a', { price: { value: gbp(9_800), quote: '£9,800' } }), req('price', UNDER_10K), { standing: 'TO_CHECK', suggestion: { verdict: 'PASSES', key: 'price' } }],
  ['excluding VAT is a doubt', candidate('a', { price: { value: gbp(9_800), quote: '£9,800 excluding VAT and installation' } }), req('price', UNDER_10K), { standing: 'TO_CHECK', unsure: 'excludes VAT and installation', suggestion: null }],
  ['a dollar quote is never converted', candidate('a', { price: { value: text('$12,000'), quote: '$12,000' } }), req('price', UNDER_10K), { standing: 'TO_CHECK', unsure: 'the amount is in USD' }],
  ['three weeks suggested, never applied', candidate('a', { lead_time: { value: text('three weeks'), quote: 'delivery in three weeks' } }), req('lead_time', WITHIN_4_WEEKS), { standing: 'TO_CHECK', by: null, suggestion: { verdict: 'PASSES', figure: { value: 21 } } }],
  ['a range of weeks', candidate('a', { lead_time: { value: text('6-8 weeks'), quote: 'Delivery in 6-8 weeks' } }), req('lead_time', WITHIN_4_WEEKS), { standing: 'TO_CHECK', unsure: 'a range, not one length of time' }],
  ['sentences with different figures', candidate('a', { price: { value: text(''), quote: '£9,800' }, price_total: { value: text(''), quote: '£10,400' } }), req('price', UNDER_10K), { standing: 'TO_CHECK', unsure: 'its sentences give different figures' }],
  ['no figure in the words', candidate('a', { price: { value: text('on request'), quote: 'on request' } }), req('price', UNDER_10K), { standing: 'TO_CHECK', unsure: 'no amount found' }],
  ['duration value checked in days', candidate('a', { lead_time: { value: days(35), source: 'USER' } }), req('lead_time', WITHIN_4_WEEKS), { standing: 'FAILS', by: 'value' }],
];

describe('assess', () => {
  it.each(cases)('%s', (_name, who, requirement, expected) => {
    expect(assess(who, requirement)).toMatchObject(expected);
  });

  it('reads a key and every key that extends it, by normalised name', () => {
    const who = candidate('a', { Price: { value: gbp(1) }, price_renewal: { value: gbp(2) }, prices: { value: gbp(3) } });
    expect(wordsFor(who, ' price ').map(([k]) => k)).toEqual(['Price', 'price_renewal']);
    expect(wordsFor(who, '  ')).toEqual([]);
  });
});

describe('the requirement list', () => {
  const people = [
    candidate('a', { price: { value: gbp(12_000), source: 'USER' } }),
    candidate('b', { price: { value: text(''), quote: '£9,800' } }),
    candidate('c', { price: { value: text(''), quote: '£14,000' } }),
    candidate('d', { price: { value: text(''), quote: '£11,000' } }, true),
    candidate('e', { colour: { value: text('red'), quote: 'red' } }),
  ];
  const list = [req('price', UNDER_10K), { ...req('colour', null), id: 'r2' }];

  it('accepts every open suggestion of candidates in play in one change', () => {
    const next = acceptingSuggestions(list, list[0], people);
    expect(next[0].marks).toEqual([
      ['b', 'PASSES'],
      ['c', 'FAILS'],
    ]);
    expect(next[1]).toBe(list[1]);
  });

  it('counts as failing only marks and values, never suggestions, archived or silent candidates', () => {
    expect(failing(people, list).map((c) => c.id)).toEqual(['a']);
    const after = acceptingSuggestions(list, list[0], people);
    expect(failing(people, after).map((c) => c.id)).toEqual(['a', 'c']);
  });

  it('replaces or clears one mark', () => {
    const once = marked(list, 'r1', 'a', 'PASSES');
    const twice = marked(once, 'r1', 'a', 'FAILS');
    expect(twice[0].marks).toEqual([['a', 'FAILS']]);
    expect(marked(twice, 'r1', 'a', null)[0].marks).toEqual([]);
  });
});

describe('wording and adding a requirement', () => {
  it.each([
    [{ op: 'UNDER', amount: 750_000, unit: 'MONEY', currency: 'GBP' }, 'under £750,000'],
    [{ op: 'UNDER', amount: 9.5, unit: 'MONEY', currency: null }, 'under £9.5'],
    [{ op: 'AT_LEAST', amount: 1200, unit: 'NUMBER', currency: null }, 'at least 1,200'],
    [{ op: 'AT_MOST', amount: 8, unit: 'WEEKS', currency: null }, 'at most 8 weeks'],
    [{ op: 'AT_MOST', amount: 1, unit: 'WEEKS', currency: null }, 'at most 1 week'],
    [{ op: 'OVER', amount: 2, unit: 'YEARS', currency: null }, 'over 2 years'],
  ] as [RequirementTest, string][])('%j reads %s', (test, words) => {
    expect(describeTest(test)).toBe(words);
  });

  it.each([
    ['price', [candidate('a', { price: { value: gbp(5, 'USD') } })], 'USD'],
    ['lead', [candidate('a', { lead: { value: days(3) } })], 'WEEKS'],
    ['monthly_fee', [], 'GBP'],
    ['warranty', [], 'YEARS'],
    ['turnaround', [], 'WEEKS'],
    ['seats', [], 'NUMBER'],
  ] as [string, Candidate[], string][])('guesses the unit of %s', (key, who, unit) => {
    expect(guessUnit(who, key)).toBe(unit);
  });

  const draft = (extra: Partial<Draft>): Draft => ({ key: 'price', comparison: 'UNDER', amount: '', unit: 'GBP', words: '', ...extra });

  it('sends a currency the table lacks as money in that currency', () => {
    const who = [candidate('a', { price: { value: gbp(900, 'CHF'), source: 'USER' } })];
    const unit = guessUnit(who, 'price');
    expect(unit).toBe('CHF');
    expect(unitChoices(unit).map(([u]) => u)).toContain('CHF');
    const made = requirementOf(draft({ amount: '1,000', unit }), 'id-1');
    expect(made?.test).toEqual({ op: 'UNDER', amount: 1000, unit: 'MONEY', currency: 'CHF' });
    expect(assess(who[0], made!)).toMatchObject({ standing: 'PASSES', by: 'value' });
  });

  it.each([
    [draft({ amount: '£750,000' }), { rule: 'under £750,000', test: { unit: 'MONEY', currency: 'GBP', amount: 750_000 } }],
    [draft({ amount: '6', unit: 'WEEKS', comparison: 'AT_MOST' }), { rule: 'at most 6 weeks', test: { unit: 'WEEKS', currency: null } }],
    [draft({ comparison: 'WORDS', words: '  ISO 27001 certified ' }), { rule: 'ISO 27001 certified', test: null }],
    [draft({ amount: '-5' }), null],
    [draft({ amount: '  ' }), null],
    [draft({ amount: 'lots' }), null],
    [draft({ comparison: 'WORDS', words: '   ' }), null],
    [draft({ key: null, amount: '5' }), null],
  ] as [Draft, Record<string, unknown> | null][])('builds %j', (typed, expected) => {
    const made = requirementOf(typed, 'id-1');
    if (expected === null) expect(made).toBeNull();
    else expect(made).toMatchObject({ id: 'id-1', marks: [], ...expected });
  });
});

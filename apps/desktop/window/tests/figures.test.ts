import { describe, expect, it } from 'vitest';
import { readFigure, type FigureKind } from '../src/screens/requirements/figures';

const GBP: FigureKind = { kind: 'money', currency: 'GBP' };
const TIME: FigureKind = { kind: 'duration' };
const NUMBER: FigureKind = { kind: 'number' };

// [sentence, kind, the value read or the reason]
const cases: [string, FigureKind, number | string][] = [
  ['£9,800', GBP, 9800],
  ['The quote is £9,800 all in.', GBP, 9800],
  ['£750k', GBP, 750_000],
  ['CHF 1.2m', { kind: 'money', currency: 'CHF' }, 1_200_000],
  ['GBP 1.2m', GBP, 1_200_000],
  ['9,800 pounds', GBP, 9800],
  ['£9,800 GBP', GBP, 9800],
  ['£9,800 excluding VAT and installation', GBP, 'excludes VAT and installation'],
  ['£9,800 excl. VAT.', GBP, 'excludes VAT'],
  ['£9,800 plus delivery', GBP, 'plus delivery'],
  ['from £9,800', GBP, 'a starting price, “from £9,800”'],
  ['up to £12k', GBP, 'a ceiling, “up to £12k”'],
  ['about £9,800 in total', GBP, 'approximate, “about £9,800 in total”'],
  ['£400 per month', GBP, 'a rate, “£400 per month”, not a total'],
  ['£400/mo', GBP, 'a rate, “£400/mo”, not a total'],
  ['£9,000 - £9,800', GBP, 'more than one amount'],
  ['£9,800 or $9,800', GBP, 9800],
  ['$12,000', GBP, 'the amount is in USD'],
  ['12,000 dollars', GBP, 'the amount is in USD'],
  ['no price given', GBP, 'no amount found'],
  ['Delivery in 6-8 weeks', TIME, 'a range, not one length of time'],
  ['two to three weeks', TIME, 'a range, not one length of time'],
  ['delivery in three weeks', TIME, 21],
  ['Delivered within a week', TIME, 7],
  ['10 working days', TIME, 10],
  ['2 months', TIME, 60.875],
  ['1 week or 10 days', TIME, 'more than one length of time'],
  ['1 year, that is 12 months', TIME, 365.25],
  ['about 6 weeks', TIME, 'approximate, “about 6 weeks”'],
  ['soon', TIME, 'no length of time found'],
  ['rated 4.5 out of 5', NUMBER, 'more than one number'],
  ['50%', NUMBER, 'no number found'],
  ['12.5% of 40', NUMBER, 40],
  ['1,200 seats', NUMBER, 1200],
  ['model X200 with £30 off', NUMBER, 'no number found'],
  ['around 300 staff', NUMBER, 'approximate, “around 300 staff”'],
];

describe('readFigure', () => {
  it.each(cases)('%s', (sentence, kind, expected) => {
    const reading = readFigure(sentence, kind);
    if (typeof expected === 'string') expect(reading).toBe(expected);
    else expect(reading).toMatchObject({ value: expected });
  });

  it('gives the span read, so that it can be highlighted', () => {
    const sentence = 'The quote is £9,800 all in.';
    const reading = readFigure(sentence, GBP);
    expect(typeof reading).toBe('object');
    if (typeof reading === 'object') expect(sentence.slice(reading.start, reading.end)).toBe('£9,800');
    const weeks = readFigure('delivery in three weeks', TIME);
    if (typeof weeks === 'object') expect('delivery in three weeks'.slice(weeks.start, weeks.end)).toBe('three weeks');
  });
});

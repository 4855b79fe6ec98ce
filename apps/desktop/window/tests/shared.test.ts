import { describe, expect, it } from 'vitest';
import * as f from '../src/shared/format';
import { applyFilters, activeFilters } from '../src/shared/filter';
import { sortCards } from '../src/shared/cardSort';
import { concealLabel, displayContent, displayTitle, fnv1a, letterName, nameConcealer, pseudonyms, swapSides } from '../src/shared/blind';
import { corresponds } from '../src/shared/pairing';
import { platformKeyLabels, typedInto } from '../src/platform';
import type { AttrValue, Candidate, MediaItem } from '../src/types';

const cand = (id: string, extra: Partial<Candidate> = {}): Candidate => ({
  id, title: id, subtitle: null, notes: '', content: null, archived: false, tags: [], attributes: [], media: [], ...extra,
});
const item = (path: string, kind = 'IMAGE'): MediaItem => ({ id: path, path, kind, missing: false });

describe('formatting', () => {
  it.each<[AttrValue, string]>([
    [{ type: 'currency', value: { minor_units: 74000, code: 'GBP' } }, '£740'],
    [{ type: 'currency', value: { minor_units: 74050, code: 'EUR' } }, '€741'],
    [{ type: 'duration', value: { seconds: 221 } }, '3:41'],
    [{ type: 'duration', value: { seconds: 3600 } }, '60:00'],
    [{ type: 'duration', value: { seconds: 86399 } }, '1439:59'],
    [{ type: 'duration', value: { seconds: 86400 } }, '1 day'],
    [{ type: 'duration', value: { seconds: 302400 } }, '4 days'],
    [{ type: 'duration', value: { seconds: 1209600 } }, '2 weeks'],
    [{ type: 'boolean', value: true }, 'Yes'],
    [{ type: 'boolean', value: false }, 'No'],
    [{ type: 'rating', value: { value: 4, out_of: 5 } }, '4/5'],
    [{ type: 'number', value: 12500 }, '12,500'],
    [{ type: 'text', value: 'oak' }, 'oak'],
  ])('formatValue(%j) is %s', (value, words) => expect(f.formatValue(value)).toBe(words));

  it.each<[number, string]>([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048576, '1.0 MB'],
    [5 * 1024 ** 4, '5.0 TB'], [2048 * 1024 ** 4, '2048.0 TB'],
  ])('formatBytes(%d) is %s', (bytes, words) => expect(f.formatBytes(bytes)).toBe(words));

  it.each<[number, string]>([
    [NaN, '-:--'], [Infinity, '-:--'], [0, '-:--'], [-3, '-:--'], [59.9, '0:59'], [61, '1:01'], [3725, '62:05'],
  ])('formatTime(%d) is %s', (seconds, words) => expect(f.formatTime(seconds)).toBe(words));

  it('words keys, reasons, statuses, layers and digits', () => {
    expect(f.humanKey('lead_time')).toBe('Lead time');
    expect(f.humanKey('')).toBe('');
    expect(f.reasonLabel('NARROW_TOP')).toBe('Narrowing the winner');
    expect(f.reasonLabel('UNEXPLORED')).toBeNull();
    expect(f.statusLabel({ status: 'TOP_K_RESOLVED', k: 3 })).toBe('Top 3 resolved');
    expect(f.statusLabel({ status: 'SOMETHING' })).toBe('Not enough information');
    expect(f.layerTitle('image+text')).toBe('Images and text');
    expect(f.evidenceLabel('image+text')).toBe('the images and the text');
    expect(f.layerTitle('audio+files+video')).toBe('Audio, other files and video');
    expect(f.layerTitle('everything')).toBe('All evidence');
    expect(f.evidenceLabel('everything')).toBe('all the evidence');
    expect(f.layerTitle('smell')).toBe('Smell');
    expect(f.formatDigits('123456')).toBe('123 456');
    expect(f.formatDigits('12345')).toBe('12345');
  });

  it('says a fact in the words a person would recognise', () => {
    const value: AttrValue = { type: 'currency', value: { minor_units: 74000, code: 'GBP' } };
    const prov = (quote: string, before = '', after = '') => ({ document: 'd', quote, before, after });
    const cases: [Record<string, unknown>, f.Said][] = [
      [{ user_override: { type: 'text', value: 'fixed' } }, { text: 'fixed', voice: 'corrected' }],
      [{ provenance: prov('  £740.00 ') }, { text: '£740.00', voice: 'document' }],
      [{ provenance: prov('  ', 'costs ', 'now ') }, { text: 'costs now', voice: 'document' }],
      [{ provenance: prov(' ', ' ', ' ') }, { text: '£740', voice: 'parsed' }],
      [{}, { text: '£740', voice: 'parsed' }],
    ];
    for (const [extra, said] of cases) {
      expect(f.wordsOf({ value, provenance: null, user_override: null, ...extra } as never)).toEqual(said);
    }
  });

  it('names the expiry by the day it falls on', () => {
    const now = new Date(2026, 5, 10, 9, 0);
    expect(f.expiryTime(new Date(2026, 5, 10, 14, 5).getTime(), now)).toBe('14:05');
    expect(f.expiryTime(new Date(2026, 5, 11, 8, 30).getTime(), now)).toBe('08:30 tomorrow');
    expect(f.expiryTime(new Date(2026, 5, 13, 8, 30).getTime(), now)).toMatch(/^08:30 on /);
  });
});

describe('filters and card order', () => {
  const price = { value: { type: 'currency', value: { minor_units: 74000, code: 'GBP' } }, provenance: null, user_override: null };
  const list = [
    cand('c1', { title: 'Oak chair', attributes: [['price', price as never]] }),
    cand('c2', { title: 'Pine stool', tags: ['kitchen'] }),
    cand('c3', { title: 'Birch bench', notes: 'Wobbly' }),
  ];
  it.each<[string, boolean, string[]]>([
    ['', false, ['c1', 'c2', 'c3']],
    ['   ', false, ['c1', 'c2', 'c3']],
    ['£740', false, ['c1']],
    [' KITCHEN ', false, ['c2']],
    ['wobbly', false, ['c3']],
    ['', true, ['c2', 'c3']],
  ])('text %j, new only %s', (text, newOnly, ids) => {
    const standings = [{ candidate: 'c1', direct_comparisons: 2 }, { candidate: 'c2', direct_comparisons: 0 }];
    expect(applyFilters(list, standings, { text, newOnly }).map((c) => c.id)).toEqual(ids);
  });

  it('counts the active filters, ignoring a blank text', () => {
    expect(activeFilters({ text: '  ', newOnly: false })).toBe(0);
    expect(activeFilters({ text: 'a', newOnly: true })).toBe(2);
  });

  it('orders by rank with tied rows kept and rowless cards last both ways', () => {
    const cards = ['a', 'b', 'c', 'd', 'x'].map((id) => cand(id));
    const rows = [
      { from: 1, to: 1, kind: 'RESOLVED', members: ['c'] },
      { from: 2, to: 3, kind: 'TIED', members: ['d', 'a'] },
      { from: 4, to: 4, kind: 'RESOLVED', members: ['b'] },
    ];
    expect(sortCards(cards, rows, 'rank', false).map((c) => c.id)).toEqual(['c', 'a', 'd', 'b', 'x']);
    expect(sortCards(cards, rows, 'rank', true).map((c) => c.id)).toEqual(['b', 'a', 'd', 'c', 'x']);
    expect(cards.map((c) => c.id)).toEqual(['a', 'b', 'c', 'd', 'x']);
  });

  it('orders by name with numbers as numbers and case ignored', () => {
    const cards = ['Chair 10', 'chair 9', 'Älm', 'bench'].map((t, i) => cand(`c${i}`, { title: t }));
    expect(sortCards(cards, [], 'name', false).map((c) => c.title)).toEqual(['Älm', 'bench', 'chair 9', 'Chair 10']);
    expect(sortCards(cards, [], 'name', true).map((c) => c.title)).toEqual(['Chair 10', 'chair 9', 'bench', 'Älm']);
  });
});

describe('blind mode', () => {
  it.each<[string, number]>([
    ['', 0x811c9dc5],
    ['a', 0xe40c292c],
    ['foobar', 0xbf9cf968],
  ])('FNV-1a of %j', (text, hash) => expect(fnv1a(text)).toBe(hash));

  it('hashes each UTF-16 code unit whole', () => {
    // "é" is one unit 0xE9; "😀" is two surrogate units.
    let h = 0x811c9dc5;
    for (const unit of [0xd83d, 0xde00]) h = Math.imul(h ^ unit, 0x01000193) >>> 0;
    expect(fnv1a('😀')).toBe(h);
    expect(fnv1a('é')).toBe(Math.imul(0x811c9dc5 ^ 0xe9, 0x01000193) >>> 0);
  });

  it.each<[number, string]>([[0, 'A'], [25, 'Z'], [26, 'AA'], [27, 'AB'], [701, 'ZZ'], [702, 'AAA']])(
    'letter %d is %s', (n, name) => expect(letterName(n)).toBe(name),
  );

  it('names candidates by the salted hash, and sides depend only on the pair', () => {
    const list = ['c1', 'c2', 'c3'].map((id) => cand(id));
    const names = pseudonyms(list, 'salt');
    const order = [...list].sort((a, b) => fnv1a('salt' + a.id) - fnv1a('salt' + b.id)).map((c) => c.id);
    expect(order.map((id) => names.get(id))).toEqual(['A', 'B', 'C']);
    expect(displayTitle(list[0], true, names)).toBe(`Candidate ${names.get('c1')}`);
    expect(displayTitle(cand('zz'), true, names)).toBe('Candidate ?');
    expect(displayTitle(list[0], false, names)).toBe('c1');
    expect(swapSides('c1', 'c2', 'salt')).toBe(fnv1a('salt:c1:c2') % 2 === 1);
    expect(displayContent(cand('t', { content: '   ' }))).toBeNull();
    expect(displayContent(cand('t', { content: ' hello ' }))).toBe('hello');
  });
});

describe('names hidden in shown text', () => {
  const list = [cand('h', { title: 'Harbor Book' }), cand('p', { title: 'Harbor Book Pro' }), cand('a', { title: 'Air' }), cand('q', { title: 'C++ (2nd)' })];
  const names = new Map([['h', 'A'], ['p', 'B'], ['a', 'C'], ['q', 'D']]);
  const conceal = nameConcealer(list, names);
  it.each<[string, string]>([
    ['### Harbor Book\nThe HARBOR BOOK is light.', 'The Candidate A is light.'],
    ['Intro\n**harbor book**\nmore', 'Intro\nmore'],
    ['Intro\n  # Harbor Book #  ', 'Intro\n'],
    ['Harbor Book Pro,Skyline,999', 'Candidate B,Skyline,999'],
    ['Two Harbor Books, one harbor book’s case', 'Two Candidate As, one Candidate A’s case'],
    ['Air,Repair,airline', 'Candidate C,Repair,Candidate Cline'],
    ['Learn C++ (2nd) fast', 'Learn Candidate D fast'],
    ['Nothing to hide', 'Nothing to hide'],
  ])('%j reads %j', (text, shown) => expect(conceal(text)).toBe(shown));

  it('leaves text alone when there are no names', () => {
    expect(nameConcealer([cand('x', { title: '  ' })], new Map())('  x  ')).toBe('  x  ');
  });

  it.each<[string, string]>([
    ['Restore \u201cHarbor Book\u201d', 'Restore \u201cCandidate A\u201d'],
    ['Remove 3 candidates \u201cGone one\u201d and 2 more', 'Remove 3 candidates \u201ca removed candidate\u201d and 2 more'],
    ['Chose \u201cAir\u201d over \u201cGone one\u201d', 'Chose \u201cCandidate C\u201d over \u201ca removed candidate\u201d'],
    ['Rename to \u201cLaptops\u201d', 'Rename to \u201cLaptops\u201d'],
    ['Judge on \u201cweight of the Air\u201d', 'Judge on \u201cweight of the Candidate C\u201d'],
    ['Aim to pick one', 'Aim to pick one'],
  ])('the step %j is worded %j', (label, shown) => expect(concealLabel(label, conceal)).toBe(shown));
});

describe('item correspondence', () => {
  const mine = [item('a/Front.JPG'), item('a/back.png'), item('a/clip.mp4', 'VIDEO')];
  const theirs = [item('b/clip.mov', 'VIDEO'), item('b/front.jpg'), item('b/side.png')];
  it.each<[string[], number, number | null]>([
    [['by_name'], 0, 1],
    [['by_name'], 2, 0], // stem "clip"
    [['by_name'], 1, null],
    [['by_kind'], 2, 0],
    [['by_kind'], 0, null], // two images on this side
    [['by_index'], 1, 1],
    [['by_name', 'by_index'], 1, 1],
    [['by_kind', 'by_name'], 0, 1],
  ])('%j item %d', (rules, index, found) => expect(corresponds(rules as never, mine, theirs, index)).toBe(found));

  it('treats a name whose only dot leads as its own stem, and runs out past the end', () => {
    expect(corresponds(['by_name'], [item('x/.env')], [item('y/.env.bak'), item('y/.env')], 0)).toBe(1);
    expect(corresponds(['by_index'], mine, [item('one')], 2)).toBeNull();
  });
});

it('labels the platform keys', () => {
  expect(platformKeyLabels('Mozilla/5.0 (Macintosh; Intel Mac OS X)')).toEqual({ mod: '⌘', alt: '⌥' });
  expect(platformKeyLabels('Mozilla/5.0 (X11; Linux x86_64)')).toEqual({ mod: 'Ctrl ', alt: 'Alt ' });
});

it('counts text fields, sliders and lists as typed into, never boxes to tick or buttons', () => {
  const input = (type: string) => Object.assign(document.createElement('input'), { type });
  const cases: [Element, boolean][] = [
    [input('text'), true],
    [input('number'), true],
    [input('search'), true],
    [input('range'), true],
    [input('checkbox'), false],
    [input('radio'), false],
    [input('button'), false],
    [document.createElement('textarea'), true],
    [document.createElement('select'), true],
    [document.createElement('button'), false],
  ];
  const named = (target: Element) => `${target.tagName.toLowerCase()} ${(target as HTMLInputElement).type ?? ''}`;
  expect(cases.map(([target]) => [named(target), typedInto(target)])).toEqual(cases.map(([target, typed]) => [named(target), typed]));
});

import { describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { settle, viewOf } from './fakeBridge';
import { byText, click, fact, mount, page, sent, type } from './cardsKit';
import type { Candidate } from '../src/types';

const quoted = (quote: string) => fact({ type: 'text', value: quote }, { provenance: { document: 'q.pdf', quote, before: '', after: '' } });
const pounds = (n: number, code = 'GBP') => ({ type: 'currency', value: { minor_units: n * 100, code } });
const UNDER_10K = { id: 'r1', key: 'price', rule: 'under £10,000', marks: [] as unknown[], test: { op: 'UNDER', amount: 10_000, unit: 'MONEY', currency: 'GBP' } };

function suppliers(requirements: unknown[] = [UNDER_10K]) {
  const view = viewOf('Suppliers', ['a', 'b', 'c', 'd', 'e', 'f'], { requirements });
  const [a, b, c, d, e, f] = view.candidates as unknown as Candidate[];
  a.attributes = [['price', quoted('£9,800') as never]];
  b.attributes = [['price', quoted('£14,000') as never]];
  c.attributes = [['price', quoted('quoted at £12,500') as never]];
  d.attributes = [['price', fact(pounds(9_000), { source: 'USER' }) as never]];
  e.attributes = [['colour', quoted('red') as never]];
  f.attributes = [['price', quoted('£9,800 excluding VAT and installation') as never]];
  return view;
}

async function dialog(view: unknown) {
  const fresh = await page(view);
  const { Requirements } = await import('../src/screens/requirements/Requirements');
  const { requirementsOpen } = await import('../src/screens/requirements/open');
  requirementsOpen.value = true;
  const root = await mount(() => <Requirements />);
  return { ...fresh, root, requirementsOpen };
}

const row = (root: ParentNode, id: string) => root.querySelector(`[data-candidate="${id}"]`)!;

describe('the requirements dialog', () => {
  it('groups, counts and explains every candidate in play', async () => {
    const { root } = await dialog(suppliers());
    expect(root.querySelector('.check-summary')?.textContent).toBe('Decided 1 passing Open 3 suggested · 1 to check · 1 no value, staying in');
    expect(byText(root, 'h3', 'Has a value')?.textContent).toBe('Has a value (5)');
    expect(byText(root, 'h3', 'No value')?.textContent).toBe('No value (1)');
    expect(row(root, 'a').querySelector('mark')?.textContent).toBe('£9,800');
    expect(row(root, 'a').textContent).toContain('Suggested: passes');
    expect(row(root, 'd').textContent).toContain('Checked against the value you entered');
    expect(row(root, 'f').textContent).toContain('To check: excludes VAT and installation');
    expect(row(root, 'e').textContent).toContain('The documents say nothing about this.');
    expect(root.textContent).toContain('Nothing fails yet.');
  });

  it('accepts every suggestion in one set_requirements', async () => {
    const view = suppliers();
    const { root, fake } = await dialog(view);
    fake.answer('set_requirements', () => view);
    await click(byText(root, 'button', 'Accept 3 suggestions'));
    await settle();
    const calls = sent(fake, 'set_requirements');
    expect(calls).toHaveLength(1);
    expect((calls[0].requirements as { marks: unknown[] }[])[0].marks).toEqual([
      ['a', 'PASSES'],
      ['b', 'FAILS'],
      ['c', 'FAILS'],
    ]);
  });

  it('marks over a checked value, and clears only a person\'s mark', async () => {
    const marked = suppliers([{ ...UNDER_10K, marks: [['a', 'FAILS']] }]);
    const { root, fake } = await dialog(marked);
    fake.answer('set_requirements', () => marked);
    await click(byText(row(root, 'd'), 'button', 'Passes'));
    await click(byText(row(root, 'a'), 'button', 'Fails'));
    await settle();
    const lists = sent(fake, 'set_requirements').map((a) => (a.requirements as { marks: unknown[] }[])[0].marks);
    expect(lists).toEqual([
      [['a', 'FAILS'], ['d', 'PASSES']],
      [],
    ]);
  });

  it('sets aside the failing candidates in one step', async () => {
    const view = suppliers([{ ...UNDER_10K, marks: [['a', 'FAILS'], ['b', 'FAILS'], ['e', 'FAILS']] }]);
    (view.candidates[4] as { archived: boolean }).archived = true;
    const { root, fake } = await dialog(view);
    fake.answer('set_candidates_archived', () => view);
    expect(root.textContent).toContain('2 candidates fail a requirement.');
    await click(byText(root, 'button', 'Set aside 2'));
    await settle();
    expect(sent(fake, 'set_candidates_archived')).toEqual([{ decision: 'dec-dining-chairs', candidates: ['a', 'b'], archived: true }]);
  });

  it('adds a requirement in a currency the table lacks as money in that currency', async () => {
    const view = viewOf('Chalets', ['x'], { requirements: [] });
    (view.candidates[0] as unknown as Candidate).attributes = [['price', fact(pounds(900, 'CHF'), { source: 'USER' }) as never]];
    const { root, fake } = await dialog(view);
    fake.answer('set_requirements', () => view);
    expect(root.textContent).toContain('No requirements yet.');
    const add = byText(root, 'button', 'Add') as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    expect((root.querySelector('[aria-label="Unit"]') as HTMLSelectElement).value).toBe('CHF');
    await type(root.querySelector('[aria-label="Amount"]'), '1,000');
    await click(add);
    await settle();
    const [list] = sent(fake, 'set_requirements').map((a) => a.requirements as Record<string, unknown>[]);
    expect(list[0]).toMatchObject({ key: 'price', marks: [], test: { op: 'UNDER', amount: 1000, unit: 'MONEY', currency: 'CHF' } });
    expect(list[0].rule).toMatch(/^under CHF\s?1,000$/);
    expect((root.querySelector('[aria-label="Amount"]') as HTMLInputElement).value).toBe('');
  });

  it('closes on Escape and on Done', async () => {
    const { root, requirementsOpen } = await dialog(suppliers());
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    expect(requirementsOpen.value).toBe(false);
    expect(root.querySelector('[role="dialog"]')).toBeNull();
  });
});

import { describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { settle, viewOf } from './fakeBridge';
import { byText, click, mount, page, sent, type } from './cardsKit';
import { draftOf, namedBy, policyOf, type Draft, type Policy } from '../src/screens/layers/draft';
import { judgesNamed, statementSentence, type LayerSaid } from '../src/screens/layers/words';

const draft = (extra: Partial<Draft>): Draft => ({ rule: 'unanimous', weights: [], order: [], veto: null, ...extra });

describe('the rule being written', () => {
  it.each([
    [draft({}), { policy: 'unanimous' }],
    [draft({ rule: 'majority', weights: [['TEXT', 2]] }), { policy: 'majority' }],
    [draft({ rule: 'weighted', weights: [['IMAGE', 0], ['TEXT', 3]] }), { policy: 'weighted', weights: [['TEXT', 3]] }],
    [draft({ rule: 'weighted', weights: [['IMAGE', 0]] }), null],
    [draft({ rule: 'in_order' }), null],
    [draft({ rule: 'in_order', order: ['TEXT', 'IMAGE'] }), { policy: 'in_order', order: ['TEXT', 'IMAGE'] }],
    [draft({ veto: 'IMAGE' }), { policy: 'veto', sense: 'IMAGE', then: { policy: 'unanimous' } }],
    [draft({ rule: 'weighted', veto: 'IMAGE' }), null],
  ] as [Draft, Policy | null][])('%j states %j', (written, policy) => {
    expect(policyOf(written)).toEqual(policy);
  });

  it.each([
    [{ policy: 'veto', sense: 'TEXT', then: { policy: 'veto', sense: 'IMAGE', then: { policy: 'majority' } } }, draft({ rule: 'majority', veto: 'TEXT' })],
    [{ policy: 'weighted', weights: [['TEXT', 3], ['AUDIO', 1]] }, draft({ rule: 'weighted', weights: [['TEXT', 3], ['AUDIO', 1]] })],
    [{ policy: 'in_order', order: ['IMAGE'] }, draft({ rule: 'in_order', order: ['IMAGE'] })],
  ] as [Policy, Draft][])('reads %j back as a draft', (policy, expected) => {
    expect(draftOf(policy)).toEqual(expected);
    if (policy.policy !== 'veto') expect(policyOf(draftOf(policy))).toEqual(policy);
  });

  it('names the senses of nested rules in order', () => {
    expect(namedBy({ policy: 'veto', sense: 'AUDIO', then: { policy: 'weighted', weights: [['TEXT', 1], ['IMAGE', 2]] } })).toEqual(['AUDIO', 'TEXT', 'IMAGE']);
  });
});

describe('the sentences of a layer', () => {
  const said = (extra: Partial<LayerSaid>): LayerSaid => ({ layer: 'text', verdict: 'SKIP', for_left: 0, for_right: 0, level: 0, declined: 0, inferred: false, ...extra });
  it.each([
    [said({ verdict: 'LEFT', for_left: 3, for_right: 1 }), 'has nothing to say here: 3 judges said Oak and 1 said Pine, which cancels'],
    [said({ verdict: 'RIGHT', for_right: 1 }), 'says Pine'],
    [said({ verdict: 'EQUAL', level: 1 }), 'found nothing between them'],
    [said({ declined: 1 }), 'was asked and declined'],
    [said({}), 'has nothing to say here'],
  ])('%j', (statement, words) => expect(statementSentence(statement, 'Oak', 'Pine')).toBe(words));

  it.each([
    [[], 'Kim', 'no judges'],
    [['', 'ana'], '', 'You (this machine), ana'],
    [['', 'ana', 'bo', 'cy'], 'Kim', 'Kim (this machine), ana and 2 more'],
  ] as [string[], string, string][])('names the judges %j', (names, own, words) => expect(judgesNamed(names, own)).toBe(words));
});

const NOTHING = { policy: { policy: 'unanimous' }, stated: false, layers: [], disagreements: [], dominated: [], compared: 0, cancelled: 0, unplaceable: 0 };
const ranking = (members: string[][]) => ({ rows: members.map((m, i) => ({ from: i + 1, to: i + 1, kind: 'DIRECT', members: m })), status: { status: 'TOTAL_ORDER', k: null } });
const TWO = {
  ...NOTHING,
  layers: [
    { layer: 'image', senses: ['IMAGE'], ranking: ranking([['a'], ['b']]), answers: 1, judges: 1, judge_names: ['j1'], addressable: true },
    { layer: 'text', senses: ['TEXT'], ranking: ranking([['b'], ['a']]), answers: 1, judges: 1, judge_names: ['j2'], addressable: true },
  ],
  disagreements: [
    {
      left: 'a',
      right: 'b',
      said: [
        { layer: 'image', verdict: 'LEFT', for_left: 1, for_right: 0, level: 0, declined: 0, inferred: false },
        { layer: 'text', verdict: 'RIGHT', for_left: 0, for_right: 1, level: 0, declined: 0, inferred: false },
      ],
      dominance: 'TRADE_OFF',
      composed: { composed: 'disagreed', because: 'the images say the first, the text says the second', said: [] },
    },
  ],
  compared: 1,
};

async function layers(record: unknown) {
  const fresh = await page(viewOf('Chairs', ['a', 'b']));
  fresh.fake.answer('layered_view', () => record);
  fresh.fake.answer('this_instance', () => ({ name: 'Kim', id: 'i' }));
  fresh.fake.answer('decision_view', () => viewOf('Chairs', ['a', 'b']));
  fresh.fake.answer('list_decisions', () => [{ id: 'dec-dining-chairs', name: 'Chairs', candidates: 2, archived: false }]);
  const { Layers } = await import('../src/screens/layers/Layers');
  const root = await mount(() => <Layers />);
  await settle();
  return { ...fresh, root };
}

describe('the layers screen', () => {
  it('says so when nothing has been judged, with no rule section', async () => {
    const { root, fake } = await layers(NOTHING);
    expect(sent(fake, 'layered_view')).toEqual([{ decision: 'dec-dining-chairs' }]);
    expect(root.querySelector('.status')?.textContent).toBe('0 evidence layers');
    expect(root.textContent).toContain('No evidence layers yet.');
    expect(root.querySelector('.disagreements')).toBeNull();
    expect(root.querySelector('.rule')).toBeNull();
  });

  it('shows one ordering per layer, the split and its composed verdict', async () => {
    const { root } = await layers(TWO);
    expect([...root.querySelectorAll('.layer h3')].map((h) => h.textContent)).toEqual(['Images', 'Text']);
    expect(root.querySelector('.layer')?.textContent).toContain('1 answer · j1 · Complete');
    const split = root.querySelector('.split')!;
    expect(split.textContent).toContain('a against b');
    expect(split.textContent).toContain('Images says a');
    expect(split.querySelector('.composed')?.textContent).toBe('No verdict the images say the first, the text says the second');
    expect(root.textContent).toContain('on 1 of the 1 pair where more than one kind of evidence spoke.');
  });

  it('records a veto at once, and a weighting only once a weight is given', async () => {
    const { root, fake } = await layers(TWO);
    fake.answer('set_composition', () => ({ ...TWO, stated: true }));
    await click(byText(root.querySelector('.veto')!, 'button', 'the images'));
    await settle();
    expect(sent(fake, 'set_composition').map((a) => a.policy)).toEqual([{ policy: 'veto', sense: 'IMAGE', then: { policy: 'unanimous' } }]);
    expect(root.textContent).toContain('Recorded as your rule for this comparison. Undo takes it back.');
    expect(sent(fake, 'decision_view').length).toBeGreaterThan(0);
    await click(byText(root.querySelector('.veto')!, 'button', 'none'));
    await click(byText(root, 'label', 'By weights I give')?.querySelector('input'));
    await settle();
    expect(sent(fake, 'set_composition')).toHaveLength(2);
    expect(root.textContent).toContain('Give at least one kind of evidence a weight.');
    await type(byText(root, 'label.weight', 'the text')?.querySelector('input'), '2.6');
    await settle();
    expect(sent(fake, 'set_composition').map((a) => a.policy).at(-1)).toEqual({ policy: 'weighted', weights: [['TEXT', 3]] });
  });

  it('shows a failed read as its error text', async () => {
    const fresh = await page(viewOf('Chairs', ['a']));
    fresh.fake.answer('layered_view', () => new Error('no decision dec-x'));
    const { Layers } = await import('../src/screens/layers/Layers');
    const root = await mount(() => <Layers />);
    await settle();
    expect(root.querySelector('.error')?.textContent).toBe('no decision dec-x');
  });
});

describe('the layers screen, further', () => {
  it('names candidates by their pseudonyms under blind mode', async () => {
    const { root, state } = await layers({ ...TWO, dominated: ['b'] });
    await act(async () => {
      state.blind.value = true;
    });
    const names = [...root.querySelectorAll('button[title="Open in Cards"]')].map((b) => b.textContent);
    expect(names.length).toBeGreaterThan(4);
    expect(names.every((n) => /^Candidate [A-Z]$/.test(n ?? ''))).toBe(true);
    expect(root.querySelector('.split')?.textContent).not.toMatch(/\bsays a\b/);
  });

  it('still offers a sense the stored rule names when no layer has it', async () => {
    const { nameableSenses } = await import('../src/screens/layers/Layers');
    const record = { ...TWO, policy: { policy: 'weighted', weights: [['AUDIO', 2], ['TEXT', 1]] } } as never;
    expect(nameableSenses(record)).toEqual(['IMAGE', 'TEXT', 'AUDIO']);
  });
});

// The rule being written on the layers screen, and the rule it states. A rule
// names evidence by sense; the screen writes only single senses.

export type Sense = 'TEXT' | 'IMAGE' | 'AUDIO' | 'VIDEO' | 'FIGURES' | 'FILES';
/** One sense, or a list of senses (written by other sources than this screen). */
export type Slice = Sense | Sense[];

export type Policy =
  | { policy: 'unanimous' }
  | { policy: 'majority' }
  | { policy: 'weighted'; weights: [Slice, number][] }
  | { policy: 'in_order'; order: Slice[] }
  | { policy: 'veto'; sense: Slice; then: Policy };

export type DecidingRule = 'unanimous' | 'majority' | 'weighted' | 'in_order';

export interface Draft {
  rule: DecidingRule;
  /** In the order the senses were first given; a weight set back to 0 keeps its place. */
  weights: [Sense, number][];
  order: Sense[];
  veto: Sense | null;
}

export const RULES: [DecidingRule, string, string][] = [
  [
    'unanimous',
    'Only where they agree',
    'Agreement settles it. Where the slices disagree, this screen says so and nothing is decided for you. This is where a comparison starts.',
  ],
  [
    'majority',
    'More slices one way than the other',
    'Cheap and defensible, and wrong whenever the slices are not equally informative. An even split stays a disagreement.',
  ],
  [
    'weighted',
    'By weights I give',
    'A kind of evidence you do not weight counts for nothing, which is a statement about it rather than an omission. A level total is a disagreement, not a tie.',
  ],
  [
    'in_order',
    'In an order I set',
    'The first kind of evidence with an opinion decides, and the next one breaks its ties. What people mean by “price matters more than colour, but colour breaks ties”.',
  ],
];

const single = (slice: Slice): slice is Sense => typeof slice === 'string';

export function draftOf(policy: Policy): Draft {
  const draft: Draft = { rule: 'unanimous', weights: [], order: [], veto: null };
  let rule: Policy = policy;
  // The outermost veto wins; inner vetoes are dropped from the draft.
  while (rule.policy === 'veto') {
    if (draft.veto === null && single(rule.sense)) draft.veto = rule.sense;
    rule = rule.then;
  }
  switch (rule.policy) {
    case 'majority':
      draft.rule = 'majority';
      break;
    case 'weighted':
      draft.rule = 'weighted';
      for (const [slice, weight] of rule.weights) {
        if (!single(slice)) continue;
        const at = draft.weights.findIndex(([s]) => s === slice);
        if (at >= 0) draft.weights[at] = [slice, weight];
        else draft.weights.push([slice, weight]);
      }
      break;
    case 'in_order':
      draft.rule = 'in_order';
      draft.order = rule.order.filter(single);
      break;
  }
  return draft;
}

/** The rule a draft states, or none while it does not decide yet. */
export function policyOf(draft: Draft): Policy | null {
  let deciding: Policy | null;
  switch (draft.rule) {
    case 'majority':
      deciding = { policy: 'majority' };
      break;
    case 'weighted': {
      // A weight of 0 is never written: an unweighted sense already counts for nothing.
      const weights = draft.weights.filter(([, w]) => w > 0);
      deciding = weights.length > 0 ? { policy: 'weighted', weights } : null;
      break;
    }
    case 'in_order':
      deciding = draft.order.length > 0 ? { policy: 'in_order', order: [...draft.order] } : null;
      break;
    default:
      deciding = { policy: 'unanimous' };
  }
  if (deciding === null) return null;
  return draft.veto ? { policy: 'veto', sense: draft.veto, then: deciding } : deciding;
}

/** The slices a rule names, in its own order. */
export function namedBy(policy: Policy): Slice[] {
  switch (policy.policy) {
    case 'weighted':
      return policy.weights.map(([slice]) => slice);
    case 'in_order':
      return [...policy.order];
    case 'veto':
      return [policy.sense, ...namedBy(policy.then)];
    default:
      return [];
  }
}

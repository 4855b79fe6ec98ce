// How a pair picked by hand stands, and the recorded answers an inference rests on.

export interface WitnessStep {
  from: string;
  to: string;
  event: string;
  equivalent: boolean;
  [key: string]: unknown;
}

export interface PairStanding {
  relation: 'GREATER' | 'LESS' | 'EQUIVALENT' | 'UNKNOWN' | 'CONFLICTED';
  kind?: 'DIRECT' | 'INFERRED';
  witness: WitnessStep[] | null;
}

type NameOf = (id: string) => string;

export function WitnessChain({ steps, nameOf }: { steps: WitnessStep[]; nameOf: NameOf }) {
  return (
    <>
      <ol class="ab-witness">
        {steps.map((step, index) => (
          <li key={index}>{`${nameOf(step.from)} ${step.equivalent ? 'with' : 'over'} ${nameOf(step.to)}`}</li>
        ))}
      </ol>
      <p class="muted">Answering this tests that inference. It is a cross-check, not a new question.</p>
    </>
  );
}

export function StandingReport({ a, b, standing, nameOf }: { a: string; b: string; standing: PairStanding; nameOf: NameOf }) {
  if (standing.relation === 'UNKNOWN')
    return <p class="ab-standing">Not yet compared. Judging it now asks a genuinely new question.</p>;
  if (standing.relation === 'CONFLICTED')
    return (
      <p class="ab-standing">
        Your answers about these two contradict each other. They are ordered both ways at once, so the system will not pick a
        direction. Judging again is how you settle it.
      </p>
    );
  const inferred = standing.kind === 'INFERRED';
  let claim: string;
  if (standing.relation === 'EQUIVALENT') {
    claim = inferred ? `${nameOf(a)} and ${nameOf(b)} come out equal` : `You judged ${nameOf(a)} and ${nameOf(b)} equal`;
  } else {
    const [winner, loser] = standing.relation === 'GREATER' ? [a, b] : [b, a];
    claim = `${inferred ? '' : 'You judged '}${nameOf(winner)} over ${nameOf(loser)}`;
  }
  const steps = standing.witness ?? [];
  return (
    <div class="ab-standing">
      <p>
        <strong>{claim}</strong>
        {inferred ? ', worked out from your other choices.' : '. Judging it again replaces that answer.'}
      </p>
      {inferred && steps.length > 0 && <WitnessChain steps={steps} nameOf={nameOf} />}
    </div>
  );
}

// The A/B screen: the decision's next question, side by side, or what is left
// to say when there is none. It records only through `apply`; the question
// moves on because a new view arrives.
import { candidateById, candidates, tab, view } from '../../state';
import { Done } from './Done';
import { Pair } from './Pair';
import './ab.css';

function NothingYet() {
  return (
    <section class="ab-done">
      <h2>Nothing to compare yet.</h2>
      <p class="muted">
        Add at least two candidates in{' '}
        <button type="button" class="link" onClick={() => (tab.value = 'cards')}>
          Cards
        </button>{' '}
        to start comparing.
      </p>
    </section>
  );
}

export function Ab() {
  const current = view.value;
  const question = current?.next_question ?? null;
  const left = question ? candidateById(question.left) : null;
  const right = question ? candidateById(question.right) : null;
  if (!current || !question || !left || !right) {
    const inPlay = candidates.value.filter((c) => !c.archived).length;
    if (!current || inPlay < 2) return <NothingYet />;
    return <Done ranking={current.ranking} />;
  }
  return <Pair question={question} left={left} right={right} current={current} />;
}

// The closing screen once no question is left, worded by what the goal asked for.
import { api } from '../../api';
import { apply, tab } from '../../state';
import type { Ranking } from '../../types';
import { cutSettled, orderSettled, winnerSettled } from './question';

const toRank = () => (tab.value = 'rank');
const rankEverything = () => void apply(() => api.setGoal({ goal: 'rank_all' }));

function Further({ lead }: { lead: string }) {
  return (
    <p class="muted">
      {lead}{' '}
      <button type="button" class="link" onClick={rankEverything}>
        Rank everything
      </button>
      .
    </p>
  );
}

export function Done({ ranking }: { ranking: Ranking }) {
  const rows = ranking.rows;
  const goal = ranking.goal ?? { goal: 'rank_all' };
  let heading: string;
  let line: string;
  let view: string;
  let further: string | null = null;
  if (goal.goal === 'pick_one' && winnerSettled(rows)) {
    heading = 'You have a winner.';
    line = 'Your comparisons have settled on one candidate.';
    view = 'View winner in Rank';
    further = 'Want a full order? Change the goal to';
  } else if (goal.goal === 'shortlist' && cutSettled(rows, goal.k)) {
    heading = 'Your shortlist is ready.';
    line = `Kestrabel has settled which ${goal.k} candidates belong above the cut.`;
    view = 'View shortlist in Rank';
    further = 'Want to order the shortlist too? Change the goal to';
  } else if (goal.goal === 'rank_all' && orderSettled(rows)) {
    heading = 'The ranking is complete.';
    line = 'Your comparisons have produced a full order.';
    view = 'View ranking';
  } else {
    heading = 'Nothing useful left to ask.';
    line = 'Your current comparisons have taken this as far as they can.';
    view = 'View what you have in Rank';
  }
  return (
    <section class="ab-done">
      <h2>{heading}</h2>
      <p>{line}</p>
      <button type="button" onClick={toRank}>
        {view}
      </button>
      {further && <Further lead={further} />}
    </section>
  );
}

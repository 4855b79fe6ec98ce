// The control that sets the decision's ranking goal, and with it which
// question the A/B screen is given and when asking stops.
import { useEffect, useRef } from 'preact/hooks';
import { api } from '../../api';
import { Help } from '../../shared/help';
import { apply, view } from '../../state';
import type { RankingGoal } from '../../types';
import { shownK, typedK } from './question';

type GoalName = RankingGoal['goal'];

/**
 * The shortlist's size, taken when the typed number is committed. The field
 * listens to the element's own change event: the page's event layer reports
 * every keystroke of a text field as a change, and a goal set per keystroke
 * would record a step for each digit and turn a cleared field into 1 at once.
 */
function ShortlistSize({ k, total, onSize }: { k: number; total: number; onSize(k: number): void }) {
  const field = useRef<HTMLInputElement>(null);
  const latest = useRef({ k, total, onSize });
  latest.current = { k, total, onSize };
  useEffect(() => {
    const input = field.current;
    if (!input) return;
    const commit = () => {
      const now = latest.current;
      const next = typedK(input.value, now.total);
      if (next === null) return;
      input.value = String(next);
      if (next !== now.k) now.onSize(next);
    };
    input.addEventListener('change', commit);
    return () => input.removeEventListener('change', commit);
  }, []);
  return (
    <label class="goal-k">
      <input ref={field} type="number" min={1} max={Math.max(1, total)} value={k} aria-label="Shortlist size" /> of {total}
    </label>
  );
}

/** Keys that move a closed list's choice without opening it. */
const STEPS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);

export function Goal() {
  const stepping = useRef(false);
  const current = view.value;
  if (!current) return null;
  // Archived candidates are out of the ranking, so a shortlist is cut from those in play.
  const total = current.candidates.filter((c) => !c.archived).length;
  const goal: RankingGoal = current.ranking.goal ?? { goal: 'rank_all' };
  const k = shownK(goal, total);
  const set = (next: RankingGoal) => void apply(() => api.setGoal(next));
  const choose = (name: GoalName) => set(name === 'shortlist' ? { goal: 'shortlist', k } : { goal: name });
  return (
    <span class="goal">
      <label>
        Aiming to{' '}
        <select
          value={goal.goal}
          onKeyDown={(e) => (stepping.current = STEPS.has(e.key) || (e.key.length === 1 && e.key !== ' '))}
          onPointerDown={() => (stepping.current = false)}
          onChange={(e) => {
            const list = e.target as HTMLSelectElement;
            choose(list.value as GoalName);
            // A goal picked from the list gives the focus back, so the arrows answer
            // the pair again; a goal stepped to with the keys keeps it for the next step.
            if (!stepping.current) list.blur();
            stepping.current = false;
          }}
        >
          <option value="pick_one">pick one</option>
          {/* Kept while it is the goal, so the control never misstates what is asked. */}
          {(total > 1 || goal.goal === 'shortlist') && <option value="shortlist">shortlist</option>}
          <option value="rank_all">rank everything</option>
          <option value="explore">explore</option>
        </select>
      </label>
      {goal.goal === 'shortlist' && <ShortlistSize k={k} total={total} onSize={(size) => set({ goal: 'shortlist', k: size })} />}
      <Help label="What each goal does">
        <p>
          <strong>What should Kestrabel optimise for?</strong>
        </p>
        <p>Changing this keeps all previous comparisons. It only changes what Kestrabel asks next.</p>
        <ul>
          <li>
            <strong>Pick one</strong>: Find the single strongest candidate, then stop.
          </li>
          <li>
            <strong>Shortlist</strong>: Find who belongs above the cut. Leave the rest unordered.
          </li>
          <li>
            <strong>Rank everything</strong>: Ask only what is needed to produce a full order.
          </li>
          <li>
            <strong>Explore</strong>: No fixed target. Ask about the candidates you have seen least, until you decide what you
            want.
          </li>
        </ul>
      </Help>
    </span>
  );
}

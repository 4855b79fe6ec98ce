// The control that sets the decision's ranking goal.
export const Goal = () => <span class="placeholder-inline" data-placeholder="goal">Goal</span>;

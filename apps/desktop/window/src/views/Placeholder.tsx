// Screens and panels that later parts of the page supply. Each stands in
// clearly marked until its own screen lands.

export function Placeholder({ name, title }: { name: string; title: string }) {
  return (
    <section class="placeholder" data-placeholder={name}>
      <h2>{title}</h2>
      <p class="muted">Not built yet: this screen arrives with its own part of the page.</p>
    </section>
  );
}

export { Cards } from '../screens/cards/Cards';
export { Ab } from '../screens/ab/Ab';
export { Rank } from '../screens/rank/Rank';
export { Connect } from '../screens/connect/Connect';
export { History } from '../screens/history/History';

export { Goal } from '../screens/ab/Goal';

export { ImportFlow } from '../screens/importing/ImportFlow';

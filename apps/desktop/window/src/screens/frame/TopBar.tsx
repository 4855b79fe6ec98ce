// The bar above the screen: the tabs, then undo and redo.
import { concealLabel } from '../../shared/blind';
import * as state from '../../state';

const TABS: [state.TabName, string][] = [
  ['cards', 'Cards'],
  ['ab', 'A/B'],
  ['rank', 'Rank'],
  ['connect', 'Connect'],
  ['history', 'History'],
  ['settings', 'Setup'],
];

/** The step a button would take, in words; while blind, without the names the core puts in them. */
const stepWords = (label: string): string => (state.blind.value ? concealLabel(label, state.shownText) : label);

export function TopBar() {
  const { undo, redo } = state.history.value;
  return (
    <header class="topbar" data-drag-region>
      <nav class="tabs">
        {TABS.map(([name, label]) => (
          <button
            key={name}
            type="button"
            class={state.tab.value === name ? 'tab current' : 'tab'}
            aria-current={state.tab.value === name ? 'page' : undefined}
            onClick={() => {
              state.tab.value = name;
              state.editing.value = null;
            }}
          >
            {label}
          </button>
        ))}
      </nav>
      <span class="spacer" />
      <button type="button" disabled={undo === null} title={undo === null ? 'Nothing to undo' : `Undo: ${stepWords(undo)}`} onClick={() => void state.undoLast()}>
        Undo
      </button>
      <button type="button" disabled={redo === null} title={redo === null ? 'Nothing to redo' : `Redo: ${stepWords(redo)}`} onClick={() => void state.redoLast()}>
        Redo
      </button>
    </header>
  );
}

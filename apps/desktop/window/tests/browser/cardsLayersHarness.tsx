// A page holding the cards, the requirements dialog and the layers screen over
// the page's real client core, for browser tests: the order tab ("rank") shows
// the layers, every other tab the cards.
import { render } from 'preact';
import { restoreDecision } from '../../src/decision';
import * as state from '../../src/state';
import { Inspector } from '../../src/media/Inspector';
import { Cards } from '../../src/screens/cards/Cards';
import { Layers } from '../../src/screens/layers/Layers';
import { Requirements } from '../../src/screens/requirements/Requirements';
import '../../src/styles.css';

function Harness() {
  const onLayers = state.tab.value === 'rank';
  return (
    <div class="harness">
      <main class="main">
        <nav class="tabs">
          <button type="button" class="tab" aria-current={!onLayers ? 'page' : undefined} onClick={() => (state.tab.value = 'cards')}>
            Cards
          </button>
          <button type="button" class="tab" aria-current={onLayers ? 'page' : undefined} onClick={() => (state.tab.value = 'rank')}>
            Evidence layers
          </button>
          <button type="button" disabled={state.history.value.undo === null} onClick={() => void state.undoLast()}>
            Undo
          </button>
        </nav>
        {state.failure.value && (
          <p class="line error" role="alert">
            {state.failure.value}
          </p>
        )}
        <div class="screen">{state.view.value && (onLayers ? <Layers /> : <Cards />)}</div>
      </main>
      <Requirements />
      <Inspector />
    </div>
  );
}

restoreDecision();
void state.load();
render(<Harness />, document.getElementById('app')!);

import { Mark } from '../../shared/Mark';
import * as state from '../../state';
import { Guide } from '../help/Guide';
import { Preferences } from '../preferences/Preferences';
import { Line } from './Line';
import { Sidebar } from './Sidebar';

/**
 * The frame without a decision: the rail beside either the application's
 * pages or the invitation to start. A failure of an action taken here is shown
 * here, so the screen stays usable.
 */
export function EmptyWorkspace() {
  const tab = state.tab.value;
  const failure = state.failure.value;
  if (tab === 'preferences' || tab === 'help') {
    return (
      <div class="frame">
        <Sidebar />
        <div class="column">
          <header class="topbar" data-drag-region />
          <main class="main">
            {failure && <Line kind="error" text={failure} />}
            <div class="screen">{tab === 'help' ? <Guide /> : <Preferences />}</div>
          </main>
        </div>
      </div>
    );
  }
  if (state.decisions.value.length > 0) {
    return (
      <div class="frame">
        <Sidebar />
        <div class="column">
          <header class="topbar" data-drag-region />
          <main class="main">{failure && <Line kind="error" text={failure} />}</main>
        </div>
      </div>
    );
  }
  return (
    <div class="frame">
      <Sidebar />
      <main class="empty" data-drag-region>
        <Mark size={148} />
        <h1>What are you comparing?</h1>
        <p class="muted">Choose New comparison on the left to get started.</p>
        {failure && <Line kind="error" text={failure} />}
      </main>
    </div>
  );
}

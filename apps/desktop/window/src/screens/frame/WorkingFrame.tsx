// The frame around the screen of an open decision: the rail, the top bar, the
// lines above the screen, the bottom bar and the Files aside. Only the screen
// and its lines scroll; the bars stay in view, and a notice floats over the
// screen's foot, so neither moves what is under the pointer.
import type { ComponentChildren } from 'preact';
import { decision } from '../../decision';
import * as state from '../../state';
import { Goal } from '../ab/Goal';
import { Trouble } from '../importing/Trouble';
import { Aside } from '../sources/Aside';
import { Line } from './Line';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
import { Updated } from './Updated';

export function WorkingFrame({ children }: { children: ComponentChildren }) {
  const tab = state.tab.value;
  const row = state.decisions.value.find((r) => r.id === decision.value);
  return (
    <div class="frame">
      <Sidebar />
      <div class="column">
        <TopBar />
        <div class="main-area">
          <main class="main">
            {tab !== 'connect' && tab !== 'help' && tab !== 'preferences' && row?.archived && (
              <p class="line archived">
                This comparison is archived. It still works, and it stays out of the sidebar until you bring it back.{' '}
                <button type="button" onClick={() => void state.archiveDecision(decision.value, false)}>Restore</button>
              </p>
            )}
            {state.failure.value && <Line kind="error" text={state.failure.value} />}
            <Trouble />
            <Updated />
            <div class="screen">{children}</div>
          </main>
          {state.notice.value && (
            <div class="passing">
              <Line kind="notice" text={state.notice.value} />
            </div>
          )}
        </div>
        <footer class="bottombar" data-drag-region>
          <Goal />
          <span class="spacer" />
          <label class="check" title="Hide names, filenames and notes across every view">
            <input
              type="checkbox"
              checked={state.blind.value}
              onChange={(event) => state.setBlind((event.target as HTMLInputElement).checked)}
            />
            Blind
          </label>
        </footer>
      </div>
      <Aside />
    </div>
  );
}

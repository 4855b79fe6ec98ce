import type { ComponentChildren } from 'preact';
import { Mark } from '../../shared/Mark';
import * as state from '../../state';
import { toJoin } from '../connect/Connect';
import { Join } from '../connect/Join';
import { Guide } from '../help/Guide';
import { Preferences } from '../preferences/Preferences';
import { Line } from './Line';
import { Sidebar } from './Sidebar';

/** The rail beside an empty top bar above one of the pages that need no decision. */
function Page({ children }: { children: ComponentChildren }) {
  const failure = state.failure.value;
  const notice = state.notice.value;
  return (
    <div class="frame">
      <Sidebar />
      <div class="column">
        <header class="topbar" data-drag-region />
        <main class="main">
          {failure && <Line kind="error" text={failure} />}
          {notice && <Line kind="notice" text={notice} />}
          <div class="screen">{children}</div>
        </main>
      </div>
    </div>
  );
}

/**
 * The frame without a decision: the rail beside either the application's
 * pages, joining somebody else's comparison, or the invitation to start. A
 * failure of an action taken here is shown here, so the screen stays usable.
 */
export function EmptyWorkspace() {
  const tab = state.tab.value;
  const failure = state.failure.value;
  if (tab === 'preferences' || tab === 'help') return <Page>{tab === 'help' ? <Guide /> : <Preferences />}</Page>;
  // Joining needs no decision of this workspace: the pairs are the host's.
  if (tab === 'connect')
    return (
      <Page>
        <section class="connect">
          <Join />
        </section>
      </Page>
    );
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
        <p class="muted">
          Or{' '}
          <button type="button" class="link" onClick={toJoin}>
            join a comparison a colleague is sharing
          </button>
          .
        </p>
        {failure && <Line kind="error" text={failure} />}
      </main>
    </div>
  );
}

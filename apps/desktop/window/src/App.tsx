// The page's root: start-up, drops, the undo and redo keys, window dragging,
// which screen shows, and what is mounted once over every screen.
import { computed } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { bridge } from './bridge';
import { restoreDecision } from './decision';
import { Inspector } from './media';
import { importFlow } from './overlays';
import { typedInto } from './platform';
import { Ab } from './screens/ab/Ab';
import { Cards } from './screens/cards/Cards';
import { Connect, judgingOnScreen } from './screens/connect/Connect';
import { UNDONE_BY_HOST } from './screens/connect/session';
import { EmptyWorkspace } from './screens/frame/EmptyWorkspace';
import { Naming } from './screens/frame/Naming';
import { WorkingFrame } from './screens/frame/WorkingFrame';
import { Guide } from './screens/help/Guide';
import { History } from './screens/history/History';
import { routeDrop } from './screens/importing/drops';
import { ImportFlow } from './screens/importing/ImportFlow';
import { Preferences } from './screens/preferences/Preferences';
import { Prune } from './screens/proposing/Prune';
import { Rank } from './screens/rank/Rank';
import { Requirements } from './screens/requirements/Requirements';
import { Settings } from './screens/settings/Settings';
import * as state from './state';

const NOT_DRAGGING = 'button, input, select, textarea, a, label';

// Whether a decision's view is on screen: the frame depends on that alone, so
// the view that follows each answer redraws only what shows it.
const viewOpen = computed(() => state.view.value !== null);

export function onUndoKey(event: KeyboardEvent): void {
  if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'z') return;
  if (state.somethingIsInFront() || typedInto(event.target)) return;
  // With no decision on screen there is no step to take back.
  if (state.view.value === null && !judgingOnScreen()) return;
  event.preventDefault();
  // The judging screen shows the host's pair, not this workspace's decision:
  // the keys say where its answers are undone rather than change a step here.
  if (judgingOnScreen()) state.notice.value = UNDONE_BY_HOST;
  else void (event.shiftKey ? state.redoLast() : state.undoLast());
}

function onPress(event: MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target as Element | null;
  if (!target?.closest?.('[data-drag-region]') || target.closest(NOT_DRAGGING)) return;
  void bridge().window.startDragging().catch(() => {});
}

function Screen() {
  switch (state.tab.value) {
    case 'ab':
      return <Ab />;
    case 'rank':
      return <Rank />;
    case 'connect':
      return <Connect />;
    case 'history':
      return <History key={state.view.value?.ranking.stats.direct_relations} />;
    case 'settings':
      return <Settings />;
    case 'preferences':
      return <Preferences />;
    case 'help':
      return <Guide />;
    default:
      return <Cards />;
  }
}

export function App() {
  useEffect(() => {
    restoreDecision();
    void state.startUp();
    let unlisten: (() => void) | null = null;
    let gone = false;
    void bridge()
      .listen('drop', ({ payload }) => {
        const drop = payload as { kind?: string; paths?: string[] };
        const path = drop.kind === 'drop' ? drop.paths?.[0] : undefined;
        if (!path) return;
        void routeDrop(path).then((flow) => (importFlow.value = flow));
      })
      .then((off) => (gone ? off() : (unlisten = off)));
    window.addEventListener('keydown', onUndoKey);
    window.addEventListener('mousedown', onPress);
    return () => {
      gone = true;
      unlisten?.();
      window.removeEventListener('keydown', onUndoKey);
      window.removeEventListener('mousedown', onPress);
    };
  }, []);

  const open = viewOpen.value;
  const who = state.instance.value;
  let body;
  if (state.openingFailure.value !== null && !open) {
    body = <p class="opening">Could not open the workspace: {state.openingFailure.value}</p>;
  } else if (who !== null && who.name === '') {
    body = <Naming />;
  } else if (state.workspaceReady.value && state.decisions.value.length === 0) {
    body = <EmptyWorkspace />;
  } else if (!open && state.workspaceReady.value && who !== null) {
    // Loaded, but the open decision's view could not be read: keep the rail,
    // so another decision can be opened, and show why.
    body = <EmptyWorkspace />;
  } else if (!open || who === null) {
    body = <p class="opening">Opening workspace…</p>;
  } else {
    body = (
      <WorkingFrame>
        <Screen />
      </WorkingFrame>
    );
  }
  return (
    <>
      {body}
      <ImportFlow />
      <Prune />
      <Requirements />
      <Inspector />
    </>
  );
}

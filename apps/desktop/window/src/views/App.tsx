// The page's root: start-up, drops, the undo and redo keys, window dragging,
// which screen shows, and the working frame.
import { useEffect } from 'preact/hooks';
import { api } from '../api';
import { bridge } from '../bridge';
import { decision, restoreDecision } from '../decision';
import { importFlow } from '../overlays';
import { typedInto } from '../platform';
import * as state from '../state';
import { Inspector } from '../components/Inspector';
import { Guide } from './Guide';
import { Mark } from './Mark';
import { Naming } from './Naming';
import { Requirements } from '../screens/requirements/Requirements';
import { Aside } from '../screens/sources/Aside';
import { Prune } from '../screens/proposing/Prune';
import { Trouble } from '../screens/importing/Trouble';
import { Ab, Cards, Connect, Goal, History, ImportFlow, Rank } from './Placeholder';
import { Preferences, Settings } from './Settings';
import { Sidebar } from './Sidebar';
import { Updated } from './Updated';

const TABS: [state.TabName, string][] = [
  ['cards', 'Cards'],
  ['ab', 'A/B'],
  ['rank', 'Rank'],
  ['connect', 'Connect'],
  ['history', 'History'],
  ['settings', 'Setup'],
];

const STRUCTURED = new Set(['csv', 'json']);
const DOCUMENTS = new Set(['md', 'markdown', 'txt', 'text', 'pdf', 'docx', 'doc', 'rtf', 'html', 'htm', 'pages']);

/** What the import dialog is told about a dropped path. */
export function dropFlow(path: string, isFolder: boolean | null): { path: string; source?: string; intent?: string } {
  if (isFolder === null) return { path };
  if (isFolder) return { path, source: 'folder', intent: 'candidates' };
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (STRUCTURED.has(extension)) return { path, source: 'structured', intent: 'candidates' };
  if (DOCUMENTS.has(extension)) return { path, source: 'document', intent: 'document' };
  return { path, source: 'folder', intent: 'candidates' };
}

const NOT_DRAGGING = 'button, input, select, textarea, a, label';

export function onUndoKey(event: KeyboardEvent): void {
  if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'z') return;
  if (state.somethingIsInFront() || typedInto(event.target)) return;
  event.preventDefault();
  void (event.shiftKey ? state.redoLast() : state.undoLast());
}

function onPress(event: MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target as Element | null;
  if (!target?.closest?.('[data-drag-region]') || target.closest(NOT_DRAGGING)) return;
  void bridge().window.startDragging().catch(() => {});
}

function Line({ text, kind }: { text: string; kind: 'error' | 'notice' }) {
  return kind === 'error' ? (
    <p class="line error" role="alert">{text}</p>
  ) : (
    <p class="line notice" onClick={() => (state.notice.value = null)}>{text}</p>
  );
}

function TopBar() {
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
      <button type="button" disabled={undo === null} title={undo === null ? 'Nothing to undo' : `Undo: ${undo}`} onClick={() => void state.undoLast()}>
        Undo
      </button>
      <button type="button" disabled={redo === null} title={redo === null ? 'Nothing to redo' : `Redo: ${redo}`} onClick={() => void state.redoLast()}>
        Redo
      </button>
    </header>
  );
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

function WorkingFrame() {
  const tab = state.tab.value;
  const row = state.decisions.value.find((r) => r.id === decision.value);
  return (
    <div class="frame">
      <Sidebar />
      <div class="column">
        <main class="main">
          <TopBar />
          {tab !== 'connect' && tab !== 'help' && tab !== 'preferences' && row?.archived && (
            <p class="line archived">
              This comparison is archived. It still works, and it stays out of the sidebar until you bring it back.{' '}
              <button type="button" onClick={() => void state.archiveDecision(decision.value, false)}>Restore</button>
            </p>
          )}
          {state.failure.value && <Line kind="error" text={state.failure.value} />}
          {state.notice.value && <Line kind="notice" text={state.notice.value} />}
          <Trouble />
          <Updated />
          <div class="screen">
            <Screen />
          </div>
        </main>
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
        <main class="main">
          <header class="topbar" data-drag-region />
          {failure && <Line kind="error" text={failure} />}
          <div class="screen">{tab === 'help' ? <Guide /> : <Preferences />}</div>
        </main>
      </div>
    );
  }
  if (state.decisions.value.length > 0) {
    return (
      <div class="frame">
        <Sidebar />
        <main class="main">
          <header class="topbar" data-drag-region />
          {failure && <Line kind="error" text={failure} />}
        </main>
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
        api.sourceIsFolder(path).then(
          (isFolder) => (importFlow.value = dropFlow(path, isFolder)),
          () => (importFlow.value = dropFlow(path, null)),
        );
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

  const view = state.view.value;
  const who = state.instance.value;
  let body;
  if (state.openingFailure.value !== null && view === null) {
    body = <p class="opening">Could not open the workspace: {state.openingFailure.value}</p>;
  } else if (who !== null && who.name === '') {
    body = <Naming />;
  } else if (state.workspaceReady.value && state.decisions.value.length === 0) {
    body = <EmptyWorkspace />;
  } else if (view === null && state.workspaceReady.value && who !== null) {
    // Loaded, but the open decision's view could not be read: keep the rail,
    // so another decision can be opened, and show why.
    body = <EmptyWorkspace />;
  } else if (view === null || who === null) {
    body = <p class="opening">Opening workspace…</p>;
  } else {
    body = <WorkingFrame />;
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

// The decision rail: search, creation, renaming, archiving, permanent deletion,
// and the way to the settings and the help.
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { decision } from '../../decision';
import { platformKeyLabels } from '../../platform';
import { useDialog } from '../../shared/dialog';
import * as state from '../../state';
import { KEYS, readKey, writeKey } from '../../storage';
import type { DecisionRow } from '../../types';

/** A name field that commits once: the first of Enter, blur or Escape settles it. */
function NameField(props: { initial: string; placeholder?: string; selectAll?: boolean; onCommit(text: string): void; onCancel(): void }) {
  const field = useRef<HTMLInputElement>(null);
  const settled = useRef(false);
  // Before the browser takes its next event: a key typed at once is kept.
  useLayoutEffect(() => {
    settled.current = false;
    if (field.current) field.current.value = props.initial;
    field.current?.focus();
    if (props.selectAll) field.current?.select();
  }, []);
  const commit = () => {
    if (settled.current) return;
    settled.current = true;
    props.onCommit(field.current?.value.trim() ?? '');
  };
  return (
    <input
      ref={field}
      class="rail-field"
      placeholder={props.placeholder}
      onKeyDown={(event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          commit();
        } else if (event.key === 'Escape') {
          event.preventDefault();
          if (settled.current) return;
          settled.current = true;
          props.onCancel();
        }
      }}
      onBlur={commit}
    />
  );
}

function Bin() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3 4h10M6 4V2.5h4V4M4.5 4l.7 9.5h5.6l.7-9.5" fill="none" stroke="currentColor" stroke-width="1.4" />
    </svg>
  );
}

function DeleteDialog({ row, onClose }: { row: DecisionRow; onClose(): void }) {
  const frame = useRef<HTMLDivElement>(null);
  useDialog(frame, row.id, onClose);
  return createPortal(
    <div class="backdrop" ref={frame} onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="delete-heading">
        <h2 id="delete-heading">Delete “{row.name}” permanently?</h2>
        <p>This removes its candidates, comparisons, notes, history and document provenance. This cannot be undone.</p>
        <div class="dialog-actions">
          <button type="button" onClick={onClose}>Cancel</button>
          <button
            type="button"
            class="danger"
            onClick={() => {
              onClose();
              void state.deleteArchivedDecision(row.id);
            }}
          >
            Delete comparison
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

const readCollapsed = () => readKey(KEYS.sidebar) === 'collapsed';

export function Sidebar() {
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [showArchived, setShowArchived] = useState(false);
  const [naming, setNaming] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<DecisionRow | null>(null);
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<DecisionRow[] | null>(null);
  const [wantFocus, setWantFocus] = useState(false);
  const search = useRef<HTMLInputElement>(null);
  const latestQuery = useRef('');

  const fold = (next: boolean) => {
    setCollapsed(next);
    writeKey(KEYS.sidebar, next ? 'collapsed' : 'open');
  };

  // The search answers 120 ms after the last change; an answer for an older
  // query is dropped, so a slow answer never overwrites a newer one.
  useEffect(() => {
    const trimmed = query.trim();
    latestQuery.current = trimmed;
    if (!trimmed) {
      setHits(null);
      return;
    }
    const timer = setTimeout(() => {
      api.searchDecisions(trimmed).then(
        (rows) => latestQuery.current === trimmed && setHits(rows),
        () => latestQuery.current === trimmed && setHits([]),
      );
    }, 120);
    return () => clearTimeout(timer);
  }, [query]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        setCollapsed(false);
        setWantFocus(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    if (wantFocus && search.current) {
      search.current.focus();
      search.current.select();
      setWantFocus(false);
    }
  });

  if (collapsed) {
    return (
      <nav class="rail folded">
        <button type="button" class="rail-unfold" title="Show comparisons" onClick={() => fold(false)}>›</button>
      </nav>
    );
  }

  const rows = state.decisions.value;
  const searching = query.trim() !== '';
  const archivedCount = rows.filter((r) => r.archived).length;
  const shown = searching ? hits ?? [] : rows.filter((r) => showArchived || !r.archived);
  const tab = state.tab.value;
  const go = (next: state.TabName) => {
    state.tab.value = next;
    state.editing.value = null;
  };

  return (
    <nav class="rail">
      <div class="rail-heading" data-drag-region>
        <span>Comparisons</span>
        <button type="button" class="rail-fold" title="Hide comparisons" onClick={() => fold(true)}>‹</button>
      </div>
      {rows.length > 0 && (
        <div class="rail-search">
          <input
            ref={search}
            type="search"
            placeholder="Search"
            value={query}
            onInput={(event) => setQuery((event.target as HTMLInputElement).value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape') {
                event.preventDefault();
                setQuery('');
                (event.target as HTMLInputElement).blur();
              }
            }}
          />
          {query ? (
            <button
              type="button"
              class="rail-clear"
              title="Clear search"
              onClick={() => {
                setQuery('');
                search.current?.focus();
              }}
            >
              ×
            </button>
          ) : (
            <span class="rail-hint" aria-hidden="true">{platformKeyLabels().mod}K</span>
          )}
        </div>
      )}
      <ul class="rail-list">
        {shown.map((row) => (
          <li key={row.id} class={`rail-row${row.archived && !searching ? ' archived' : ''}`}>
            {renaming === row.id ? (
              <NameField
                initial={row.name}
                selectAll
                onCommit={(text) => {
                  setRenaming(null);
                  if (text) void state.renameDecision(row.id, text);
                }}
                onCancel={() => setRenaming(null)}
              />
            ) : (
              <button
                type="button"
                class={`rail-open${row.id === decision.value ? ' current' : ''}`}
                aria-current={row.id === decision.value ? 'true' : undefined}
                title={`${row.name} (double-click to rename)`}
                onClick={() => void state.openDecision(row.id)}
                onDblClick={() => setRenaming(row.id)}
              >
                <span class="rail-name">{row.name}</span>
                {searching && row.archived && <span class="badge">Archived</span>}
                {row.candidates > 0 && <span class="rail-count">{row.candidates}</span>}
              </button>
            )}
            <button
              type="button"
              class="rail-archive"
              title={row.archived ? 'Bring this comparison back' : 'Put this comparison away'}
              onClick={() => void state.archiveDecision(row.id, !row.archived)}
            >
              {row.archived ? '↩' : '×'}
            </button>
            {row.archived && (
              <button
                type="button"
                class="rail-delete"
                title="Permanently delete this comparison"
                aria-label={`Permanently delete ${row.name}`}
                onClick={() => setDeleting(row)}
              >
                <Bin />
              </button>
            )}
          </li>
        ))}
      </ul>
      {searching && hits !== null && hits.length === 0 && <p class="muted rail-none">No comparisons match.</p>}
      {!searching && archivedCount > 0 && (
        <button type="button" class="link rail-toggle" onClick={() => setShowArchived(!showArchived)}>
          {showArchived ? `Hide archived (${archivedCount})` : `Show archived (${archivedCount})`}
        </button>
      )}
      {naming ? (
        <NameField
          initial=""
          placeholder="What are you comparing?"
          onCommit={(text) => {
            setNaming(false);
            if (text) void state.newDecision(text);
          }}
          onCancel={() => setNaming(false)}
        />
      ) : (
        <button type="button" class="rail-new" onClick={() => setNaming(true)}>+ New comparison</button>
      )}
      <div class="rail-foot">
        <button type="button" class={tab === 'preferences' ? 'current' : ''} title="Settings" onClick={() => go('preferences')}>
          <span aria-hidden="true">⚙</span> Settings
        </button>
        <button type="button" class={tab === 'help' ? 'current' : ''} title="Help" onClick={() => go('help')}>
          <span aria-hidden="true">?</span> Help
        </button>
      </div>
      {deleting && <DeleteDialog row={deleting} onClose={() => setDeleting(null)} />}
    </nav>
  );
}

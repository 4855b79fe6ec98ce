// The cards screen: every candidate of the open decision as a card, with its
// media, its facts in rows that line up across cards, its text and notes, its
// position, and the actions taken while narrowing a field. It changes the
// decision only through the client functions and `apply`.
//
// A field can hold a thousand candidates, so a card is drawn whole only once
// it comes near the view (or is among the first screenful, or is revealed or
// reached by the keyboard); until then it is a light card of the same shape,
// with its title, its text and its buttons but no media and no facts, and it
// fetches nothing. A card drawn whole stays drawn while the screen is open.
import { computed } from '@preact/signals';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { errorText } from '../../bridge';
import { importFlow } from '../../overlays';
import { moreTitles, progressText, progressWidth } from '../proposing/proposing';
import { displayContent, displayNotes, displaySubtitle, displayTitle } from '../../shared/blind';
import { sortCards, type CardSort } from '../../shared/cardSort';
import { activeFilters, isFiltering, NO_FILTERS } from '../../shared/filter';
import { humanKey } from '../../shared/format';
import { nearView, type NearView } from './nearView';
import {
  apply,
  blind,
  blindNames,
  candidates,
  editing,
  failure,
  filters,
  focused,
  positions,
  reading,
  selected,
  standings,
  tab,
  toggleSelected,
  view,
  visible,
} from '../../state';
import type { Candidate } from '../../types';
import { Mark } from '../../shared/Mark';
import { requirementsOpen } from '../requirements/open';
import { failing, type Requirement } from '../requirements/requirements';
import { EditCard } from './EditCard';
import { Content } from '../sources/Content';
import { Source } from '../sources/Source';
import { attributeKeys, attributeShown, faceIndex, MediaFrame, MediaStrip, Value } from '../../media';
import './cards.css';

/** The keys whose rows every card shows: all keys in first-seen order, narrowed to the chosen card keys. */
export function cardKeys(all: Candidate[], chosen: string[]): string[] {
  const keys = attributeKeys(all);
  return chosen.length === 0 ? keys : keys.filter((k) => chosen.includes(k));
}

export function requirementsLabel(all: Candidate[], list: Requirement[]): string {
  if (list.length === 0) return 'Requirements';
  const n = failing(all, list).length;
  return n > 0 ? `Requirements (${n} fail)` : `Requirements (${list.length})`;
}

function Position({ id }: { id: string }) {
  const at = positions.value.get(id);
  if (!at) return null;
  return (
    <button
      type="button"
      class="link position"
      title={
        at.settled
          ? 'Position, derived from your comparisons. Open Rank'
          : 'Somewhere in this band; these have not been compared with each other. Open Rank'
      }
      onClick={() => (tab.value = 'rank')}
    >
      {at.label}
    </button>
  );
}

/** How many cards, from the top, are drawn whole at once: more than a screenful. */
export const FIRST_SCREEN = 24;

const directComparisons = computed(() => new Map(standings.value.map((s) => [s.candidate, s.direct_comparisons])));

interface Drawing {
  near: NearView;
  /** The cards drawn whole while the screen is open, so one that leaves the editor comes back whole. */
  drawn: Set<string>;
}

function Card({ candidate, keys, eager, drawing }: { candidate: Candidate; keys: string[]; eager: boolean; drawing: Drawing }) {
  const [at, setAt] = useState(() => faceIndex(candidate));
  const [isNear, setNear] = useState(false);
  const frame = useRef<HTMLElement>(null);
  const isBlind = blind.value;
  const item = at >= 0 ? candidate.media[at] ?? null : null;
  const content = displayContent(candidate);
  const notes = displayNotes(candidate, isBlind);
  const title = displayTitle(candidate, isBlind, blindNames.value);
  const subtitle = displaySubtitle(candidate, isBlind);
  const isSelected = selected.value.has(candidate.id);
  const isFocused = focused.value === candidate.id;
  const direct = directComparisons.value.get(candidate.id) ?? 0;
  const drawn = drawing.drawn.has(candidate.id) || eager || isFocused || isNear;
  if (drawn) drawing.drawn.add(candidate.id);

  useEffect(() => {
    if (drawn || !frame.current) return;
    return drawing.near.watch(frame.current, () => setNear(true));
  }, [drawn]);

  useEffect(() => {
    if (!isFocused) return;
    frame.current?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
    const timer = setTimeout(() => {
      if (focused.value === candidate.id) focused.value = null;
    }, 2000);
    return () => clearTimeout(timer);
  }, [isFocused]);

  const openFile = async () => {
    if (!item) return;
    try {
      await api.openExternally(candidate.id, item.id);
    } catch (error) {
      failure.value = errorText(error);
    }
  };

  return (
    <article
      ref={frame}
      class={['card', !drawn && 'light', isSelected && 'selected', isFocused && 'focused', candidate.archived && 'archived']
        .filter(Boolean)
        .join(' ')}
      data-candidate={candidate.id}
      onFocusIn={drawn ? undefined : () => setNear(true)}
    >
      <div class="card-top">
        <button
          type="button"
          class="select"
          aria-pressed={isSelected}
          title={isSelected ? 'Deselect' : 'Select'}
          onClick={() => toggleSelected(candidate.id)}
        >
          {isSelected ? '✓' : ''}
        </button>
      </div>
      {!(content && !item) && (drawn ? <MediaFrame item={item} title={title} /> : <div class="media-frame" />)}
      <MediaStrip items={candidate.media} at={at} onPick={setAt} thumbs={drawn} />
      <h3 class="card-title">{title}</h3>
      {subtitle && <p class="subtitle">{subtitle}</p>}
      {keys.length > 0 && !drawn && <div class="card-facts" style={{ '--rows': keys.length }} />}
      {keys.length > 0 && drawn && (
        <dl class="card-facts">
          {keys.map((key) => {
            const shownFact = attributeShown(candidate, key, item);
            return (
              <div key={key} style={{ display: 'contents' }}>
                <dt>{humanKey(key)}</dt>
                <dd data-key={key}>
                  <Value fact={shownFact} />
                  <Source fact={shownFact} />
                </dd>
              </div>
            );
          })}
        </dl>
      )}
      {content && (
        <div class="card-content">
          <Content candidate={candidate} />
        </div>
      )}
      {notes && (
        <section class="card-notes">
          <h4>Notes</h4>
          <p>{notes}</p>
        </section>
      )}
      <footer class="card-foot">
        <Position id={candidate.id} />
        {direct === 0 && <span class="chip">New</span>}
      </footer>
      {!isBlind && (
        <div class="card-actions">
          {item && !item.missing && (
            <button type="button" onClick={() => void openFile()}>
              Open file
            </button>
          )}
          <button
            type="button"
            title={
              candidate.archived
                ? 'Put this back in play, with its stage and its comparisons intact'
                : 'Set aside: out of the ranking and out of the questions, comparisons kept'
            }
            onClick={() => void apply(() => api.setArchived(candidate.id, !candidate.archived))}
          >
            {candidate.archived ? 'Restore' : 'Archive'}
          </button>
          <button type="button" onClick={() => (editing.value = candidate.id)}>
            Edit
          </button>
        </div>
      )}
    </article>
  );
}

function DecisionName({ name }: { name: string }) {
  const [draft, setDraft] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  // Enter and the blur of the field that follows it commit one edit, once.
  const renaming = useRef(false);
  useEffect(() => {
    if (draft !== null) field.current?.select();
  }, [draft !== null]);
  if (draft === null)
    return (
      <button
        type="button"
        class="decision-name"
        title="Rename this comparison"
        onClick={() => {
          renaming.current = true;
          setDraft(name);
        }}
      >
        {name}
      </button>
    );
  const commit = () => {
    if (!renaming.current) return;
    renaming.current = false;
    const next = draft.trim();
    setDraft(null);
    if (next !== name) void apply(() => api.rename(next));
  };
  return (
    <input
      ref={field}
      type="text"
      class="decision-name"
      aria-label="Comparison name"
      value={draft}
      onInput={(e) => setDraft((e.target as HTMLInputElement).value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        else if (e.key === 'Escape') {
          e.stopPropagation();
          renaming.current = false;
          setDraft(null);
        }
      }}
    />
  );
}

function Reading() {
  const now = reading.value;
  if (!now) return null;
  const width = progressWidth(now);
  const more = moreTitles(now.titles);
  return (
    <section class="reading">
      <div class="progress">
        <span style={{ width: `${width}%` }} />
      </div>
      <p>{progressText(now)}</p>
      <div class="cards-grid">
        {now.titles.slice(0, 6).map((title, index) => (
          <article key={index} class="card ghost">
            <h3>{title}</h3>
            <p class="muted">read from the document</p>
          </article>
        ))}
      </div>
      {more && <p class="muted">{more}</p>}
    </section>
  );
}

export function Cards() {
  const [sortBy, setSortBy] = useState<CardSort>('rank');
  const [reverse, setReverse] = useState(false);
  const [showArchived, setShowArchived] = useState(false);
  const grid = useRef<HTMLDivElement>(null);
  const drawing = useMemo<Drawing>(() => ({ near: nearView(() => grid.current), drawn: new Set() }), []);
  useEffect(() => () => drawing.near.stop(), [drawing]);
  const current = view.value;
  if (!current) return null;
  const all = candidates.value;
  const list = (current.requirements as Requirement[] | undefined) ?? [];
  const keys = cardKeys(all, current.card_keys);
  const shown = sortCards(
    visible.value.filter((c) => showArchived || !c.archived),
    current.ranking.rows,
    sortBy,
    reverse,
  );
  const inPlay = all.filter((c) => !c.archived).length;
  const archived = all.length - inPlay;
  const chosen = all.filter((c) => selected.value.has(c.id));
  const restoring = chosen.length > 0 && chosen.every((c) => c.archived);
  const f = filters.value;
  const filtering = isFiltering(f);
  const count = filtering
    ? `${shown.length} of ${inPlay} candidates`
    : inPlay === 1
      ? '1 candidate'
      : `${inPlay} candidates`;

  return (
    <section class="cards">
      <div class="cards-toolbar">
        <DecisionName name={current.name} />
        <span class="count">
          {count}
          {chosen.length > 0 && ` · ${chosen.length} selected`}
        </span>
        {archived > 0 && (
          <button type="button" onClick={() => setShowArchived(!showArchived)}>
            {showArchived ? `Hide archived (${archived})` : `Show archived (${archived})`}
          </button>
        )}
        {chosen.length > 0 && (
          <>
            <button
              type="button"
              onClick={async () => {
                await apply(() => api.setArchivedMany(chosen.map((c) => c.id), !restoring));
                selected.value = new Set();
              }}
            >
              {restoring ? `Restore ${chosen.length}` : `Archive ${chosen.length}`}
            </button>
            <button type="button" class="link" onClick={() => (selected.value = new Set())}>
              Clear selection
            </button>
          </>
        )}
        <span class="spacer" />
        <button type="button" onClick={() => (importFlow.value = {})}>
          Add candidates
        </button>
      </div>
      {all.length > 0 && (
        <div class="cards-filters">
          <input
            type="search"
            placeholder="Search candidates"
            aria-label="Search candidates"
            value={f.text}
            onInput={(e) => (filters.value = { ...filters.value, text: (e.target as HTMLInputElement).value })}
          />
          <label class="check">
            <input
              type="checkbox"
              checked={f.newOnly}
              onChange={(e) => (filters.value = { ...filters.value, newOnly: (e.target as HTMLInputElement).checked })}
            />
            New
          </label>
          <label>
            Sort by{' '}
            <select value={sortBy} onChange={(e) => setSortBy((e.target as HTMLSelectElement).value as CardSort)}>
              <option value="rank">Rank</option>
              <option value="name">Name</option>
            </select>
          </label>
          <label class="check">
            <input type="checkbox" checked={reverse} onChange={(e) => setReverse((e.target as HTMLInputElement).checked)} />
            Reverse
          </label>
          <button type="button" class="link" onClick={() => (requirementsOpen.value = true)}>
            {requirementsLabel(all, list)}
          </button>
          {activeFilters(f) > 1 && (
            <button type="button" class="link" onClick={() => (filters.value = NO_FILTERS)}>
              Reset
            </button>
          )}
        </div>
      )}
      <Reading />
      {shown.length === 0 ? (
        filtering ? (
          <p class="muted">Nothing matches those filters.</p>
        ) : (
          <div class="dropzone">
            <Mark size={64} />
            <p>Drop a document or folder here.</p>
            <p class="muted">Choose whether it contains candidates or describes them.</p>
          </div>
        )
      ) : (
        <div class="cards-grid" ref={grid}>
          {shown.map((c, index) =>
            editing.value === c.id ? (
              <EditCard key={`edit-${c.id}`} candidate={c} />
            ) : (
              <Card key={c.id} candidate={c} keys={keys} eager={index < FIRST_SCREEN} drawing={drawing} />
            ),
          )}
        </div>
      )}
    </section>
  );
}

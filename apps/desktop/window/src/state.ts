// The page's shared state and the rules that decide which returned view is put
// on screen. The page has one thread; tickets and counters replace locks.
//
// Invariants kept here:
// - `view` is written only by `landView` (and cleared by `load` for an empty workspace),
//   so the ranking, the candidates and the next question on screen come from one answer;
// - a view asked before the one on screen is never shown, and is followed by one
//   coalesced re-read; at most one re-read runs, with at most one more queued;
// - work for a decision that is no longer open is dropped on arrival, views and errors alike.
import { computed, effect, signal, type ReadonlySignal } from '@preact/signals';
import { api, instance as instanceApi, updates as updatesApi, type IngestReport, type UnreadPictures } from './api';
import { bridge, errorText, listen } from './bridge';
import { decision, rememberDecision } from './decision';
import { dialogs, importFlow, inspector, prune } from './overlays';
import { NO_FILTERS, applyFilters, type Filters } from './shared/filter';
import { displayContent, nameConcealer, pseudonyms } from './shared/blind';
import { KEYS, readKey, writeKey } from './storage';
import { lastComponent } from './screens/importing/flow';
import type { Candidate, DecisionRow, DecisionView, HistoryState, Instance, Update } from './types';

export type TabName = 'cards' | 'ab' | 'rank' | 'connect' | 'history' | 'settings' | 'preferences' | 'help';

export interface ViewTicket {
  seq: number;
  decision: string;
}

export const viewOrder = {
  requested: 0,
  landed: 0,
  rereading: null as Promise<boolean> | null,
  again: false,
};

const historyOrder = { asked: 0, applied: 0 };

export const view = signal<DecisionView | null>(null);
export const tab = signal<TabName>('cards');
export const selected = signal<Set<string>>(new Set());
export const editing = signal<string | null>(null);
export const focused = signal<string | null>(null);
export const blind = signal<boolean>(false);
export const sourceFocus = signal<{ document: string; block: string; hue: number } | null>(null);
export const asideOpen = signal<boolean>(false);
export const asideTab = signal<'document' | 'corpus'>('document');
export const historyRevision = signal<number>(0);
export const notice = signal<string | null>(null);
export const failure = signal<string | null>(null);
/** What the start-up load could not open; the only failure that takes the whole screen. */
export const openingFailure = signal<string | null>(null);
export const filters = signal<Filters>(NO_FILTERS);
export const history = signal<HistoryState>({ undo: null, redo: null });
export const analyses = signal<Map<string, unknown | null>>(new Map());
// Each item's entry read through a computed of its own, so an analysis that
// lands redraws only what shows that item, not every take on screen (a card
// screen of 1,000 takes would redraw them all a thousand times over).
let analysisReaders = new Map<string, ReadonlySignal<unknown | null | undefined>>();
export const decisions = signal<DecisionRow[]>([]);
export const workspaceReady = signal<boolean>(false);
export const instance = signal<Instance | null>(null);
export const reading = signal<{ done: number; total: number; titles: string[] } | null>(null);
export const unread = signal<unknown[]>([]);
export const update = signal<Update | null>(null);
export const blindByDefault = signal<boolean>(readKey(KEYS.blindByDefault) === 'on');

const inFlight = new Set<string>();

export const candidates = computed(() => view.value?.candidates ?? []);
export const standings = computed(() => view.value?.standings ?? []);

// Recomputed only when the list of candidates changes, so a letter stays with
// its candidate while the page lives.
let namesKey = '';
let names = new Map<string, string>();
export const blindNames = computed(() => {
  const list = candidates.value;
  const key = list.map((c) => c.id).join('\n');
  if (key !== namesKey) {
    namesKey = key;
    names = pseudonyms(list);
  }
  return names;
});

const concealer = computed(() => nameConcealer(candidates.value, blindNames.value));

/** Text as the page may show it: while blind, with every candidate's name concealed. */
export const shownText = (text: string): string => (blind.value ? concealer.value(text) : text);

/** A candidate's own text as shown, or none when nothing is left to show. */
export function shownContent(candidate: Candidate): string | null {
  const text = displayContent(candidate);
  if (text === null || !blind.value) return text;
  return shownText(text).trim() || null;
}

export const visible = computed(() => applyFilters(candidates.value, standings.value, filters.value));

export const positions = computed(() => {
  const map = new Map<string, { label: string; settled: boolean }>();
  for (const row of view.value?.ranking.rows ?? []) {
    const single = row.from === row.to;
    const label = single ? `${row.from}` : `[${row.from}-${row.to}]`;
    for (const id of row.members) map.set(id, { label, settled: single && row.kind !== 'CONFLICTED' });
  }
  return map;
});

export const somethingIsInFront = (): boolean =>
  inspector.value !== null ||
  editing.value !== null ||
  importFlow.value !== null ||
  prune.value !== null ||
  dialogs.value > 0;

export function viewTicket(forDecision: string = decision.value): ViewTicket {
  viewOrder.requested += 1;
  return { seq: viewOrder.requested, decision: forDecision };
}

export function landView(ticket: ViewTicket, next: DecisionView): boolean {
  if (ticket.decision !== decision.value) return false;
  if (ticket.seq < viewOrder.landed) {
    void refreshView();
    return false;
  }
  viewOrder.landed = ticket.seq;
  view.value = next;
  return true;
}

/** What follows a view put on screen: fresh labels, and the rail when the count changed. */
async function afterLanding(ticket: ViewTicket, before: number | null, next: DecisionView): Promise<void> {
  failure.value = null;
  await readHistory(ticket.decision);
  if (before !== next.candidates.length) void loadDecisions();
}

export function refreshView(): Promise<boolean> {
  if (viewOrder.rereading) {
    viewOrder.again = true;
    return viewOrder.rereading;
  }
  const run = (async () => {
    let outcome = false;
    try {
      do {
        viewOrder.again = false;
        const ticket = viewTicket();
        const before = view.value?.candidates.length ?? null;
        try {
          const next = await api.view();
          if (landView(ticket, next)) await afterLanding(ticket, before, next);
          outcome = true;
        } catch (error) {
          if (ticket.decision === decision.value) failure.value = errorText(error);
          outcome = false;
        }
      } while (viewOrder.again);
    } finally {
      viewOrder.rereading = null;
    }
    return outcome;
  })();
  viewOrder.rereading = run;
  return run;
}

/** Every command that answers with a `DecisionView` goes through here. */
export async function apply(work: () => Promise<DecisionView>): Promise<boolean> {
  const ticket = viewTicket();
  const before = view.value?.candidates.length ?? null;
  let next: DecisionView;
  try {
    next = await work();
  } catch (error) {
    if (ticket.decision === decision.value) failure.value = errorText(error);
    return false;
  }
  if (landView(ticket, next)) {
    await afterLanding(ticket, before, next);
    return true;
  }
  const rereading = viewOrder.rereading;
  if (rereading && ticket.decision === decision.value) return rereading;
  return true;
}

export async function readHistory(forDecision: string = decision.value): Promise<void> {
  historyOrder.asked += 1;
  const number = historyOrder.asked;
  try {
    const labels = await api.historyState(forDecision);
    if (forDecision === decision.value && number >= historyOrder.applied) {
      historyOrder.applied = number;
      history.value = labels;
    }
  } catch (error) {
    if (forDecision === decision.value) failure.value = errorText(error);
  }
}

export async function loadInstance(): Promise<void> {
  try {
    instance.value = await instanceApi.read();
  } catch (error) {
    failure.value = errorText(error);
  }
}

export async function loadDecisions(): Promise<boolean> {
  try {
    decisions.value = await api.decisions();
    return true;
  } catch (error) {
    failure.value = errorText(error);
    return false;
  }
}

export async function loadUpdates(): Promise<void> {
  try {
    update.value = await updatesApi.read();
  } catch {
    // The update view stays unread; nothing is shown.
  }
}

export async function load(): Promise<void> {
  await loadInstance();
  await loadDecisions();
  const rows = decisions.value;
  if (rows.length === 0) {
    view.value = null;
    workspaceReady.value = true;
    return;
  }
  if (!rows.some((row) => row.id === decision.value)) {
    rememberDecision((rows.find((row) => !row.archived) ?? rows[0]).id);
  }
  await apply(() => api.view());
  workspaceReady.value = true;
  void derivePreviews();
}

/**
 * The load at start-up. Only its failure replaces the whole screen: later
 * failures (a refused name, a failed creation) keep the screen usable and are
 * shown where the action was taken.
 */
export async function startUp(): Promise<void> {
  await load();
  if (view.value === null && failure.value !== null) openingFailure.value = failure.value;
}

export async function openDecision(id: string): Promise<void> {
  if (id === decision.value) return;
  rememberDecision(id);
  selected.value = new Set();
  filters.value = NO_FILTERS;
  editing.value = null;
  analyses.value = new Map();
  analysisReaders = new Map();
  unread.value = [];
  await load();
}

export async function renameDecision(id: string, name: string): Promise<void> {
  const ticket = viewTicket(id);
  try {
    landView(ticket, await api.rename(name, id));
    await loadDecisions();
  } catch (error) {
    failure.value = errorText(error);
  }
}

export async function archiveDecision(id: string, archived: boolean): Promise<void> {
  try {
    await api.archiveDecision(id, archived);
    await loadDecisions();
    if (archived && id === decision.value) {
      const next = decisions.value.find((row) => !row.archived && row.id !== id);
      if (next) await openDecision(next.id);
    }
  } catch (error) {
    failure.value = errorText(error);
  }
}

export async function deleteArchivedDecision(id: string): Promise<void> {
  const wasOpen = id === decision.value;
  try {
    await api.deleteArchivedDecision(id);
    if (wasOpen) await load();
    else await loadDecisions();
    failure.value = null;
  } catch (error) {
    failure.value = errorText(error);
  }
}

export async function newDecision(name: string): Promise<boolean> {
  try {
    const row = await api.createDecision(name);
    blind.value = blindByDefault.value;
    if (tab.value === 'preferences' || tab.value === 'help') tab.value = 'cards';
    await openDecision(row.id);
    await loadDecisions();
    return true;
  } catch (error) {
    failure.value = errorText(error);
    return false;
  }
}

export async function nameInstance(name: string): Promise<boolean> {
  try {
    instance.value = await instanceApi.name(name);
    failure.value = null;
    return true;
  } catch (error) {
    failure.value = errorText(error);
    return false;
  }
}

export const undoLast = () => apply(() => api.undo());
export const redoLast = () => apply(() => api.redo());

export function setBlind(on: boolean): void {
  if (blind.value === on) return;
  blind.value = on;
  api.noteBlind(on).then(
    () => {
      historyRevision.value += 1;
    },
    () => {},
  );
}

export function setBlindByDefault(on: boolean): void {
  blindByDefault.value = on;
  writeKey(KEYS.blindByDefault, on ? 'on' : 'off');
}

export async function derivePreviews(forDecision: string = decision.value): Promise<void> {
  try {
    const made = await api.derivePreviews(forDecision);
    if (made !== 0) {
      const ticket = viewTicket();
      landView(ticket, await api.view());
    }
  } catch {
    // A missing preview is all it costs.
  }
}

/** An item's analysis as far as known: undefined until asked and answered, null when it could not be read. */
export function analysisOf(media: string): unknown | null | undefined {
  let reader = analysisReaders.get(media);
  if (!reader) analysisReaders.set(media, (reader = computed(() => analyses.value.get(media))));
  return reader.value;
}

export async function requestAnalysis(media: string): Promise<void> {
  if (inFlight.has(media) || analyses.value.has(media)) return;
  inFlight.add(media);
  let answer: unknown | null = null;
  try {
    answer = await api.analysis(media);
  } catch {
    answer = null;
  }
  analyses.value = new Map(analyses.value).set(media, answer);
  inFlight.delete(media);
}

export function toggleSelected(id: string): void {
  const next = new Set(selected.value);
  if (!next.delete(id)) next.add(id);
  selected.value = next;
}

export function reveal(candidate: string): void {
  focused.value = candidate;
  tab.value = 'cards';
}

export function revealSource(block: { id: string; document: string }, hue: number): void {
  if (blind.value) return;
  const now = sourceFocus.value;
  if (now && now.block === block.id && now.document === block.document) {
    sourceFocus.value = null;
    return;
  }
  sourceFocus.value = { document: block.document, block: block.id, hue };
  asideTab.value = 'document';
  asideOpen.value = true;
}

// Lists of every candidate look names up once per row, so a lookup is not a scan.
const candidateIndex = computed(() => {
  const index = new Map<string, Candidate>();
  for (const c of candidates.value) if (!index.has(c.id)) index.set(c.id, c);
  return index;
});

export const candidateById = (id: string): Candidate | null => candidateIndex.value.get(id) ?? null;

export function importSummary(report: IngestReport): string {
  const parts: string[] = [];
  if (report.created) parts.push(`${report.created} added`);
  if (report.updated) parts.push(`${report.updated} updated`);
  if (report.unchanged) parts.push(`${report.unchanged} unchanged`);
  const n = report.needs_interpretation;
  if (n) parts.push(n === 1 ? '1 document noted, not yet interpreted' : `${n} documents noted, not yet interpreted`);
  if (report.unreadable.length) parts.push(`${report.unreadable.length} unreadable`);
  return parts.length ? parts.join(' · ') : 'Nothing to import from that folder';
}

/**
 * Puts pictures an import could not read for text on the trouble panel: one
 * line with the recogniser's own sentence, counting every picture. The
 * pictures are in the folder imported, or beside the record file.
 */
export function noteUnreadPictures(source: string, beside: boolean, unreadPictures: UnreadPictures | null | undefined): void {
  if (!unreadPictures) return;
  const document = `Pictures ${beside ? 'beside' : 'in'} ${lastComponent(source)}`;
  unread.value = [{ document, why: unreadPictures.why, count: unreadPictures.pictures }];
}

/** Imports a folder into the decision open now; answers that decision when the import succeeded, else null. */
export async function runImport(path: string, plan: unknown, ocrImages = false): Promise<string | null> {
  unread.value = [];
  const noted = decision.value;
  const ticket = viewTicket(noted);
  try {
    const outcome = await api.ingestFolder(path, plan, ocrImages, noted);
    // The labels are read with the view, as after every landing, so Undo names the import.
    if (landView(ticket, outcome.view)) void readHistory(noted);
    void loadDecisions();
    void derivePreviews(noted);
    if (decision.value !== noted) return noted;
    failure.value = null;
    notice.value = importSummary(outcome.report);
    noteUnreadPictures(path, false, outcome.report.recognition);
    tab.value = 'cards';
    return noted;
  } catch (error) {
    if (decision.value === noted) failure.value = errorText(error);
    return null;
  }
}

// The passing line keeps each new text for a full 6,000 ms.
effect(() => {
  const text = notice.value;
  if (text === null) return;
  const timer = setTimeout(() => {
    if (notice.value === text) notice.value = null;
  }, 6000);
  return () => clearTimeout(timer);
});

// Blind mode conceals the documents the Files panel would point into, and
// closes the card editor, whose fields hold the names (what was typed is kept
// for the next opening, as when the editor is left any other way).
effect(() => {
  if (!blind.value) return;
  sourceFocus.value = null;
  editing.value = null;
});

// The window's title names the open decision.
effect(() => {
  const name = view.value?.name;
  if (name !== undefined) void bridge().window.setTitle(`${name} · Kestrabel`).catch(() => {});
});

/** The core's events, listened to for the page's whole life. */
export function subscribe(): void {
  void listen('interpret', ({ payload }) => {
    const p = payload as { done: number; total: number; title: string | null };
    // The event stream and the answer travel apart: an event that arrives
    // after its reading ended would leave a bar that never goes.
    if (reading.value === null) return;
    const titles = reading.value.titles;
    reading.value = { done: p.done, total: p.total, titles: p.title ? [...titles, p.title] : titles };
  });
  void listen('update', ({ payload }) => {
    update.value = payload as Update;
  });
}

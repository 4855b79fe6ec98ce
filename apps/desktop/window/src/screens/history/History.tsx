// The History tab: the open decision's steps, newest first under day
// separators, a search over them, and the CSV export of the whole history.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { errorText } from '../../bridge';
import { decision } from '../../decision';
import { blind, failure, historyRevision, notice, view } from '../../state';
import { documentsFolder, saveTo } from '../rank/exportRun';
import './history.css';

export interface HistoryEntry {
  seq: number;
  summary: string;
  subjects: string[];
  at: number;
  ordered: boolean;
  state: string;
}

const WHOLE_DECISION: Record<string, string> = {
  'Archive this comparison': 'Archive',
  'Restore this comparison': 'Restore',
};

export function matches(entry: HistoryEntry, needle: string): boolean {
  if (!needle) return true;
  return (
    entry.summary.toLowerCase().includes(needle) ||
    entry.subjects.some((s) => s.toLowerCase().includes(needle)) ||
    String(entry.seq).includes(needle) ||
    entry.state.includes(needle)
  );
}

export function dayOf(at: number, now: Date = new Date()): string {
  if (at === 0) return '';
  const when = new Date(at);
  return when.toLocaleDateString(undefined, {
    weekday: 'short',
    day: 'numeric',
    month: 'short',
    ...(when.getFullYear() !== now.getFullYear() ? { year: 'numeric' } : {}),
  });
}

const timeOf = (at: number): string =>
  at === 0 ? '' : new Date(at).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });

const quoted = (name: string) => `\u201c${name}\u201d`;

function Subjects({ names, ordered, needle }: { names: string[]; ordered: boolean; needle: string }) {
  if (names.length === 0) return <span class="history__subject" />;
  if (names.length <= 2) {
    return <span class="history__subject">{names.map(quoted).join(ordered ? ' over ' : ' and ')}</span>;
  }
  const hit = (name: string) => needle !== '' && name.toLowerCase().includes(needle);
  return (
    <details class="history__subject history__more" open={names.some(hit)}>
      <summary>{names.length} candidates</summary>
      <ul>
        {names.map((name, i) => (
          <li key={i} class={hit(name) ? 'on' : undefined}>
            {name}
          </li>
        ))}
      </ul>
    </details>
  );
}

async function exportHistory(name: string): Promise<void> {
  const folder = await documentsFolder();
  const path = await saveTo(folder ? `${folder}/${name} history.csv` : null, 'CSV', 'csv');
  if (path === null) return;
  try {
    const outcome = (await api.exportHistory(path)) as { path: string; count: number };
    notice.value = `Wrote ${outcome.count} steps to ${outcome.path}`;
  } catch (error) {
    failure.value = errorText(error);
  }
}

export function History() {
  const [read, setRead] = useState<{ decision: string; entries: HistoryEntry[] } | null>(null);
  const [query, setQuery] = useState('');
  const latest = useRef(0);
  const open = decision.value;
  const revision = historyRevision.value;

  useEffect(() => {
    const ticket = ++latest.current;
    const reading = open;
    api.history().then(
      (entries) => ticket === latest.current && setRead({ decision: reading, entries: (entries ?? []) as HistoryEntry[] }),
      () => ticket === latest.current && setRead({ decision: reading, entries: [] }),
    );
    return () => {
      // A read that lands after a newer one started, or after the screen went, is dropped.
      if (latest.current === ticket) latest.current += 1;
    };
  }, [open, revision]);

  if (blind.value) {
    return (
      <section class="history-screen">
        <p class="empty">
          History names candidates, so it stays closed while blind mode is on. Turn blind off to read it. Nothing is lost
          meanwhile, and every step is still being recorded.
        </p>
      </section>
    );
  }
  const entries = read && read.decision === open ? read.entries : null;
  if (entries === null) return <section class="history-screen"><p class="empty">Reading history…</p></section>;
  if (entries.length === 0) {
    return (
      <section class="history-screen">
        <p class="empty">Nothing recorded yet. Every change you make appears here.</p>
      </section>
    );
  }
  const needle = query.trim().toLowerCase();
  const shown = entries.filter((entry) => matches(entry, needle));
  const name = view.value?.name;
  const rows: preact.JSX.Element[] = [];
  let above = '';
  for (const entry of shown) {
    const day = dayOf(entry.at);
    if (day !== '' && day !== above) rows.push(<li class="history__day" key={`day-${entry.seq}`}>{day}</li>);
    above = day;
    const whole = WHOLE_DECISION[entry.summary];
    const subjects = whole && view.value ? [view.value.name] : entry.subjects;
    rows.push(
      <li class={`history__row history__row--${entry.state}`} key={entry.seq}>
        <span class="history__seq">{entry.seq}</span>
        <span class="history__when">{timeOf(entry.at)}</span>
        <span class="history__what">{whole ?? entry.summary}</span>
        <Subjects names={subjects} ordered={entry.ordered} needle={needle} />
        {entry.state !== 'applied' && (
          <span class="history__state">{entry.state === 'undone' ? 'undone' : 'abandoned'}</span>
        )}
      </li>,
    );
  }
  return (
    <section class="history-screen">
      <div class="toolbar">
        <label class="search-field">
          <span class="icon" aria-hidden="true">⌕</span>
          <input
            class="search"
            type="search"
            placeholder="Search history"
            value={query}
            onInput={(event) => setQuery((event.target as HTMLInputElement).value)}
          />
        </label>
        <span class="muted">
          {needle
            ? `${shown.length} of ${entries.length} steps`
            : `${entries.length} recorded step${entries.length === 1 ? '' : 's'}, newest first`}
        </span>
        {needle && (
          <button type="button" class="link" onClick={() => setQuery('')}>
            Clear
          </button>
        )}
        <span class="spacer" />
        <button type="button" class="link" onClick={() => void exportHistory(name ?? 'decision')}>
          Export
        </button>
      </div>
      {shown.length === 0 ? (
        <p class="empty">Nothing in the history matches that.</p>
      ) : (
        <ol class="history">{rows}</ol>
      )}
      <p class="muted">Steps you undid are kept.</p>
    </section>
  );
}

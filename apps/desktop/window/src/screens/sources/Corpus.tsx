// The Files panel's Corpus tab: the files this decision's candidates and
// documents point at, as a folder tree, and what the gathering across
// machines found. Its one action is to stop waiting for a machine. A view is
// kept with the decision it was read for and shown only while that decision
// is current.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, corpus } from '../../api';
import { errorText } from '../../bridge';
import { decision } from '../../decision';
import { formatBytes } from '../../shared/format';
import { Help } from '../../shared/help';
import { asideOpen, asideTab, blind, failure, notice, sourceFocus, view } from '../../state';
import type { Candidate, MediaItem } from '../../types';

export interface Machine {
  name: string;
  id: string;
}
export interface Collapsed {
  machines: number;
  files: number;
  distinct: number;
  duplicates: number;
  bytes_saved: number;
}
export interface Seen {
  machine: Machine;
  path: string;
  size: number;
  kind: string;
}
export interface BlobRow {
  hash: string;
  size: number;
  kind: string;
  seen: Seen[];
}
export interface Contribution {
  machine: Machine;
  roots: string[];
  files: number;
  bytes: number;
  hashed: number;
  behind: boolean;
}
export interface CorpusView {
  collapsed: Collapsed;
  contributions: Contribution[];
  awaiting: Machine[];
  blobs: BlobRow[];
  unshared: Seen[];
  elsewhere: boolean;
}

const REREAD_MS = 2000;
const grouped = (n: number) => n.toLocaleString('en-GB');

/** A path's last piece split at "/" or "\", or the whole path when that piece is empty. */
export function pieceName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? '';
  return last === '' ? path : last;
}

/** "", "A", "A and B", "A, B and C". */
export function listNames(names: string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

interface Leaf {
  path: string;
  name: string;
  document: boolean;
  media: { candidate: string; item: MediaItem } | null;
}
interface Folder {
  name: string;
  folders: Map<string, Folder>;
  files: Map<string, Leaf>;
}

const components = (path: string) => path.split(/[/\\]+/).filter((c) => c !== '');

/** The local files as a tree below the leading folders they all share. */
export function localTree(documents: string[], local: Candidate[]): Folder {
  const entries: { path: string; document: boolean; media: Leaf['media'] }[] = [
    ...documents.map((path) => ({ path, document: true, media: null })),
    ...local.flatMap((c) => (c.media ?? []).map((item) => ({ path: item.path, document: false, media: { candidate: c.id, item } }))),
  ];
  const split = entries.map((e) => components(e.path));
  let shared = 0;
  if (split.length > 0) {
    const least = Math.min(...split.map((parts) => parts.length - 1));
    while (shared < least && split.every((parts) => parts[shared] === split[0][shared])) shared += 1;
  }
  const root: Folder = { name: '', folders: new Map(), files: new Map() };
  entries.forEach((entry, i) => {
    const parts = split[i];
    let at = root;
    for (const name of parts.slice(shared, -1)) {
      if (!at.folders.has(name)) at.folders.set(name, { name, folders: new Map(), files: new Map() });
      at = at.folders.get(name)!;
    }
    const leaf = at.files.get(entry.path) ?? { path: entry.path, name: parts[parts.length - 1] ?? entry.path, document: false, media: null };
    leaf.document ||= entry.document;
    leaf.media ??= entry.media;
    at.files.set(entry.path, leaf);
  });
  return root;
}

const compare = (a: string, b: string) => a.localeCompare(b);

const NAMES_HIDDEN = 'File names can name candidates, so they are hidden while Blind is on.';

function Tree({ folder }: { folder: Folder }) {
  const folders = [...folder.folders.values()].sort((a, b) => compare(a.name, b.name));
  const files = [...folder.files.values()].sort((a, b) => compare(a.path, b.path));
  const press = (leaf: Leaf) => {
    if (leaf.document || !leaf.media) {
      sourceFocus.value = { document: leaf.path, block: '', hue: 210 };
      asideTab.value = 'document';
      asideOpen.value = true;
      return;
    }
    api.openExternally(leaf.media.candidate, leaf.media.item.id).catch((e) => (failure.value = errorText(e)));
  };
  return (
    <ul class="corpus-tree">
      {folders.map((f) => (
        <li key={`folder:${f.name}`}>
          <details open>
            <summary>{f.name}</summary>
            <Tree folder={f} />
          </details>
        </li>
      ))}
      {files.map((leaf) => {
        const item = leaf.media?.item;
        const note = leaf.document
          ? 'document'
          : item?.missing
            ? 'unavailable'
            : item?.size_bytes == null
              ? (item?.kind ?? '').toLowerCase()
              : formatBytes(item.size_bytes);
        return (
          <li key={leaf.path} class="corpus-file">
            <button type="button" title={leaf.path} disabled={!leaf.document && item?.missing} onClick={() => press(leaf)}>
              {leaf.name}
            </button>{' '}
            <span class="muted">{note}</span>
          </li>
        );
      })}
    </ul>
  );
}

function Sentence({ collapsed }: { collapsed: Collapsed }) {
  const { files, machines, duplicates, distinct, bytes_saved } = collapsed;
  return (
    <>
      <p class="corpus-sentence">
        {grouped(files)} files found across {machines} computer{machines === 1 ? '' : 's'}.{' '}
        {duplicates === 0 ? (
          'Nothing was found in two places.'
        ) : (
          <>
            <strong>{grouped(duplicates)}</strong> duplicates collapsed.
          </>
        )}
      </p>
      <p class="muted">
        {grouped(distinct)} distinct pieces of content
        {bytes_saved > 0 && ` · ${formatBytes(bytes_saved)} that nobody has to move`}
      </p>
    </>
  );
}

function Awaiting({ awaiting, onForget }: { awaiting: Machine[]; onForget: (m: Machine) => void }) {
  const names = awaiting.map((m) => m.name);
  return (
    <section class="corpus-awaiting">
      <p>
        Waiting for {listNames(names)} to say what {awaiting.length === 1 ? 'it holds' : 'they hold'}. Nothing is read
        until every machine has, because a file that looks unique on one computer may be the same file that is on another.
        <Help label="What going ahead without a machine costs">
          Everything that machine has already contributed stays: the corpus records where content was found, not where it
          can be fetched from this minute. What you give up is the duplicates it would have revealed, because a file that
          looks unique here may be the same file that is on it, and nothing goes back to check once reading has started. If
          it reports later, its folders join the corpus like anybody else's.
        </Help>
      </p>
      <ul>
        {awaiting.map((m) => {
          const same = names.filter((n) => n === m.name).length;
          return (
            <li key={m.id} data-machine={m.id}>
              {m.name}
              {same > 1 && <span class="muted"> one of {same} computers with this name</span>}{' '}
              <button type="button" class="link" onClick={() => onForget(m)}>
                Go ahead without {m.name}
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function Machines({ contributions, paths }: { contributions: Contribution[]; paths: boolean }) {
  const names = contributions.map((c) => c.machine.name);
  const twice = names.some((n, i) => names.indexOf(n) !== i);
  return (
    <section class="corpus-machines">
      <h3>
        Contributed by
        {twice && (
          <Help label="Why two computers here have the same name">
            <p>
              A computer is counted as an installation of Kestrabel, not as a name. Somebody with a laptop and a desktop has
              usually called both of them the same thing, and so has the person at the next desk, so two rows here can carry
              one name and still be two different computers. The folders under each are what tell them apart.
            </p>
            <dl>
              <dt>Nothing is merged on the strength of a name</dt>
              <dd>
                each computer contributes its own folders and is counted once. Rolling two of them together because they are
                called the same thing would produce a count that belongs to neither
              </dd>
              <dt>Renaming a computer does not make a new one</dt>
              <dd>what it contributed before the rename stays where it was, under whatever it is called now</dd>
            </dl>
          </Help>
        )}
      </h3>
      <ul>
        {contributions.map((c) => (
          <li key={c.machine.id} data-machine={c.machine.id}>
            <strong>{c.machine.name}</strong>{' '}
            <span class="muted">
              {grouped(c.files)} file{c.files === 1 ? '' : 's'} · {formatBytes(c.bytes)} · {grouped(c.hashed)} read
            </span>
            {paths && <div>{c.roots.join(' · ')}</div>}
            {c.behind && <div class="muted">reported before the last folder was added, so duplicates with it have not been looked for yet</div>}
          </li>
        ))}
      </ul>
    </section>
  );
}

function Sighting({ seen }: { seen: Seen }) {
  return (
    <li>
      {seen.machine.name} <span title={seen.path}>{seen.path}</span>
    </li>
  );
}

function Blob({ row }: { row: BlobRow }) {
  const first = row.seen[0];
  const computers = new Set(row.seen.map((s) => s.machine.id)).size;
  return (
    <li class="corpus-blob" data-hash={row.hash}>
      <span>{first ? pieceName(first.path) : row.hash}</span> <span class="muted">{formatBytes(row.size)}</span>
      {row.seen.length > 1 && (
        <span class="muted">
          {' '}
          on {computers} computer{computers === 1 ? '' : 's'}, {row.seen.length} copies
        </span>
      )}
      <ul>
        {row.seen.map((s, i) => (
          <Sighting key={i} seen={s} />
        ))}
      </ul>
    </li>
  );
}

function Content({ current }: { current: CorpusView }) {
  const shared = current.blobs.filter((b) => b.seen.length > 1);
  const alone = current.blobs.filter((b) => b.seen.length === 1);
  const rest = alone.length + current.unshared.length;
  return (
    <section class="corpus-content">
      <h3>
        In more than one place
        <Help label="Why both names are kept">
          The same content under two names is one file and two places it was found. Both names are kept because where a file
          lives is often the only thing that says what it was for, and because two options can legitimately carry the same
          document. Nothing here removes anything.
        </Help>
      </h3>
      {shared.length === 0 ? (
        <p>Nothing was found in two places.</p>
      ) : (
        <ul>
          {shared.map((b) => (
            <Blob key={b.hash} row={b} />
          ))}
        </ul>
      )}
      {rest > 0 && (
        <details class="corpus-rest">
          <summary>{grouped(rest)} more, each found in one place only</summary>
          <ul>
            {alone.map((b) => (
              <Blob key={b.hash} row={b} />
            ))}
            {current.unshared.map((s, i) => (
              <li key={`unshared:${i}`} class="corpus-unshared">
                <span>{pieceName(s.path)}</span> <span class="muted">{formatBytes(s.size)}</span>
                <ul>
                  <Sighting seen={s} />
                </ul>
              </li>
            ))}
          </ul>
        </details>
      )}
    </section>
  );
}

export function Corpus() {
  const current = decision.value;
  const decisionView = view.value;
  const [read, setRead] = useState<{ decision: string; view: CorpusView } | null>(null);
  const [documents, setDocuments] = useState<string[] | null>(null);
  const alive = useRef(true);
  const documentsAsked = useRef(0);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  // The view of the current decision: a first read on every switch.
  useEffect(() => {
    const asked = current;
    corpus.view(asked).then(
      (answer) => {
        if (alive.current && decision.value === asked) setRead({ decision: asked, view: answer as CorpusView });
      },
      (error) => {
        if (alive.current && decision.value === asked) failure.value = errorText(error);
      },
    );
  }, [current]);

  // The documents it read, again with every new decision view.
  useEffect(() => {
    const number = ++documentsAsked.current;
    setDocuments(null);
    api.documentsRead().then(
      (list) => alive.current && number === documentsAsked.current && setDocuments(list),
      (error) => {
        if (!alive.current || number !== documentsAsked.current) return;
        setDocuments([]);
        failure.value = errorText(error);
      },
    );
  }, [current, decisionView]);

  const shown = read && read.decision === current ? read.view : null;
  const awaitedIds = shown ? shown.awaiting.map((m) => m.id).join(',') : '';

  // Re-reads only while somebody is awaited; errors of these are ignored.
  useEffect(() => {
    if (!shown || shown.awaiting.length === 0) return;
    const asked = current;
    const timer = setInterval(() => {
      corpus.view(asked).then(
        (answer) => {
          if (alive.current && decision.value === asked) setRead({ decision: asked, view: answer as CorpusView });
        },
        () => undefined,
      );
    }, REREAD_MS);
    return () => clearInterval(timer);
  }, [current, awaitedIds]);

  const forget = (machine: Machine) => {
    const asked = current;
    corpus.forget(asked, machine.id).then(
      (answer) => {
        if (!alive.current || decision.value !== asked) return;
        setRead({ decision: asked, view: answer as CorpusView });
        failure.value = null;
        notice.value = `Not waiting for ${machine.name} any more. What ${machine.name} already contributed stays.`;
      },
      (error) => {
        if (alive.current && decision.value === asked) failure.value = errorText(error);
      },
    );
  };

  if (!shown || documents === null) {
    return (
      <div class="corpus-panel" data-panel="corpus">
        <p class="muted">Reading what has been gathered…</p>
      </div>
    );
  }

  const local = (decisionView?.candidates ?? []).filter((c) => (c.media ?? []).length > 0) as Candidate[];
  const paths = new Set([...documents, ...local.flatMap((c) => (c.media ?? []).map((m) => m.path))]);
  const nothingGathered = shown.collapsed.files === 0;
  const nothingYet = nothingGathered && paths.size === 0;
  // File and folder names can name candidates: while blind only the counts show.
  const named = !blind.value;

  return (
    <div class="corpus-panel" data-panel="corpus">
      {nothingYet ? (
        <p class="muted">
          <strong>No files here yet.</strong> Files added to candidates appear here. Files reported by connected computers join
          them without crossing the network themselves.
        </p>
      ) : (
        <>
          {paths.size > 0 && (
            <section class="corpus-local">
              <h3>In this comparison</h3>
              {named ? <Tree folder={localTree(documents, local)} /> : <p class="muted">{NAMES_HIDDEN}</p>}
            </section>
          )}
          {!nothingGathered && <Sentence collapsed={shown.collapsed} />}
        </>
      )}
      {shown.awaiting.length > 0 && <Awaiting awaiting={shown.awaiting} onForget={forget} />}
      {shown.contributions.length > 0 && <Machines contributions={shown.contributions} paths={named} />}
      {!nothingGathered && named && <Content current={shown} />}
    </div>
  );
}

export const CorpusHelp = () => (
  <Help label="How files are gathered across machines">
    <p>
      <strong>Files are identified by content, not location.</strong> If two files have the same bytes, Kestrabel treats
      them as the same file even if they have different names or live on different machines.
    </p>
    <dl>
      <dt>Nothing is uploaded</dt>
      <dd>
        Machines exchange only paths, sizes and checksums to work out what they already share. File contents stay where they
        are.
      </dd>
      <dt>Large folders are handled efficiently</dt>
      <dd>Sizes are compared first; only files whose sizes appear more than once are read.</dd>
      <dt>Duplicates are kept</dt>
      <dd>Matching files are counted, not removed. The same document can legitimately belong to more than one candidate.</dd>
      <dt>Every path is preserved</dt>
      <dd>
        If the same file appears in several places, all of those locations are kept rather than one being chosen as
        canonical.
      </dd>
    </dl>
  </Help>
);

// The Files panel beside the main screen: the documents the decision read,
// paragraph by paragraph with the candidates that hold each, and the corpus.
// Its open flag, tab and focus live in the client core, so a run clicked
// anywhere opens it at the right paragraph.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { errorText } from '../../bridge';
import { relativePath } from '../../media';
import { apply, asideOpen, asideTab, blind, candidates, failure, sourceFocus, view } from '../../state';
import type { Candidate, DocumentBlock } from '../../types';
import { Corpus, CorpusHelp } from './Corpus';
import { BelongsTo, type Holder } from './BelongsTo';
import { sourceHue } from './hues';
import './sources.css';

type Focus = typeof sourceFocus.value;

/**
 * Whether the Document tab has nothing to offer the focus: its block is held,
 * and only by archived candidates. A block nobody holds keeps the tab, so a
 * loose paragraph focused in the list does not hide the list.
 */
export function heldOnlyByArchived(focus: Focus, among: Candidate[]): boolean {
  if (!focus) return false;
  const holders = among.filter((c) => c.blocks?.some((b) => b.id === focus.block && b.document === focus.document));
  return holders.length > 0 && holders.every((c) => c.archived);
}

/** The document to show: the focus's, else the one shown, else the first. */
function pickDocument(documents: string[], focus: Focus, shown: string | null): string | null {
  if (focus && documents.includes(focus.document)) return focus.document;
  if (shown !== null && documents.includes(shown)) return shown;
  return documents[0] ?? null;
}

function Paragraph({ block, focus, documents }: { block: DocumentBlock; focus: Focus; documents: string[] }) {
  const all = candidates.value;
  const focused = focus !== null && focus.block === block.id && focus.document === block.document;
  const holders = block.owners.map((o) => all.find((c) => c.id === o.candidate)?.title ?? 'a candidate');
  const owners = new Map(block.owners.map((o) => [o.candidate, o.placed_by]));
  const place = (held_by: Holder[]) => void apply(() => api.placeBlocks([{ block: block.id, held_by }]));
  const choose = () =>
    (sourceFocus.value = focused
      ? null
      : { document: block.document, block: block.id, hue: sourceHue(block.document, documents) });
  return (
    <li
      class={['paragraph', holders.length === 0 && 'loose', focused && 'focused'].filter(Boolean).join(' ')}
      data-block={block.id}
      style={focused ? { '--hue': focus.hue } : undefined}
    >
      <button type="button" class="paragraph-text" aria-pressed={focused} onClick={choose}>
        {block.text}
      </button>
      <p class="paragraph-holders">{holders.length > 0 ? holders.join(', ') : 'Unclaimed'}</p>
      {focused && <BelongsTo owners={owners} onChange={place} />}
    </li>
  );
}

function Documents() {
  const current = view.value;
  const focus = sourceFocus.value;
  const [documents, setDocuments] = useState<string[] | null>(null);
  const [blocks, setBlocks] = useState<{ document: string; list: DocumentBlock[] } | null>(null);
  const list = useRef<HTMLOListElement>(null);
  // Only the newest answer of each kind is kept; an older one arriving late is dropped.
  const asked = useRef({ documents: 0, blocks: 0 });
  const remembered = useRef<string | null>(null);
  const shown = documents === null ? null : pickDocument(documents, focus, remembered.current);
  remembered.current = shown;

  useEffect(() => {
    const number = ++asked.current.documents;
    api.documentsRead().then(
      (read) => number === asked.current.documents && setDocuments(read),
      () => number === asked.current.documents && setDocuments([]),
    );
  }, [current]);

  useEffect(() => {
    const number = ++asked.current.blocks;
    if (shown === null) {
      setBlocks(null);
      return;
    }
    api.documentBlocks(shown).then(
      (read) => number === asked.current.blocks && setBlocks({ document: shown, list: read as DocumentBlock[] }),
      // A failed read leaves what was there, the reading note included.
      () => {},
    );
  }, [shown, current]);

  useEffect(() => {
    if (!focus) return;
    const at = [...(list.current?.children ?? [])].find((li) => (li as HTMLElement).dataset.block === focus.block);
    (at as HTMLElement | undefined)?.scrollIntoView?.({ block: 'nearest' });
  }, [focus?.block, blocks]);

  if (blind.value)
    return <p class="aside-note">Source documents name candidates, so they are hidden while Blind is on.</p>;
  if (documents === null) return <p class="muted">Reading…</p>;
  if (documents.length === 0)
    return (
      <p class="aside-note">
        <strong>No document text here yet.</strong> Imported document text appears here with links back to each candidate.
        Image, audio, video and any other files live under <strong>Corpus</strong>.
      </p>
    );
  if (shown === null) return null;

  const open = async () => {
    try {
      await api.openDocumentExternally(shown);
    } catch (error) {
      failure.value = errorText(error);
    }
  };
  const paragraphs = blocks?.document === shown ? blocks.list : null;
  return (
    <div class="documents">
      <button type="button" class="document-open" title="Open document" onClick={() => void open()}>
        {relativePath(shown, documents)}
      </button>
      {paragraphs === null ? (
        <p class="muted">Reading the document…</p>
      ) : paragraphs.length === 0 ? (
        <p class="aside-note">
          Nothing was recorded from this document. A spreadsheet becomes its rows directly, with no paragraphs to hold.
        </p>
      ) : (
        <ol class="paragraphs" ref={list}>
          {paragraphs.map((block) => (
            <Paragraph key={block.id} block={block} focus={focus} documents={documents} />
          ))}
        </ol>
      )}
    </div>
  );
}

export function Aside() {
  const documentOffered = !heldOnlyByArchived(sourceFocus.value, candidates.value);
  useEffect(() => {
    if (!documentOffered && asideTab.value === 'document') asideTab.value = 'corpus';
  }, [documentOffered, asideTab.value]);

  if (!asideOpen.value)
    return (
      <aside class="aside shut">
        <button type="button" class="aside-toggle" title="Show files" onClick={() => (asideOpen.value = true)}>
          ‹
        </button>
      </aside>
    );

  const tab = documentOffered ? asideTab.value : 'corpus';
  const tabs: ['document' | 'corpus', string][] = documentOffered
    ? [
        ['document', 'Document'],
        ['corpus', 'Corpus'],
      ]
    : [['corpus', 'Corpus']];
  return (
    <aside class="aside open">
      <header class="aside-head" data-drag-region>
        <span class="aside-title">Files</span>
        <button type="button" class="aside-toggle" title="Hide files" onClick={() => (asideOpen.value = false)}>
          ›
        </button>
      </header>
      <div class="aside-tabs" role="tablist">
        {tabs.map(([name, label]) => (
          <button
            key={name}
            type="button"
            role="tab"
            class={tab === name ? 'tab current' : 'tab'}
            aria-selected={tab === name}
            onClick={() => (asideTab.value = name)}
          >
            {label}
          </button>
        ))}
        {tab === 'corpus' && <CorpusHelp />}
      </div>
      <div class="aside-body">{tab === 'document' ? <Documents /> : <Corpus />}</div>
    </aside>
  );
}

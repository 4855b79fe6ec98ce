// The few pieces of the media kit that the cards, the card editor and the
// requirements dialog draw with: the keys of the candidates' facts, one fact's
// display, the face of a candidate, and the frame and strip of its media.
// Small forms, kept to what these screens need until the kit's own arrive.
import { bridge } from '../../bridge';
import { formatBytes, wordsOf } from '../../pieces/format';
import type { AttributeValue, Candidate, MediaItem } from '../../types';

/** Every attribute key of the candidates, each once, in first-seen order. */
export function attributeKeys(candidates: Candidate[]): string[] {
  const keys = new Set<string>();
  for (const candidate of candidates) for (const [key] of candidate.attributes) keys.add(key);
  return [...keys];
}

/** The index of the media item shown first: the first image, else video, else the first item; -1 with none. */
export function faceIndex(candidate: Candidate): number {
  const image = candidate.media.findIndex((m) => m.kind === 'IMAGE');
  if (image >= 0) return image;
  const video = candidate.media.findIndex((m) => m.kind === 'VIDEO');
  if (video >= 0) return video;
  return candidate.media.length > 0 ? 0 : -1;
}

type Fact = AttributeValue & { source?: string; source_ref?: string | null; review_state?: string };

/** The fact a card shows for a key; "file_size" is the size of the item on show when it is known. */
export function attributeShown(candidate: Candidate, key: string, item: MediaItem | null): AttributeValue | null {
  const bytes = item ? (item as { bytes?: unknown; size?: unknown }).bytes ?? (item as { size?: unknown }).size : undefined;
  if (key === 'file_size' && typeof bytes === 'number') {
    return {
      value: { type: 'text', value: formatBytes(bytes) },
      source: 'IMPORTED',
      source_ref: null,
      provenance: null,
      confidence: null,
      review_state: 'CONFIRMED',
      user_override: null,
    } as AttributeValue;
  }
  return candidate.attributes.find(([name]) => name === key)?.[1] ?? null;
}

const STRUCTURED = /\.(csv|json)$/i;

/** One fact in words: "-" when missing; document words in quotation marks unless read from a record file. */
export function Value({ fact, blind = false }: { fact: AttributeValue | null; blind?: boolean }) {
  if (!fact) return <span class="quiet" title="Not recorded">-</span>;
  const said = wordsOf(fact);
  const ref = (fact as Fact).source_ref;
  const fromRecords = STRUCTURED.test(fact.provenance?.document ?? '') || STRUCTURED.test(ref ?? '');
  const text = said.voice === 'document' && !fromRecords ? `“${said.text}”` : said.text;
  return (
    <span class={`value ${said.voice}`} title={!blind && ref ? `From ${ref}` : undefined}>
      {text}
    </span>
  );
}

export function MediaFrame({ item, title }: { item: MediaItem | null; title: string }) {
  if (!item) return <div class="media-frame empty">No media</div>;
  if (item.missing) return <div class="media-frame missing">File missing</div>;
  const url = bridge().assetUrl(item.path);
  return (
    <div class="media-frame" title={title}>
      {item.kind === 'IMAGE' ? (
        <img src={url} alt={title} />
      ) : item.kind === 'VIDEO' ? (
        <video src={url} controls preload="metadata" />
      ) : item.kind === 'AUDIO' ? (
        <audio src={url} controls preload="metadata" />
      ) : (
        <span class="media-name">{item.path.split('/').pop()}</span>
      )}
    </div>
  );
}

export function MediaStrip({ items, at, onPick }: { items: MediaItem[]; at: number; onPick: (index: number) => void }) {
  if (items.length < 2) return null;
  return (
    <div class="media-strip">
      {items.map((item, index) => (
        <button
          key={item.id}
          type="button"
          class={index === at ? 'strip-item current' : 'strip-item'}
          aria-pressed={index === at}
          title={item.path.split('/').pop()}
          onClick={() => onPick(index)}
        >
          {item.kind.slice(0, 1)}
        </button>
      ))}
    </div>
  );
}

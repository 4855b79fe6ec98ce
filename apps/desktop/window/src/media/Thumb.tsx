// Small forms of media for lists and strips.
import { useEffect } from 'preact/hooks';
import { formatBytes } from '../shared/format';
import { blind, requestAnalysis, shownText } from '../state';
import type { MediaItem } from '../types';
import { extensionOf, imageIsDisplayable, imageSrc, mediaSrc } from './addresses';
import { peaksOf } from './MediaFrame';
import { useFileText } from './text';
import { Waveform } from './Waveform';

const THUMB_TEXT = 120;

function Lettered({ item, titled }: { item: MediaItem; titled: boolean }) {
  return (
    <span class="thumb lettered" title={titled && !blind.value ? item.path : undefined}>
      {extensionOf(item.path) ?? 'FILE'}
    </span>
  );
}

function AudioThumb({ item }: { item: MediaItem }) {
  useEffect(() => void requestAnalysis(item.id), [item.id]);
  const peaks = peaksOf(item.id);
  return peaks ? (
    <span class="thumb audio">
      <Waveform peaks={peaks} bars={10} progress={0} />
    </span>
  ) : (
    <span class="thumb muted" />
  );
}

function TextThumb({ item }: { item: MediaItem }) {
  const text = useFileText(mediaSrc(item), item.size_bytes);
  return <span class="thumb text">{text === null ? '' : Array.from(shownText(text)).slice(0, THUMB_TEXT).join('')}</span>;
}

export function Thumb({ item, preview }: { item: MediaItem | null | undefined; preview?: string | null }) {
  if (!item) return preview ? <span class="thumb text">{shownText(preview)}</span> : <span class="thumb muted" />;
  if (item.missing) return <span class="thumb muted" title="File missing" />;
  switch (item.kind) {
    case 'IMAGE':
      return imageIsDisplayable(item) ? (
        <img class="thumb" src={imageSrc(item)} alt="" loading="lazy" draggable={false} />
      ) : (
        <Lettered item={item} titled={false} />
      );
    case 'VIDEO':
      return <video class="thumb" src={`${mediaSrc(item)}#t=0.5`} preload="metadata" muted />;
    case 'AUDIO':
      return <AudioThumb key={item.id} item={item} />;
    case 'TEXT':
      return <TextThumb key={item.id} item={item} />;
    default:
      return <Lettered item={item} titled />;
  }
}

/**
 * A candidate's items as numbered buttons, never named, and the count of the
 * one shown; without `thumbs` the buttons stay empty and nothing is fetched.
 */
export function MediaStrip({
  items,
  at,
  onPick,
  thumbs = true,
}: {
  items: MediaItem[];
  at: number;
  onPick: (index: number) => void;
  thumbs?: boolean;
}) {
  if (items.length < 2) return null;
  const shown = items[at];
  const size = shown?.size_bytes;
  return (
    <div class="media-strip">
      {items.map((item, index) => (
        <button
          key={item.id}
          type="button"
          class={index === at ? 'strip-item current' : 'strip-item'}
          aria-pressed={index === at}
          title={`${index + 1} of ${items.length}`}
          onClick={() => onPick(index)}
        >
          {thumbs && <Thumb item={item} />}
        </button>
      ))}
      {shown && (
        <span class="strip-count">
          {`${at + 1} of ${items.length}`}
          {typeof size === 'number' && ` · ${formatBytes(size)}`}
        </span>
      )}
    </div>
  );
}

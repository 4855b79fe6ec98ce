// Which item stands for a candidate, and the facts shown beside it.
import { formatBytes } from '../shared/format';
import type { AttributeValue, Candidate, MediaItem } from '../types';

/** The position of the item that stands for a candidate: the first picture, else clip, else item; -1 with none. */
export function faceIndex(candidate: Candidate): number {
  const image = candidate.media.findIndex((m) => m.kind === 'IMAGE');
  if (image >= 0) return image;
  const video = candidate.media.findIndex((m) => m.kind === 'VIDEO');
  if (video >= 0) return video;
  return candidate.media.length > 0 ? 0 : -1;
}

export const face = (candidate: Candidate): MediaItem | null => candidate.media[faceIndex(candidate)] ?? null;

/** The kind two items share, or none when either is absent or missing or their kinds differ. */
export function sharedKind(a: MediaItem | null | undefined, b: MediaItem | null | undefined): string | null {
  if (!a || !b || a.missing || b.missing) return null;
  return a.kind === b.kind ? a.kind : null;
}

/** Every attribute key of the candidates, each once, in first-seen order. */
export function attributeKeys(candidates: Candidate[]): string[] {
  const keys = new Set<string>();
  for (const candidate of candidates) for (const [key] of candidate.attributes) keys.add(key);
  return [...keys];
}

export const attributeOf = (candidate: Candidate, key: string): AttributeValue | null =>
  candidate.attributes.find(([name]) => name === key)?.[1] ?? null;

/** The fact shown for a key; "file_size" is the size of the item on show when it is known. */
export function attributeShown(candidate: Candidate, key: string, item: MediaItem | null): AttributeValue | null {
  const size = item?.size_bytes;
  if (key === 'file_size' && typeof size === 'number') {
    return {
      value: { type: 'text', value: formatBytes(size) },
      source: 'IMPORTED',
      source_ref: null,
      provenance: null,
      confidence: null,
      review_state: 'CONFIRMED',
      user_override: null,
    };
  }
  return attributeOf(candidate, key);
}

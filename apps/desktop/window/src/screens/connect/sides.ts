// What one side of a joined pair holds, read from what the host sent: its
// fields, its figures, and its received media as the stage's items.
import { humanKey, wordsOf } from '../../shared/format';
import type { AttributeValue, MediaItem } from '../../types';
import { stageKind } from '../stage/PairStage';
import type { Material } from './types';

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const asText = (value: unknown): string =>
  typeof value === 'string' ? value : typeof value === 'object' ? JSON.stringify(value) : String(value);

/** The body's rows: [label, value as text or null for "not recorded"]. */
export function fieldRows(body: unknown): [string, string | null][] {
  if (body === null || body === undefined) return [];
  if (isObject(body)) {
    return Object.entries(body)
      .filter(([key]) => key !== 'attributes')
      .map(([key, value]) => [humanKey(key), value === null ? null : asText(value)]);
  }
  if (Array.isArray(body)) return [['value', body.map(asText).join(',')]];
  return [['value', asText(body)]];
}

const absentOrText = (value: unknown): boolean => value === undefined || value === null || typeof value === 'string';

/** Whether a figure sent by the host can be drawn; anything else is dropped. */
function drawable(value: unknown): value is AttributeValue {
  if (!isObject(value)) return false;
  const provenance = value.provenance;
  if (provenance !== undefined && provenance !== null && !(isObject(provenance) && typeof provenance.document === 'string'))
    return false;
  if (!absentOrText(value.source_ref)) return false;
  try {
    return typeof wordsOf(value as AttributeValue).text === 'string';
  } catch {
    return false;
  }
}

/** The figures of a body that can be drawn, first of each key kept. */
export function figuresOf(body: unknown): Map<string, AttributeValue> {
  const figures = new Map<string, AttributeValue>();
  const list = isObject(body) ? body.attributes : undefined;
  if (!Array.isArray(list)) return figures;
  for (const pair of list) {
    if (!Array.isArray(pair) || pair.length < 2) continue;
    const [key, value] = pair;
    if (typeof key === 'string' && !figures.has(key) && drawable(value)) figures.set(key, value);
  }
  return figures;
}

/** Side A's keys, then side B's not yet listed. */
export const figureKeys = (a: Map<string, unknown>, b: Map<string, unknown>): string[] => [
  ...new Set([...a.keys(), ...b.keys()]),
];

const STAGED = new Set(['IMAGE', 'AUDIO', 'VIDEO']);

/** A received picture, take or clip as a media item the stage can draw. */
export const receivedItem = (material: Material): MediaItem | null =>
  material.source !== null && STAGED.has(material.sense)
    ? {
        id: material.key,
        checksum: material.key,
        path: material.called,
        kind: material.sense,
        role: 'PRIMARY',
        src: material.source,
        focal_region: null,
        missing: false,
        size_bytes: material.size,
      }
    : null;

/** The first pair of received items the stage has a comparator for, A's items outer. */
export function stagedPair(left: Material[], right: Material[]): [MediaItem, MediaItem] | null {
  const a = left.map(receivedItem).filter((item): item is MediaItem => item !== null);
  const b = right.map(receivedItem).filter((item): item is MediaItem => item !== null);
  for (const one of a) for (const other of b) if (stageKind(one, other) !== null) return [one, other];
  return null;
}

/** The text of a data address, decoded from base64 as UTF-8; empty when it cannot be. */
export function decodedText(source: string): string {
  try {
    const binary = atob(source.slice(source.indexOf(',') + 1));
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return '';
  }
}

// One hue per source file, so runs from one document share a colour wherever
// they are drawn. The order of the hues follows a hash of the paths, not the
// order the files were read, so a file keeps its colour as others are added.
import { fnv1a } from '../../shared/blind';
import type { HeldBlock } from '../../types';

/** Degrees on the colour wheel; the hue of the first file, and of any file not in the palette. */
export const SOURCE_HUE_START = 205;

/** 32-bit FNV-1a over the text's UTF-16 code units. */
export const hueSeed = (text: string): number => fnv1a(text);

/** The distinct documents spread evenly round the wheel from the start hue. */
export function sourcePalette(documents: string[]): Map<string, number> {
  const distinct = [...new Set(documents)];
  // Array sort is stable, so equal seeds keep their first-seen order.
  const ordered = distinct.map((document) => ({ document, seed: hueSeed(document) })).sort((a, b) => a.seed - b.seed);
  const step = 360 / ordered.length;
  return new Map(ordered.map(({ document }, i) => [document, (SOURCE_HUE_START + i * step) % 360]));
}

export const sourceHue = (document: string, documents: string[]): number =>
  sourcePalette(documents).get(document) ?? SOURCE_HUE_START;

/** The palette of the documents a candidate's traceable blocks came from. */
export const palette = (blocks: HeldBlock[]): Map<string, number> =>
  sourcePalette(blocks.filter((b) => b.provenance).map((b) => b.document));

// How much of each thing on screen was taken in: the largest fraction ever
// recorded per key (a media item's id, or a candidate's id for its own text),
// and whether it was brought on stage at all. Read when an answer is sent;
// the judging screen clears it whenever its pair changes.
import { signal } from '@preact/signals';
import type { Candidate } from '../types';

export interface Viewed {
  coverage: number;
  seen: boolean;
}

export interface ItemViewing {
  media: string;
  kind: string;
  coverage: number;
  seen: boolean;
}

export interface SideViewing {
  position: 'A' | 'B';
  candidate: string;
  coverage: number;
  items: ItemViewing[];
}

const registry = new Map<string, Viewed>();

/** Increased on every record and every clearing, so a view can follow coverage live. */
export const coverageTick = signal(0);

const clamp = (fraction: number): number => (Number.isNaN(fraction) ? 0 : Math.min(1, Math.max(0, fraction)));

export function noteCoverage(key: string, fraction: number): void {
  const before = registry.get(key)?.coverage ?? 0;
  registry.set(key, { coverage: Math.max(before, clamp(fraction)), seen: true });
  coverageTick.value += 1;
}

/** On stage, without a measure of how much was taken in. */
export function noteSeen(key: string): void {
  registry.set(key, { coverage: registry.get(key)?.coverage ?? 0, seen: true });
  coverageTick.value += 1;
}

export function resetCoverage(): void {
  registry.clear();
  coverageTick.value += 1;
}

export const coverageOf = (key: string): Viewed => ({ ...(registry.get(key) ?? { coverage: 0, seen: false }) });

/** What can be consumed of a candidate: its items, else its own text, else nothing. */
function things(candidate: Candidate): { key: string; kind: string }[] {
  if (candidate.media.length > 0) return candidate.media.map((m) => ({ key: m.id, kind: m.kind }));
  if (candidate.content?.trim()) return [{ key: candidate.id, kind: 'TEXT' }];
  return [];
}

export function sideViewing(position: 'A' | 'B', candidate: Candidate): SideViewing {
  const items = things(candidate).map(({ key, kind }) => ({ media: key, kind, ...coverageOf(key) }));
  const coverage = items.length > 0 ? items.reduce((sum, i) => sum + i.coverage, 0) / items.length : 0;
  return { position, candidate: candidate.id, coverage, items };
}

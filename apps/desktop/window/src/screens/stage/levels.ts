// The two clips' levels as the comparators read them: which is louder and by
// how much, what matching one to the other asks of the gain, whether that lift
// would clip, and the warning's words. Pure figures; nothing here plays.
import type { AudioAnalysis } from '../../types';

export type Side = 0 | 1;
export type Pair<T> = [T, T];

/** Below this the two clips are heard as equally loud. */
export const AUDIBLE_DIFFERENCE_DB = 1.5;
/** A video's soundtrack at or below this level counts as silence. */
export const SILENT_DBFS = -60;

const known = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** An item's average level, when its analysis has one. */
export const levelOf = (analysis: AudioAnalysis | null | undefined): number | null =>
  analysis && known(analysis.rms_dbfs) ? analysis.rms_dbfs : null;

export const peakOf = (analysis: AudioAnalysis | null | undefined): number | null =>
  analysis && known(analysis.peak_dbfs) ? analysis.peak_dbfs : null;

export interface Levels {
  /** The two average levels, null where unknown. */
  level: Pair<number | null>;
  peak: Pair<number | null>;
  /** Per clip; always false for takes, which have no silence rule. */
  silent: Pair<boolean>;
  comparable: boolean;
  gap: number;
  louder: Side;
  /** The one silent clip when exactly one is; video only. */
  onlyOneSilent: Side | null;
}

export function levelsOf(kind: 'AUDIO' | 'VIDEO', analyses: Pair<AudioAnalysis | null | undefined>): Levels {
  const level: Pair<number | null> = [levelOf(analyses[0]), levelOf(analyses[1])];
  const peak: Pair<number | null> = [peakOf(analyses[0]), peakOf(analyses[1])];
  const [l0, l1] = level;
  const bothKnown = l0 !== null && l1 !== null;
  const isSilent = (l: number | null) => kind === 'VIDEO' && l !== null && l <= SILENT_DBFS;
  const silent: Pair<boolean> = [isSilent(l0), isSilent(l1)];
  const comparable = bothKnown && !silent[0] && !silent[1];
  return {
    level,
    peak,
    silent,
    comparable,
    gap: comparable ? Math.abs(l0! - l1!) : 0,
    louder: bothKnown && l0! > l1! ? 0 : 1,
    onlyOneSilent: bothKnown && silent[0] !== silent[1] ? (silent[0] ? 0 : 1) : null,
  };
}

/** The gain that brings the other clip to the reference's level; null when the levels cannot be compared. */
export function matchGain(levels: Levels, reference: Side): number | null {
  if (!levels.comparable) return null;
  const other = (1 - reference) as Side;
  return 10 ** ((levels.level[reference]! - levels.level[other]!) / 20);
}

/** How far above full scale the other clip's peak would go once matched to the reference; 0 when it would not. */
export function overBy(levels: Levels, reference: Side): number {
  if (!levels.comparable) return 0;
  const other = (1 - reference) as Side;
  const lift = levels.level[reference]! - levels.level[other]!;
  const peak = levels.peak[other];
  if (!(lift > 0) || peak === null) return 0;
  return Math.max(0, peak + lift);
}

export const levelled = (trim: Pair<number>): boolean => trim[0] !== 1 || trim[1] !== 1;

/** The clip the other was brought to: the one left untouched while the other is not. */
export function matchedTo(trim: Pair<number>): Side | null {
  if (trim[0] === 1 && trim[1] !== 1) return 0;
  if (trim[1] === 1 && trim[0] !== 1) return 1;
  return null;
}

export interface Warning {
  /** Drawn in bold. */
  headline: string;
  detail: string | null;
}

/** The level warning, or null while the gap is not audible. */
export function levelWarning(
  levels: Levels,
  trim: Pair<number>,
  cannotRaise: boolean,
  labels: Pair<string>,
): Warning | null {
  if (!(levels.gap >= AUDIBLE_DIFFERENCE_DB)) return null;
  const louder = levels.louder;
  const quieter = (1 - louder) as Side;
  const headline = `${labels[louder]} is ${levels.gap.toFixed(1)} dB louder.`;
  let detail: string | null = null;
  if (cannotRaise) {
    detail = `${labels[quieter]} cannot be raised on this system, so levels here can only be matched downward.`;
  } else if (levelled(trim)) {
    // With both trims moved by hand no clip is the reference; the right one is named.
    const reference = matchedTo(trim) ?? 1;
    const over = overBy(levels, reference);
    detail = `Matched to ${labels[reference]}.`;
    if (over > 0) detail += ` ${labels[1 - reference]} clips by ${over.toFixed(1)} dB.`;
  } else {
    const over = overBy(levels, louder);
    if (over > 0) detail = `Matching to ${labels[louder]} clips ${labels[quieter]} by ${over.toFixed(1)} dB.`;
  }
  return { headline, detail };
}

/** What each clip's volume should be: its trim when it is the audible one, else nothing. */
export const wantedLevels = (active: Side, trim: Pair<number>): Pair<number> => [
  active === 0 ? trim[0] : 0,
  active === 1 ? trim[1] : 0,
];

/** The frame both video panes take, from each clip's width ÷ height (0 while unknown). */
export function frameShape(shapes: Pair<number>): '4 / 3' | '3 / 4' | '1 / 1' {
  const [a, b] = shapes;
  if (!(a > 0) || !(b > 0)) return '4 / 3';
  const landscape = [a >= 1, b >= 1];
  if (landscape[0] && landscape[1]) return '4 / 3';
  if (!landscape[0] && !landscape[1]) return '3 / 4';
  return '1 / 1';
}

/** Which video panes are blacked out, in the order K steps through them. */
export const BLOCKING_CYCLE: Pair<boolean>[] = [
  [false, false],
  [true, false],
  [false, true],
  [true, true],
];

export function nextBlocking(blocked: Pair<boolean>): Pair<boolean> {
  const at = BLOCKING_CYCLE.findIndex(([l, r]) => l === blocked[0] && r === blocked[1]);
  return [...BLOCKING_CYCLE[(at + 1) % BLOCKING_CYCLE.length]] as Pair<boolean>;
}

/** The block button names the step it takes next. */
export function blockLabel(blocked: Pair<boolean>, labels: Pair<string>): string {
  if (!blocked[0] && !blocked[1]) return `Block ${labels[0]}`;
  if (blocked[0] && !blocked[1]) return `Block ${labels[1]}`;
  if (!blocked[0] && blocked[1]) return 'Block both';
  return 'Show both';
}

export const clampTo = (value: number, max: number): number => Math.min(Math.max(0, value), Math.max(0, max));

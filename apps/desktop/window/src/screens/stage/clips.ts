// What the audio and video comparators share: two clips loaded and running
// together, which one is heard, the trims, level matching, the positions the
// elements report and the page's one-plays rule.
//
// Invariants:
// - audibility is a level and nothing else: the active clip gets its trim,
//   the other 0; no clip is muted, paused or reloaded to switch;
// - the comparator holds the page's play claim while its transport runs, and
//   stops when another player takes it;
// - a new pair (either item id) starts with trims at 1, paused, nothing failed.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Mark } from '../../media';
import { nowPlaying, notePosition, release } from '../../media/playing';
import { analysisOf, requestAnalysis } from '../../state';
import type { AudioAnalysis, MediaItem } from '../../types';
import { levelsOf, matchGain, wantedLevels, type Levels, type Pair, type Side } from './levels';
import { isReloading, route, setLevels } from './routing';
import type { StageProps } from './types';

export const other = (side: Side): Side => (1 - side) as Side;
export const SIDES: Side[] = [0, 1];

/** Both items there, readable and of the comparator's kind. */
export const usable = (kind: string, left: MediaItem | null | undefined, right: MediaItem | null | undefined) =>
  !!left && !!right && !left.missing && !right.missing && left.kind === kind && right.kind === kind;

/** Marks in seconds as the waveform's fractions; none until the duration is known. */
export const asFractions = (marks: Mark[], duration: number): Mark[] =>
  duration > 0 ? marks.map((mark) => ({ ...mark, start: mark.start / duration, end: mark.end / duration })) : [];

const finiteOr0 = (value: number): number => (Number.isFinite(value) && value > 0 ? value : 0);

export interface ClipPair {
  items: Pair<MediaItem>;
  labels: Pair<string>;
  marks: Pair<Mark[]>;
  element(side: Side): HTMLMediaElement | null;
  elements(): HTMLMediaElement[];
  refs: Pair<{ current: HTMLMediaElement | null }>;
  analysis: Pair<AudioAnalysis | null | undefined>;
  levels: Levels;
  active: Side;
  setActive(side: Side): void;
  trim: Pair<number>;
  setTrim(trim: Pair<number>): void;
  cannotRaise: boolean;
  matchLevel(reference: Side): Promise<void>;
  playing: boolean;
  /** Marks the transport running and takes the page's play claim. */
  run(): void;
  stop(): void;
  linked: boolean;
  setLinked(on: boolean): void;
  positions: Pair<number>;
  durations: Pair<number>;
  failed: Pair<boolean>;
  /** Puts a clip at a time and shows it there at once. */
  place(side: Side, time: number): void;
  setPositions(positions: Pair<number>): void;
  /** Increases with every start or stop, so a start waiting on a clip can tell it was overtaken. */
  transportChanges: { current: number };
  /** The element events each clip reports through. */
  reports(side: Side): Record<string, (event: Event) => void>;
  /** Changes with either item id. */
  pairKey: string;
}

export function useClipPair(kind: 'AUDIO' | 'VIDEO', props: StageProps & { left: MediaItem; right: MediaItem }, onNewPair: () => void): ClipPair {
  const items: Pair<MediaItem> = [props.left, props.right];
  const ids = [items[0].id, items[1].id] as const;
  const pairKey = `${ids[0]}\n${ids[1]}`;
  const claim = `compare:${pairKey}`;
  const refs: Pair<{ current: HTMLMediaElement | null }> = [useRef(null), useRef(null)];
  const element = (side: Side) => refs[side].current;
  const elements = () => SIDES.map(element).filter((e): e is HTMLMediaElement => e !== null);

  const [active, setActive] = useState<Side>(0);
  const [trim, setTrim] = useState<Pair<number>>([1, 1]);
  const [cannotRaise, setCannotRaise] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [linked, setLinked] = useState(false);
  const [positions, setPositions] = useState<Pair<number>>([0, 0]);
  const [durations, setDurations] = useState<Pair<number>>([0, 0]);
  const [failed, setFailed] = useState<Pair<boolean>>([false, false]);
  const transportChanges = useRef(0);
  const currentPair = useRef(pairKey);
  currentPair.current = pairKey;

  const analysis = ids.map((id) => analysisOf(id) as AudioAnalysis | null | undefined) as Pair<AudioAnalysis | null | undefined>;
  const levels = levelsOf(kind, analysis);

  useEffect(() => void requestAnalysis(ids[0]), [ids[0]]);
  useEffect(() => void requestAnalysis(ids[1]), [ids[1]]);

  const setAt = <T,>(set: (f: (now: Pair<T>) => Pair<T>) => void, side: Side, value: T) =>
    set((now) => (now[side] === value ? now : (side === 0 ? [value, now[1]] : [now[0], value])));

  // A side whose item changed starts from nothing known; the other keeps what its element said.
  const forget = (side: Side) => {
    const mine = element(side);
    return () => {
      mine?.pause();
      setAt(setPositions, side, 0);
      setAt(setDurations, side, 0);
    };
  };
  useEffect(() => forget(0), [ids[0]]);
  useEffect(() => forget(1), [ids[1]]);

  const firstPair = useRef(true);
  useEffect(() => {
    if (firstPair.current) {
      firstPair.current = false;
      return;
    }
    transportChanges.current += 1;
    setPlaying(false);
    setTrim([1, 1]);
    setCannotRaise(false);
    setFailed([false, false]);
    onNewPair();
  }, [pairKey]);

  useEffect(() => {
    setLevels([element(0), element(1)], wantedLevels(active, trim), kind === 'VIDEO');
  }, [active, trim[0], trim[1], pairKey]);

  // The one-plays rule: while running, the comparator holds the claim; losing it stops the transport.
  const claimed = nowPlaying.value;
  useEffect(() => {
    if (playing && claimed !== claim) {
      transportChanges.current += 1;
      setPlaying(false);
    }
  }, [claimed]);
  useEffect(() => {
    if (!playing) {
      release(claim);
      for (const e of elements()) e.pause();
    }
  }, [playing, claim]);
  useEffect(() => () => release(claim), [claim]);

  const run = () => {
    transportChanges.current += 1;
    nowPlaying.value = claim;
    setPlaying(true);
  };
  const stop = () => {
    transportChanges.current += 1;
    setPlaying(false);
  };

  const matchLevel = async (reference: Side) => {
    const gain = matchGain(levels, reference);
    if (gain === null) return;
    const lowered = other(reference);
    if (gain > 1) {
      const target = element(lowered);
      const asked = pairKey;
      const node = target ? await route(target) : null;
      if (currentPair.current !== asked) return;
      if (!node) {
        setCannotRaise(true);
        return;
      }
    }
    setCannotRaise(false);
    setTrim(reference === 0 ? [1, gain] : [gain, 1]);
  };

  const place = (side: Side, time: number) => {
    const e = element(side);
    if (!e) return;
    e.currentTime = time;
    setAt(setPositions, side, time);
  };

  const reports = (side: Side): Record<string, (event: Event) => void> => {
    const duration = (event: Event) => setAt(setDurations, side, finiteOr0((event.currentTarget as HTMLMediaElement).duration));
    return {
      onLoadedMetadata: duration,
      onDurationChange: duration,
      onTimeUpdate: (event) => {
        const e = event.currentTarget as HTMLMediaElement;
        setAt(setPositions, side, e.currentTime);
        notePosition(items[side].id, e);
      },
      onEnded: () => {
        // The clip stays where it stopped.
        const partner = element(other(side));
        if (!partner || failed[other(side)] || partner.ended) stop();
        else if (active === side) setActive(other(side));
      },
      onError: (event) => {
        if (isReloading(event.currentTarget as HTMLMediaElement)) return;
        setAt(setFailed, side, true);
        stop();
      },
    };
  };

  return {
    items,
    labels: [props.leftLabel, props.rightLabel],
    marks: [props.leftMarks ?? [], props.rightMarks ?? []],
    element,
    elements,
    refs,
    analysis,
    levels,
    active,
    setActive,
    trim,
    setTrim,
    cannotRaise,
    matchLevel,
    playing,
    run,
    stop,
    linked,
    setLinked,
    positions,
    durations,
    failed,
    place,
    setPositions,
    transportChanges,
    reports,
    pairKey,
  };
}

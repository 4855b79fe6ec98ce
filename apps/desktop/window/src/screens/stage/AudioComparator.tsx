// Two audio takes running together, one audible.
import type { Ref } from 'preact';
import { mediaSrc, Waveform } from '../../media';
import { formatTime } from '../../shared/format';
import { Help } from '../../shared/help';
import type { MediaItem } from '../../types';
import { asFractions, other, SIDES, usable, useClipPair, type ClipPair } from './clips';
import { ClipBar } from './ClipBar';
import { takeModified, takeSpace } from './clipKeys';
import { letterAB, notForComparator, physicalAB, typedLetter, useWindowKeys } from './keys';
import { clampTo, type Side } from './levels';
import { LevelWarning } from './LevelWarning';
import { rewindMedia } from './routing';
import type { StageProps } from './types';
import './comparators.css';

const BARS = 120;
const ZEROS = new Array<number>(BARS).fill(0);

export const NO_WAVEFORM_WHY =
  "The audio still plays. What is missing is the decoded shape of it, and with it this track's level, so the loudness of the two cannot be compared and no warning about it will appear. Match the levels by ear, or check the file.";

export function AudioComparator(props: StageProps) {
  if (!usable('AUDIO', props.left, props.right)) return null;
  return <AudioPair {...props} left={props.left!} right={props.right!} />;
}

function AudioPair(props: StageProps & { left: MediaItem; right: MediaItem }) {
  const pair = useClipPair('AUDIO', props, () => {});
  const { labels, active, playing, linked, positions, durations } = pair;

  /** Starts each clip in turn, left first, each once the one before was accepted. */
  const startInTurn = async (token: number) => {
    for (const side of SIDES) {
      const clip = pair.element(side);
      const partner = pair.element(other(side));
      if (!clip || pair.failed[side]) continue;
      if (clip.ended && partner && !partner.ended) continue;
      try {
        await clip.play();
      } catch {
        if (token === pair.transportChanges.current) pair.stop();
        return;
      }
      if (token !== pair.transportChanges.current) return;
    }
  };

  const play = () => {
    const clips = pair.elements();
    if (clips.length > 0 && clips.every((clip) => clip.ended)) SIDES.forEach((side) => pair.place(side, 0));
    pair.run();
    void startInTurn(pair.transportChanges.current);
  };
  const toggle = () => (playing ? pair.stop() : play());

  const follow = (leader: Side) => {
    const lead = pair.element(leader);
    if (!lead) return;
    const follower = other(leader);
    const d = durations[follower];
    pair.place(follower, d > 0 ? clampTo(lead.currentTime, d) : lead.currentTime);
  };

  const toggleLink = () => {
    if (!linked) pair.place(other(active), positions[active]);
    pair.setLinked(!linked);
  };

  const seek = (side: Side, fraction: number) => {
    const d = durations[side];
    if (!(d > 0)) return;
    const time = fraction * d;
    if (linked) SIDES.forEach((s) => pair.place(s, time));
    else pair.place(side, time);
  };

  const rewind = () => {
    rewindMedia(pair.elements(), playing, (clips) => {
      for (const clip of clips) clip.play()?.catch?.(() => pair.stop());
    });
    pair.setPositions([0, 0]);
  };

  useWindowKeys((event) => {
    if (notForComparator(event)) return;
    if (takeModified(event, pair, follow, physicalAB)) return;
    if (takeSpace(event, toggle)) return;
    if (typedLetter(event) === 'l') {
      event.preventDefault();
      toggleLink();
      return;
    }
    const side = letterAB(event);
    if (side !== null) {
      event.preventDefault();
      pair.setActive(side);
    }
  });

  return (
    <div class="clip-comparator audio-comparator">
      {SIDES.map((side) => (
        <TakeRow key={side} pair={pair} side={side} onSeek={(fraction) => seek(side, fraction)} />
      ))}
      <LevelWarning pair={pair} />
      <ClipBar
        pair={pair}
        onToggle={toggle}
        onFollow={follow}
        onToggleLink={toggleLink}
        onRewind={rewind}
        end={<span class="hearing">Hearing {labels[active]} · press A or B</span>}
      />
    </div>
  );
}

function TakeRow({ pair, side, onSeek }: { pair: ClipPair; side: Side; onSeek: (fraction: number) => void }) {
  const item = pair.items[side];
  const label = pair.labels[side];
  const analysis = pair.analysis[side];
  const marks = pair.marks[side];
  const peaks = analysis && analysis.peaks.length > 0 ? analysis.peaks : null;
  const position = pair.positions[side];
  const duration = pair.durations[side];
  const level = pair.levels.level[side];
  const trim = pair.trim[side];

  let shape;
  if (pair.failed[side]) {
    shape = <p class="clip-line">Audio could not be played. Open the file to inspect it.</p>;
  } else {
    const note =
      analysis === null ? (
        <p class="clip-line">
          No waveform: this file could not be read.{' '}
          <Help label="Why there is no waveform">{NO_WAVEFORM_WHY}</Help>
        </p>
      ) : analysis === undefined ? (
        <p class="clip-line muted">Reading waveform…</p>
      ) : null;
    shape = (
      <>
        {(peaks || marks.length > 0) && (
          <Waveform
            peaks={peaks ?? ZEROS}
            bars={BARS}
            progress={duration > 0 ? position / duration : 0}
            onSeek={onSeek}
            marks={asFractions(marks, duration)}
          />
        )}
        {!peaks && note}
      </>
    );
  }

  return (
    <div class={pair.active === side ? 'take-row' : 'take-row faded'}>
      <button
        type="button"
        class="pick"
        aria-pressed={pair.active === side}
        title={`Hear ${label} (key ${label})`}
        onClick={() => pair.setActive(side)}
      >
        {label}
      </button>
      <div class="take-body">
        <div class="take-shape">{shape}</div>
        <div class="take-readout">
          <span class="time">
            {formatTime(position)} / {formatTime(duration)}
          </span>
          {level !== null && <span class="level">{level.toFixed(1)} dB</span>}
          <label class="trim" title="Level applied to this side only">
            Level{' '}
            <input
              type="range"
              min={0.2}
              max={1}
              step={0.01}
              value={Math.min(1, trim)}
              onInput={(event) => {
                const value = Number((event.currentTarget as HTMLInputElement).value);
                pair.setTrim(side === 0 ? [value, pair.trim[1]] : [pair.trim[0], value]);
              }}
            />
          </label>
        </div>
      </div>
      <audio
        key={item.id}
        ref={pair.refs[side] as Ref<HTMLAudioElement>}
        src={mediaSrc(item)}
        preload="metadata"
        {...pair.reports(side)}
      />
    </div>
  );
}

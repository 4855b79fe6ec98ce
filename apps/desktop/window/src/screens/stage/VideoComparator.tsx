// Two video clips running together, one audible.
import type { Ref } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { mediaSrc, openInspector, Waveform } from '../../media';
import { formatTime } from '../../shared/format';
import type { MediaItem } from '../../types';
import { asFractions, other, SIDES, usable, useClipPair, type ClipPair } from './clips';
import { ClipBar } from './ClipBar';
import { takeModified, takeSpace } from './clipKeys';
import { letterAB, notForComparator, typedLetter, useWindowKeys } from './keys';
import { blockLabel, clampTo, frameShape, nextBlocking, type Pair, type Side } from './levels';
import { LevelWarning } from './LevelWarning';
import { rewindMedia } from './routing';
import { startTogether } from './together';
import type { StageProps } from './types';
import './comparators.css';

const BARS = 56;
const ZEROS = new Array<number>(BARS).fill(0);
/** Closer than this, the linked right clip is left where it is when play starts. */
const ALIGN_TOLERANCE_S = 0.05;
/** Closer than this, following moves nothing. */
const FOLLOW_TOLERANCE_S = 0.02;

export function VideoComparator(props: StageProps) {
  if (!usable('VIDEO', props.left, props.right)) return null;
  return <VideoPair {...props} left={props.left!} right={props.right!} />;
}

function VideoPair(props: StageProps & { left: MediaItem; right: MediaItem }) {
  const [offset, setOffset] = useState(0);
  const [blocked, setBlocked] = useState<Pair<boolean>>([false, false]);
  const [shapes, setShapes] = useState<Pair<number>>([0, 0]);
  // Bumped to start the clips together again after a rewind or a follow.
  const [restarts, setRestarts] = useState(0);
  const pair = useClipPair('VIDEO', props, () => {
    setBlocked([false, false]);
    setOffset(0);
  });
  const { labels, active, playing, linked, durations } = pair;

  useEffect(() => () => setShapes((now) => [0, now[1]]), [props.left.id]);
  useEffect(() => () => setShapes((now) => [now[0], 0]), [props.right.id]);

  // The transport. The only re-alignment happens here, as play starts; the
  // playback rate is never touched.
  useEffect(() => {
    if (!playing) return;
    const clips = SIDES.map(pair.element);
    const present = SIDES.filter((side) => clips[side] && !pair.failed[side]);
    const allEnded = present.length > 0 && present.every((side) => clips[side]!.ended);
    if (allEnded) present.forEach((side) => pair.place(side, 0));
    const [left, right] = clips;
    if (linked && !allEnded && left && right) {
      const wanted = clampTo(left.currentTime + offset, durations[1]);
      if (Math.abs(right.currentTime - wanted) > ALIGN_TOLERANCE_S) pair.place(1, wanted);
    }
    const starting = present.filter((side) => allEnded || !clips[side]!.ended).map((side) => clips[side]!);
    return startTogether(starting, pair.stop);
  }, [playing, linked, offset, restarts]);

  const toggle = () => (playing ? pair.stop() : pair.run());

  const follow = (leader: Side) => {
    const follower = other(leader);
    const d = durations[follower];
    const lead = pair.element(leader);
    const moved = pair.element(follower);
    if (!(d > 0) || !lead || !moved) return;
    setOffset(0);
    const target = clampTo(lead.currentTime, d);
    if (Math.abs(moved.currentTime - target) <= FOLLOW_TOLERANCE_S) return;
    if (playing) {
      lead.pause();
      moved.pause();
      pair.place(follower, target);
      setRestarts((n) => n + 1);
    } else {
      pair.place(follower, target);
    }
  };

  const toggleLink = () => {
    if (!linked) {
      const [left, right] = SIDES.map(pair.element);
      setOffset(left && right ? right.currentTime - left.currentTime : 0);
    }
    pair.setLinked(!linked);
  };

  const seek = (side: Side, fraction: number) => {
    const d = durations[side];
    if (!(d > 0)) return;
    const time = clampTo(fraction * d, d);
    pair.place(side, time);
    if (!linked) return;
    const partner = other(side);
    const dPartner = durations[partner];
    if (dPartner > 0) pair.place(partner, clampTo(side === 0 ? time + offset : time - offset, dPartner));
  };

  const rewind = () => {
    rewindMedia(pair.elements(), playing, () => setRestarts((n) => n + 1));
    pair.setPositions([0, 0]);
  };

  const toggleBlock = (side: Side) => setBlocked((now) => (side === 0 ? [!now[0], now[1]] : [now[0], !now[1]]));

  useWindowKeys((event) => {
    if (notForComparator(event)) return;
    if (takeModified(event, pair, follow, letterAB)) return;
    if (event.shiftKey) {
      const side = letterAB(event);
      if (side !== null) {
        event.preventDefault();
        toggleBlock(side);
      }
      return;
    }
    if (takeSpace(event, toggle)) return;
    const letter = typedLetter(event);
    if (letter === 'k') {
      event.preventDefault();
      setBlocked(nextBlocking);
      return;
    }
    const side = letterAB(event);
    if (side !== null) {
      event.preventDefault();
      pair.setActive(side);
      return;
    }
    if (letter === 'l') {
      event.preventDefault();
      toggleLink();
    }
  });

  const shape = frameShape(shapes);
  const someBlocked = blocked[0] || blocked[1];
  const silent = pair.levels.onlyOneSilent;
  return (
    <div class="clip-comparator video-comparator">
      <div class="video-panes">
        {SIDES.map((side) => (
          <div key={side} class="video-column">
            <Pane
              pair={pair}
              side={side}
              shape={shape}
              blocked={blocked[side]}
              onShape={(ratio) => setShapes((now) => (side === 0 ? [ratio, now[1]] : [now[0], ratio]))}
            />
            <ScrubRow pair={pair} side={side} onSeek={(fraction) => seek(side, fraction)} />
          </div>
        ))}
      </div>
      <LevelWarning pair={pair} />
      {silent !== null && (
        <p class="silence-line">
          <strong>{labels[silent]} has no audible sound.</strong> Only one of these can be judged on its audio.
        </p>
      )}
      <ClipBar pair={pair} onToggle={toggle} onFollow={follow} onToggleLink={toggleLink} onRewind={rewind}>
        {SIDES.map((side) => (
          <button key={side} type="button" class="hear" aria-pressed={active === side} onClick={() => pair.setActive(side)}>
            Hear {labels[side]} <kbd>{side === 0 ? 'A' : 'B'}</kbd>
          </button>
        ))}
        <button type="button" class="block" aria-pressed={someBlocked} onClick={() => setBlocked(nextBlocking)}>
          {blockLabel(blocked, labels)} <kbd>K</kbd>
        </button>
      </ClipBar>
    </div>
  );
}

function Pane({
  pair,
  side,
  shape,
  blocked,
  onShape,
}: {
  pair: ClipPair;
  side: Side;
  shape: string;
  blocked: boolean;
  onShape: (ratio: number) => void;
}) {
  const item = pair.items[side];
  const label = pair.labels[side];
  const audible = pair.active === side;
  const reports = pair.reports(side);
  return (
    <div
      class={audible ? 'video-pane audible' : 'video-pane'}
      style={{ aspectRatio: shape }}
      title={audible ? undefined : `Listen to ${label}`}
      onClick={() => pair.setActive(side)}
    >
      <video
        key={item.id}
        ref={pair.refs[side] as Ref<HTMLVideoElement>}
        src={mediaSrc(item)}
        preload="auto"
        playsInline
        {...reports}
        onLoadedMetadata={(event) => {
          reports.onLoadedMetadata(event);
          const video = event.currentTarget as HTMLVideoElement;
          onShape(video.videoHeight > 0 ? video.videoWidth / video.videoHeight : 0);
        }}
      />
      {pair.failed[side] && <p class="pane-line">Video could not be played. Open the file to inspect it.</p>}
      {blocked && (
        <div class="pane-blocked">
          <span>{label} blocked</span>
          <span class="hint">{`⇧${label} to show`}</span>
        </div>
      )}
      <span class="pane-label">{label}</span>
      {audible && <span class="pane-tag">audible</span>}
      <button
        type="button"
        class="inspect"
        title="Inspect full screen"
        onClick={(event) => {
          event.stopPropagation();
          openInspector(item, label);
        }}
      >
        ⤢
      </button>
    </div>
  );
}

function ScrubRow({ pair, side, onSeek }: { pair: ClipPair; side: Side; onSeek: (fraction: number) => void }) {
  const analysis = pair.analysis[side];
  const marks = pair.marks[side];
  const peaks = analysis && analysis.peaks.length > 0 ? analysis.peaks : null;
  const position = pair.positions[side];
  const duration = pair.durations[side];
  const progress = duration > 0 ? position / duration : 0;
  const level = pair.levels.level[side];
  return (
    <div class="scrub-row">
      {peaks || marks.length > 0 ? (
        <Waveform peaks={peaks ?? ZEROS} bars={BARS} progress={progress} onSeek={onSeek} marks={asFractions(marks, duration)} />
      ) : (
        <input
          type="range"
          class="scrub"
          min={0}
          max={1}
          step={0.001}
          value={progress}
          onInput={(event) => onSeek(Number((event.currentTarget as HTMLInputElement).value))}
        />
      )}
      <span class="time">
        {formatTime(position)} / {formatTime(duration)}
      </span>
      {level !== null && (
        <span class="level" title="Average level. A difference above 1.5 dB starts deciding comparisons on its own.">
          {level.toFixed(1)} dB
        </span>
      )}
    </div>
  );
}

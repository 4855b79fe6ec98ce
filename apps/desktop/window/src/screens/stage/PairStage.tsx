// The shared stage for the two items on show in a judgement.
import { imageIsDisplayable, sharedKind, type Mark } from '../../media';
import type { MediaItem } from '../../types';
import { AudioComparator } from './AudioComparator';
import { ImageComparator } from './ImageComparator';
import { VideoComparator } from './VideoComparator';
import type { StageKind, StageProps } from './types';

/**
 * Which comparator the two items get, or null when the cards draw their own
 * frames: pictures only when both can be drawn (a camera-raw file needs its
 * preview), takes and clips as they are, nothing for any other kind.
 */
export function stageKind(left: MediaItem | null | undefined, right: MediaItem | null | undefined): StageKind | null {
  const kind = sharedKind(left, right);
  if (kind === 'IMAGE') return imageIsDisplayable(left!) && imageIsDisplayable(right!) ? 'IMAGE' : null;
  return kind === 'AUDIO' || kind === 'VIDEO' ? kind : null;
}

const NO_MARKS: Mark[] = [];

/**
 * The comparator for the pair, or nothing. Each kind is keyed by itself, so a
 * comparator stays mounted (and keeps its state) across consecutive pairs of
 * its kind and starts afresh after the stage held anything else.
 */
export function PairStage({ left, right, leftLabel, rightLabel, leftMarks = NO_MARKS, rightMarks = NO_MARKS }: StageProps) {
  const kind = stageKind(left, right);
  const sides = { left, right, leftLabel, rightLabel };
  if (kind === 'IMAGE') return <ImageComparator key="IMAGE" {...sides} />;
  if (kind === 'AUDIO') return <AudioComparator key="AUDIO" {...sides} leftMarks={leftMarks} rightMarks={rightMarks} />;
  if (kind === 'VIDEO') return <VideoComparator key="VIDEO" {...sides} leftMarks={leftMarks} rightMarks={rightMarks} />;
  return null;
}

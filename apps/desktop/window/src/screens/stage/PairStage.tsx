// The shared stage for the two items on show in a judgement.
import type { Mark } from '../../media';
import type { MediaItem } from '../../types';

export type StageKind = 'IMAGE' | 'AUDIO' | 'VIDEO';

export interface StageProps {
  left: MediaItem | null | undefined;
  right: MediaItem | null | undefined;
  leftLabel: string;
  rightLabel: string;
  leftMarks?: Mark[];
  rightMarks?: Mark[];
}

/** Which comparator the two items get, or null when the cards draw their own frames. */
export function stageKind(_left: MediaItem | null | undefined, _right: MediaItem | null | undefined): StageKind | null {
  return null;
}

export function PairStage(_props: StageProps) {
  return null;
}

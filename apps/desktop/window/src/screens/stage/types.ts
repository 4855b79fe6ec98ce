// What the stage and its comparators are given.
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

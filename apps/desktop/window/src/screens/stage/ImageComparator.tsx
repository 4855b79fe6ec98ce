// Two pictures side by side, or blinking in one place.
import type { StageProps } from './PairStage';

export function ImageComparator(_props: StageProps) {
  return null;
}

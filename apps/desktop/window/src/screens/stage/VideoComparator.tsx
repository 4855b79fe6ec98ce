// Two video clips running together, one audible.
import type { StageProps } from './PairStage';

export function VideoComparator(_props: StageProps) {
  return null;
}

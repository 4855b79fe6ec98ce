// Two audio takes running together, one audible.
import type { StageProps } from './PairStage';

export function AudioComparator(_props: StageProps) {
  return null;
}

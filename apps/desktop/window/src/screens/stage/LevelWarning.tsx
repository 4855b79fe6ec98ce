// The line under the clips that says one is audibly louder, with Match and Reset.
import { platformKeyLabels } from '../../platform';
import type { ClipPair } from './clips';
import { SIDES } from './clips';
import { levelWarning, levelled, matchedTo } from './levels';

const KEY_LETTERS = ['A', 'B'];

export function LevelWarning({ pair }: { pair: ClipPair }) {
  const warning = levelWarning(pair.levels, pair.trim, pair.cannotRaise, pair.labels);
  if (!warning) return null;
  const { alt } = platformKeyLabels();
  const to = matchedTo(pair.trim);
  return (
    <div class="level-warning" role="status">
      <p>
        <strong>{warning.headline}</strong>
        {warning.detail && ` ${warning.detail}`}
      </p>
      <div class="level-actions">
        {SIDES.map((side) => (
          <button
            key={side}
            type="button"
            class="match"
            aria-pressed={to === side}
            onClick={() => void pair.matchLevel(side)}
          >
            Match {pair.labels[side]} <kbd>{`${alt}${KEY_LETTERS[side]}`}</kbd>
          </button>
        ))}
        {levelled(pair.trim) && (
          <button type="button" class="reset" onClick={() => pair.setTrim([1, 1])}>
            Reset
          </button>
        )}
      </div>
    </div>
  );
}


// The bar under the clips: the transport first, then what the comparator adds,
// then Follow for each side, Link and Rewind, then what it adds at the end.
import type { ComponentChildren } from 'preact';
import { platformKeyLabels } from '../../platform';
import { SIDES, type ClipPair } from './clips';
import type { Side } from './levels';

export function ClipBar({
  pair,
  onToggle,
  onFollow,
  onToggleLink,
  onRewind,
  children,
  end,
}: {
  pair: ClipPair;
  onToggle: () => void;
  onFollow: (leader: Side) => void;
  onToggleLink: () => void;
  onRewind: () => void;
  children?: ComponentChildren;
  end?: ComponentChildren;
}) {
  const { mod } = platformKeyLabels();
  return (
    <div class="comparator-bar">
      <button type="button" class="transport-toggle" onClick={onToggle}>
        {pair.playing ? '❚❚ Pause' : '▶ Play both'} <kbd>space</kbd>
      </button>
      {children}
      {SIDES.map((side) => (
        <button key={side} type="button" class="follow" onClick={() => onFollow(side)}>
          Follow {pair.labels[side]} <kbd>{`${mod}${side === 0 ? 'A' : 'B'}`}</kbd>
        </button>
      ))}
      <button type="button" class="link-toggle" aria-pressed={pair.linked} onClick={onToggleLink}>
        Link <kbd>L</kbd>
      </button>
      <button type="button" class="rewind" onClick={onRewind}>
        Rewind
      </button>
      {end}
    </div>
  );
}

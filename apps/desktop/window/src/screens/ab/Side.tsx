// One candidate's card on the A/B screen, or its editor while that is open.
import { displayContent, displayNotes, displaySubtitle } from '../../shared/blind';
import { humanKey } from '../../shared/format';
import { attributeShown, MediaFrame, Value } from '../../media';
import { editing } from '../../state';
import type { Candidate, MediaItem } from '../../types';
import { EditCard } from '../cards/EditCard';
import { Content } from '../sources/Content';

export interface SideProps {
  candidate: Candidate;
  letter: 'A' | 'B';
  item: MediaItem | null;
  hidden: boolean;
  /** A comparator draws the pair's items, so the card draws no frame of its own. */
  onStage: boolean;
  keys: string[];
  opened: boolean;
  onOpen(): void;
  onArchive(): void;
}

export function Side({ candidate, letter, item, hidden, onStage, keys, opened, onOpen, onArchive }: SideProps) {
  if (editing.value === candidate.id && !hidden) return <EditCard candidate={candidate} />;
  const title = hidden ? `Option ${letter}` : candidate.title;
  const subtitle = displaySubtitle(candidate, hidden);
  const notes = displayNotes(candidate, hidden);
  const hasText = displayContent(candidate) !== null;
  return (
    <article class="card ab-side" data-side={letter}>
      <span class={item?.missing ? 'ab-letter missing' : 'ab-letter'}>{letter}</span>
      {!onStage && (item || !hasText) && <MediaFrame item={item} title={title} />}
      <h3 class="card-title">{title}</h3>
      <p class="subtitle">{subtitle || ' '}</p>
      {keys.length > 0 && (
        <dl class="card-facts">
          {keys.map((key) => (
            <div key={key} style={{ display: 'contents' }}>
              <dt>{humanKey(key)}</dt>
              <dd data-key={key}>
                <Value fact={attributeShown(candidate, key, item)} />
              </dd>
            </div>
          ))}
        </dl>
      )}
      <Content candidate={candidate} />
      {notes && <p class="card-notes">{notes}</p>}
      {(item || !hidden) && (
        <div class="card-actions">
          {!hidden && (
            <button type="button" onClick={() => (editing.value = candidate.id)}>
              Edit
            </button>
          )}
          {item && (
            <button type="button" title="Open this file with the application registered for it" onClick={onOpen}>
              {opened ? 'Open again' : 'Open file'}
            </button>
          )}
          {!hidden && (
            <button
              type="button"
              title="Set aside: out of the ranking and out of the questions, comparisons kept"
              onClick={(event) => {
                // The next pair's Archive takes this one's place: a pointer press leaves no
                // focus behind for a Space or Enter to archive a candidate nobody chose.
                if (event.detail > 0) event.currentTarget.blur();
                onArchive();
              }}
            >
              Archive
            </button>
          )}
        </div>
      )}
    </article>
  );
}

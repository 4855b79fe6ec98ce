// The prune dialog: which proposed candidates are real, and which the
// reading missed. Mounted once at the top, over whichever screen shows.
import { useRef, useState } from 'preact/hooks';
import { useDialog } from '../../shared/dialog';
import { Help } from '../../shared/help';
import {
  abandonProposal,
  decisionLabel,
  destinationOf,
  documentsOf,
  emptyExtract,
  groupsOf,
  headingOf,
  initiallyRemoved,
  isDuplicate,
  keepProposed,
  modeOf,
  needingReview,
  placeOf,
  proposal,
  removeReviewLabel,
  standingIds,
  ELSEWHERE,
  type Candidacy,
  type GroupKey,
  type Proposal,
} from './proposing';
import './proposing.css';

/** An explanation whose first sentence stands in bold. */
export function Explained({ text }: { text: string }) {
  const end = text.indexOf('. ');
  if (end < 0) return <p><strong>{text}</strong></p>;
  return (
    <p>
      <strong>{text.slice(0, end + 1)}</strong> {text.slice(end + 2)}
    </p>
  );
}

const HELPS: Partial<Record<GroupKey, [string, string]>> = {
  unmentioned: [
    'What a name with nothing behind it means',
    'Not a reading that failed. These names are yours and they stay in the comparison, with an empty column rather than no column at all, because an empty column is a real answer and often the useful one: it is what you put to the supplier who did not reply. Remove one if it was a mistake in the list.',
  ],
  unlisted: [
    'Where these came from',
    'Headings, and nothing else. A heading is the writer saying where one thing ends and the next begins, so a section under a name that is not on your list may be an option you had forgotten you were comparing. It may equally be a part of the document rather than an option, which is why these are left out unless you bring one back: you have already said what you are comparing.',
  ],
  review: [
    'What needs review means',
    'The reading is not sure about these. Either two readings of the same passage disagreed, or the document named the option and then said nothing more about it. Both are marked and offered rather than dropped: an option wrongly hidden is a failure you never learn about, and an option wrongly shown is a line to read. Being unsure is a fact about the passage rather than a score, which is why these come to you instead of being settled by a threshold.',
  ],
  removed: [
    'What removing a candidate does',
    'Nothing is deleted. These are out of the comparison, not out of the document: their paragraphs go to the candidate whose section they sit in, so removing a spurious option gives a real one its text back rather than costing it. They stay here until you close this dialog.',
  ],
};

const LEADS = {
  list: [
    "Check the document's subheadings against your candidate list.",
    'How the list is used',
    'The list checks names, not source text. Every direct candidate subheading stays visible for review, including names that do not match your list.',
  ],
  discovery: [
    "Check the candidates read from the document's subheadings.",
    'How candidates are read',
    'Each direct subheading is one candidate. Review the assigned source text before importing.',
  ],
} as const;

const DUPLICATE = 'That name is already in the list above, so adding it would make a second candidate with the same title.';

function Row({ c, several, removed, busy, onToggle }: {
  c: Candidacy;
  several: boolean;
  removed: boolean;
  busy: boolean;
  onToggle: () => void;
}) {
  const place = placeOf(c, several);
  return (
    <li class={removed ? 'prune-row removed' : 'prune-row'} data-candidacy={c.id}>
      <div class="prune-row-text">
        <strong>{c.title}</strong>
        {place && <span class="muted prune-place">{place}</span>}
        <p class={c.extract === '' ? 'muted' : undefined}>{c.extract === '' ? emptyExtract(c) : c.extract}</p>
      </div>
      <button type="button" class="link" disabled={busy} onClick={onToggle}>
        {removed ? 'Bring back' : 'Remove'}
      </button>
    </li>
  );
}

function PruneDialog({ p }: { p: Proposal }) {
  const frame = useRef<HTMLDivElement>(null);
  const [removed, setRemoved] = useState<Set<string>>(() => initiallyRemoved(p));
  const [added, setAdded] = useState<string[]>([]);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  // Read at click time: two presses before a re-render see the same guard.
  const guard = useRef(false);

  useDialog(frame, p, () => {
    if (!guard.current) abandonProposal();
  });

  const mode = modeOf(p);
  const several = documentsOf(p).length > 1;
  const where = destinationOf(p);
  const groups = groupsOf(p, removed);
  const review = needingReview(p, removed);
  const total = standingIds(p, removed).length + added.length;
  const duplicate = isDuplicate(typed, p, removed, added);
  const [lead, leadHelp, leadText] = LEADS[mode];

  const toggle = (id: string) => {
    const next = new Set(removed);
    if (!next.delete(id)) next.add(id);
    setRemoved(next);
  };
  const addTyped = () => {
    if (typed.trim() === '' || duplicate) return;
    setAdded([...added, typed.trim()]);
    setTyped('');
  };
  const decide = async () => {
    if (guard.current) return;
    guard.current = true;
    setBusy(true);
    try {
      await keepProposed(standingIds(p, removed), added);
    } finally {
      guard.current = false;
      setBusy(false);
    }
  };

  return (
    <div class="backdrop" ref={frame}>
      <div class="dialog wide prune" role="dialog" aria-modal="true" aria-labelledby="prune-heading">
        <h2 id="prune-heading">{headingOf(p)}</h2>
        <p class={where.elsewhere ? 'prune-where elsewhere' : 'prune-where'} data-elsewhere={where.elsewhere || undefined}>
          {where.name !== null ? (
            <>
              Read into <strong>{where.name}</strong>.
            </>
          ) : (
            'Read into the comparison this was started in.'
          )}
          {where.elsewhere && ELSEWHERE}
        </p>
        <p class="prune-lead">
          {lead}
          <Help label={leadHelp}>
            <Explained text={leadText} />
          </Help>
        </p>
        <div class="dialog-scroll">
          {groups.map((g) => {
            const help = HELPS[g.key];
            return (
              <section key={g.key} class={g.dimmed ? 'prune-group dimmed' : 'prune-group'} data-group={g.key}>
                <h3>
                  {g.heading}
                  {help && (
                    <Help label={help[0]}>
                      <Explained text={help[1]} />
                    </Help>
                  )}
                </h3>
                <ul>
                  {g.rows.map((c) => (
                    <Row key={c.id} c={c} several={several} removed={removed.has(c.id)} busy={busy} onToggle={() => toggle(c.id)} />
                  ))}
                </ul>
              </section>
            );
          })}
          <section class="prune-add">
            <label for="prune-name">
              Something missing?
              <Help label="Why you can add a candidate here">
                <Explained text="Candidates normally come from direct subheadings. Add a name here only when the document left that candidate out. It will still be imported if no source text belongs to it." />
              </Help>
            </label>
            <div class="prune-add-row">
              <input
                id="prune-name"
                type="text"
                placeholder="Name a candidate the reading missed"
                value={typed}
                disabled={busy}
                onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    addTyped();
                  }
                }}
              />
              <button type="button" disabled={busy || typed.trim() === '' || duplicate} onClick={addTyped}>
                Add
              </button>
            </div>
            {duplicate && <p class="error prune-duplicate">{DUPLICATE}</p>}
            {added.length > 0 && (
              <ul class="prune-added">
                {added.map((name, index) => (
                  <li key={`${index}-${name}`}>
                    <strong>{name}</strong>
                    <button type="button" class="link" disabled={busy} onClick={() => setAdded(added.filter((_, i) => i !== index))}>
                      Remove
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>
        </div>
        <div class="dialog-actions prune-actions">
          <button
            type="button"
            disabled={busy || review.length === 0}
            onClick={() => setRemoved(new Set([...removed, ...review.map((c) => c.id)]))}
          >
            {removeReviewLabel(review.length)}
          </button>
          <button type="button" disabled={busy || removed.size === 0} onClick={() => setRemoved(new Set())}>
            Keep all
          </button>
          <span class="spacer" />
          <button type="button" disabled={busy} onClick={abandonProposal}>
            Cancel
          </button>
          <button type="button" class="primary" disabled={busy || total === 0} onClick={() => void decide()}>
            {decisionLabel(total, busy)}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The prune dialog of the waiting proposal; it starts afresh for every new reading. */
export function Prune() {
  const p = proposal.value;
  if (!p) return null;
  return <PruneDialog key={p.reading} p={p} />;
}

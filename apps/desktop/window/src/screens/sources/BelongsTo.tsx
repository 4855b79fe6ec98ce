// Which candidates hold one paragraph, and the control that moves or shares it.
import { useState } from 'preact/hooks';
import { Help } from '../../shared/help';
import { candidates } from '../../state';
import type { Candidate } from '../../types';

export type PlacedBy = 'READER' | 'USER';
export interface Holder {
  candidate: string;
  placed_by: PlacedBy;
}

/** Every candidate that holds the block, with whoever placed it there. */
export function ownersOf(block: string, among: Candidate[]): Map<string, PlacedBy> {
  const owners = new Map<string, PlacedBy>();
  for (const candidate of among) {
    const held = candidate.blocks?.find((b) => b.id === block);
    if (held) owners.set(candidate.id, held.placed_by);
  }
  return owners;
}

export function BelongsTo({ owners, onChange }: { owners: Map<string, PlacedBy>; onChange: (holders: Holder[]) => void }) {
  const [open, setOpen] = useState(false);
  // An archived holder stays listed so that it can be let go of.
  const targets = candidates.value.filter((c) => !c.archived || owners.has(c.id));
  const holding = targets.filter((c) => owners.has(c.id)).map((c) => c.title);

  const toggle = (id: string) => {
    const next = new Map(owners);
    // A kept owner keeps whoever placed it; a new one is the person's doing.
    if (!next.delete(id)) next.set(id, 'USER');
    onChange([...next].map(([candidate, placed_by]) => ({ candidate, placed_by })));
  };

  return (
    <div class="belongs-to">
      <button type="button" class="belongs-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>Belongs to</span>
        <span class="belongs-holders">{holding.length > 0 ? holding.join(', ') : 'No candidate'}</span>
        <span class="chevron" aria-hidden="true">
          ›
        </span>
      </button>
      {open && (
        <div class="belongs-body">
          <Help label="Moving a paragraph to another candidate">
            Select one candidate to move this paragraph. Select more than one when it applies to all of them. Your choice stays
            in place if the document is read again, and Undo restores the previous placement.
          </Help>
          {targets.map((c) => (
            <label key={c.id} class="check">
              <input type="checkbox" checked={owners.has(c.id)} onChange={() => toggle(c.id)} />
              {c.title}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}

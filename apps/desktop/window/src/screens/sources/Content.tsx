// A candidate's own text, with the runs that came from documents marked.
import { blind, revealSource, shownContent, sourceFocus } from '../../state';
import type { Candidate, HeldBlock } from '../../types';
import { palette, SOURCE_HUE_START } from './hues';
import './sources.css';

export interface Run {
  text: string;
  block: HeldBlock | null;
}

/**
 * Cuts the content into runs, a block's run only where its text stands
 * verbatim after the previous run. A block that does not line up marks
 * nothing, so text rewritten by hand shows plain rather than mis-marked.
 */
export function walkRuns(content: string, blocks: HeldBlock[]): Run[] {
  const runs: Run[] = [];
  let cursor = 0;
  for (const block of blocks) {
    if (block.text === '') continue;
    const at = content.indexOf(block.text, cursor);
    if (at < 0) continue;
    if (at > cursor) runs.push({ text: content.slice(cursor, at), block: null });
    runs.push({ text: block.text, block });
    cursor = at + block.text.length;
  }
  if (cursor < content.length) runs.push({ text: content.slice(cursor), block: null });
  return runs;
}

export function Content({ candidate }: { candidate: Candidate }) {
  const content = shownContent(candidate);
  if (!content) return null;
  const blocks = candidate.blocks ?? [];
  const runs = blind.value ? [] : walkRuns(content, blocks);
  if (!runs.some((run) => run.block?.provenance)) return <p class="content">{content}</p>;
  const hues = palette(blocks);
  const focus = sourceFocus.value;
  return (
    <p class="content">
      {runs.map((run, i) => {
        const block = run.block;
        if (!block?.provenance) return run.text;
        const hue = hues.get(block.document) ?? SOURCE_HUE_START;
        const pressed = focus !== null && focus.block === block.id && focus.document === block.document;
        return (
          <button
            key={i}
            type="button"
            class="run"
            data-hue={hue}
            style={{ '--hue': hue }}
            aria-pressed={pressed}
            onClick={() => revealSource(block, hue)}
          >
            {run.text}
          </button>
        );
      })}
    </p>
  );
}

// The Rank tab: the order the comparisons imply, its cross-checks and
// statistics, the evidence-layers lens, and the exports.
import { useState } from 'preact/hooks';
import { blind, blindNames, candidateById, reveal, view } from '../../state';
import { displayContent, displayTitle } from '../../shared/blind';
import { statusLabel } from '../../shared/format';
import { Help } from '../../shared/help';
import { face } from '../../media/items';
import { Thumb } from '../../media/Thumb';
import { Layers } from '../layers/Layers';
import type { RankRow } from '../../types';
import { exportBusy, exportDocument, exportOriginals, exportWorking, progressText } from './exportRun';
import './rank.css';

interface CrossChecks {
  asked: number;
  matched: number;
  reversed: number;
  equal: number;
  skipped: number;
  disagreements: { left: string; right: string; reversed: boolean }[];
}

const NOTES: Record<string, string> = { UNRESOLVED: 'unresolved', TIED: 'equal', CONFLICTED: 'contradictory' };

const nameOf = (id: string): string => {
  const candidate = candidateById(id);
  return candidate ? displayTitle(candidate, blind.value, blindNames.value) : id;
};

const stat = (stats: Record<string, unknown>, key: string): number => Number(stats[key] ?? 0);

function Row({ row }: { row: RankRow }) {
  const note = NOTES[row.kind];
  return (
    <li class={`row row--${row.kind.toLowerCase()}`}>
      <span class="row__pos">{row.from === row.to ? `${row.from}` : `[${row.from}-${row.to}]`}</span>
      <span class="row__members">
        {row.members.map((id) => {
          const candidate = candidateById(id);
          return (
            <button type="button" class="row__member" title="Open in Cards" key={id} onClick={() => reveal(id)}>
              <Thumb item={candidate ? face(candidate) : null} preview={candidate ? displayContent(candidate) : null} />
              <span class="row__name">{nameOf(id)}</span>
            </button>
          );
        })}
      </span>
      {note && <span class="row__note">{note}</span>}
    </li>
  );
}

function CrossCheckPanel({ checks }: { checks: CrossChecks }) {
  if (!(checks.asked > 0)) return null;
  return (
    <section class="crosschecks">
      <p>
        Kestrabel asked <b>{checks.asked}</b>
        {checks.asked === 1 ? ' comparison' : ' comparisons'} it could already infer, because answering differently
        would have changed the result.
      </p>
      <ul>
        <li>{checks.matched} matched</li>
        <li>{checks.reversed} reversed</li>
        <li>{checks.equal} called equal</li>
        <li>{checks.skipped} skipped</li>
      </ul>
      {checks.disagreements.length > 0 && (
        <ul class="crosschecks__disagreements">
          {checks.disagreements.map((d) => (
            <li key={`${d.left}-${d.right}`}>
              {`${nameOf(d.left)} and ${nameOf(d.right)}: `}
              {d.reversed ? 'answered the opposite way to what the chain implied' : 'called equal where an order was implied'}
            </li>
          ))}
        </ul>
      )}
      <p class="muted">
        These were targeted checks, not a representative sample. A disagreement usually means different criteria mattered
        in different comparisons.
      </p>
    </section>
  );
}

function ExportGroup({ placed }: { placed: number }) {
  const busy = exportBusy.value;
  const working = exportWorking.value;
  return (
    <div class="export">
      {working && (
        <span class="export__progress">
          <span class="muted">{progressText(working)}</span>
          {working.total > 0 ? <progress max={working.total} value={working.done} /> : <progress />}
        </span>
      )}
      <button type="button" class="link" disabled={busy} onClick={() => void exportDocument('markdown')}>Export report</button>
      <button type="button" class="link" disabled={busy} onClick={() => void exportDocument('csv')}>CSV</button>
      <button type="button" class="link" disabled={busy} onClick={() => void exportDocument('pdf')}>PDF</button>
      <button type="button" class="link" disabled={busy || placed === 0} onClick={() => void exportOriginals()}>
        Available originals
      </button>
      <Help label="What each export writes">
        <dl>
          <dt>Export report</dt>
          <dd>A Markdown report with the ranking, its completeness, and any contradictions.</dd>
          <dt>CSV</dt>
          <dd>One row per candidate with its ranked position, ready for a spreadsheet.</dd>
          <dt>PDF</dt>
          <dd>A print-ready version of the report, including images.</dd>
          <dt>Available originals</dt>
          <dd>
            Pack original files available on this computer into a ZIP, numbered so their ranked order is preserved.
            Unavailable files, including files held only by connected participants, are reported and omitted.
          </dd>
        </dl>
      </Help>
    </div>
  );
}

export function Rank() {
  const [lens, setLens] = useState<'order' | 'layers'>('order');
  const shown = view.value;
  if (!shown) return null;
  const ranking = shown.ranking;
  const stats = ranking.stats as Record<string, unknown>;
  const placed = ranking.rows.reduce((sum, row) => sum + row.members.length, 0);
  const conflicts = stat(stats, 'conflicts');
  const retired = stat(stats, 'retired_relations');
  const count = stat(stats, 'candidates');
  const checks = shown.crosschecks as CrossChecks | undefined;
  return (
    <section class="rank">
      <div class="rank__bar">
        <div class="rank__lens segmented">
          <button type="button" class={lens === 'order' ? 'on' : ''} onClick={() => setLens('order')}>Order</button>
          <button type="button" class={lens === 'layers' ? 'on' : ''} onClick={() => setLens('layers')}>Evidence layers</button>
        </div>
        <span class="spacer" />
        {lens === 'order' && <ExportGroup placed={placed} />}
      </div>
      {lens === 'layers' ? (
        <Layers />
      ) : (
        <>
          <div class="toolbar">
            <span class="muted">{count === 1 ? `${count} candidate` : `${count} candidates`} ·</span>{' '}
            <span class="status">{ranking.status ? statusLabel(ranking.status) : ''}</span>
            <Help label="How to read this ranking">
              <p>
                <b>Position is derived, never entered.</b> Your ranking comes from the comparisons you made, so positions
                cannot be dragged into a different order.
              </p>
              <dl>
                <dt>x</dt>
                <dd>A settled position. Everything above this candidate beat it, and it beat everything below.</dd>
                <dt>unresolved</dt>
                <dd>
                  Shown as a range like [x-y]. These candidates belong somewhere within it, but have not been compared
                  enough to earn an order among themselves.
                </dd>
                <dt>equal</dt>
                <dd>You judged these candidates equal, so they share a position.</dd>
                <dt>contradictory</dt>
                <dd>
                  Your comparisons conflict. Kestrabel keeps the contradiction visible instead of silently choosing which
                  answer to ignore.
                </dd>
              </dl>
              <p>Side placement is randomised across comparisons to reduce positional bias.</p>
            </Help>
          </div>
          {conflicts > 0 && (
            <p class="warn">
              {conflicts} contradiction{conflicts > 1 ? 's' : ''} in your choices. These are kept, not corrected. They
              usually mean the criteria shifted between comparisons.
            </p>
          )}
          {checks && <CrossCheckPanel checks={checks} />}
          <ol class="rows">
            {ranking.rows.map((row) => (
              <Row row={row} key={`${row.from}-${row.to}`} />
            ))}
          </ol>
          {retired > 0 && (
            <p class="muted">{retired} withdrawn as stale, so this ranking is narrower than the full history.</p>
          )}
          <dl class="stats">
            {(
              [
                ['Direct decisions', 'direct_relations'],
                ['Inferred, never asked', 'inferred_relations'],
                ['Unresolved pairs', 'unresolved_pairs'],
                ['Skipped', 'skipped_pairs'],
                ['Superseded', 'superseded_events'],
                ['Contradictions', 'conflicts'],
              ] as const
            ).map(([label, key]) => (
              <div key={key}>
                <dt>{label}</dt>
                <dd>{stat(stats, key)}</dd>
              </div>
            ))}
          </dl>
        </>
      )}
    </section>
  );
}

// Where a value was read: the control that opens its source panel, and the panel.
// Both stay empty while blind mode is on, since a file, a page or a passage can
// name a candidate.
import { useState } from 'preact/hooks';
import { assetUrl } from '../../media';
import { Help } from '../../shared/help';
import { blind } from '../../state';
import type { AttributeValue, Provenance } from '../../types';
import { fileName } from './fileName';
import './sources.css';

export function Source({ fact, label }: { fact: AttributeValue | null | undefined; label?: string }) {
  const [open, setOpen] = useState(false);
  // A typed or overridden value has no passage to show.
  if (!fact?.provenance || fact.user_override || blind.value) return null;
  const text = label ?? (open ? 'Hide where this was read' : 'Show where this was read');
  return (
    <>
      <button type="button" class="link source-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {text}
      </button>
      {open && <SourcePanel provenance={fact.provenance} />}
    </>
  );
}

const given = (value: unknown): value is string | number => (typeof value === 'string' && value !== '') || typeof value === 'number';

function SurenessHelp() {
  return (
    <Help label="Why this one says how sure it is">
      <p>
        <strong>Recognised text is not read text.</strong> This value was read off pixels by a machine rather than taken from
        characters somebody typed, so it can be wrong about what is on the page. That is why the box above is drawn, and why
        there is a number here at all.
      </p>
      <dl>
        <dt>text that was read</dt>
        <dd>
          a PDF's text layer, a Word file, a spreadsheet, a web page. The words shown are the document's own words, so there is
          nothing to be unsure about and no figure is offered
        </dd>
        <dt>text that was recognised</dt>
        <dd>
          a scan or a photograph. The reader says how sure it was, and anything it was less than 88% sure of is not reported as
          text at all, because a misread price looks exactly like a price
        </dd>
      </dl>
    </Help>
  );
}

export function SourcePanel({ provenance }: { provenance: Provenance }) {
  if (blind.value) return null;
  const place = [
    given(provenance.sheet) ? `sheet ${provenance.sheet}` : null,
    given(provenance.page) ? `page ${provenance.page}` : null,
  ].filter((p) => p !== null);
  const { picture, rect, confidence } = provenance;
  const percent = (fraction: number) => `${fraction * 100}%`;
  return (
    <div class="source-panel">
      <p class="source-where">
        <span class="source-file">{fileName(provenance.document)}</span>
        {place.length > 0 && <span class="source-place">{place.join(' · ')}</span>}
      </p>
      <p class="source-passage">
        {provenance.before}
        <mark>{provenance.quote}</mark>
        {provenance.after}
      </p>
      {picture && (
        <div class="source-page">
          <img src={assetUrl(picture)} alt="The page this was read off" />
          {rect && (
            <span
              class="source-box"
              style={{ left: percent(rect.x), top: percent(rect.y), width: percent(rect.width), height: percent(rect.height) }}
            />
          )}
        </div>
      )}
      {typeof confidence === 'number' && (
        <p class="source-sureness">
          <span>Read off the page, {Math.round(confidence * 100)}% sure</span>
          <SurenessHelp />
        </p>
      )}
    </div>
  );
}

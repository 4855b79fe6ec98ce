// The documents the last reading could not read, each with its reason.
import { Fragment } from 'preact';
import { Help } from '../../shared/help';
import { unread } from '../../state';
import type { Unread } from '../proposing/proposing';
import './importing.css';

const TERMS: [string, string][] = [
  ['Nothing to read', 'The file opened, but it contained no usable prose or no clear set of options. Reading it again will give the same result.'],
  [
    'Page could not be read clearly enough',
    'Scans and photographs are read from their pixels. If confidence is too low, Kestrabel ignores the page rather than risk extracting the wrong text. A cleaner scan or a text-based PDF usually fixes this.',
  ],
  [
    'Page format could not be opened',
    'Some PDFs store pages in a format Kestrabel cannot decode. Re-export the PDF, or save the page as a normal image and import that instead.',
  ],
  [
    'Character recognition could not start',
    'A bundled reading model is missing or damaged. Reinstalling Kestrabel restores it without affecting your comparisons or files.',
  ],
];

export const troubleLead = (n: number): string => (n === 1 ? '1 document could not be read.' : `${n} documents could not be read.`);

export function Trouble() {
  const list = unread.value as Unread[];
  if (list.length === 0) return null;
  return (
    <section class="trouble" aria-live="polite">
      <p class="trouble-lead">
        {troubleLead(list.reduce((sum, entry) => sum + (entry.count ?? 1), 0))}
        <Help label="Why this happens">
          <p>
            <strong>Empty and unreadable are different.</strong> Kestrabel tells you which happened so you know whether trying again can help.
          </p>
          <dl class="trouble-terms">
            {TERMS.map(([term, meaning]) => (
              <Fragment key={term}>
                <dt>{term}</dt>
                <dd>{meaning}</dd>
              </Fragment>
            ))}
          </dl>
        </Help>
      </p>
      <ul>
        {list.map((entry, index) => (
          <li key={index}>
            <strong>{entry.document}</strong> <span>{entry.why}</span>
          </li>
        ))}
      </ul>
      <button type="button" class="link" onClick={() => (unread.value = [])}>
        Dismiss
      </button>
    </section>
  );
}

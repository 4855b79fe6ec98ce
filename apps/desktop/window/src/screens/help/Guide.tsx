// The help screen: static text in sections.
import { platformKeyLabels } from '../../platform';

const Terms = ({ items }: { items: [string, string][] }) => (
  <dl>
    {items.map(([term, words]) => (
      <div key={term}>
        <dt>{term}</dt>
        <dd>{words}</dd>
      </div>
    ))}
  </dl>
);

export function Guide() {
  const mod = platformKeyLabels().mod;
  return (
    <article class="guide prose">
      <h1>Help</h1>
      <section>
        <h2>What this is for</h2>
        <p>Kestrabel turns a choice into a ranking, a shortlist or a winner by comparing two options at a time, without scoring anything. The order it reaches can be explained, and History holds every choice behind it.</p>
      </section>
      <section>
        <h2>Importing</h2>
        <p>Drop a folder anywhere on the window. Files are referenced where they are, never copied. A folder can be read in four ways:</p>
        <Terms items={[
          ['A file each', 'every file becomes a candidate.'],
          ['A folder each', 'every subfolder becomes a candidate holding its files.'],
          ['Documents that describe candidates', 'the documents are read and the candidates they describe are proposed.'],
          ['A spreadsheet', 'every row becomes a candidate with its columns as facts.'],
        ]} />
        <p>Pictures, audio and video import the same way whatever is chosen. A document that yields nothing is named, so you know what was not read.</p>
      </section>
      <section>
        <h2>When a candidate holds several files</h2>
        <p>A/B can line up the corresponding files of the two sides by three rules:</p>
        <Terms items={[
          ['Matching filenames', 'files with the same name go together.'],
          ['One of each kind', 'video with video, audio with audio, image with image.'],
          ['Same position', 'first with first, second with second.'],
        ]} />
        <p>With the rules off, the two sides move independently.</p>
      </section>
      <section>
        <h2>Requirements</h2>
        <p>Requirements are rules set from the filter bar on Cards. Suggested passes and fails count only once you accept them; values you enter are checked at once. A sentence that cannot be read clearly is left for you to check, with the reason. A candidate whose documents say nothing stays in. Set aside archives every failing candidate.</p>
      </section>
      <section>
        <h2>Comparing</h2>
        <p>A/B asks the pair that settles the most. The keys:</p>
        <table class="keys">
          <tbody>
            <tr><td><kbd>←</kbd> <kbd>→</kbd></td><td>choose that side</td></tr>
            <tr><td><kbd>↑</kbd> <kbd>↓</kbd></td><td>scroll the pair; hold to keep scrolling</td></tr>
            <tr><td><kbd>=</kbd></td><td>call them equal</td></tr>
            <tr><td><kbd>esc</kbd></td><td>skip this pair, and do not be asked it again</td></tr>
            <tr><td><kbd>{mod}Z</kbd></td><td>undo, anywhere, including a choice</td></tr>
          </tbody>
        </table>
        <p>The comparators carry their own keys on their controls. A file that cannot be previewed is opened with <strong>Open file</strong>, and the answer is recorded as judged in place.</p>
      </section>
      <section>
        <h2>Reading the ranking</h2>
        <p>A bare number is a position earned by comparisons. A band such as [3-6] means those candidates were never compared with each other. Contradictions are kept and shown, not hidden.</p>
      </section>
      <section>
        <h2>Blind</h2>
        <p>Blind hides titles, filenames and notes on every screen. New comparisons show identities unless Start blind is set in Settings. Opening a candidate's file in its own application ends blind for that one comparison.</p>
      </section>
      <section>
        <h2>Goals</h2>
        <p>The goal selector (one winner, a shortlist of a set size, a full order, or explore) changes which questions are asked and when asking stops. Your preferences are kept whatever the goal.</p>
      </section>
      <section>
        <h2>Working together</h2>
        <p>Hosting lets colleagues join over the network and answer. Machines connect directly and the session is encrypted; they receive comparisons to answer, not copies of your files. Join by finding the host on the local network, or by typing its address (host:port) with the pairing code that Host shows.</p>
      </section>
      <section>
        <h2>Finding a comparison</h2>
        <p>The search box above the list of comparisons matches names and contents, archived comparisons included and labelled.</p>
      </section>
      <section>
        <h2>History and exports</h2>
        <p>History holds every choice, undone ones included. Rank exports four forms:</p>
        <Terms items={[
          ['A report', 'the order with its reasons.'],
          ['A spreadsheet', 'the choices, one per row.'],
          ['A PDF', 'the report, printed.'],
          ['The winning files', 'the originals of the leading candidates.'],
        ]} />
      </section>
      <section>
        <h2>Archiving</h2>
        <p>Archiving takes a candidate or a comparison out of the active views without deleting it; it can be brought back, and its history stays. Archive candidates from their card or from either side in A/B, comparisons from the list on the left.</p>
      </section>
    </article>
  );
}

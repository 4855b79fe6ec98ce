// A cross-check of any two candidates picked by hand: how they stand, and a
// direct answer about them.
import type { VNode } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { errorText } from '../../bridge';
import { displaySubtitle, displayTitle } from '../../shared/blind';
import { face, MediaFrame } from '../../media';
import { apply, blind, blindNames, candidateById, candidates, failure, view } from '../../state';
import type { Candidate } from '../../types';
import { Content } from '../sources/Content';
import { answerButton } from './keys';
import { StandingReport, type PairStanding } from './StandingReport';

/** A candidate as the picker names it: its title, or its pseudonym while blind; "?" for an unknown id. */
export function pickName(id: string): string {
  const candidate = candidateById(id);
  return candidate ? displayTitle(candidate, blind.value, blindNames.value) : '?';
}

export function PickPreview({ candidate }: { candidate: Candidate }) {
  const name = pickName(candidate.id);
  const subtitle = displaySubtitle(candidate, blind.value);
  return (
    <article class="card ab-preview" data-candidate={candidate.id}>
      <h3 class="card-title">{name}</h3>
      {subtitle && <p class="subtitle">{subtitle}</p>}
      <MediaFrame item={face(candidate)} title={name} />
      <Content candidate={candidate} />
    </article>
  );
}

interface PickOption {
  id: string;
  name: string;
}

const byName = new Intl.Collator().compare;

// The list is kept while the candidates in play and their names stay the same:
// the view that lands after every answer then neither sorts nor redraws a
// thousand options in each of the two lists.
let listed: { key: string; options: PickOption[] } = { key: '', options: [] };

/** The candidates in play as the picker names them, sorted by name. */
function pickOptions(): PickOption[] {
  const options = candidates.value.filter((c) => !c.archived).map((c) => ({ id: c.id, name: pickName(c.id) }));
  const key = options.map((o) => `${o.id}\u0000${o.name}`).join('\u0001');
  if (key !== listed.key) listed = { key, options: options.sort((x, y) => byName(x.name, y.name)) };
  return listed.options;
}

function Choices({ options, other }: { options: PickOption[]; other: string }) {
  return (
    <>
      <option value="">Choose one…</option>
      {options.map((o) => (
        <option key={o.id} value={o.id} disabled={o.id === other}>
          {o.name}
        </option>
      ))}
    </>
  );
}

function Picker() {
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const [submitted, setSubmitted] = useState<{ a: string; b: string } | null>(null);
  const [standing, setStanding] = useState<PairStanding | null>(null);
  const [sending, setSending] = useState(false);
  const inFlight = useRef(false);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const onScreen = view.value;
  useEffect(() => {
    if (!submitted) return;
    let current = true;
    api.pairStanding(submitted.a, submitted.b).then(
      (answer) => current && setStanding(answer as PairStanding),
      (error) => {
        if (!current) return;
        setStanding(null);
        failure.value = errorText(error);
      },
    );
    return () => {
      current = false;
    };
  }, [submitted, onScreen]);

  const options = pickOptions();
  // The same element while nothing it shows changed, so a new view skips it.
  const firstChoices = useMemo(() => <Choices options={options} other={second} />, [options, second]);
  const secondChoices = useMemo(() => <Choices options={options} other={first} />, [options, first]);
  const pick = (set: (id: string) => void) => (event: Event) => {
    set((event.target as HTMLSelectElement).value);
    setSubmitted(null);
    setStanding(null);
  };
  const select = (label: string, value: string, choices: VNode, set: (id: string) => void) => (
    <label>
      {label}{' '}
      <select value={value} onChange={pick(set)}>
        {choices}
      </select>
    </label>
  );

  const answer = (a: string, b: string, winner: string | null) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSending(true);
    void apply(() => api.choose(a, b, winner, blind.value, false, null, [])).then(() => {
      inFlight.current = false;
      if (live.current) setSending(false);
    });
  };

  const a = submitted && candidateById(submitted.a);
  const b = submitted && candidateById(submitted.b);
  return (
    <>
      <p class="muted">Choose two candidates to see how they stand or judge them directly.</p>
      <div class="ab-pick-row">
        {select('First candidate', first, firstChoices, setFirst)}
        <span>vs</span>
        {select('Second candidate', second, secondChoices, setSecond)}
        <button
          type="button"
          disabled={!first || !second || first === second}
          onClick={() => {
            setStanding(null);
            setSubmitted({ a: first, b: second });
          }}
        >
          Compare
        </button>
      </div>
      {submitted && standing && a && b && (
        <div class="ab-picked">
          <div class="ab-sides">
            <PickPreview candidate={a} />
            <PickPreview candidate={b} />
          </div>
          <StandingReport a={a.id} b={b.id} standing={standing} nameOf={pickName} />
          <div class="ab-answers">
            <button type="button" disabled={sending} {...answerButton(() => answer(a.id, b.id, a.id))}>
              {`Choose ${pickName(a.id)}`}
            </button>
            <button type="button" disabled={sending} {...answerButton(() => answer(a.id, b.id, null))}>
              Equal
            </button>
            <button type="button" disabled={sending} {...answerButton(() => answer(a.id, b.id, b.id))}>
              {`Choose ${pickName(b.id)}`}
            </button>
          </div>
        </div>
      )}
    </>
  );
}

export function PickPair() {
  if (candidates.value.filter((c) => !c.archived).length < 2) return null;
  return (
    <details class="ab-pick">
      <summary>Compare a different pair</summary>
      <Picker />
    </details>
  );
}

// The requirements dialog: state hard constraints for the open decision, see
// where every candidate in play stands, mark them, and set aside those that
// fail. Everything shown is recomputed from the view on every display; the
// core stores only the list, written whole, so one change is one undo.
import { signal } from '@preact/signals';
import { useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { useDialog } from '../../shared/dialog';
import { displayTitle } from '../../shared/blind';
import { humanKey, wordsOf } from '../../shared/format';
import { Help } from '../../shared/help';
import { apply, blind, blindNames, candidates, view } from '../../state';
import type { AttributeValue, Candidate } from '../../types';
import { attributeKeys, Value } from '../../media';
import { COMPARISONS, guessUnit, readyToAdd, requirementOf, unitChoices, type Comparison, type UnitChoice } from './adding';
import { requirementsOpen } from './open';
import {
  acceptingSuggestions,
  assess,
  failing,
  marked,
  wordsFor,
  type Assessment,
  type Mark,
  type Requirement,
} from './requirements';
import { tally } from './tally';
import '../cards/cards.css';

// The dialog's choices last while the page lives; closing it keeps them.
const chosenRequirement = signal<string | null>(null);
const chosenKey = signal<string | null>(null);
const comparison = signal<Comparison>('UNDER');
const amountText = signal<string>('');
const chosenUnit = signal<UnitChoice | null>(null);
const wordsText = signal<string>('');

const requirementsOf = (): Requirement[] => ((view.value?.requirements as Requirement[] | undefined) ?? []);

const send = (list: Requirement[]) => apply(() => api.setRequirements(list));

function Sentence({ text, span }: { text: string; span: { start: number; end: number } | null }) {
  if (!span) return <q class="sentence">{text}</q>;
  return (
    <q class="sentence">
      {text.slice(0, span.start)}
      <mark class="figure">{text.slice(span.start, span.end)}</mark>
      {text.slice(span.end)}
    </q>
  );
}

function note(a: Assessment): string | null {
  if (a.suggestion) return a.suggestion.verdict === 'PASSES' ? 'Suggested: passes' : 'Suggested: fails';
  if (a.by === 'value') return a.basis === 'entered' ? 'Checked against the value you entered' : 'Checked against the value you confirmed';
  if (a.unsure) return `To check: ${a.unsure}`;
  return null;
}

function Row({ candidate, requirement, list }: { candidate: Candidate; requirement: Requirement; list: Requirement[] }) {
  const a = assess(candidate, requirement);
  const facts = wordsFor(candidate, requirement.key);
  const press = (verdict: Mark) => {
    // Pressing the lit verdict clears only a person's mark; a value checked
    // outright is not this dialog's to take back, so pressing sets a mark.
    const lit = a.standing === verdict;
    void send(marked(list, requirement.id, candidate.id, lit && a.by === 'you' ? null : verdict));
  };
  const words = (key: string, fact: AttributeValue) =>
    a.suggestion && a.suggestion.key === key ? (
      <Sentence key={key} text={wordsOf(fact).text} span={a.suggestion.figure} />
    ) : (
      <Value key={key} fact={fact} />
    );
  const lineNote = note(a);
  return (
    <li class="check-row" data-candidate={candidate.id} data-standing={a.standing}>
      <span class="check-name">{displayTitle(candidate, blind.value, blindNames.value)}</span>
      <span class="check-words">
        {facts.length > 0
          ? facts.map(([key, fact]) => words(key, fact))
          : a.standing === 'UNRECORDED'
            ? 'Nothing recorded about this.'
            : 'The documents say nothing about this.'}
      </span>
      {lineNote && <span class="check-note">{lineNote}</span>}
      <span class="check-buttons">
        {(['PASSES', 'FAILS'] as Mark[]).map((verdict) => (
          <button
            key={verdict}
            type="button"
            aria-pressed={a.standing === verdict}
            class={a.suggestion?.verdict === verdict ? 'suggested' : undefined}
            onClick={() => press(verdict)}
          >
            {verdict === 'PASSES' ? 'Passes' : 'Fails'}
          </button>
        ))}
      </span>
    </li>
  );
}

function Checking({ requirement, list, all }: { requirement: Requirement; list: Requirement[]; all: Candidate[] }) {
  const [snapshot, setSnapshot] = useState<{ requirement: string; ids: Set<string> } | null>(null);
  const inPlay = all.filter((c) => !c.archived);
  const assessed = inPlay.map((c) => ({ c, a: assess(c, requirement) }));
  const counts = tally(assessed.map(({ a }) => a));
  const only = snapshot && snapshot.requirement === requirement.id ? snapshot.ids : null;
  const shown = (c: Candidate) => only === null || only.has(c.id);
  const withWords = inPlay.filter((c) => wordsFor(c, requirement.key).length > 0 && shown(c));
  const withoutWords = inPlay.filter((c) => wordsFor(c, requirement.key).length === 0 && shown(c));
  const toggle = (on: boolean) =>
    setSnapshot(
      on
        ? {
            requirement: requirement.id,
            ids: new Set(assessed.filter(({ a }) => a.standing === 'TO_CHECK' && !a.suggestion).map(({ c }) => c.id)),
          }
        : null,
    );
  const group = (title: string, rows: Candidate[]) =>
    rows.length > 0 && (
      <section class="check-group">
        <h3>
          {title} ({rows.length})
        </h3>
        <ul>
          {rows.map((c) => (
            <Row key={c.id} candidate={c} requirement={requirement} list={list} />
          ))}
        </ul>
      </section>
    );
  return (
    <div class="checking">
      <p class="check-head">
        <strong>{humanKey(requirement.key)}</strong> must be {requirement.rule}
        {counts.suggested > 0 && (
          <button type="button" onClick={() => void send(acceptingSuggestions(list, requirement, all))}>
            Accept {counts.suggested} {counts.suggested === 1 ? 'suggestion' : 'suggestions'}
          </button>
        )}
        <button type="button" class="link" onClick={() => void send(list.filter((r) => r.id !== requirement.id))}>
          Remove
        </button>
      </p>
      <p class="check-summary">
        <strong>Decided</strong> {counts.decided.length > 0 ? counts.decided.join(' · ') : 'none yet'}
        {counts.open.length > 0 && (
          <>
            {' '}
            <strong>Open</strong> {counts.open.join(' · ')}
          </>
        )}
      </p>
      {(counts.toCheck > 0 || only !== null) && (
        <label class="check">
          <input type="checkbox" checked={only !== null} onChange={(e) => toggle((e.target as HTMLInputElement).checked)} />
          Show only to check ({counts.toCheck})
        </label>
      )}
      {group('Has a value', withWords)}
      {group('No value', withoutWords)}
    </div>
  );
}

function Adding({ all, list }: { all: Candidate[]; list: Requirement[] }) {
  const keys = attributeKeys(all);
  if (keys.length === 0)
    return <p class="muted">Nothing has been recorded about these candidates yet, so there is nothing to check a requirement against.</p>;
  const key = chosenKey.value !== null && keys.includes(chosenKey.value) ? chosenKey.value : keys[0];
  const unit = chosenUnit.value ?? guessUnit(all, key);
  const draft = { key, comparison: comparison.value, amount: amountText.value, unit, words: wordsText.value };
  const add = () => {
    const made = requirementOf(draft, crypto.randomUUID());
    if (!made) return;
    void send([...list, made]);
    chosenRequirement.value = made.id;
    amountText.value = '';
    wordsText.value = '';
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      add();
    }
  };
  return (
    <div class="adding">
      <select
        aria-label="Fact to check"
        value={key}
        onChange={(e) => {
          chosenKey.value = (e.target as HTMLSelectElement).value;
          chosenUnit.value = null;
        }}
      >
        {keys.map((k) => (
          <option key={k} value={k}>
            {humanKey(k)}
          </option>
        ))}
      </select>
      <span>must be</span>
      <select aria-label="Comparison" value={comparison.value} onChange={(e) => (comparison.value = (e.target as HTMLSelectElement).value as Comparison)}>
        {COMPARISONS.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
      {comparison.value === 'WORDS' ? (
        <input
          type="text"
          aria-label="What it must be"
          placeholder="e.g. ISO 27001 certified"
          value={wordsText.value}
          onInput={(e) => (wordsText.value = (e.target as HTMLInputElement).value)}
          onKeyDown={onKey}
        />
      ) : (
        <>
          <input
            type="text"
            inputMode="decimal"
            aria-label="Amount"
            placeholder="750,000"
            value={amountText.value}
            onInput={(e) => (amountText.value = (e.target as HTMLInputElement).value)}
            onKeyDown={onKey}
          />
          <select aria-label="Unit" value={unit} onChange={(e) => (chosenUnit.value = (e.target as HTMLSelectElement).value)}>
            {unitChoices(unit).map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </>
      )}
      <button type="button" disabled={!readyToAdd(draft)} onClick={add}>
        Add
      </button>
    </div>
  );
}

function Panel() {
  const all = candidates.value;
  const list = requirementsOf();
  const shown = list.find((r) => r.id === chosenRequirement.value) ?? list[0] ?? null;
  const failingNow = failing(all, list);
  const n = failingNow.length;
  return (
    <div class="dialog wide requirements" role="dialog" aria-modal="true" aria-labelledby="requirements-heading">
      <h2 id="requirements-heading">Requirements</h2>
      <p class="lead">
        Rule out what cannot work before comparing what can.{' '}
        <Help label="How requirements are checked">
          <p>
            <strong>Nothing is set aside on a guess.</strong>
          </p>
          <p>
            A value you typed or confirmed is checked against the rule. A figure read from a document is highlighted and suggested, and
            counts only once you accept it. Where a sentence is unclear, such as a range or a price excluding VAT, it says why and waits
            for you. A candidate whose documents say nothing stays in.
          </p>
        </Help>
      </p>
      <div class="dialog-scroll">
        {list.length > 1 && (
          <div class="req-tabs" role="tablist">
            {list.map((r) => (
              <button
                key={r.id}
                type="button"
                role="tab"
                aria-selected={shown?.id === r.id}
                onClick={() => (chosenRequirement.value = r.id)}
              >
                {humanKey(r.key)}: {r.rule}
              </button>
            ))}
          </div>
        )}
        {shown ? (
          <Checking key={shown.id} requirement={shown} list={list} all={all} />
        ) : (
          <p class="muted">No requirements yet. A requirement is something every candidate must satisfy, like a budget or a delivery date.</p>
        )}
        <h3>Add a requirement</h3>
        <Adding all={all} list={list} />
      </div>
      <div class="dialog-actions">
        <span>{n === 0 ? 'Nothing fails yet.' : `${n} ${n === 1 ? 'candidate fails' : 'candidates fail'} a requirement.`}</span>
        {n > 0 && (
          <button type="button" class="danger" onClick={() => void apply(() => api.setArchivedMany(failingNow.map((c) => c.id), true))}>
            Set aside {n}
          </button>
        )}
        <span class="spacer" />
        <button type="button" class="link" onClick={() => (requirementsOpen.value = false)}>
          Done
        </button>
      </div>
    </div>
  );
}

export function Requirements() {
  const frame = useRef<HTMLDivElement>(null);
  const open = requirementsOpen.value && view.value !== null;
  useDialog(frame, open ? 'requirements' : null, () => (requirementsOpen.value = false));
  if (!open) return null;
  return (
    <div class="backdrop" ref={frame}>
      <Panel />
    </div>
  );
}

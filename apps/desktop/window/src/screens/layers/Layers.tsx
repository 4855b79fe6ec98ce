// The layers screen: one ordering per evidence layer, never averaged, the
// pairs on which layers disagree with what the stated rule makes of each, and
// the control that states the rule. Everything shown comes from the layered
// record the core answered, re-read whenever the decision view is replaced.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { errorText } from '../../bridge';
import { displayTitle } from '../../shared/blind';
import { evidenceLabel, layerTitle, statusLabel } from '../../shared/format';
import { Help } from '../../shared/help';
import { blind, blindNames, candidateById, instance, load, reveal, view } from '../../state';
import { draftOf, namedBy, policyOf, RULES, type Draft, type Policy, type Sense } from './draft';
import {
  agreeLine,
  answersLine,
  cancelledLine,
  composedSentence,
  dominatedLine,
  judgesNamed,
  layersStatus,
  splitsLine,
  statementSentence,
  unplaceableWarning,
  type Layered,
  type LayerStanding,
} from './words';
import '../cards/cards.css';

const nameOf = (id: string): string => {
  const candidate = candidateById(id);
  return candidate ? displayTitle(candidate, blind.value, blindNames.value) : id;
};

function Who({ id }: { id: string }) {
  return (
    <button type="button" class="link" title="Open in Cards" onClick={() => reveal(id)}>
      {nameOf(id)}
    </button>
  );
}

function Ordering({ layer, several }: { layer: LayerStanding; several: boolean }) {
  const own = instance.value?.name ?? null;
  return (
    <section class="layer" data-layer={layer.layer}>
      <h3>{layerTitle(layer.layer)}</h3>
      <p class="muted">
        {answersLine(layer.answers)} · {judgesNamed(layer.judge_names, own)} · {statusLabel(layer.ranking.status)}
      </p>
      {layer.ranking.rows.length === 0 ? (
        <p class="muted">Nothing ordered yet.</p>
      ) : (
        <ol>
          {layer.ranking.rows.map((row, index) => (
            <li key={index}>
              <span class="at">{row.from === row.to ? `${row.from}` : `[${row.from}-${row.to}]`}</span>{' '}
              {row.members.map((id) => (
                <Who key={id} id={id} />
              ))}
            </li>
          ))}
        </ol>
      )}
      {several && !layer.addressable && (
        <p class="muted">
          No weight, order or veto can name this one. Those are written in terms of a single kind of evidence
          {layer.senses.length > 1 ? ', and this judge saw more than one' : ''}.
        </p>
      )}
    </section>
  );
}

function Disagreements({ layered }: { layered: Layered }) {
  const splits = layered.disagreements;
  return (
    <section class="disagreements">
      <h2>
        Where they disagree{' '}
        <Help label="About disagreement between evidence layers">
          <p>
            Two slices pointing opposite ways is not a fault in either of them, and it is not noise. It is the evidence saying that these
            candidates are better in different ways, which is precisely the situation where your own trade-off is the missing
            information. No further comparison will supply it.
          </p>
          <dl>
            <dt>What is listed</dt>
            <dd>pairs where each candidate wins on some of the evidence. Pairs where one is at least as good everywhere are not disagreements and are not here</dd>
            <dt>Implied</dt>
            <dd>nobody was asked that pair on that evidence, and the verdict is what the layer's other answers imply. Two orderings can contradict each other most sharply about a pair neither judge was ever handed</dd>
            <dt>Cancelled</dt>
            <dd>two judges of the same evidence answered opposite ways, so that slice says nothing here. It is an argument inside one evidence layer rather than between two, and it is counted separately below</dd>
          </dl>
        </Help>
      </h2>
      {splits.length === 0 ? (
        <p>{agreeLine(layered.compared)}</p>
      ) : (
        <>
          <p>
            <strong>No overall ordering is implied. These slices disagree.</strong>
          </p>
          <p>{splitsLine(splits.length, layered.compared)}</p>
          {layered.dominated.length > 0 && (
            <>
              <p>
                {dominatedLine(layered.dominated.length)} That holds whatever rule you state, because it is a fact about the answers rather
                than a way of weighing them.
              </p>
              <p class="dominated">
                {layered.dominated.map((id) => (
                  <Who key={id} id={id} />
                ))}
              </p>
            </>
          )}
          {splits.map((split) => {
            const left = nameOf(split.left);
            const right = nameOf(split.right);
            const [head, because] = composedSentence(split.composed, left, right);
            return (
              <div class="split" key={`${split.left}|${split.right}`} data-pair={`${split.left}|${split.right}`}>
                <p>
                  <Who id={split.left} /> against <Who id={split.right} />
                </p>
                <ul>
                  {split.said.map((said) => (
                    <li key={said.layer}>
                      {layerTitle(said.layer)} {statementSentence(said, left, right)}
                      {said.inferred && said.verdict !== 'SKIP' && <span class="pill">implied by its other answers</span>}
                    </li>
                  ))}
                </ul>
                <p class="composed">
                  <strong>{head}</strong> {because}
                </p>
              </div>
            );
          })}
        </>
      )}
      {layered.cancelled > 0 && <p>{cancelledLine(layered.cancelled)}</p>}
    </section>
  );
}

/** The senses a rule can name: each addressable layer's, then every one the rule in effect names. */
export function nameableSenses(layered: Layered): Sense[] {
  const seen: Sense[] = [];
  const add = (sense: Sense) => void (seen.includes(sense) || seen.push(sense));
  for (const layer of layered.layers) if (layer.addressable && layer.senses.length === 1) add(layer.senses[0]);
  for (const slice of namedBy(layered.policy)) if (typeof slice === 'string') add(slice);
  return seen;
}

const senseLabel = (sense: Sense) => evidenceLabel(sense.toLowerCase());

function RuleSection({ layered, working, state }: { layered: Layered; working: boolean; state: (p: Policy) => void }) {
  // Derived once from the record; afterwards only the person's edits move it.
  const [draft, setDraft] = useState<Draft>(() => draftOf(layered.policy));
  const senses = nameableSenses(layered);
  const move = (next: Draft) => {
    setDraft(next);
    const policy = policyOf(next);
    if (policy) state(policy);
  };
  const weightOf = (sense: Sense) => draft.weights.find(([s]) => s === sense)?.[1] ?? 0;
  const setWeight = (sense: Sense, text: string) => {
    const typed = Math.round(Number(text));
    const weight = Number.isFinite(typed) && typed > 0 ? typed : 0;
    const weights = draft.weights.some(([s]) => s === sense)
      ? draft.weights.map(([s, w]): [Sense, number] => [s, s === sense ? weight : w])
      : [...draft.weights, [sense, weight] as [Sense, number]];
    move({ ...draft, weights });
  };
  const toggleOrder = (sense: Sense) =>
    move({ ...draft, order: draft.order.includes(sense) ? draft.order.filter((s) => s !== sense) : [...draft.order, sense] });
  const stated = policyOf(draft) !== null;
  return (
    <section class="rule">
      <h2>
        Your rule{' '}
        <Help label="About stating a rule">
          <p>
            Every rule here except the first says something about how you trade these kinds of evidence off against each other, which is a
            claim about your preferences rather than about the candidates. That is why none of them is on by default and why the one you
            choose is recorded as yours, alongside everything else you have said.
          </p>
          <dl>
            <dt>It changes nothing that was recorded</dt>
            <dd>the answers, the orderings and the disagreements are the same whatever you state. A rule only decides what follows from them</dd>
            <dt>It is undoable</dt>
            <dd>stating one is a step like any other and appears in this comparison's history</dd>
            <dt>An even split stays a disagreement</dt>
            <dd>under every rule here. Two slices each way is not evidence that the candidates are equally good, it is evidence that the question has not been answered</dd>
          </dl>
        </Help>
      </h2>
      <div role="radiogroup">
        {RULES.map(([rule, label, noteText]) => (
          <label class="rule-choice" key={rule}>
            <input
              type="radio"
              name="composition-rule"
              value={rule}
              checked={draft.rule === rule}
              disabled={working || ((rule === 'weighted' || rule === 'in_order') && senses.length === 0)}
              onChange={() => move({ ...draft, rule })}
            />
            <span>
              <strong>{label}</strong>
              <br />
              <span class="muted">{noteText}</span>
            </span>
          </label>
        ))}
      </div>
      {draft.rule === 'weighted' &&
        senses.map((sense) => (
          <label key={sense} class="weight">
            {senseLabel(sense)}{' '}
            <input type="number" min={0} step={1} value={weightOf(sense)} onInput={(e) => setWeight(sense, (e.target as HTMLInputElement).value)} />
          </label>
        ))}
      {draft.rule === 'in_order' && (
        <div class="order">
          {senses.map((sense) => {
            const at = draft.order.indexOf(sense);
            return (
              <button
                key={sense}
                type="button"
                class="toggle"
                aria-pressed={at >= 0}
                title={at >= 0 ? 'Take it out of the order' : 'Ask this one next'}
                onClick={() => toggleOrder(sense)}
              >
                {at >= 0 ? `${at + 1}. ` : ''}
                {senseLabel(sense)}
              </button>
            );
          })}
        </div>
      )}
      <div class="veto">
        <p>
          And one kind of evidence may rule a candidate out{' '}
          <span class="muted">
            A veto can stop a candidate winning and cannot make it win. Compliance, safety and hard limits behave this way: failing is
            disqualifying, and passing earns nothing.
          </span>
        </p>
        <button type="button" class="toggle" aria-pressed={draft.veto === null} disabled={working} onClick={() => move({ ...draft, veto: null })}>
          none
        </button>
        {senses.map((sense) => (
          <button
            key={sense}
            type="button"
            class="toggle"
            aria-pressed={draft.veto === sense}
            disabled={working}
            onClick={() => move({ ...draft, veto: draft.veto === sense ? null : sense })}
          >
            {senseLabel(sense)}
          </button>
        ))}
      </div>
      {senses.length === 0 && (
        <p class="muted">
          Weights, orders and vetoes name one kind of evidence each, and none of the judging here was done on a single kind. Agreement and
          majority still apply.
        </p>
      )}
      <p class={stated ? 'muted' : 'warning'}>
        {!stated
          ? draft.rule === 'weighted'
            ? 'Give at least one kind of evidence a weight. Nothing is recorded until you do, and a kind you leave unweighted counts for nothing.'
            : 'Choose at least one kind of evidence for the order. Nothing is recorded until you do.'
          : layered.stated
            ? 'Recorded as your rule for this comparison. Undo takes it back.'
            : 'Nothing has been stated, so agreement settles and disagreement is reported.'}
      </p>
    </section>
  );
}

export function Layers() {
  const [layered, setLayered] = useState<Layered | null>(null);
  const [trouble, setTrouble] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const reads = useRef(0);
  const current = view.value;

  // Every replacement of the view re-reads the record; only the newest read lands.
  useEffect(() => {
    const number = ++reads.current;
    let gone = false;
    api.layered().then(
      (record) => {
        if (!gone && number === reads.current) setLayered(record as Layered);
      },
      (error) => {
        if (!gone && number === reads.current) setTrouble(errorText(error));
      },
    );
    return () => {
      gone = true;
    };
  }, [current]);

  const state = async (policy: Policy) => {
    setWorking(true);
    setTrouble(null);
    try {
      const record = (await api.setComposition(policy)) as Layered;
      reads.current += 1;
      setLayered(record);
      void load();
    } catch (error) {
      setTrouble(errorText(error));
    } finally {
      setWorking(false);
    }
  };

  if (!layered) return trouble ? <p class="error">{trouble}</p> : <p class="muted">Reading the evidence…</p>;
  const n = layered.layers.length;
  const several = n > 1;
  return (
    <section class="layers">
      <div class="layers-toolbar">
        <span class="status">{layersStatus(n)}</span>{' '}
        <Help label="How to read this screen">
          <p>
            <strong>Evidence layers stay separate.</strong>
          </p>
          <p>
            A judgement made from one kind of evidence only says which candidate was better on that evidence. Someone judging a different
            kind can reasonably prefer the other candidate.
          </p>
          <dl>
            <dt>Disagreement is shown, not averaged away</dt>
            <dd>
              Each evidence layer keeps its own ordering. If they point in different directions, Kestrabel shows that disagreement instead of
              inventing one combined score.
            </dd>
            <dt>You choose how to combine them</dt>
            <dd>
              If you want one overall order, you decide the rule: weights, a priority order, or a veto. Kestrabel does not guess that
              trade-off for you.
            </dd>
          </dl>
        </Help>
      </div>
      {trouble && <p class="error">{trouble}</p>}
      {!several && (
        <p>
          <strong>
            {n === 1
              ? `Every answer so far was based on ${evidenceLabel(layered.layers[0].layer)}, so this is the overall ordering.`
              : 'No evidence layers yet.'}
          </strong>{' '}
          When people judge different parts of the material, Kestrabel keeps those judgements separate. This lets you see when, for example,
          the images favour one candidate while the text favours another.
        </p>
      )}
      {n > 0 && (
        <>
          <h2>What each says on its own</h2>
          <div class="layer-orderings">
            {layered.layers.map((layer) => (
              <Ordering key={layer.layer} layer={layer} several={several} />
            ))}
          </div>
          {layered.unplaceable > 0 && <p class="warning">{unplaceableWarning(layered.unplaceable)}</p>}
        </>
      )}
      {several && <Disagreements layered={layered} />}
      {(several || layered.stated) && <RuleSection layered={layered} working={working} state={(p) => void state(p)} />}
    </section>
  );
}

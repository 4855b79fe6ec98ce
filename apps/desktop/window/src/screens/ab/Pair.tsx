// The question on screen: two candidates side by side, the answer buttons and
// keys, opening a side's file, and the coverage each answer carries.
//
// Invariants kept here:
// - a question is the canonical pair plus the answers recorded on it here, and
//   every per-question value (Opens, items on stage, marks) is read only under
//   its own key, so a new question never shows the last one's;
// - at most one answer is out at a time; the call is made only after that
//   guard passes, and the question moves on when the answer's view lands;
// - an Open or answer result that arrives for a question no longer on screen
//   changes nothing.
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { errorText } from '../../bridge';
import { swapSides } from '../../shared/blind';
import { corresponds } from '../../shared/pairing';
import { reasonLabel, statusLabel } from '../../shared/format';
import { pinnedHelp } from '../../shared/help';
import { attributeKeys, faceIndex, MediaStrip, noteCoverage, noteSeen, resetCoverage, sideViewing } from '../../media';
import { apply, blind, editing, failure, view } from '../../state';
import type { Candidate, DecisionView, MediaItem, NextQuestion } from '../../types';
import { PairStage, stageKind } from '../stage/PairStage';
import { ComparisonNote } from './ComparisonNote';
import { InPlaceNotice } from './InPlaceNotice';
import { answerButton, leftAlone, useSpaceWatch } from './keys';
import { PickPair } from './PickPair';
import { itemAt, marksFor, pairKeyOf, questionKeyOf, shownIndex, type Annotation } from './question';
import { Side } from './Side';

// The pair last put on this screen, kept across tab changes: coming back to the
// same pair keeps what was viewed of it meanwhile.
let lastPair: string | null = null;

/** Marks what a side shows as taken in: a picture, text or document in full, a take or clip as seen. */
function markViewed(candidate: Candidate, item: MediaItem | null): void {
  if (item) {
    if (item.missing) return;
    if (item.kind === 'IMAGE' || item.kind === 'TEXT' || item.kind === 'DOCUMENT') noteCoverage(item.id, 1);
    else noteSeen(item.id);
  } else if (candidate.content?.trim()) {
    noteCoverage(candidate.id, 1);
  }
}

/** The element that scrolls the screen: the nearest ancestor that overflows, else the window. */
function scroller(from: Element | null): { scrollBy(options: ScrollToOptions): void } {
  for (let at = from?.parentElement ?? null; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && at.scrollHeight > at.clientHeight) return at;
  }
  return window;
}

const reducedMotion = (): boolean => window.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches ?? false;

interface Props {
  question: NextQuestion;
  left: Candidate;
  right: Candidate;
  current: DecisionView;
}

export function Pair({ question, left, right, current }: Props) {
  const pairKey = pairKeyOf(left.id, right.id);

  // The answer count is a mutable reference: it moves in the render that first
  // shows the answer's view, before anything else on screen reads it.
  const onScreen = useRef({ key: pairKey, answers: 0 });
  const answeredOn = useRef<DecisionView | null>(null);
  const inFlight = useRef(false);
  const [sending, setSending] = useState(false);
  const opened = useRef<{ key: string; ids: string[] }>({ key: '', ids: [] });
  const [chosen, setChosen] = useState<{ key: string; at: [number, number] } | null>(null);
  const [annotations, setAnnotations] = useState<{ key: string; items: Annotation[] } | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const mounted = useRef(true);
  const frame = useRef<HTMLElement>(null);

  if (answeredOn.current && answeredOn.current !== view.value) {
    answeredOn.current = null;
    onScreen.current.answers += 1;
  }
  if (onScreen.current.key !== pairKey) onScreen.current = { key: pairKey, answers: 0 };
  const questionKey = questionKeyOf(pairKey, onScreen.current.answers);
  const liveQuestion = () => (mounted.current ? questionKeyOf(onScreen.current.key, onScreen.current.answers) : null);
  const openedOn = (key: string | null) => (key !== null && opened.current.key === key ? opened.current.ids : []);

  const openedIds = openedOn(questionKey);
  const revealed = openedIds.length > 0;
  const blindOn = blind.value;
  const hidden = blindOn && !revealed;

  const swapped = swapSides(left.id, right.id);
  const first = swapped ? right : left;
  const second = swapped ? left : right;
  const at: [number, number] = chosen?.key === pairKey ? chosen.at : [faceIndex(left), faceIndex(right)];
  const [atFirst, atSecond] = swapped ? [at[1], at[0]] : at;
  const itemA = itemAt(first, atFirst);
  const itemB = itemAt(second, atSecond);
  const kind = stageKind(itemA, itemB);
  const shownAnnotations = !hidden && annotations?.key === pairKey ? annotations.items : [];

  useSpaceWatch();
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  // Coverage always describes the pair on screen.
  useLayoutEffect(() => {
    if (lastPair !== null && lastPair !== pairKey) resetCoverage();
    lastPair = pairKey;
    const open = editing.value;
    if (open !== null && open !== left.id && open !== right.id) editing.value = null;
  }, [left.id, right.id]);
  // A hidden question shows no editor, so none may stay open to hold the keys
  // (a question judged in place moved on to a blind one).
  useLayoutEffect(() => {
    if (hidden && editing.value !== null) editing.value = null;
  }, [hidden, questionKey]);
  useEffect(() => {
    markViewed(first, itemA);
    markViewed(second, itemB);
  }, [first, second, itemA, itemB]);

  useEffect(() => {
    if (hidden) return;
    let live = true;
    const key = pairKey;
    const load = (id: string) => api.candidateAnnotations(id).then((list) => list as Annotation[], () => []);
    void Promise.all([load(left.id), load(right.id)]).then(([l, r]) => {
      if (live) setAnnotations({ key, items: [...l, ...r] });
    });
    return () => {
      live = false;
    };
  }, [left.id, right.id, hidden]);

  /** The one path for answers and skips. */
  const record = (send: () => Promise<DecisionView>) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSending(true);
    answeredOn.current = view.value;
    const sentAt = { key: onScreen.current.key, answers: onScreen.current.answers, ids: openedOn(liveQuestion()) };
    void apply(send).then((recorded) => {
      inFlight.current = false;
      const now = onScreen.current;
      if (!recorded) {
        // Another view of the same pair may have moved the count meanwhile: the
        // refused answer's question comes back, with every Open made for it.
        if (now.key === sentAt.key && now.answers > sentAt.answers) {
          const moved = questionKeyOf(now.key, now.answers);
          const restored = questionKeyOf(sentAt.key, sentAt.answers);
          const since = opened.current.key === moved || opened.current.key === restored ? opened.current.ids : [];
          now.answers = sentAt.answers;
          opened.current = { key: restored, ids: [...new Set([...sentAt.ids, ...since])] };
        }
      } else if (answeredOn.current) {
        now.answers += 1;
      }
      answeredOn.current = null;
      if (mounted.current) setSending(false);
    });
  };

  const choose = (winner: string | null) =>
    record(() => api.choose(left.id, right.id, winner, hidden, revealed, first.id, [sideViewing('A', first), sideViewing('B', second)]));
  const skip = () => record(() => api.skip(left.id, right.id));

  const openSide = async (candidate: Candidate, item: MediaItem | null) => {
    if (!item) return;
    const asked = liveQuestion();
    try {
      await api.openExternally(candidate.id, item.id);
    } catch (error) {
      if (liveQuestion() === asked) failure.value = errorText(error);
      return;
    }
    if (asked === null || liveQuestion() !== asked) return;
    failure.value = null;
    const ids = openedOn(asked);
    if (!ids.includes(candidate.id)) opened.current = { key: asked, ids: [...ids, candidate.id] };
    redraw(0);
  };

  const pick = (side: 'first' | 'second', index: number) => {
    const mine = side === 'first' ? first : second;
    const theirs = side === 'first' ? second : first;
    const theirsAt = side === 'first' ? atSecond : atFirst;
    const partner = corresponds(current.pairing ?? [], mine.media, theirs.media, index);
    const next = { first: side === 'first' ? index : partner ?? theirsAt, second: side === 'second' ? index : partner ?? theirsAt };
    setChosen({ key: pairKey, at: swapped ? [next.second, next.first] : [next.first, next.second] });
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (leftAlone(event)) return;
      const vertical = event.key === 'ArrowUp' || event.key === 'ArrowDown';
      const answering = event.key === 'ArrowLeft' || event.key === 'ArrowRight' || event.key === '=' || event.key === '+';
      if (event.repeat && !vertical) {
        // Held, it answers once: the repeats neither answer the next pair nor scroll.
        if (answering) event.preventDefault();
        return;
      }
      switch (event.key) {
        case 'ArrowLeft':
          event.preventDefault();
          choose(first.id);
          return;
        case 'ArrowRight':
          event.preventDefault();
          choose(second.id);
          return;
        case '=':
        case '+':
          event.preventDefault();
          choose(null);
          return;
        case 'Escape':
          if (pinnedHelp.value > 0) return;
          event.preventDefault();
          skip();
          return;
        case 'ArrowUp':
        case 'ArrowDown': {
          event.preventDefault();
          const sign = event.key === 'ArrowUp' ? -1 : 1;
          const smooth = !event.repeat && !reducedMotion();
          scroller(frame.current).scrollBy({
            top: sign * (event.repeat ? 40 : Math.round(window.innerHeight / 4)),
            behavior: smooth ? 'smooth' : 'auto',
          });
          return;
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [first.id, second.id, left.id, right.id, hidden, revealed]);

  const keys = attributeKeys([left, right]);
  const reason = reasonLabel(question.reason);
  const stats = current.ranking.stats;
  const direct = stats.direct_relations;
  const several = first.media.length > 1 || second.media.length > 1;
  const side = (candidate: Candidate, letter: 'A' | 'B', item: MediaItem | null) => (
    <Side
      candidate={candidate}
      letter={letter}
      item={item}
      hidden={hidden}
      onStage={kind !== null}
      keys={keys}
      opened={openedIds.includes(candidate.id)}
      onOpen={() => void openSide(candidate, item)}
      onArchive={() => void apply(() => api.setArchived(candidate.id, true))}
    />
  );

  return (
    <section class="ab" ref={frame} data-question={questionKey}>
      <div class="ab-prompt">
        <h2>Which would you choose?</h2>
        {reason && <span class={question.reason === 'RESOLVE_CONFLICT' ? 'ab-reason conflict' : 'ab-reason'}>{reason}</span>}
        <span class="spacer" />
        <div class="ab-answers">
          {(
            [
              ['A', 'Choose A', '←', () => choose(first.id)],
              ['equal', 'Equal', '=', () => choose(null)],
              ['skip', 'Skip', 'esc', skip],
              ['B', 'Choose B', '→', () => choose(second.id)],
            ] as const
          ).map(([answer, label, hint, act]) => (
            <button key={answer} type="button" data-answer={answer} disabled={sending} {...answerButton(act)}>
              {label} <kbd aria-hidden="true">{hint}</kbd>
            </button>
          ))}
        </div>
      </div>
      <InPlaceNotice revealed={revealed} blindOn={blindOn} canOpen={itemA !== null || itemB !== null} />
      <PairStage
        left={itemA}
        right={itemB}
        leftLabel="A"
        rightLabel="B"
        leftMarks={marksFor(shownAnnotations, itemA)}
        rightMarks={marksFor(shownAnnotations, itemB)}
      />
      {several && (
        <div class="ab-strips">
          <div class="ab-strip" data-side="A">
            <MediaStrip items={first.media} at={shownIndex(first, atFirst)} onPick={(i) => pick('first', i)} />
          </div>
          <div class="ab-strip" data-side="B">
            <MediaStrip items={second.media} at={shownIndex(second, atSecond)} onPick={(i) => pick('second', i)} />
          </div>
        </div>
      )}
      <div class="ab-sides">
        {side(first, 'A', itemA)}
        {side(second, 'B', itemB)}
      </div>
      <p class="ab-status muted">
        {`${statusLabel(current.ranking.status ?? { status: '' })} · ${direct} ${direct === 1 ? 'decision' : 'decisions'} · ${
          stats.inferred_relations ?? 0
        } inferred · ${stats.unresolved_pairs ?? 0} unresolved`}
      </p>
      {!hidden && <ComparisonNote key={pairKey} left={left.id} right={right.id} />}
      <PickPair />
    </section>
  );
}

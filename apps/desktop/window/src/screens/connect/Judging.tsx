// The judging screen: one leased pair at a time, by button or key, until
// "Leave"; waiting for work is an ordinary state. Everything the host sent is
// drawn as text, never as markup.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { joining } from '../../api';
import { errorText } from '../../bridge';
import { formatBytes, humanKey } from '../../shared/format';
import { Help, pinnedHelp } from '../../shared/help';
import { imageIsDisplayable, Value } from '../../media';
import type { AttributeValue, MediaItem } from '../../types';
import { answerButton, leftAlone, useSpaceWatch } from '../ab/keys';
import { PairStage } from '../stage/PairStage';
import {
  answered,
  answerPair,
  answering,
  ASK_EVERY,
  askForPair,
  askingFor,
  checkStillShared,
  connected,
  current,
  isWaiting,
  leaveSession,
  receipt,
  refused,
  STILL_SHARED_EVERY,
  trouble,
} from './session';
import { useLive, useRepeat } from './timing';
import { decodedText, fieldRows, figureKeys, figuresOf, receivedItem, stagedPair } from './sides';
import type { Comparison, Material, Wait } from './types';
import { answeredText, sentence, sliceText, transferText, withheldText } from './words';

type Verdict = 'LEFT' | 'RIGHT' | 'EQUAL' | 'SKIP';

const Absent = () => (
  <span class="quiet" title="Not recorded">
    -
  </span>
);

function Evidence({ material, staged }: { material: Material; staged: boolean }) {
  const [opening, setOpening] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const live = useLive();
  const open = async () => {
    setOpening(true);
    setFailure(null);
    try {
      await joining.openMaterial(material.key, material.called);
    } catch (error) {
      if (live.current) setFailure(sentence(errorText(error)));
    } finally {
      if (live.current) setOpening(false);
    }
  };
  const caption = (
    <p class="join-caption">
      {`${material.called} · ${formatBytes(material.size)}${material.already_held ? ' already here' : ''}`}
    </p>
  );
  const trouble = failure && <p class="error">{failure}</p>;
  const openButton = (busy: string) => (
    <button type="button" disabled={opening} onClick={() => void open()}>
      {opening ? busy : 'Open file'}
    </button>
  );

  let body;
  if (material.runs) {
    body = (
      <>
        {caption}
        {trouble}
        <p class="warning">Not opened here: this kind of file can run programs on your computer.</p>
      </>
    );
  } else if (material.on_open) {
    body = (
      <>
        {caption}
        {trouble}
        <p class="connect-row">
          {openButton(material.already_held ? 'Opening…' : 'Fetching…')}
          <span class="muted">
            {material.already_held ? 'Opens in your own app' : 'Fetched when you press it, then opens in your own app'}
          </span>
        </p>
      </>
    );
  } else if (material.source === null) {
    body = (
      <>
        {caption}
        {trouble}
        <p class="muted">Named by the host and not sent.</p>
      </>
    );
  } else if (staged) {
    body = (
      <>
        {caption}
        {trouble}
      </>
    );
  } else {
    const source = material.source;
    const item = receivedItem(material);
    let drawn = null;
    if (material.sense === 'IMAGE' && item && imageIsDisplayable(item)) drawn = <img class="join-picture" src={source} alt={material.called} />;
    else if (material.sense === 'AUDIO') drawn = <audio controls src={source} />;
    else if (material.sense === 'VIDEO') drawn = <video class="join-clip" controls src={source} />;
    else if (material.sense === 'TEXT' && source.startsWith('data:text/')) drawn = <pre class="join-text">{decodedText(source)}</pre>;
    body = drawn ? (
      <>
        {drawn}
        {caption}
        {trouble}
      </>
    ) : (
      <>
        {caption}
        {trouble}
        <p class="connect-row">
          {openButton('Opening…')}
          <span class="muted">Opens in your own app</span>
        </p>
      </>
    );
  }
  return (
    <div class="join-evidence" data-material={material.key}>
      {body}
    </div>
  );
}

function SideCard({
  letter,
  material,
  body,
  keys,
  figures,
  staged,
}: {
  letter: 'A' | 'B';
  material: Material[];
  body: unknown;
  keys: string[];
  figures: Map<string, AttributeValue>;
  staged: Set<string>;
}) {
  const fields = fieldRows(body);
  const empty = material.length === 0 && fields.length === 0 && figures.size === 0;
  return (
    <article class="card ab-side" data-side={letter} aria-label={letter}>
      <span class="ab-letter">{letter}</span>
      {empty ? (
        <p class="muted">The host sent nothing for this one that you were permitted to see.</p>
      ) : (
        <>
          {material.map((m) => (
            <Evidence key={m.key} material={m} staged={staged.has(m.key)} />
          ))}
          {fields.length > 0 && (
            <dl class="card-facts" data-rows="fields">
              {fields.map(([key, text], i) => (
                <div key={i} style={{ display: 'contents' }}>
                  <dt>{key}</dt>
                  <dd>{text === null ? <Absent /> : text}</dd>
                </div>
              ))}
            </dl>
          )}
          {keys.length > 0 && (
            <dl class="card-facts" data-rows="figures">
              {keys.map((key) => (
                <div key={key} style={{ display: 'contents' }}>
                  <dt>{humanKey(key)}</dt>
                  <dd data-key={key}>{figures.has(key) ? <Value fact={figures.get(key)} /> : <Absent />}</dd>
                </div>
              ))}
            </dl>
          )}
        </>
      )}
    </article>
  );
}

function PairView({ pair }: { pair: Comparison }) {
  const [note, setNote] = useState('');
  const noteRef = useRef('');
  const sending = answering.value !== null;
  useSpaceWatch();

  // The note belongs to one lease.
  useEffect(() => {
    noteRef.current = '';
    setNote('');
  }, [pair.lease]);

  const send = (verdict: Verdict) => void answerPair(verdict, noteRef.current);

  // Listening from the moment the pair is drawn, so no key pressed at it is lost.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (leftAlone(event) || event.repeat) return;
      let verdict: Verdict | null = null;
      if (event.key === 'ArrowLeft') verdict = 'LEFT';
      else if (event.key === 'ArrowRight') verdict = 'RIGHT';
      else if (event.key === '=' || event.key === '+') verdict = 'EQUAL';
      else if (event.key === 'Escape' && pinnedHelp.value === 0) verdict = 'SKIP';
      if (verdict === null) return;
      event.preventDefault();
      send(verdict);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const staged = stagedPair(pair.left.material, pair.right.material);
  const onStage = new Set(staged ? [staged[0].id, staged[1].id] : []);
  const leftFigures = figuresOf(pair.left.body);
  const rightFigures = figuresOf(pair.right.body);
  const keys = figureKeys(leftFigures, rightFigures);
  const stageOf = (item: MediaItem | undefined) => item ?? null;

  return (
    <section class="ab join-pair" data-lease={pair.lease}>
      <div class="ab-answers join-answers">
        {(
          [
            ['A', 'Choose A', '←', 'LEFT'],
            ['equal', 'Equal', '=', 'EQUAL'],
            ['skip', 'Skip', 'esc', 'SKIP'],
            ['B', 'Choose B', '→', 'RIGHT'],
          ] as const
        ).map(([answer, label, cap, verdict]) => (
          <button key={answer} type="button" data-answer={answer} disabled={sending} {...answerButton(() => send(verdict))}>
            {label} <kbd aria-hidden="true">{cap}</kbd>
          </button>
        ))}
      </div>
      <p class="muted">
        {sending ? 'Sending your answer…' : 'All four are answers. Skip is recorded too.'}
        <Help label="About skipping">
          <strong>Skip is a recorded answer.</strong> It tells the host that the pair was too close or the available evidence
          was insufficient. It does not choose either side.
        </Help>
      </p>
      <PairStage left={stageOf(staged?.[0])} right={stageOf(staged?.[1])} leftLabel="A" rightLabel="B" />
      <div class="ab-sides">
        <SideCard letter="A" material={pair.left.material} body={pair.left.body} keys={keys} figures={leftFigures} staged={onStage} />
        <SideCard letter="B" material={pair.right.material} body={pair.right.body} keys={keys} figures={rightFigures} staged={onStage} />
      </div>
      <label class="ab-note-field">
        Why, if it is worth saying
        <textarea
          rows={2}
          placeholder="Read for anybody comparing your answer with somebody else's"
          value={note}
          onInput={(event) => {
            const text = (event.currentTarget as HTMLTextAreaElement).value;
            noteRef.current = text;
            setNote(text);
          }}
        />
      </label>
      <p class="ab-status muted">{`Judging on ${sliceText(pair.slice)} · ${transferText(pair.fetched, pair.from_peers, [...pair.left.material, ...pair.right.material])}`}</p>
    </section>
  );
}

function Waiting({ wait }: { wait: Wait | null }) {
  const asking = askingFor.value !== null;
  const standing = wait?.standing ?? null;
  const because = wait?.because ? `${sentence(wait.because)} ` : '';
  return (
    <section class="connect-block join-waiting" data-wait={wait === null ? undefined : asking ? 'asking' : 'shown'}>
      <h2>
        {standing?.goal_met ? 'The host has what it needs. Nothing further is being asked.' : 'Nothing to judge just now.'}
        <Help label="About waiting between comparisons">
          <strong>This is normal, not a fault.</strong> Other judges may be holding the remaining pairs. Stay connected and the
          next available comparison will appear automatically.
        </Help>
      </h2>
      <p class="muted">{`${because}${asking ? 'Asking again now.' : 'Checking again every few seconds.'}`}</p>
      {standing && (
        <dl class="facts">
          <dt>Settled</dt>
          <dd>{standing.settled}</dd>
          <dt>Still unknown</dt>
          <dd>{standing.unknown}</dd>
          {standing.conflicts > 0 && (
            <>
              <dt>Judges disagreeing</dt>
              <dd>{standing.conflicts}</dd>
            </>
          )}
        </dl>
      )}
      <button type="button" class="link" disabled={asking} onClick={() => void askForPair()}>
        Ask now
      </button>
    </section>
  );
}

export function Judging() {
  const joined = connected.value;
  const next = current.value;
  const waiting = isWaiting();

  // Asking for a pair: at once, then every 5,000 ms, while there is none to answer.
  useRepeat(askForPair, ASK_EVERY, waiting);
  // While a pair is on screen: is its decision still shared?
  useRepeat(checkStillShared, STILL_SHARED_EVERY, next?.state === 'comparison', false);

  if (joined === null) return null;
  const pair = next?.state === 'comparison' ? next : null;
  const criterion = pair ? pair.criterion : joined.criterion;
  const version = pair ? pair.criterion_version : joined.criterion_version;
  const line = trouble.value ?? refused.value;
  return (
    <div class="connect-judging">
      <div class="join-bar">
        <span>{`${joined.at.host}:${joined.at.port}`}</span>
        <span class="join-answered muted">{answeredText(answered.value)}</span>
        {joined.withheld.length > 0 && <span class="muted">{withheldText(joined.withheld)}</span>}
        {receipt.value && <span class="join-receipt">{receipt.value}</span>}
        <span class="spacer" />
        <button type="button" class="link" onClick={() => void leaveSession()}>
          Leave
        </button>
      </div>
      <p class="join-criterion">
        <strong>{criterion}</strong>
        {version > 1 && <span class="muted">{` wording ${version}`}</span>}
      </p>
      {line && (
        <p class="error" role="alert">
          {line}
        </p>
      )}
      {pair ? <PairView key="pair" pair={pair} /> : <Waiting wait={next?.state === 'wait' ? next : null} />}
    </div>
  );
}

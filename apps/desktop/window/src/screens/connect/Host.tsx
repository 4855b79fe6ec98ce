// The Host screen: everything it shows comes from the last `HostingStatus`,
// polled every 2,000 ms while the screen is shown and replaced at once by the
// answer of every action.
import { useRef, useState } from 'preact/hooks';
import { hosting } from '../../api';
import { errorText } from '../../bridge';
import { decision } from '../../decision';
import { evidenceLabel, expiryTime, formatDigits } from '../../shared/format';
import { Help } from '../../shared/help';
import { decisions, load } from '../../state';
import { useLive, useRepeat } from './timing';
import { EMPTY_STATUS, type HostingStatus, type McpSetup } from './types';
import {
  candidatesText,
  holdingText,
  judgeGroups,
  kindWords,
  mcpCommandLine,
  mcpEntry,
  requestCheck,
  requestsHeading,
  totalAnswered,
  waitingText,
} from './words';

export const POLL_EVERY = 2000;

function McpPanel() {
  const [setup, setSetup] = useState<McpSetup | null>(null);
  const [busy, setBusy] = useState(false);
  const [trouble, setTrouble] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const live = useLive();

  const prepare = async () => {
    setTrouble(null);
    setCopied(false);
    setBusy(true);
    try {
      const answer = (await hosting.mcpSetup(decision.value)) as McpSetup;
      if (live.current) setSetup(answer);
    } catch (error) {
      if (live.current) setTrouble(errorText(error));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const copy = async (line: string) => {
    try {
      await navigator.clipboard.writeText(line);
      if (live.current) setCopied(true);
    } catch {
      // Nothing is said when the clipboard refuses.
    }
  };

  const line = setup && mcpCommandLine(setup);
  return (
    <section class="connect-block" data-block="mcp">
      <h2>Local MCP</h2>
      {setup === null || line === null ? (
        <>
          <p>Connect a model on this computer as another judge for this shared comparison.</p>
          <button type="button" disabled={busy} onClick={() => void prepare()}>
            {busy ? 'Preparing…' : 'Connect MCP'}
          </button>
        </>
      ) : (
        <>
          <p>For Claude Code, run this once in Terminal.</p>
          <pre class="connect-code">
            <code>{line}</code>
          </pre>
          <p class="connect-row">
            <button type="button" onClick={() => void copy(line)}>
              Copy Claude Code command
            </button>
            {copied && <span class="connect-copied">✓ Copied</span>}
          </p>
          <details>
            <summary>Use another local MCP client</summary>
            <p>
              Add this one entry inside its existing <code>mcpServers</code> object. Keep every other server already there.
            </p>
            <pre class="connect-code">
              <code>{mcpEntry(setup)}</code>
            </pre>
          </details>
          <p class="muted">This configuration is local to this computer and expires when the sharing code changes.</p>
        </>
      )}
      {trouble && (
        <p class="error" role="alert">
          {trouble}
        </p>
      )}
    </section>
  );
}

export function Host() {
  const [status, setStatus] = useState<HostingStatus>(EMPTY_STATUS);
  const [trouble, setTrouble] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const live = useLive();
  const polls = useRef({ asked: 0, landed: 0 });
  const lastTotal = useRef<number | null>(null);

  useRepeat(async () => {
    const number = (polls.current.asked += 1);
    let next: HostingStatus;
    try {
      next = (await hosting.status()) as HostingStatus;
    } catch {
      return;
    }
    if (!live.current || number < polls.current.landed) return;
    polls.current.landed = number;
    setStatus(next);
    // A joiner's answer has changed this workspace's history.
    const total = totalAnswered(next.judges);
    const before = lastTotal.current;
    lastTotal.current = total;
    if (before !== null && before !== total) void load();
  }, POLL_EVERY);

  const act = async (work: () => Promise<unknown>) => {
    setWorking(true);
    setTrouble(null);
    try {
      const next = (await work()) as HostingStatus;
      if (live.current) setStatus(next);
    } catch (error) {
      if (live.current) setTrouble(errorText(error));
    } finally {
      if (live.current) setWorking(false);
    }
  };

  const open = decision.value;
  const name = decisions.value.find((row) => row.id === open)?.name ?? 'this comparison';
  const offered = status.offers.some((offer) => offer.decision === open);
  const share = () => void act(() => hosting.offer(open));
  const several = status.offers.length > 1;
  const offerName = (id: string) => status.offers.find((offer) => offer.decision === id)?.name ?? '';

  return (
    <div class="connect-host">
      <section class="connect-block" data-block="sharing">
        <h2>
          Share this comparison for judging
          <Help label="About sharing a comparison">
            <strong>Only the current pair is shared.</strong> Candidates and history stay on this computer. You approve each
            colleague before they begin, and confirmed connections are encrypted.
          </Help>
        </h2>
        {offered ? (
          <p>“{name}” is being shared on this network. Send the join code below to a colleague.</p>
        ) : status.offers.length === 0 ? (
          <>
            <p>
              Colleagues see one pair at a time, with only the material needed to judge it. Their answers return here under
              their names.
            </p>
            <button type="button" class="primary" disabled={working} onClick={share}>
              {working ? 'Starting…' : `Share “${name}”`}
            </button>
          </>
        ) : (
          <p>“{name}” is not being shared. Add it to the shared comparisons below when you are ready.</p>
        )}
        {trouble && (
          <p class="error" role="alert">
            {trouble}
          </p>
        )}
      </section>

      {status.requests.length > 0 && (
        <section class="connect-block" data-block="requests">
          <h2>
            {requestsHeading(status.requests.length)}
            <Help label="About confirming a request">
              <strong>The digits verify the connection.</strong> Compare them with the digits on your colleague's screen.
              Matching digits mean the machines are talking directly; names alone are not proof. Unanswered requests expire
              after roughly two minutes.
            </Help>
          </h2>
          {status.requests.map((request) => (
            <div class="connect-request" key={request.request} data-request={request.request}>
              <p>
                <strong>{request.judge.identity || request.judge.id}</strong>{' '}
                <span class="muted">{waitingText(request.waiting)}</span>
              </p>
              <p class="connect-digits">{formatDigits(request.digits)}</p>
              <p>{requestCheck(request.judge.kind)}</p>
              <p class="connect-row">
                <button type="button" class="primary" onClick={() => void act(() => hosting.confirm(request.request))}>
                  They match, let them in
                </button>
                <button type="button" class="link" onClick={() => void act(() => hosting.refuse(request.request))}>
                  They do not match
                </button>
              </p>
            </div>
          ))}
        </section>
      )}

      {status.code !== null && (
        <section class="connect-block" data-block="invitation">
          <p class="connect-eyebrow">Invitation</p>
          <h2>
            Share this join code{' '}
            <span class="connect-live" role="status">
              Ready
            </span>
          </h2>
          <p class="connect-code-text">{status.code}</p>
          <p>Ask your colleague to enter this code on their Join screen.</p>
          {status.handle !== null && (
            <p>
              Machine {status.handle}
              <Help label="Why the list shows a handle rather than a name">
                <strong>A private, stable label.</strong> It helps colleagues distinguish several hosts without revealing a
                machine, person, or comparison name. It stays the same so this installation is recognisable later.
              </Help>
            </p>
          )}
          <p>
            {status.expires !== null
              ? `This code stops working at ${expiryTime(status.expires)}, and a new one takes its place here.`
              : 'This code will be replaced after a few hours.'}
            <Help label="About the code being replaced">
              <strong>Codes expire after roughly four hours.</strong> Generate one sooner if the wrong person saw it. Existing
              judges stay connected, and you still confirm every new request by matching digits.
            </Help>
          </p>
          <button type="button" class="link" disabled={working} onClick={() => void act(() => hosting.newCode())}>
            Use a new code
          </button>
          <dl class="facts">
            <dt>
              This machine
              <Help label="About the address">
                <strong>Use this when discovery is blocked.</strong> Guest and corporate networks may hide nearby hosts. Your
                colleague can enter this address manually instead.
              </Help>
            </dt>
            <dd>{status.address !== null ? `${status.address}:${status.port}` : `port ${status.port}`}</dd>
            <dt>Network discovery</dt>
            <dd class={status.advertised ? undefined : 'warning'}>
              {status.advertised
                ? 'On. Colleagues can find this machine automatically.'
                : 'Off. Colleagues will need the address above.'}
            </dd>
          </dl>
        </section>
      )}

      {/* Made afresh for a new code, another open decision, and its offer starting or stopping: a set-up
          or a refusal shown before then no longer holds. */}
      {status.code !== null && <McpPanel key={JSON.stringify([status.code, open, offered])} />}

      {status.offers.length > 0 && (
        <section class="connect-block" data-block="offers">
          <h2>Shared comparisons</h2>
          <ul class="connect-list">
            {status.offers.map((offer) => (
              <li key={offer.decision} data-offer={offer.decision}>
                <span>{offer.name}</span> <span class="muted">{candidatesText(offer.candidates)}</span>{' '}
                <button type="button" class="link" disabled={working} onClick={() => void act(() => hosting.stop(offer.decision))}>
                  Stop sharing
                </button>
              </li>
            ))}
          </ul>
          {!offered && (
            <button type="button" class="link" disabled={working} onClick={share}>
              Also share “{name}”
            </button>
          )}
          <p class="muted">
            Stopping sharing removes the comparison immediately, including for colleagues already connected. Other shared
            comparisons stay available.
          </p>
        </section>
      )}

      {status.code !== null && (
        <section class="connect-block" data-block="judges">
          <h2>
            Judges
            <Help label="About judges and evidence">
              <strong>Evidence types are judged independently.</strong> Copy, images, audio, and video each have their own
              queue, so the same pair may be judged once per evidence type. Several judges can work across those queues in
              parallel.
            </Help>
          </h2>
          {status.judges.length === 0 ? (
            <p class="muted">Nobody has joined yet. They need the code above, and to be on this network.</p>
          ) : (
            judgeGroups(status.judges).map((group) => (
              <div class="connect-group" key={`${group.decision}\n${group.layer}`}>
                <p class="connect-group-line">
                  {`Judging on ${evidenceLabel(group.layer)}`}
                  {several && ` in “${offerName(group.decision)}”`}
                </p>
                <ul class="connect-list">
                  {group.judges.map((judge) => (
                    <li key={judge.id} data-judge={judge.id}>
                      <strong>{judge.identity || judge.id}</strong> <span class="muted">{kindWords(judge.kind)}</span>{' '}
                      <span>{holdingText(judge)}</span>
                    </li>
                  ))}
                </ul>
              </div>
            ))
          )}
        </section>
      )}
    </div>
  );
}

// The Join side's pairing screens: choosing a host and one of its offers,
// choosing the senses, then the six digits until the host lets this window in.
// What they hold is dropped with the screen; the session lives in `session`.
import { useEffect, useRef, useState } from 'preact/hooks';
import { joining } from '../../api';
import { errorText } from '../../bridge';
import { formatDigits } from '../../shared/format';
import { Help } from '../../shared/help';
import { instance } from '../../state';
import { ADMITTED_EVERY, connected, enter } from './session';
import { useLive, useRepeat } from './timing';
import type { Admitted, Confirming, Found, Offer, Where } from './types';
import { candidatesText, inSenseOrder, SENSES, sentence, validAddress } from './words';
import { Judging } from './Judging';

export const DISCOVER_EVERY = 2000;
const CODE_LIMIT = 12;

interface Picked {
  at: Where;
  offer: Offer;
}

/** What one route (a listed host or a typed address) last asked and heard. */
interface Asked {
  id: string;
  offers: Offer[] | null;
  failure: string | null;
}

function OfferButtons({ offers, at, onPick }: { offers: Offer[]; at: Where; onPick(picked: Picked): void }) {
  return (
    <ul class="connect-list">
      {offers.map((offer) => (
        <li key={offer.decision}>
          <button type="button" class="connect-offer" onClick={() => onPick({ at, offer })}>
            <span>{offer.name}</span> <span class="muted">{candidatesText(offer.candidates)}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

function HostChoice({ code, setCode, onPick }: { code: string; setCode(code: string): void; onPick(picked: Picked): void }) {
  const [found, setFound] = useState<Found>({ listening: true, hosts: [] });
  const [asked, setAsked] = useState<Asked | null>(null);
  const [typed, setTyped] = useState('');
  const [byAddress, setByAddress] = useState<{ offers: Offer[] | null; asking: boolean; failure: string | null }>({
    offers: null,
    asking: false,
    failure: null,
  });
  // Only the latest ask of each route is kept: every new ask, and every edit
  // that makes an answer stale, moves its counter on.
  const hostAsks = useRef(0);
  const addressAsks = useRef(0);
  const live = useLive();
  const trimmed = code.trim();

  useRepeat(
    () =>
      joining.hosts().then(
        (answer) => live.current && setFound(answer as Found),
        () => {},
      ),
    DISCOVER_EVERY,
  );

  const changeCode = (text: string) => {
    const next = text.toUpperCase().slice(0, CODE_LIMIT);
    setCode(next);
    hostAsks.current += 1;
    setAsked(null);
    addressAsks.current += 1;
    setByAddress({ offers: null, asking: false, failure: null });
  };

  const askHost = (id: string, at: Where) => {
    const number = (hostAsks.current += 1);
    setAsked({ id, offers: null, failure: null });
    joining.offeredAt(at, trimmed).then(
      (offers) => live.current && number === hostAsks.current && setAsked({ id, offers: offers as Offer[], failure: null }),
      (error) =>
        live.current && number === hostAsks.current && setAsked({ id, offers: null, failure: sentence(errorText(error)) }),
    );
  };

  const address = validAddress(typed);
  const canFind = address !== null && trimmed !== '' && !byAddress.asking;
  const find = () => {
    if (!canFind || address === null) return;
    const number = (addressAsks.current += 1);
    setByAddress({ offers: null, asking: true, failure: null });
    const landed = (state: { offers: Offer[] | null; failure: string | null }) =>
      live.current && number === addressAsks.current && setByAddress({ ...state, asking: false });
    joining.offeredAt(address, trimmed).then(
      (offers) => landed({ offers: offers as Offer[], failure: null }),
      (error) => landed({ offers: null, failure: sentence(errorText(error)) }),
    );
  };
  const editAddress = (text: string) => {
    setTyped(text);
    addressAsks.current += 1;
    setByAddress({ offers: null, asking: false, failure: null });
  };

  return (
    <div class="connect-join" data-join="host">
      <section class="connect-block">
        <h2>
          Join a comparison
          <Help label="About joining a comparison">
            <strong>You receive pairs, not their workspace.</strong> Candidates and history stay with the host. You see only
            the evidence needed for each pair, and your answers return under your name.
          </Help>
        </h2>
        <p>
          Enter the code shown by the host. Choose their comparison, then check that both screens show the same six digits
          before they let you in.
        </p>
      </section>
      <section class="connect-block">
        <h2>
          <label for="join-code">Join code</label>
          <Help label="About the pairing code">
            <strong>The code reveals what the host is sharing.</strong> It also puts your join request on their screen. You
            are admitted only after both of you compare the six digits shown next.
          </Help>
        </h2>
        <input
          id="join-code"
          type="text"
          class="connect-code-field"
          placeholder="XXXXXX"
          maxLength={CODE_LIMIT}
          autocomplete="off"
          spellcheck={false}
          value={code}
          onInput={(event) => {
            const field = event.currentTarget as HTMLInputElement;
            changeCode(field.value);
            field.value = field.value.toUpperCase().slice(0, CODE_LIMIT);
          }}
        />
      </section>
      <section class="connect-block" data-block="network">
        <h2>
          On this network
          <Help label="About finding a host on the network">
            <strong>Nearby hosts appear automatically.</strong> Discovery reveals only a private handle and address. If guest
            or corporate wifi blocks discovery, enter the host's address below.
          </Help>
        </h2>
        {!found.listening ? (
          <p class="muted">
            This machine cannot hear the announcements, which usually means the network blocks them. Nothing is wrong with
            the host. Ask for its address and use the field below.
          </p>
        ) : found.hosts.length === 0 ? (
          <p class="muted">Looking for nearby hosts. If none appear, ask the host for their address and enter it below.</p>
        ) : (
          <ul class="connect-list">
            {found.hosts.map((host) => {
              const mine = asked?.id === host.id ? asked : null;
              const status =
                trimmed === ''
                  ? 'type the code above'
                  : mine && mine.offers === null && mine.failure === null
                    ? 'asking...'
                    : 'See shared comparisons';
              return (
                <li key={host.id} data-host={host.id}>
                  <button type="button" disabled={trimmed === ''} onClick={() => askHost(host.id, host.at)}>
                    <span>{host.id}</span> <span class="muted">{status}</span>
                  </button>
                  {mine?.failure && <p class="error">{mine.failure}</p>}
                  {mine?.offers && mine.offers.length === 0 && <p class="muted">nothing shared just now</p>}
                  {mine?.offers && mine.offers.length > 0 && <OfferButtons offers={mine.offers} at={host.at} onPick={onPick} />}
                </li>
              );
            })}
          </ul>
        )}
      </section>
      <section class="connect-block" data-block="address">
        <h2>
          <label for="join-address">By address</label>
        </h2>
        <p class="connect-row">
          <input
            id="join-address"
            type="text"
            placeholder="HOST:PORT"
            autocomplete="off"
            spellcheck={false}
            value={typed}
            onInput={(event) => editAddress((event.currentTarget as HTMLInputElement).value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                find();
              }
            }}
          />
          <button type="button" disabled={!canFind} onClick={find}>
            {byAddress.asking ? 'Looking…' : 'Find host'}
          </button>
        </p>
        {typed.trim() !== '' && address === null && <p class="muted">An address and a port, written as host:port.</p>}
        {address !== null && trimmed === '' && (
          <p class="muted">The pairing code above first. A host answers this to nobody without it.</p>
        )}
        {byAddress.failure && <p class="error">{byAddress.failure}</p>}
        {byAddress.offers && byAddress.offers.length === 0 && (
          <p class="muted">That host is reachable but is not sharing a comparison.</p>
        )}
        {byAddress.offers && byAddress.offers.length > 0 && address && (
          <OfferButtons offers={byAddress.offers} at={address} onPick={onPick} />
        )}
      </section>
    </div>
  );
}

function Digits({ digits, name, onStop }: { digits: string; name: string; onStop(): void }) {
  return (
    <section class="connect-block connect-join" data-join="digits">
      <h2>
        Check these against their screen
        <Help label="About the six digits">
          <strong>Matching digits verify a direct connection.</strong> Compare them with the host's screen before they
          confirm you. Different digits mean the connection should be refused.
        </Help>
      </h2>
      <p class="connect-digits">{formatDigits(digits)}</p>
      <p>
        The person hosting “{name}” is being shown six digits as well. If theirs are these six, they let you in. If theirs
        are different, tell them to refuse: somebody else is between the two of you.
      </p>
      <p class="muted">Waiting for them to confirm…</p>
      <button type="button" class="link" onClick={onStop}>
        Stop waiting
      </button>
    </section>
  );
}

const FIRST_SENSES = ['TEXT', 'IMAGE', 'AUDIO', 'VIDEO', 'FIGURES'];

function SenseChoice({ picked, code, onBack }: { picked: Picked; code: string; onBack(): void }) {
  const [senses, setSenses] = useState<string[]>(FIRST_SENSES);
  const [asking, setAsking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Confirming | null>(null);
  const live = useLive();

  // While the digits are up: one admitted_yet at once and every 400 ms, never two out.
  useEffect(() => {
    if (confirming === null) return;
    let up = true;
    let out = false;
    const tick = async () => {
      if (out) return;
      out = true;
      try {
        const answer = (await joining.admitted()) as Admitted;
        if (!up || !live.current) return;
        if (answer.state === 'waiting') return;
        up = false;
        setConfirming(null);
        if (answer.state !== 'given_up' && answer.joined) enter(answer.joined);
      } catch (error) {
        if (!up || !live.current) return;
        up = false;
        setConfirming(null);
        setFailure(sentence(errorText(error)));
      } finally {
        out = false;
      }
    };
    void tick();
    const timer = setInterval(() => void tick(), ADMITTED_EVERY);
    return () => {
      up = false;
      clearInterval(timer);
    };
  }, [confirming]);

  const join = async () => {
    setAsking(true);
    setFailure(null);
    try {
      const answer = (await joining.join(picked.at, picked.offer.decision, senses, code.trim())) as Confirming;
      if (live.current) setConfirming(answer);
    } catch (error) {
      if (live.current) setFailure(sentence(errorText(error)));
    } finally {
      if (live.current) setAsking(false);
    }
  };

  if (confirming !== null) {
    return (
      <Digits
        digits={confirming.digits}
        name={picked.offer.name}
        onStop={() => {
          setConfirming(null);
          void joining.leave().catch(() => {});
        }}
      />
    );
  }

  const toggle = (sense: string, on: boolean) =>
    setSenses((now) => inSenseOrder(on ? [...now, sense] : now.filter((s) => s !== sense)));
  const offer = picked.offer;
  return (
    <div class="connect-join" data-join="senses">
      <section class="connect-block">
        <h2>{offer.name}</h2>
        <p class="muted">{`${candidatesText(offer.candidates)}, hosted at ${picked.at.host}:${picked.at.port}`}</p>
        <p>
          Answering as {instance.value?.name ?? ''}
          <Help label="About the name your answers are recorded under">
            <strong>This identifies your answers to the host.</strong> Change it under Settings. Existing answers keep the
            name they were originally recorded under.
          </Help>
        </p>
      </section>
      <section class="connect-block">
        <h2>
          What you will look at
          <Help label="About what you will look at">
            <strong>The host sends only the evidence you select.</strong> Numbers and figures are the values recorded for
            each candidate, such as a price or a capacity, rather than files. Other files are anything Kestrabel cannot show
            itself, such as Photoshop or Figma documents, and open in the application your computer uses for them. Your
            answers are recorded against what you chose, so another judge can assess the same pair using something
            different.
          </Help>
        </h2>
        {SENSES.map(([sense, label]) => (
          <label class="check" key={sense}>
            <input
              type="checkbox"
              checked={senses.includes(sense)}
              onChange={(event) => toggle(sense, (event.currentTarget as HTMLInputElement).checked)}
            />
            {label}
            {sense === 'FILES' && <span class="muted"> open in your own apps</span>}
          </label>
        ))}
        {senses.length === 0 && <p class="warning">Choose at least one, or there is nothing you could be sent.</p>}
      </section>
      <section class="connect-block">
        <p>
          Pressing Join puts a request on their screen with six digits on it, and the same six on yours. They let you in by
          seeing that the two agree.
        </p>
        {failure && (
          <p class="error" role="alert">
            {failure}
          </p>
        )}
        <p class="connect-row">
          <button type="button" class="primary" disabled={asking || senses.length === 0} onClick={() => void join()}>
            {asking ? 'Joining…' : 'Join'}
          </button>
          <button type="button" class="link" onClick={onBack}>
            Pick a different comparison
          </button>
        </p>
      </section>
    </div>
  );
}

function Pairing() {
  const [code, setCode] = useState('');
  const [picked, setPicked] = useState<Picked | null>(null);
  if (picked === null) return <HostChoice code={code} setCode={setCode} onPick={setPicked} />;
  return <SenseChoice picked={picked} code={code} onBack={() => setPicked(null)} />;
}

/** The judging screen once admitted; the pairing screens before. */
export function Join() {
  return connected.value === null ? <Pairing /> : <Judging />;
}

// The Join side's window-lifetime state: the session, the pair in hand, what
// the last answer left on screen, the answers recorded and the two in-flight
// markers. It outlives
// the screen, so a tab change shows the same pair and re-arms nothing.
//
// Invariants kept here:
// - at most one next_comparison and one submit_judgement are out; a reply is
//   used only while its marker is still the one held;
// - an answer's reply is used only under the session number it was sent under
//   and while the comparison on screen still has its lease.
import { signal } from '@preact/signals';
import { joining } from '../../api';
import { errorText } from '../../bridge';
import type { Joined, Next } from './types';
import { sentence } from './words';

export const ASK_EVERY = 5000;
/** How often a pair on screen checks that its decision is still shared. */
export const STILL_SHARED_EVERY = 5000;
export const ADMITTED_EVERY = 400;

export const connected = signal<Joined | null>(null);
export const current = signal<Next | null>(null);
export const trouble = signal<string | null>(null);
export const receipt = signal<string | null>(null);
export const refused = signal<string | null>(null);
export const answering = signal<{ lease: string } | null>(null);
export const askingFor = signal<object | null>(null);
export const sessionNumber = signal<number>(0);
/** Answers the host recorded from this window in the session on screen. */
export const answered = signal<number>(0);

export const CROSSCHECKED =
  'The host had already worked that pair out, so your answer tested it rather than adding a new fact.';

/** Said when the undo or redo key is pressed at the judging screen. */
export const UNDONE_BY_HOST =
  "Answers sent to a host are kept in the host's history, so the person hosting undoes them there.";

function clearPair(): void {
  current.value = null;
  trouble.value = null;
  receipt.value = null;
  refused.value = null;
  answering.value = null;
  askingFor.value = null;
}

/** Admission: the judging screen takes over with nothing left from before. */
export function enter(joined: Joined): void {
  sessionNumber.value += 1;
  connected.value = joined;
  answered.value = 0;
  clearPair();
}

export async function leaveSession(): Promise<void> {
  sessionNumber.value += 1;
  connected.value = null;
  answered.value = 0;
  clearPair();
  await joining.leave().catch(() => {});
}

export const isWaiting = (): boolean =>
  answering.value === null && (current.value === null || current.value.state === 'wait');

export async function askForPair(): Promise<void> {
  if (askingFor.value !== null) return;
  const marker = {};
  askingFor.value = marker;
  try {
    const next = (await joining.next()) as Next;
    if (askingFor.value === marker) {
      current.value = next;
      trouble.value = null;
    }
  } catch (error) {
    if (askingFor.value === marker) trouble.value = sentence(errorText(error));
  } finally {
    if (askingFor.value === marker) askingFor.value = null;
  }
}

// Refusals after which the host will never take this answer: the lease is
// gone, or the decision is no longer shared and its leases went with it.
const FINAL = /no such lease|no longer in your hands|no longer offering that decision/i;

const WITHDRAWN = /no longer offering that decision/i;

/**
 * While a pair is on screen: asks how the decision stands, so that a host
 * that stopped sharing it is seen before the pair is answered. That refusal
 * is final, as it is for an answer; any other failure changes nothing.
 */
let checking = false;

export async function checkStillShared(): Promise<void> {
  const pair = current.value;
  if (checking || pair === null || pair.state !== 'comparison' || answering.value !== null) return;
  const number = sessionNumber.value;
  checking = true;
  try {
    await joining.standing();
  } catch (error) {
    const text = errorText(error);
    const now = current.value;
    const stillOn = sessionNumber.value === number && now?.state === 'comparison' && now.lease === pair.lease;
    if (WITHDRAWN.test(text) && stillOn && answering.value === null) {
      refused.value = sentence(text);
      trouble.value = null;
      current.value = null;
    }
  } finally {
    checking = false;
  }
}

export async function answerPair(verdict: 'LEFT' | 'RIGHT' | 'EQUAL' | 'SKIP', note: string): Promise<void> {
  const pair = current.value;
  if (answering.value !== null || pair === null || pair.state !== 'comparison') return;
  const lease = pair.lease;
  const marker = { lease };
  answering.value = marker;
  receipt.value = null;
  refused.value = null;
  const number = sessionNumber.value;
  const stillOn = () => {
    const now = current.value;
    return sessionNumber.value === number && now?.state === 'comparison' && now.lease === lease;
  };
  try {
    const recorded = (await joining.submit(lease, verdict, note.trim() || null)) as { crosscheck?: boolean } | null;
    if (sessionNumber.value === number) answered.value += 1;
    if (stillOn()) {
      receipt.value = recorded?.crosscheck === true ? CROSSCHECKED : null;
      current.value = null;
    }
  } catch (error) {
    if (stillOn()) {
      const text = errorText(error);
      if (FINAL.test(text)) {
        // The pair is gone for good, and what went wrong with it goes too.
        refused.value = sentence(text);
        trouble.value = null;
        current.value = null;
      } else {
        trouble.value = sentence(text);
      }
    }
  } finally {
    if (answering.value === marker) answering.value = null;
  }
}

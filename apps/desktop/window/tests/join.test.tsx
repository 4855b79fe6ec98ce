import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { settle, viewOf } from './fakeBridge';
import { byText, click, mount, page, sent, type } from './cardsKit';
import { sentence, validAddress } from '../src/screens/connect/words';

const OFFER = { decision: 'dec-remote', name: 'Bikes', candidates: 3 };
const AT = { host: '192.168.1.20', port: 8080 };
const JOINED = { at: AT, decision: OFFER.decision, withheld: [], criterion: 'Which would you ride?', criterion_version: 1 };

beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] }));
afterEach(() => vi.useRealTimers());

async function joinScreen() {
  const fresh = await page(viewOf('Chairs', []));
  fresh.state.instance.value = { name: 'Ann', id: 'i-ann' };
  const { Join } = await import('../src/screens/connect/Join');
  const session = await import('../src/screens/connect/session');
  const root = await mount(() => <Join />);
  const code = () => root.querySelector<HTMLInputElement>('#join-code')!;
  const address = () => root.querySelector<HTMLInputElement>('#join-address')!;
  const find = () => byText(root, 'button', 'Find host') ?? byText(root, 'button', 'Looking…');
  const answer = async (command: string, value: unknown, index = 0) => {
    const call = fresh.fake.pending(command)[index];
    if (!call) throw new Error(`no ${command} out`);
    await act(async () => (value instanceof Error ? call.reject(value.message) : call.resolve(value)));
    await act(settle);
  };
  const tick = async (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
  return { ...fresh, root, session, code, address, find, answer, tick };
}

/** Typed code, address, the offer picked: the sense-choice screen. */
async function senseChoice() {
  const screen = await joinScreen();
  await type(screen.code(), 'ab12cd');
  await type(screen.address(), '192.168.1.20:8080');
  await click(screen.find());
  await screen.answer('offered_at', [OFFER]);
  await click(byText(screen.root, 'button', 'Bikes'));
  return screen;
}

describe('address and sentence rules', () => {
  it.each([
    [':80', false],
    ['h:0', false],
    ['h:65536', false],
    ['h:', false],
    ['a:b:1', false],
    ['[::1]:80', false],
    ['host', false],
    ['192.168.1.20:8080', true],
    [' kb.local:65535 ', true],
  ])('%j valid: %s', (text, valid) => expect(validAddress(text) !== null).toBe(valid));

  it.each([
    ['  the host refused: no such lease ', 'The host refused: no such lease.'],
    ['Done!', 'Done!'],
    ['why?', 'Why?'],
    ['ends.', 'Ends.'],
    ['   ', ''],
  ])('%j reads as %j', (text, said) => expect(sentence(text)).toBe(said));
});

describe('the Connect switch', () => {
  it('keeps its side when the screen is left and shown again', async () => {
    await page(viewOf('Chairs', []));
    const { Connect } = await import('../src/screens/connect/Connect');
    let root = await mount(() => <Connect />);
    expect(root.querySelector('.connect-host')).toBeTruthy();
    await click(byText(root, '.connect-switch button', 'Join'));
    expect(root.querySelector('[data-join="host"]')).toBeTruthy();
    root = await mount(() => <Connect />);
    expect(root.querySelector('[data-join="host"]')).toBeTruthy();
    expect(byText(root, '.connect-switch button', 'Join')?.getAttribute('aria-pressed')).toBe('true');
  });
});

describe('host choice', () => {
  it('sends the code upper-cased and trimmed, and cuts the field at 12 characters', async () => {
    const { code, address, find, fake } = await joinScreen();
    await type(code(), ' ab12cd ');
    expect(code().value).toBe(' AB12CD ');
    await type(address(), '192.168.1.20:8080');
    await click(find());
    expect(sent(fake, 'offered_at')).toEqual([{ at: AT, code: 'AB12CD' }]);
    await type(code(), 'abcdefghijklmnop');
    expect(code().value).toBe('ABCDEFGHIJKL');
  });

  it.each([':80', 'h:0', 'h:65536', 'h:', 'a:b:1'])('keeps "Find host" disabled for %j', async (text) => {
    const { code, address, find, root } = await joinScreen();
    await type(code(), 'AB12CD');
    await type(address(), text);
    expect((find() as HTMLButtonElement).disabled).toBe(true);
    expect(root.textContent).toContain('An address and a port, written as host:port.');
  });

  it('enables "Find host" for a dotted address once there is a code', async () => {
    const { code, address, find, root } = await joinScreen();
    await type(address(), '192.168.1.20:8080');
    expect((find() as HTMLButtonElement).disabled).toBe(true);
    expect(root.textContent).toContain('The pairing code above first.');
    await type(code(), 'AB12CD');
    expect((find() as HTMLButtonElement).disabled).toBe(false);
  });

  it('shows a listed host\'s offers and drops them, and the old answer, when the code changes', async () => {
    const { code, root, answer, fake } = await joinScreen();
    await answer('discover_hosts', { listening: true, hosts: [{ id: 'kb-4f2a', at: AT }] });
    const row = () => root.querySelector('[data-host="kb-4f2a"]')!;
    expect(row().textContent).toContain('type the code above');
    await type(code(), 'AB12CD');
    await click(row().querySelector('button'));
    expect(row().textContent).toContain('asking...');
    await answer('offered_at', [OFFER]);
    expect(row().textContent).toContain('Bikes');
    expect(row().textContent).toContain('3 candidates');
    await type(code(), 'AB12CE');
    expect(row().textContent).not.toContain('Bikes');
    await click(row().querySelector('button'));
    await type(code(), 'AB12CF');
    await answer('offered_at', [OFFER]);
    expect(row().textContent).not.toContain('Bikes');
    expect(row().textContent).toContain('See shared comparisons');
    await click(row().querySelector('button'));
    await answer('offered_at', new Error('the host refused: that pairing code is not the one on the host\'s screen'));
    expect(row().querySelector('.error')?.textContent).toBe("The host refused: that pairing code is not the one on the host's screen.");
    expect(sent(fake, 'offered_at').map((a) => a.code)).toEqual(['AB12CD', 'AB12CE', 'AB12CF']);
  });

  it('says when discovery cannot hear, and asks again every 2,000 ms', async () => {
    const { root, answer, tick, fake } = await joinScreen();
    await answer('discover_hosts', { listening: false, hosts: [] });
    expect(root.textContent).toContain('This machine cannot hear the announcements');
    await tick(2000);
    expect(sent(fake, 'discover_hosts')).toHaveLength(2);
  });
});

describe('sense choice and the digits', () => {
  it('joins with the senses in their fixed order and polls admitted_yet one call at a time', async () => {
    const { root, fake, answer, tick, session } = await senseChoice();
    expect(root.textContent).toContain('3 candidates, hosted at 192.168.1.20:8080');
    expect(root.textContent).toContain('Answering as Ann');
    const box = (label: string) => byText(root, 'label', label)!.querySelector('input')!;
    await click(box('Pictures'));
    await click(box('Other files'));
    await click(box('Pictures'));
    await click(byText(root, 'button', 'Join'));
    expect(sent(fake, 'join_host')).toEqual([
      { at: AT, decision: OFFER.decision, senses: ['TEXT', 'IMAGE', 'AUDIO', 'VIDEO', 'FIGURES', 'FILES'], code: 'AB12CD' },
    ]);
    await answer('join_host', { digits: '048213', decision: OFFER.decision, at: AT });
    expect(root.querySelector('.connect-digits')?.textContent).toBe('048 213');
    expect(root.textContent).toContain('The person hosting “Bikes” is being shown six digits as well.');
    expect(fake.pending('admitted_yet')).toHaveLength(1);
    await tick(1200);
    expect(sent(fake, 'admitted_yet')).toHaveLength(1);
    await answer('admitted_yet', { state: 'waiting' });
    await tick(400);
    expect(sent(fake, 'admitted_yet')).toHaveLength(2);
    await answer('admitted_yet', { state: 'in', joined: JOINED });
    expect(session.connected.value).toEqual(JOINED);
    expect(sent(fake, 'next_comparison')).toHaveLength(1);
  });

  it('takes the digits down silently on "given_up", and with the sentence on a failure', async () => {
    const { root, fake, answer } = await senseChoice();
    const join = async () => {
      await click(byText(root, 'button', 'Join'));
      await answer('join_host', { digits: '048213' });
    };
    await join();
    await answer('admitted_yet', { state: 'given_up' });
    expect(root.querySelector('.connect-digits')).toBeNull();
    expect(root.querySelector('[data-join="senses"]')).toBeTruthy();
    expect(root.querySelector('.error')).toBeNull();
    await join();
    await answer('admitted_yet', new Error('the host refused: the person hosting did not confirm that request'));
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(
      'The host refused: the person hosting did not confirm that request.',
    );
    await join();
    await click(byText(root, 'button', 'Stop waiting'));
    expect(sent(fake, 'leave')).toHaveLength(1);
    expect(root.querySelector('[data-join="senses"]')).toBeTruthy();
  });

  it('keeps Join disabled with no sense chosen, and goes back keeping the code', async () => {
    const { root, code } = await senseChoice();
    for (const label of ['Text', 'Pictures', 'Audio', 'Video', 'Numbers and figures'])
      await click(byText(root, 'label', label)!.querySelector('input'));
    expect(root.textContent).toContain('Choose at least one, or there is nothing you could be sent.');
    expect((byText(root, 'button', 'Join') as HTMLButtonElement).disabled).toBe(true);
    await click(byText(root, 'button', 'Pick a different comparison'));
    expect(code().value).toBe('AB12CD');
  });
});

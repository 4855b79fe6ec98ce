import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { settle, viewOf } from './fakeBridge';
import { byText, click, mount, page, sent } from './cardsKit';
import { EMPTY_STATUS, type HostingStatus } from '../src/screens/connect/types';

const DECISION = 'dec-chairs';
const OTHER = 'dec-lamps';

const status = (extra: Partial<HostingStatus> = {}): HostingStatus => ({ ...EMPTY_STATUS, ...extra });

const hosting = (extra: Partial<HostingStatus> = {}) =>
  status({
    code: 'K7Q2XM',
    expires: Date.now() + 3_600_000,
    port: 40123,
    address: '192.168.1.20',
    advertised: true,
    handle: 'kb-4f2a',
    offers: [{ decision: DECISION, name: 'Chairs', candidates: 4 }],
    ...extra,
  });

const judge = (id: string, answered: number, extra: Record<string, unknown> = {}) => ({
  decision: DECISION,
  layer: 'everything',
  id,
  identity: `Judge ${id}`,
  kind: 'PERSON',
  holding: 0,
  answered,
  ...extra,
});

const request = (id: string, digits: string, waiting: number) => ({
  request: id,
  decision: DECISION,
  judge: { id: `j-${id}`, identity: `Person ${id}`, kind: 'PERSON', senses: ['TEXT'], concurrency: 1 },
  digits,
  waiting,
});

beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] }));
afterEach(() => vi.useRealTimers());

async function hostScreen() {
  const fresh = await page(viewOf('Chairs', ['c1', 'c2']));
  fresh.decision.decision.value = DECISION;
  fresh.state.decisions.value = [
    { id: DECISION, name: 'Chairs', candidates: 4, archived: false },
    { id: OTHER, name: 'Lamps', candidates: 2, archived: false },
  ];
  const { Host } = await import('../src/screens/connect/Host');
  const root = await mount(() => <Host />);
  const poll = async (answer: HostingStatus) => {
    const [call] = fresh.fake.pending('hosting_status');
    if (!call) throw new Error('no poll out');
    await act(async () => call.resolve(answer));
    await act(settle);
  };
  const tick = async () => act(async () => void vi.advanceTimersByTime(2000));
  const blocks = () => [...root.querySelectorAll('[data-block]')].map((b) => b.getAttribute('data-block'));
  return { ...fresh, root, poll, tick, blocks };
}

describe('the Host screen', () => {
  it('before anything is offered shows only the sharing block, and shows the start_hosting answer at once', async () => {
    const { root, fake, poll, blocks } = await hostScreen();
    await poll(status());
    expect(blocks()).toEqual(['sharing']);
    const share = byText(root, 'button', 'Share “Chairs”');
    expect(share).toBeTruthy();
    await click(share);
    expect(sent(fake, 'start_hosting')).toEqual([{ decision: DECISION }]);
    expect(root.textContent).toContain('Starting…');
    await act(async () => fake.pending('start_hosting')[0].resolve(hosting()));
    await act(settle);
    expect(sent(fake, 'hosting_status')).toHaveLength(1);
    expect(blocks()).toEqual(['sharing', 'invitation', 'mcp', 'offers', 'judges']);
    expect(root.querySelector('.connect-code-text')?.textContent).toBe('K7Q2XM');
    expect(root.textContent).toContain('“Chairs” is being shared on this network.');
    expect(root.textContent).toContain('192.168.1.20:40123');
    expect(root.textContent).toContain('Nobody has joined yet.');
  });

  it('shows a failed action unchanged and keeps the status; a failed poll is silent', async () => {
    const { root, fake, poll, tick } = await hostScreen();
    await poll(hosting({ offers: [{ decision: OTHER, name: 'Lamps', candidates: 2 }] }));
    expect(root.textContent).toContain('“Chairs” is not being shared. Add it to the shared comparisons below');
    await click(byText(root, 'button', 'Also share “Chairs”'));
    await act(async () => fake.pending('start_hosting')[0].reject('the store is busy'));
    await act(settle);
    expect(root.querySelector('[data-block="sharing"] [role="alert"]')?.textContent).toBe('the store is busy');
    await tick();
    await act(async () => fake.pending('hosting_status')[0].reject('poisoned lock: another task failed inside'));
    await act(settle);
    expect(root.textContent).not.toContain('poisoned');
    expect(root.querySelector('.connect-code-text')?.textContent).toBe('K7Q2XM');
  });

  it.each([
    [[request('r1', '012345', 59)], 'Somebody is asking to join', ['waiting 59s'], ['012 345']],
    [
      [request('r1', '012345', 60), request('r2', '98765', 3)],
      'People are asking to join',
      ['waiting over a minute', 'waiting 3s'],
      ['012 345', '98765'],
    ],
  ])('requests %#: heading, waiting and digits', async (requests, heading, waits, digits) => {
    const { root, fake, poll } = await hostScreen();
    await poll(hosting({ requests }));
    const block = root.querySelector('[data-block="requests"]')!;
    expect(block.querySelector('h2')?.textContent).toContain(heading);
    expect([...block.querySelectorAll('.connect-request .muted')].map((e) => e.textContent)).toEqual(waits);
    expect([...block.querySelectorAll('.connect-digits')].map((e) => e.textContent)).toEqual(digits);
    // Requests come before the code, so one is seen before it runs out.
    const order = [...root.querySelectorAll('[data-block]')].map((b) => b.getAttribute('data-block'));
    expect(order.indexOf('requests')).toBeLessThan(order.indexOf('invitation'));
    await click(byText(block, 'button', 'They do not match'));
    expect(sent(fake, 'refuse_request')).toEqual([{ request: 'r1' }]);
    await click(byText(block, 'button', 'They match, let them in'));
    expect(sent(fake, 'confirm_request')).toEqual([{ request: 'r1' }]);
  });

  it.each([
    ['PERSON', 'Their screen is showing six digits too. Confirm only if theirs are these.'],
    ['PROGRAM', 'Their screen is showing six digits too. Confirm only if theirs are these.'],
    // A model's client shows no digits: what there is to check is where it was started.
    [
      'MODEL',
      "A model's client has no screen, so it shows no digits. Confirm only if you started it yourself, on this computer, with the set-up under Local MCP.",
    ],
  ])('a request of a %s says what to check before confirming', async (kind, check) => {
    const { root, poll } = await hostScreen();
    const asking = request('r1', '012345', 4);
    await poll(hosting({ requests: [{ ...asking, judge: { ...asking.judge, kind } }] }));
    const paragraphs = [...root.querySelectorAll('.connect-request p')].map((p) => p.textContent);
    expect(paragraphs).toContain(check);
    expect(paragraphs.filter((p) => p?.includes('six digits too'))).toHaveLength(kind === 'MODEL' ? 0 : 1);
  });

  it('reloads the open decision only when the total answered changes between polls', async () => {
    const { fake, poll, tick } = await hostScreen();
    fake.answer('this_instance', () => ({ name: 'Host', id: 'i-1' }));
    fake.answer('list_decisions', () => [{ id: DECISION, name: 'Chairs', candidates: 4, archived: false }]);
    fake.answer('decision_view', () => viewOf('Chairs', ['c1', 'c2']));
    fake.answer('derive_previews', () => 0);
    const loads = () => sent(fake, 'this_instance').length;
    await poll(hosting({ judges: [judge('a', 2)] }));
    expect(loads()).toBe(0);
    await tick();
    await poll(hosting({ judges: [judge('a', 2)] }));
    expect(loads()).toBe(0);
    await tick();
    await poll(hosting({ judges: [judge('a', 2), judge('b', 1)] }));
    expect(loads()).toBe(1);
    expect(sent(fake, 'decision_view')).toHaveLength(1);
  });

  it('drops a poll that answers after the screen was left, and stops polling', async () => {
    const { root, fake, tick } = await hostScreen();
    const { render } = await import('preact');
    await act(async () => render(null, root));
    await act(async () => fake.pending('hosting_status')[0].resolve(hosting()));
    await tick();
    expect(sent(fake, 'hosting_status')).toHaveLength(1);
  });

  it.each([
    [[{ decision: DECISION, name: 'Chairs', candidates: 1 }], ['Judging on all the evidence', 'Judging on the audio and the images']],
    [
      [
        { decision: DECISION, name: 'Chairs', candidates: 1 },
        { decision: OTHER, name: 'Lamps', candidates: 2 },
      ],
      ['Judging on all the evidence in “Chairs”', 'Judging on the audio and the images in “Chairs”', 'Judging on the text in “Lamps”'],
    ],
  ])('judges are grouped by decision and layer, naming the decision only with several offered (%#)', async (offers, lines) => {
    const { root, poll } = await hostScreen();
    const judges = [
      judge('a', 3, { holding: 1 }),
      judge('b', 0, { layer: 'audio+image', identity: '', kind: 'MODEL' }),
      judge('c', 1, { kind: 'PROGRAM' }),
      judge('d', 0, { decision: OTHER, layer: 'text' }),
    ].filter((j) => offers.length > 1 || j.decision === DECISION);
    await poll(hosting({ offers, judges }));
    const groups = [...root.querySelectorAll('.connect-group')];
    expect(groups.map((g) => g.querySelector('.connect-group-line')?.textContent)).toEqual(lines);
    expect([...groups[0].querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'Judge a a person 1 in hand · 3 answered',
      'Judge c a program nothing in hand · 1 answered',
    ]);
    expect(groups[1].querySelector('li')?.textContent).toBe('b a model nothing in hand · 0 answered');
    expect(root.textContent).toContain(offers.length === 1 ? '1 candidate' : '2 candidates');
  });
});

describe('the model-client panel', () => {
  const setup = {
    command: "/opt/Kestrabel's/kestrabel-mcp.exe",
    env: { KESTRABEL_MCP_CODE: 'K7Q2XM', KESTRABEL_MCP_HOST: '127.0.0.1', KESTRABEL_MCP_PORT: '40123' },
  };

  it('quotes the set-up for a POSIX shell, copies it, and starts afresh with a new code', async () => {
    const { root, fake, poll, tick } = await hostScreen();
    const writes: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (text: string) => void writes.push(text) },
    });
    await poll(hosting());
    await click(byText(root, 'button', 'Connect MCP'));
    expect(sent(fake, 'mcp_setup')).toEqual([{ decision: DECISION }]);
    await act(async () => fake.pending('mcp_setup')[0].resolve(JSON.parse(JSON.stringify(setup))));
    await act(settle);
    const [line, entry] = [...root.querySelectorAll('[data-block="mcp"] pre')].map((e) => e.textContent);
    expect(line).toBe(
      `claude mcp add-json kestrabel '{"command":"/opt/Kestrabel'"'"'s/kestrabel-mcp.exe","env":{"KESTRABEL_MCP_CODE":"K7Q2XM","KESTRABEL_MCP_HOST":"127.0.0.1","KESTRABEL_MCP_PORT":"40123"}}'`,
    );
    expect(entry).toBe(`"kestrabel": {\n  "command": "/opt/Kestrabel's/kestrabel-mcp.exe",\n  "env": {\n    "KESTRABEL_MCP_CODE": "K7Q2XM",`
      + `\n    "KESTRABEL_MCP_HOST": "127.0.0.1",\n    "KESTRABEL_MCP_PORT": "40123"\n  }\n}`);
    await click(byText(root, 'button', 'Copy Claude Code command'));
    await act(settle);
    expect(writes).toEqual([line]);
    expect(root.textContent).toContain('✓ Copied');
    // The same code keeps the panel; a new one clears it.
    await tick();
    await poll(hosting());
    expect(root.textContent).toContain('✓ Copied');
    await tick();
    await poll(hosting({ code: 'ZZ99AA' }));
    expect(byText(root, 'button', 'Connect MCP')).toBeTruthy();
    expect(root.querySelector('[data-block="mcp"] pre')).toBeNull();
  });

  it('forgets a refusal given while the open decision was not shared once its offer starts again', async () => {
    const { root, fake, poll, tick } = await hostScreen();
    // Sharing stopped: the code stays, the offer is gone, and the set-up is refused.
    await poll(hosting({ offers: [] }));
    await click(byText(root, 'button', 'Connect MCP'));
    await act(async () => fake.pending('mcp_setup')[0].reject('Share this comparison before connecting an MCP evaluator.'));
    await act(settle);
    const alert = () => root.querySelector('[data-block="mcp"] [role="alert"]')?.textContent ?? null;
    expect(alert()).toBe('Share this comparison before connecting an MCP evaluator.');
    await tick();
    await poll(hosting({ offers: [] }));
    expect(alert()).toBe('Share this comparison before connecting an MCP evaluator.');
    await click(byText(root, 'button', 'Share “Chairs”'));
    await act(async () => fake.pending('start_hosting')[0].resolve(hosting()));
    await act(settle);
    expect(alert()).toBeNull();
    expect(byText(root.querySelector('[data-block="mcp"]')!, 'button', 'Connect MCP')).toBeTruthy();
  });

  it('shows a failed set-up in the panel and nothing for a refused clipboard', async () => {
    const { root, fake, poll } = await hostScreen();
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async () => Promise.reject(new Error('denied')) },
    });
    await poll(hosting());
    await click(byText(root, 'button', 'Connect MCP'));
    await act(async () => fake.pending('mcp_setup')[0].reject('Share this comparison before connecting an MCP evaluator.'));
    await act(settle);
    const panel = root.querySelector('[data-block="mcp"]')!;
    expect(panel.querySelector('[role="alert"]')?.textContent).toBe('Share this comparison before connecting an MCP evaluator.');
    await click(byText(panel, 'button', 'Connect MCP'));
    await act(async () => fake.pending('mcp_setup')[0].resolve(setup));
    await act(settle);
    expect(panel.querySelector('[role="alert"]')).toBeNull();
    await click(byText(panel, 'button', 'Copy Claude Code command'));
    await act(settle);
    expect(panel.textContent).not.toContain('Copied');
    expect(panel.querySelector('.error')).toBeNull();
  });
});

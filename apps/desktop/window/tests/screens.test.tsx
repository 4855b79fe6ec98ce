import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { fileKindsOf, freshPage, settle, viewOf, workspacePage } from './fakeBridge';

const media = (path: string, kind = 'IMAGE') => ({ id: path, path, kind, missing: false });
const fact = (text: string) => ({ value: { type: 'text', value: text }, provenance: null, user_override: null });

let mounted: HTMLElement | null = null;
afterEach(async () => {
  if (mounted) await act(async () => render(null, mounted!));
  mounted = null;
});

async function mount(node: () => preact.VNode) {
  const root = document.createElement('div');
  mounted = root;
  document.body.replaceChildren(root);
  await act(async () => render(node(), root));
  return root;
}

const sent = (fake: { calls: { command: string; args: Record<string, unknown> }[] }, command: string) =>
  fake.calls.filter((c) => c.command === command).map((c) => c.args);

function click(element: Element | null | undefined) {
  if (!element) throw new Error('nothing to click');
  (element as HTMLElement).click();
}

const byText = (root: ParentNode, selector: string, text: string) =>
  [...root.querySelectorAll(selector)].find((e) => e.textContent?.includes(text));

describe('the Setup screen', () => {
  async function setup(view: ReturnType<typeof viewOf>) {
    const page = await freshPage();
    page.fake.answer('history_state', () => ({ undo: null, redo: null }));
    page.state.view.value = view as never;
    const { Settings } = await import('../src/screens/settings/Settings');
    const root = await mount(() => <Settings />);
    return { ...page, root };
  }

  it('sends the pairing rules in their fixed order and counts their reach', async () => {
    const view = viewOf('Chairs', ['c1', 'c2'], { pairing: ['by_name'] });
    view.candidates[0].media = [media('a/front.jpg'), media('a/back.jpg')] as never;
    view.candidates[1].media = [media('b/front.jpg'), media('b/back.jpg')] as never;
    const { fake, root, state } = await setup(view);
    expect(byText(root, 'label', 'Matching filenames')?.textContent).toContain('matches every item, 4 of 4');
    expect(byText(root, 'label', 'One of each kind')?.textContent).toContain('matches nothing here');
    fake.answer('set_pairing', (args) => ({ ...view, pairing: args.pairing }));
    await act(async () => click(byText(root, 'label', 'Same position')?.querySelector('input')));
    await settle();
    expect(state.view.value?.pairing).toEqual(['by_name', 'by_index']);
    await act(async () => click(byText(root, 'label', 'One of each kind')?.querySelector('input')));
    await settle();
    expect(sent(fake, 'set_pairing').map((a) => a.pairing)).toEqual([
      ['by_name', 'by_index'],
      ['by_name', 'by_kind', 'by_index'],
    ]);
  });

  it('shows only the nothing-to-pair sentence when candidates hold one file each', async () => {
    const view = viewOf('Chairs', ['c1', 'c2']);
    view.candidates.forEach((c) => (c.media = [media(`${c.id}.jpg`)] as never));
    const { root } = await setup(view);
    expect(root.textContent).toContain('Nothing to pair.');
    expect(byText(root, 'label', 'Same position')).toBeUndefined();
  });

  it('sends card keys with every key chosen as none', async () => {
    const view = viewOf('Chairs', ['c1', 'c2']);
    view.candidates[0].attributes = [['colour', fact('red')]] as never;
    view.candidates[1].attributes = [['colour', fact('blue')], ['size', fact('L')]] as never;
    const { fake, root } = await setup(view);
    fake.answer('set_card_keys', (args) => ({ ...view, card_keys: args.keys }));
    await act(async () => click(byText(root, 'label', 'Colour')?.querySelector('input')));
    await settle();
    expect(byText(root, 'button', 'Show every fact')).toBeDefined();
    await act(async () => click(byText(root, 'label', 'Colour')?.querySelector('input')));
    await settle();
    expect(sent(fake, 'set_card_keys').map((a) => a.keys)).toEqual([['size'], []]);
  });

  it('counts the files by kind, other kinds together', async () => {
    const view = viewOf('Chairs', ['c1']);
    view.candidates[0].media = [media('v.mp4', 'VIDEO'), media('d.pdf', 'DOCUMENT'), { ...media('o.bin', 'OTHER'), missing: true }] as never;
    const { root } = await setup(view);
    const pairs = [...root.querySelectorAll('.facts dt')].map((dt) => `${dt.textContent}=${dt.nextElementSibling?.textContent}`);
    expect(pairs).toEqual([
      'Candidates=1', 'Files=3', 'Video=1', 'Audio=0', 'Image=0', 'Text=0', 'Other=2', 'Missing=1 moved or deleted since import',
    ]);
  });
});

describe('the shell', () => {
  async function shell(name: string, rows: unknown[] = []) {
    const page = await workspacePage(rows, name);
    const { App } = await import('../src/App');
    const root = await mount(() => <App />);
    await act(settle);
    return { ...page, root };
  }

  it('keeps the naming screen with the refusal shown', async () => {
    const { fake, root } = await shell('');
    expect(root.querySelector('h1')?.textContent).toBe('What should we call you?');
    fake.answer('name_this_instance', () => new Error('this installation needs a name, so a judgement can be traced back to whoever made it'));
    const input = root.querySelector('input') as HTMLInputElement;
    await act(async () => {
      input.value = '\u200b\u200b';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const button = byText(root, 'button', 'Continue') as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    await act(async () => click(button));
    await act(settle);
    expect(root.querySelector('h1')?.textContent).toBe('What should we call you?');
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(
      'this installation needs a name, so a judgement can be traced back to whoever made it',
    );
    expect(root.textContent).not.toContain('Could not open the workspace');
  });

  it('keeps the empty workspace usable when creating fails, and creates once on Enter then blur', async () => {
    const { fake, root, setRows } = await shell('Ann');
    expect(root.textContent).toContain('What are you comparing?');
    fake.answer('create_decision', () => new Error('the workspace is read-only'));
    const open = async (name: string) => {
      await act(async () => click(byText(root, 'button', '+ New comparison')));
      const field = root.querySelector('input.rail-field') as HTMLInputElement;
      field.value = name;
      await act(async () => {
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        field.dispatchEvent(new FocusEvent('blur'));
      });
      await act(settle);
    };
    await open('Desks');
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('the workspace is read-only');
    expect(byText(root, 'button', '+ New comparison')).toBeDefined();
    const row = { id: 'dec-1', name: 'Desks', candidates: 0, archived: false };
    fake.answer('create_decision', () => (setRows([row]), row));
    await open('  Desks ');
    expect(sent(fake, 'create_decision')).toEqual([{ name: 'Desks' }, { name: 'Desks' }]);
    expect(byText(root, 'button', 'Setup')).toBeDefined();
  });

  it('keeps a name typed as soon as the new comparison field shows', async () => {
    const { fake, root, setRows } = await shell('Ann');
    const row = { id: 'dec-1', name: 'Desks', candidates: 0, archived: false };
    fake.answer('create_decision', () => (setRows([row]), row));
    // Typed once the field is drawn, before the effects that follow a paint have run.
    click(byText(root, 'button', '+ New comparison'));
    for (let i = 0; i < 100 && !root.querySelector('input.rail-field'); i++) await Promise.resolve();
    const field = root.querySelector('input.rail-field') as HTMLInputElement;
    field.value = 'Desks';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    // The next frame, after which those effects run.
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done)));
    await act(async () => {
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    await act(settle);
    expect(sent(fake, 'create_decision')).toEqual([{ name: 'Desks' }]);
  });

  it('offers joining a shared comparison from an empty workspace, without making a decision', async () => {
    const { fake, root } = await shell('Ann');
    expect(root.querySelector('main.empty')?.textContent).toContain('Or join a comparison a colleague is sharing.');
    await act(async () => click(byText(root, 'button', 'join a comparison a colleague is sharing')));
    await act(settle);
    expect(root.querySelector('h2')?.textContent).toContain('Join a comparison');
    expect(root.querySelector('#join-code')).toBeTruthy();
    expect(byText(root, 'button', '+ New comparison')).toBeTruthy();
    expect(sent(fake, 'discover_hosts')).toHaveLength(1);
    expect(sent(fake, 'create_decision')).toEqual([]);
    // Admitted: the judging screen, still with no decision of this workspace.
    const session = await import('../src/screens/connect/session');
    await act(async () =>
      session.enter({ at: { host: '192.168.1.20', port: 8080 }, decision: 'dec-remote', withheld: [], criterion: 'Which?', criterion_version: 1 }),
    );
    expect(root.querySelector('.join-bar')?.textContent).toContain('192.168.1.20:8080');
    expect(sent(fake, 'next_comparison')).toHaveLength(1);
  });

  it('replaces the screen only when the start-up load fails', async () => {
    const page = await freshPage();
    page.fake.answer('this_instance', () => ({ name: 'Ann', id: 'i' }));
    page.fake.answer('list_decisions', () => new Error('database disk image is malformed'));
    const { App } = await import('../src/App');
    const root = await mount(() => <App />);
    await act(settle);
    expect(root.textContent).toBe('Could not open the workspace: database disk image is malformed');
  });
});

describe('keys and drops', () => {
  it('sends undo and redo only from outside text fields and with nothing in front', async () => {
    const page = await freshPage();
    page.fake.answer('undo_last', () => viewOf('v'));
    page.fake.answer('redo_last', () => viewOf('v'));
    page.fake.answer('history_state', () => ({ undo: null, redo: null }));
    const { onUndoKey } = await import('../src/App');
    const { prune } = await import('../src/overlays');
    page.state.view.value = viewOf('v') as never;
    const input = document.createElement('input');
    const textarea = document.createElement('textarea');
    const div = document.createElement('div');
    document.body.replaceChildren(input, textarea, div);
    const press = (target: Element, init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      target.addEventListener('keydown', onUndoKey as EventListener, { once: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const cases: [Element, KeyboardEventInit, boolean][] = [
      [input, { key: 'z', ctrlKey: true }, false],
      [textarea, { key: 'Z', ctrlKey: true, shiftKey: true }, false],
      [div, { key: 'z' }, false],
      [div, { key: 'y', ctrlKey: true }, false],
      [div, { key: 'z', ctrlKey: true }, true],
      [div, { key: 'Z', metaKey: true, shiftKey: true }, true],
    ];
    for (const [target, init, acted] of cases) expect(press(target, init)).toBe(acted);
    prune.value = {};
    expect(press(div, { key: 'z', ctrlKey: true })).toBe(false);
    // A workspace with no decision on screen has nothing to undo, and asks nothing.
    prune.value = null;
    page.state.view.value = null;
    expect(press(div, { key: 'z', ctrlKey: true })).toBe(false);
    expect(page.fake.calls.map((c) => c.command).filter((c) => c.endsWith('_last'))).toEqual(['undo_last', 'redo_last']);
  });

  it('at the judging screen the undo and redo keys change nothing here and say where answers are undone', async () => {
    const page = await freshPage();
    page.fake.answer('undo_last', () => viewOf('v'));
    page.fake.answer('history_state', () => ({ undo: null, redo: null }));
    const { onUndoKey } = await import('../src/App');
    const { side } = await import('../src/screens/connect/Connect');
    const session = await import('../src/screens/connect/session');
    const div = document.createElement('div');
    document.body.replaceChildren(div);
    const press = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      div.addEventListener('keydown', onUndoKey as EventListener, { once: true });
      div.dispatchEvent(event);
      return event.defaultPrevented;
    };
    page.state.view.value = viewOf('Mine') as never;
    page.state.tab.value = 'connect';
    side.value = 'join';
    session.connected.value = { at: { host: 'h', port: 1 }, decision: 'd', withheld: [], criterion: '', criterion_version: 1 };
    expect(press({ key: 'z', ctrlKey: true })).toBe(true);
    expect(page.state.notice.value).toBe(
      "Answers sent to a host are kept in the host's history, so the person hosting undoes them there.",
    );
    page.state.notice.value = null;
    expect(press({ key: 'Z', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(page.state.notice.value).toContain('the person hosting undoes them there');
    // The Host side, and the Join side before admission, undo this workspace's last step.
    side.value = 'host';
    press({ key: 'z', ctrlKey: true });
    side.value = 'join';
    session.connected.value = null;
    press({ key: 'z', ctrlKey: true });
    expect(page.fake.calls.map((c) => c.command).filter((c) => c.endsWith('_last'))).toEqual(['undo_last', 'undo_last']);
  });

  it('tells the import dialog what a dropped path is', async () => {
    await freshPage();
    const { dropFlow } = await import('../src/screens/importing/drops');
    const cases: [string, boolean | null, Record<string, string>][] = [
      ['/p/Photos', true, { source: 'folder', intent: 'candidates' }],
      ['/p/list.JSON', false, { source: 'structured', intent: 'candidates' }],
      ['/p/table.csv', false, { source: 'structured', intent: 'candidates' }],
      ['/p/Brochure.PDF', false, { source: 'document', intent: 'document' }],
      ['/p/notes.markdown', false, { source: 'document', intent: 'document' }],
      ['/p/IMG_1.dng', false, { source: 'folder', intent: 'candidates' }],
      ['/p/vanished', null, {}],
    ];
    const kinds = fileKindsOf({ json: 'structured', csv: 'structured', pdf: 'document', markdown: 'document', dng: 'folder' });
    for (const [path, isFolder, rest] of cases) expect(dropFlow(path, isFolder, kinds)).toEqual({ path, ...rest });
  });

  it('routes drops by the table the core answers, asked for once, and sends the path alone when an ask fails', async () => {
    const page = await freshPage();
    const { routeDrop } = await import('../src/screens/importing/drops');
    page.fake.answer('source_is_folder', ({ path }) => (path === '/p/gone.pdf' ? new Error('No such file') : path === '/p/Photos'));
    let asked = 0;
    page.fake.answer('file_kinds', () => ((asked += 1), asked === 1 ? new Error('not now') : fileKindsOf({ pdf: 'document' })));
    const cases: [string, Record<string, string>][] = [
      ['/p/a.pdf', {}],
      ['/p/a.pdf', { source: 'document', intent: 'document' }],
      ['/p/Photos', { source: 'folder', intent: 'candidates' }],
      ['/p/gone.pdf', {}],
    ];
    for (const [path, rest] of cases) expect(await routeDrop(path)).toEqual({ path, ...rest });
    expect(sent(page.fake, 'file_kinds')).toHaveLength(2);
  });
});

describe('the rail search', () => {
  it('asks 120 ms after the last change and drops an answer for an older query', async () => {
    const page = await freshPage();
    const rows = [
      { id: 'dec-a', name: 'Armchairs', candidates: 2, archived: false },
      { id: 'dec-b', name: 'Bar stools', candidates: 0, archived: false },
    ];
    page.fake.answer('list_decisions', () => rows);
    page.state.decisions.value = rows;
    const { Sidebar } = await import('../src/screens/frame/Sidebar');
    const root = await mount(() => <Sidebar />);
    const names = () => [...root.querySelectorAll('.rail-name')].map((e) => e.textContent);
    const search = root.querySelector('input[type="search"]') as HTMLInputElement;
    const type = async (text: string) =>
      act(async () => {
        search.value = text;
        search.dispatchEvent(new Event('input', { bubbles: true }));
      });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await type('a');
      await act(async () => void vi.advanceTimersByTime(119));
      expect(page.fake.pending('search_decisions')).toHaveLength(0);
      await act(async () => void vi.advanceTimersByTime(1));
      await type('ar');
      await act(async () => void vi.advanceTimersByTime(120));
      const [older, newer] = page.fake.pending('search_decisions');
      expect([older.args, newer.args]).toEqual([{ query: 'a' }, { query: 'ar' }]);
      await act(async () => newer.resolve([rows[0]]));
      await act(async () => older.resolve(rows));
      await act(settle);
      expect(names()).toEqual(['Armchairs']);
      await type('zz');
      await act(async () => void vi.advanceTimersByTime(120));
      await act(async () => page.fake.pending('search_decisions')[0].resolve([]));
      await act(settle);
      expect(root.textContent).toContain('No comparisons match.');
      await type('  ');
      expect(names()).toEqual(['Armchairs', 'Bar stools']);
    } finally {
      vi.useRealTimers();
    }
  });
});

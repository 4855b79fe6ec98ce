// Mounting one screen over a fresh page with a recording bridge.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach } from 'vitest';
import { freshPage } from './fakeBridge';

let mounted: HTMLElement | null = null;
afterEach(async () => {
  if (mounted) await act(async () => render(null, mounted!));
  mounted = null;
});

export async function mount(node: () => preact.VNode): Promise<HTMLElement> {
  const root = document.createElement('div');
  mounted = root;
  document.body.replaceChildren(root);
  await act(async () => render(node(), root));
  return root;
}

export async function page(view: unknown) {
  const fresh = await freshPage();
  fresh.fake.answer('history_state', () => ({ undo: null, redo: null }));
  fresh.fake.answer('list_decisions', () => []);
  fresh.state.view.value = view as never;
  return fresh;
}

export const sent = (fake: { calls: { command: string; args: Record<string, unknown> }[] }, command?: string) =>
  fake.calls.filter((c) => !command || c.command === command).map((c) => (command ? c.args : { command: c.command, ...c.args }));

export async function click(element: Element | null | undefined): Promise<void> {
  if (!element) throw new Error('nothing to click');
  await act(async () => {
    (element as HTMLElement).click();
  });
}

export async function type(element: Element | null | undefined, text: string, event = 'input'): Promise<void> {
  if (!element) throw new Error('nothing to type into');
  await act(async () => {
    (element as HTMLInputElement).value = text;
    element.dispatchEvent(new Event(event, { bubbles: true }));
  });
}

export const byText = (root: ParentNode, selector: string, text: string) =>
  [...root.querySelectorAll(selector)].find((e) => e.textContent?.includes(text));

export const fact = (value: unknown, extra: Record<string, unknown> = {}) => ({
  value,
  source: 'EXTRACTED',
  source_ref: null,
  provenance: null,
  confidence: null,
  review_state: 'UNREVIEWED',
  user_override: null,
  ...extra,
});

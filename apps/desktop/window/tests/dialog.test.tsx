import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { useRef } from 'preact/hooks';
import { useDialog } from '../src/shared/dialog';
import { dialogs } from '../src/overlays';
import { Help, pinnedHelp } from '../src/shared/help';

function Dialog({ open, onEscape }: { open: string | null; onEscape(): void }) {
  const frame = useRef<HTMLDivElement>(null);
  useDialog(frame, open, onEscape);
  return open ? (
    <div ref={frame}>
      <div role="dialog">
        <Help label="Why">Because.</Help>
        <button type="button">Last</button>
      </div>
    </div>
  ) : null;
}

let host: HTMLElement;
afterEach(async () => {
  await act(async () => render(null, host));
  document.body.replaceChildren();
});

describe('dialogs', () => {
  it('takes a key pressed as soon as it is drawn, before the next frame', async () => {
    host = document.createElement('div');
    document.body.replaceChildren(host);
    let escaped = 0;
    // Drawn outside act, which would run the effects that follow a paint at once.
    render(<Dialog open="subject" onEscape={() => (escaped += 1)} />, host);
    expect(host.querySelector('[role="dialog"]')).not.toBeNull();
    expect(document.activeElement?.getAttribute('role')).toBe('dialog');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    expect(escaped).toBe(1);
  });

  it('makes the background inert while open and gives everything back on closing', async () => {
    const before = document.createElement('button');
    const alreadyInert = document.createElement('div');
    alreadyInert.setAttribute('inert', '');
    host = document.createElement('div');
    document.body.replaceChildren(before, alreadyInert, host);
    before.focus();
    let escaped = 0;
    const draw = (open: string | null) => act(async () => render(<Dialog open={open} onEscape={() => (escaped += 1)} />, host));
    // The frame is the dialog's own element; its siblings are inside `host`.
    const sibling = document.createElement('p');
    host.append(sibling);
    await draw('subject');
    expect(sibling.hasAttribute('inert')).toBe(true);
    expect(dialogs.value).toBe(1);
    expect(document.activeElement?.getAttribute('role')).toBe('dialog');

    await act(async () => (host.querySelector('.help-mark') as HTMLElement).click());
    expect(pinnedHelp.value).toBe(1);
    // Two quick presses, with no drawing between them: the help, then the dialog.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    expect([pinnedHelp.value, escaped]).toEqual([0, 0]);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    expect(escaped).toBe(1);

    await draw(null);
    expect(sibling.hasAttribute('inert')).toBe(false);
    expect(alreadyInert.hasAttribute('inert')).toBe(true);
    expect(dialogs.value).toBe(0);
    expect(document.activeElement).toBe(before);
  });

  it('gives back a pin when the mark disappears', async () => {
    host = document.createElement('div');
    document.body.replaceChildren(host);
    await act(async () => render(<Help label="Why">Because.</Help>, host));
    await act(async () => (host.querySelector('.help-mark') as HTMLElement).click());
    expect(pinnedHelp.value).toBe(1);
    await act(async () => render(null, host));
    expect(pinnedHelp.value).toBe(0);
  });
});

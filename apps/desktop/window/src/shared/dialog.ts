// The behaviour every dialog of the page has: the background made inert, focus
// taken in and given back, Tab kept inside, Escape as the dialog says.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { dialogs } from '../overlays';
import { pinnedHelp } from './help';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function useDialog(frame: { current: HTMLElement | null }, open: unknown, onEscape: () => void): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  // Before the browser takes its next event: a key pressed as the dialog
  // shows is the dialog's.
  useLayoutEffect(() => {
    const root = frame.current;
    if (open === null || open === undefined || open === false || !root) return;
    const panel = (root.querySelector('[role="dialog"]') as HTMLElement | null) ?? root;
    const before = document.activeElement as HTMLElement | null;
    const madeInert: Element[] = [];
    for (const sibling of Array.from(root.parentElement?.children ?? [])) {
      if (sibling !== root && !sibling.hasAttribute('inert')) {
        sibling.setAttribute('inert', '');
        madeInert.push(sibling);
      }
    }
    const first = panel.querySelector('[autofocus]') as HTMLElement | null;
    if (first) first.focus();
    else {
      if (!panel.hasAttribute('tabindex')) panel.tabIndex = -1;
      panel.focus();
    }
    dialogs.value += 1;

    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        if (pinnedHelp.value > 0) return;
        event.preventDefault();
        escape.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const active = document.activeElement as HTMLElement | null;
      const firstItem = items[0];
      const lastItem = items[items.length - 1];
      if (!active || !panel.contains(active)) {
        event.preventDefault();
        (event.shiftKey ? lastItem : firstItem).focus();
      } else if (event.shiftKey && (active === firstItem || active === panel)) {
        event.preventDefault();
        lastItem.focus();
      } else if (!event.shiftKey && active === lastItem) {
        event.preventDefault();
        firstItem.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      for (const element of madeInert) element.removeAttribute('inert');
      dialogs.value -= 1;
      if (before && before !== document.body && document.contains(before)) before.focus();
    };
  }, [open]);
}

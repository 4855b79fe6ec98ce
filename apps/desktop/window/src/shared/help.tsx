// The explanation mark: "?" that opens on hover or focus and pins on a click.
// While pinned it raises `pinnedHelp`, so Escape closes it before any screen acts.
import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { signal } from '@preact/signals';

export const pinnedHelp = signal<number>(0);

export function Help({ label, children }: { label: string; children: ComponentChildren }) {
  const [hovered, setHovered] = useState(false);
  const [focusedIn, setFocusedIn] = useState(false);
  const [pinned, setPinned] = useState(false);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const mark = useRef<HTMLSpanElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const open = pinned || hovered || focusedIn;

  // The count moves the moment the pin does, so an Escape that follows at once
  // already sees it; it is given back however the pin ends, removal included.
  const counted = useRef(false);
  const pin = (on: boolean) => {
    if (on !== counted.current) {
      counted.current = on;
      pinnedHelp.value += on ? 1 : -1;
    }
    setPinned(on);
    if (!on) setHovered(false);
  };
  useEffect(
    () => () => {
      if (counted.current) pinnedHelp.value -= 1;
      counted.current = false;
    },
    [],
  );

  useLayoutEffect(() => {
    if (!pinned) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && counted.current) {
        event.preventDefault();
        event.stopImmediatePropagation();
        pin(false);
      }
    };
    const onPress = (event: MouseEvent) => {
      if (!counted.current) return;
      const target = event.target as Node;
      if (mark.current?.contains(target) || popover.current?.contains(target)) return;
      pin(false);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onPress, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onPress, true);
    };
  }, [pinned]);

  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const box = mark.current?.getBoundingClientRect();
      if (box) setPlace({ left: box.left, top: box.bottom });
    };
    measure();
    window.addEventListener('scroll', measure, true);
    window.addEventListener('resize', measure);
    return () => {
      window.removeEventListener('scroll', measure, true);
      window.removeEventListener('resize', measure);
    };
  }, [open]);

  return (
    <span class="help" ref={mark} onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
      <button
        type="button"
        class="help-mark"
        aria-label={label}
        aria-expanded={open}
        onFocus={() => setFocusedIn(true)}
        onBlur={() => setFocusedIn(false)}
        onClick={() => pin(!counted.current)}
      >
        ?
      </button>
      {open &&
        place &&
        createPortal(
          <div
            class="help-popover"
            role="tooltip"
            ref={popover}
            style={{ left: `${place.left}px`, top: `${place.top}px` }}
            onMouseEnter={() => setHovered(true)}
            onMouseLeave={() => setHovered(false)}
          >
            {children}
          </div>,
          document.body,
        )}
    </span>
  );
}

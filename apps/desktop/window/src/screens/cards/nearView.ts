// Which items of a long scrolled list have come near its view. One observer
// serves the whole list; its margin is a screen above and below, so an item
// drawn when it comes near is ready before it shows.
export interface NearView {
  /** Calls `near` once, when `element` first comes within a screen of the view; the answer stops watching. */
  watch(element: Element, near: () => void): () => void;
  /** Stops watching everything. */
  stop(): void;
}

/** The nearest ancestor that scrolls, or none when the page itself does. */
export function scrollingAncestor(element: Element): Element | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if (overflowY === 'auto' || overflowY === 'scroll') return at;
  }
  return null;
}

/**
 * A near-view watch over the list in `list()`. The observer is made at the
 * first watch, when the list is on the page, with the list's scrolling
 * ancestor as its root: a margin on the page's own view would be cut off by
 * that ancestor. Without IntersectionObserver every item is near at once.
 */
export function nearView(list: () => Element | null): NearView {
  const waiting = new Map<Element, () => void>();
  let observer: IntersectionObserver | null = null;
  const arrived = (entries: IntersectionObserverEntry[]) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      const near = waiting.get(entry.target);
      if (!near) continue;
      waiting.delete(entry.target);
      observer?.unobserve(entry.target);
      near();
    }
  };
  return {
    watch(element, near) {
      if (typeof IntersectionObserver === 'undefined') {
        near();
        return () => {};
      }
      if (!observer) {
        const at = list();
        observer = new IntersectionObserver(arrived, { root: at && scrollingAncestor(at), rootMargin: '100% 0px' });
      }
      waiting.set(element, near);
      observer.observe(element);
      return () => {
        if (waiting.delete(element)) observer?.unobserve(element);
      };
    },
    stop() {
      waiting.clear();
      observer?.disconnect();
      observer = null;
    },
  };
}

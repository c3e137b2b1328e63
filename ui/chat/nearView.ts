// Whether parts of a long message are near the view of the area that
// scrolls them, for parts drawn only there. One observer per scroll area and
// margin serves all its parts: a runaway answer has thousands of them, and
// an observer each would make every frame pay for that many observers.

type Listener = (near: boolean) => void;

interface Shared {
  observer: IntersectionObserver;
  listeners: Map<Element, Listener>;
}

const shared = new Map<string, Map<Element | null, Shared>>();
const areas = new WeakMap<Element, Element | null>();

/** The nearest ancestor that scrolls; looked up once for all children of a parent. */
function scrollArea(el: Element): Element | null {
  const parent = el.parentElement;
  if (!parent) return null;
  const known = areas.get(parent);
  if (known !== undefined) return known;
  let area: Element | null = null;
  for (let p: Element | null = parent; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === 'auto' || overflowY === 'scroll') {
      area = p;
      break;
    }
  }
  areas.set(parent, area);
  return area;
}

/**
 * Calls `listener` whenever `el` comes within `margin` of the view of
 * `root` (by default its scroll area; null for the window) or leaves it;
 * returns the call that stops watching. Where nothing can be observed, the
 * element counts as near at once.
 */
export function watchNearView(el: Element, margin: string, listener: Listener, root: Element | null = scrollArea(el)): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    listener(true);
    return () => {};
  }
  let byRoot = shared.get(margin);
  if (!byRoot) shared.set(margin, (byRoot = new Map()));
  let entry = byRoot.get(root);
  if (!entry) {
    const listeners = new Map<Element, Listener>();
    const observer = new IntersectionObserver(
      (entries) => {
        // Only the latest entry of each element counts.
        const latest = new Map<Element, boolean>();
        for (const e of entries) latest.set(e.target, e.isIntersecting);
        for (const [target, near] of latest) listeners.get(target)?.(near);
      },
      { root, rootMargin: margin },
    );
    entry = { observer, listeners };
    byRoot.set(root, entry);
  }
  const { observer, listeners } = entry;
  listeners.set(el, listener);
  observer.observe(el);
  return () => {
    observer.unobserve(el);
    listeners.delete(el);
    if (listeners.size === 0) {
      observer.disconnect();
      if (byRoot.get(root) === entry) byRoot.delete(root);
    }
  };
}

import { emitNow, isShellPresent, releaseHeldCalls } from './platform';
import { scriptStart } from './scriptStart';

let marked = false;
let scriptEnd: number | undefined;
let renderStart: number | undefined;

/** The start-up script has run its modules; the first render follows. */
export function markScriptEnd(): void {
  scriptEnd ??= performance.now();
}

/** The root component's first render begins. */
export function markRenderStart(): void {
  renderStart ??= performance.now();
}

/**
 * Called when the first commit is about to be painted. The next animation
 * frame draws it: then the calls held back until the first frame are
 * released, and the native side hears of it (for the start-up benchmark,
 * with the page's own timeline in ms since navigation started).
 */
export function markFirstRender(): void {
  if (marked) return;
  marked = true;
  const commit = performance.now();
  requestAnimationFrame(() => {
    if (isShellPresent()) {
      const nav = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined;
      emitNow('kestrix://first-render', {
        html: nav?.responseEnd,
        scriptStart,
        scriptEnd,
        scriptsDone: nav?.domContentLoadedEventStart,
        renderStart,
        commit,
        frame: performance.now(),
      }).catch(() => {});
    }
    releaseHeldCalls();
  });
}

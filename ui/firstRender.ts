import { emitNow, isShellPresent, releaseHeldCalls } from './platform';

let marked = false;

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
      emitNow('kestrix://first-render', { scriptsDone: nav?.domContentLoadedEventStart, commit, frame: performance.now() }).catch(() => {});
    }
    releaseHeldCalls();
  });
}

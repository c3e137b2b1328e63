import { emit, isShellPresent } from './platform';

let marked = false;

/** Tells the native side, once, that the page has painted its first frame. */
export function markFirstRender(): void {
  if (marked) return;
  marked = true;
  performance.mark('kestrix-first-render');
  requestAnimationFrame(() => {
    if (isShellPresent()) emit('kestrix://first-render', { at: performance.now() }).catch(() => {});
  });
}

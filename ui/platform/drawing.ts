// How the page is drawn. Where GL is software only, the shell draws without
// the compositor and marks the root element with data-drawing="software":
// there scrolling repaints the whole scrolled area on the CPU, so views that
// move a lot of pixels (a chat following a streamed answer) move them less
// often.

/** True when the page is drawn without the compositor. */
export function drawsWithoutCompositor(): boolean {
  return typeof document !== 'undefined' && document.documentElement.dataset.drawing === 'software';
}

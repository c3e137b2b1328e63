// What the page does once, when its script loads: mark that it runs in the
// desktop shell and switch off the browser behaviours a desktop window
// should not have (context menu, developer-tool keys, dragging things out
// of the page). The shell itself starts a window move when the pointer drags
// from a `data-drag-region` strip; a double-click there toggles maximise.
import { getCurrentWindow, isShellPresent } from '../platform';

declare global {
  interface Window {
    __DESKTOP_SHELL__?: boolean;
  }
}

export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && window.__DESKTOP_SHELL__ === true;
}

/** True for the developer-tool keys: F12, Ctrl+Shift+I/C/J and Ctrl+U. */
export function isDeveloperKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'shiftKey'>): boolean {
  if (e.key === 'F12') return true;
  if (e.ctrlKey && e.shiftKey && (e.key === 'I' || e.key === 'C' || e.key === 'J')) return true;
  return e.ctrlKey && e.key === 'u';
}

const INTERACTIVE = 'button, a, input, textarea, select, [role="button"], [contenteditable="true"]';

/** A double-click on a drag strip toggles maximise. */
function onMouseDown(e: MouseEvent): void {
  if (e.button !== 0 || e.detail !== 2) return;
  const target = e.target as Element | null;
  if (!target?.closest?.('[data-drag-region]') || target.closest(INTERACTIVE)) return;
  getCurrentWindow()
    .toggleMaximize()
    .catch((err) => console.error('Failed to toggle maximize:', err));
}

export function installPageGuards(): void {
  window.__DESKTOP_SHELL__ = true;
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  document.addEventListener('keydown', (e) => {
    if (isDeveloperKey(e)) e.preventDefault();
  });
  document.addEventListener('dragstart', (e) => e.preventDefault());
  if (isShellPresent()) document.addEventListener('mousedown', onMouseDown);
}

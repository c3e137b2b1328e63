// Keyboard behaviour shared by modal dialogs: the dialog takes the focus when
// it opens, Tab and Shift+Tab cycle inside it, Escape closes it (unless it is
// busy), and the focus goes back where it was when the dialog closes.
import { useEffect, useRef, type RefObject } from 'react';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[aria-hidden="true"], [hidden], [inert]'));
}

// The open dialogs, the newest last: only the newest keeps the focus, so a
// confirmation opened over a dialog is not fought over.
const open: HTMLElement[] = [];

export interface ModalFocusOptions {
  /** Whether the dialog is shown (for dialogs that stay mounted while closed). */
  open?: boolean;
  /** Called on Escape while the dialog is not busy; without it Escape passes on. */
  onEscape?: () => void;
  /** While true, Escape does nothing. */
  busy?: boolean;
}

/** Gives the dialog under `ref` the keyboard while it is mounted. */
export function useModalFocus(ref: RefObject<HTMLElement | null>, { open: shown = true, onEscape, busy = false }: ModalFocusOptions = {}) {
  const latest = useRef({ onEscape, busy });
  latest.current = { onEscape, busy };

  useEffect(() => {
    const dialog = ref.current;
    if (!shown || !dialog) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!dialog.contains(document.activeElement)) {
      if (!dialog.hasAttribute('tabindex')) dialog.tabIndex = -1;
      dialog.focus({ preventScroll: true });
    }
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        // A dialog that closes on Escape answers it itself; nothing behind
        // it sees the key.
        if (!latest.current.onEscape) return;
        e.stopPropagation();
        e.preventDefault();
        if (!latest.current.busy) latest.current.onEscape?.();
        return;
      }
      if (e.key !== 'Tab') return;
      const items = focusables(dialog);
      if (items.length === 0) {
        e.preventDefault();
        dialog.focus({ preventScroll: true });
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      if (e.shiftKey && (active === first || active === dialog || !dialog.contains(active))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (active === last || !dialog.contains(active))) {
        e.preventDefault();
        first.focus();
      }
    };
    // A focus that leaves the dialog (a click outside it cannot: the backdrop
    // covers the page) is brought back.
    const onFocusIn = (e: FocusEvent) => {
      if (open[open.length - 1] !== dialog) return;
      if (e.target instanceof Node && !dialog.contains(e.target)) dialog.focus({ preventScroll: true });
    };
    // A focused control that goes away or is disabled (a button while the
    // dialog works) leaves the focus on the page's body, outside the dialog:
    // keys pressed then still belong to the dialog on top.
    const onStrayKeyDown = (e: KeyboardEvent) => {
      if (open[open.length - 1] !== dialog || e.defaultPrevented) return;
      if (e.target instanceof Node && dialog.contains(e.target)) return;
      if (e.target !== document.body && e.target !== document.documentElement && e.target !== document) return;
      onKeyDown(e);
    };
    open.push(dialog);
    dialog.addEventListener('keydown', onKeyDown);
    document.addEventListener('keydown', onStrayKeyDown);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      dialog.removeEventListener('keydown', onKeyDown);
      document.removeEventListener('keydown', onStrayKeyDown);
      document.removeEventListener('focusin', onFocusIn);
      open.splice(open.indexOf(dialog), 1);
      if (before && before.isConnected && (document.activeElement === document.body || dialog.contains(document.activeElement) || !document.activeElement))
        before.focus({ preventScroll: true });
    };
  }, [ref, shown]);
}

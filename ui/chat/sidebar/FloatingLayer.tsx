// A menu or popover drawn above everything at a fixed place (the pointer),
// attached to the document body and kept inside the window. A click outside
// every open layer, or Escape, asks to close.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { joinClassNames } from '../../foundation/ui/classNames';

export interface FloatingLayerProps {
  x: number;
  y: number;
  onDismiss: () => void;
  children: ReactNode;
  className?: string;
  testId?: string;
  role?: string;
}

const MARGIN = 8;

export function FloatingLayer({ x, y, onDismiss, children, className, testId, role }: FloatingLayerProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setPlace({
      left: Math.max(MARGIN, Math.min(x, window.innerWidth - width - MARGIN)),
      top: Math.max(MARGIN, Math.min(y, window.innerHeight - height - MARGIN)),
    });
  }, [x, y]);

  useEffect(() => {
    const onClick = (e: MouseEvent) => {
      const target = e.target as Node | null;
      // Clicks inside any floating layer belong to it.
      if (target instanceof Element && target.closest('[data-floating-layer]')) return;
      dismiss.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') dismiss.current();
    };
    // Registered after the click that opened the layer has finished.
    const timer = setTimeout(() => {
      document.addEventListener('click', onClick);
      document.addEventListener('contextmenu', onClick);
    }, 0);
    document.addEventListener('keydown', onKey);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('click', onClick);
      document.removeEventListener('contextmenu', onClick);
      document.removeEventListener('keydown', onKey);
    };
  }, []);

  // Focus the first control so the layer works from the keyboard.
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>('button, input')?.focus();
  }, []);

  return createPortal(
    <div
      ref={ref}
      data-floating-layer=""
      data-testid={testId}
      role={role}
      onClick={(e) => e.stopPropagation()}
      style={{ position: 'fixed', left: place?.left ?? x, top: place?.top ?? y, visibility: place ? 'visible' : 'hidden' }}
      className={joinClassNames(
        'z-[9999] min-w-[160px] rounded-lg border border-gray-200 bg-white py-1 text-sm shadow-xl dark:border-gray-700 dark:bg-gray-800',
        className,
      )}
    >
      {children}
    </div>,
    document.body,
  );
}

export const menuItemClass =
  'flex w-full items-center gap-2 px-3 py-1.5 text-left text-gray-700 hover:bg-gray-100 focus-visible:bg-gray-100 focus-visible:outline-none dark:text-gray-200 dark:hover:bg-gray-700 dark:focus-visible:bg-gray-700';

// Hover and focus hints for every element with a `data-tip` text inside one
// area, from a single set of listeners and a single hint layer. Long lists use
// it in place of one Tooltip per button: the rows then render plain elements,
// which keeps a sort or a keystroke cheap. The hint looks and behaves like
// Tooltip's: shown after the same delay, above the element, flipped and kept
// inside the window.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { joinClassNames } from '../foundation/ui/classNames';
import { placeTooltip, type TooltipPosition } from '../foundation/ui/Tooltip';

const DELAY = 500;

const ARROW_CLASSES: Record<TooltipPosition, string> = {
  top: 'top-full left-1/2 -translate-x-1/2 border-t-gray-800 dark:border-t-gray-200',
  bottom: 'bottom-full left-1/2 -translate-x-1/2 border-b-gray-800 dark:border-b-gray-200',
  left: 'left-full top-1/2 -translate-y-1/2 border-l-gray-800 dark:border-l-gray-200',
  right: 'right-full top-1/2 -translate-y-1/2 border-r-gray-800 dark:border-r-gray-200',
};

function tipTarget(node: EventTarget | null, area: HTMLElement): HTMLElement | null {
  if (!(node instanceof Element)) return null;
  const el = node.closest<HTMLElement>('[data-tip]');
  return el && area.contains(el) && (el.dataset.tip ?? '').trim() !== '' ? el : null;
}

interface Shown {
  anchor: HTMLElement;
  text: string;
}

export function TooltipArea({ className, children }: { className?: string; children: ReactNode }) {
  const area = useRef<HTMLDivElement | null>(null);
  const hint = useRef<HTMLDivElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pending = useRef<HTMLElement | null>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  const [place, setPlace] = useState<{ x: number; y: number; side: TooltipPosition } | null>(null);

  const hide = useCallback(() => {
    clearTimeout(timer.current);
    pending.current = null;
    setShown(null);
    setPlace(null);
  }, []);

  const arm = useCallback(
    (el: HTMLElement) => {
      if (pending.current === el) return;
      hide();
      pending.current = el;
      timer.current = setTimeout(() => {
        if (el.isConnected) setShown({ anchor: el, text: el.dataset.tip ?? '' });
      }, DELAY);
    },
    [hide],
  );

  useEffect(() => () => clearTimeout(timer.current), []);

  // The element under the hint can change its text (a checkbox that was
  // ticked) or leave the page (a row scrolled away): follow it.
  useEffect(() => {
    if (!shown) return;
    const watch = new MutationObserver(() => {
      const text = shown.anchor.dataset.tip ?? '';
      if (!shown.anchor.isConnected || text.trim() === '') hide();
      else if (text !== shown.text) setShown({ anchor: shown.anchor, text });
    });
    watch.observe(shown.anchor, { attributes: true, attributeFilter: ['data-tip'] });
    if (shown.anchor.parentNode) watch.observe(shown.anchor.parentNode, { childList: true });
    return () => watch.disconnect();
  }, [shown, hide]);

  useLayoutEffect(() => {
    if (!shown || !hint.current) return;
    const c = shown.anchor.getBoundingClientRect();
    const h = hint.current.getBoundingClientRect();
    setPlace(placeTooltip(c, h, 'top', { width: window.innerWidth, height: window.innerHeight }));
  }, [shown]);

  const onMouseOver = (e: MouseEvent<HTMLDivElement>) => {
    if (!area.current) return;
    const el = tipTarget(e.target, area.current);
    if (el) arm(el);
    else if (pending.current || shown) hide();
  };
  const onMouseOut = (e: MouseEvent<HTMLDivElement>) => {
    const current = pending.current ?? shown?.anchor;
    if (current && !(e.relatedTarget instanceof Node && current.contains(e.relatedTarget))) hide();
  };
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    if (!area.current) return;
    const el = tipTarget(e.target, area.current);
    if (el) arm(el);
  };

  // Rows move under a still pointer while the list scrolls.
  const onScroll = () => {
    if (pending.current !== null) hide();
  };

  const side = place?.side ?? 'top';
  return (
    <div ref={area} className={className} onMouseOver={onMouseOver} onMouseOut={onMouseOut} onFocus={onFocus} onBlur={hide} onScrollCapture={onScroll}>
      {children}
      {shown &&
        createPortal(
          <div
            ref={hint}
            role="tooltip"
            data-side={side}
            style={{ position: 'fixed', left: place?.x ?? 0, top: place?.y ?? 0, visibility: place ? 'visible' : 'hidden' }}
            className={joinClassNames(
              'pointer-events-none z-[9999] rounded-md px-2 py-1 text-xs whitespace-nowrap shadow-lg',
              'bg-gray-800 text-white dark:bg-gray-200 dark:text-gray-900',
              'animate-tooltip-in',
            )}
          >
            {shown.text}
            <span aria-hidden className={joinClassNames('absolute h-0 w-0 border-4 border-transparent', ARROW_CLASSES[side])} />
          </div>,
          document.body,
        )}
    </div>
  );
}

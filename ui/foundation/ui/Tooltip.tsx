// A hover and focus hint, rendered into a layer on the document body while
// visible. It flips to the other side when its natural place runs outside
// the window and is then kept 4 px inside it.
import {
  cloneElement,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type MouseEvent,
  type ReactElement,
} from 'react';
import { createPortal } from 'react-dom';
import { joinClassNames } from './classNames';

export type TooltipPosition = 'top' | 'bottom' | 'left' | 'right';

interface ChildProps {
  onMouseEnter?: (e: MouseEvent<HTMLElement>) => void;
  onMouseLeave?: (e: MouseEvent<HTMLElement>) => void;
  onFocus?: (e: FocusEvent<HTMLElement>) => void;
  onBlur?: (e: FocusEvent<HTMLElement>) => void;
  ref?: unknown;
}

export interface TooltipProps {
  content: string;
  position?: TooltipPosition;
  delay?: number;
  disabled?: boolean;
  className?: string;
  children: ReactElement<ChildProps>;
}

const GAP = 8;
const MARGIN = 4;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

/** Where the hint goes: its left and top edges and the side it ended on. */
export function placeTooltip(
  child: Box,
  hint: { width: number; height: number },
  position: TooltipPosition,
  viewport: { width: number; height: number },
): { x: number; y: number; side: TooltipPosition } {
  const centreX = child.left + child.width / 2 - hint.width / 2;
  const middleY = child.top + child.height / 2 - hint.height / 2;
  let side = position;
  let x: number;
  let y: number;
  switch (position) {
    case 'bottom':
      x = centreX;
      y = child.bottom + GAP;
      if (y + hint.height > viewport.height) {
        side = 'top';
        y = child.top - hint.height - GAP;
      }
      break;
    case 'left':
      x = child.left - hint.width - GAP;
      y = middleY;
      if (x < 0) {
        side = 'right';
        x = child.right + GAP;
      }
      break;
    case 'right':
      x = child.right + GAP;
      y = middleY;
      if (x + hint.width > viewport.width) {
        side = 'left';
        x = child.left - hint.width - GAP;
      }
      break;
    default:
      x = centreX;
      y = child.top - hint.height - GAP;
      if (y < 0) {
        side = 'bottom';
        y = child.bottom + GAP;
      }
  }
  x = Math.max(MARGIN, Math.min(x, viewport.width - hint.width - MARGIN));
  y = Math.max(MARGIN, Math.min(y, viewport.height - hint.height - MARGIN));
  return { x, y, side };
}

// The arrow sits on the hint's edge that faces the child.
const ARROW_CLASSES: Record<TooltipPosition, string> = {
  top: 'top-full left-1/2 -translate-x-1/2 border-t-gray-800 dark:border-t-gray-200',
  bottom: 'bottom-full left-1/2 -translate-x-1/2 border-b-gray-800 dark:border-b-gray-200',
  left: 'left-full top-1/2 -translate-y-1/2 border-l-gray-800 dark:border-l-gray-200',
  right: 'right-full top-1/2 -translate-y-1/2 border-r-gray-800 dark:border-r-gray-200',
};

export function Tooltip({ content, position = 'top', delay = 500, disabled = false, className, children }: TooltipProps) {
  const [visible, setVisible] = useState(false);
  const [place, setPlace] = useState<{ x: number; y: number; side: TooltipPosition } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const anchor = useRef<HTMLElement | null>(null);
  const hint = useRef<HTMLDivElement | null>(null);
  const active = !disabled && content.trim() !== '';

  const show = useCallback(() => {
    clearTimeout(timer.current);
    if (!active) return;
    timer.current = setTimeout(() => setVisible(true), delay);
  }, [active, delay]);

  const hide = useCallback(() => {
    clearTimeout(timer.current);
    setVisible(false);
    setPlace(null);
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);

  useLayoutEffect(() => {
    if (!visible || !anchor.current || !hint.current) return;
    const c = anchor.current.getBoundingClientRect();
    const h = hint.current.getBoundingClientRect();
    setPlace(placeTooltip(c, h, position, { width: window.innerWidth, height: window.innerHeight }));
  }, [visible, position]);

  const child = children;
  const props = child.props;
  const trigger = cloneElement(child, {
    ref: (node: HTMLElement | null) => {
      anchor.current = node;
      const own = (child as unknown as { props: { ref?: unknown } }).props.ref;
      if (typeof own === 'function') own(node);
      else if (own && typeof own === 'object') (own as { current: unknown }).current = node;
    },
    onMouseEnter: (e: MouseEvent<HTMLElement>) => {
      show();
      props.onMouseEnter?.(e);
    },
    onMouseLeave: (e: MouseEvent<HTMLElement>) => {
      hide();
      props.onMouseLeave?.(e);
    },
    onFocus: (e: FocusEvent<HTMLElement>) => {
      show();
      props.onFocus?.(e);
    },
    onBlur: (e: FocusEvent<HTMLElement>) => {
      hide();
      props.onBlur?.(e);
    },
  } as ChildProps);

  return (
    <>
      {trigger}
      {visible &&
        active &&
        createPortal(
          <div
            ref={hint}
            role="tooltip"
            data-side={place?.side ?? position}
            style={{ position: 'fixed', left: place?.x ?? 0, top: place?.y ?? 0, visibility: place ? 'visible' : 'hidden' }}
            className={joinClassNames(
              'pointer-events-none z-[9999] rounded-md px-2 py-1 text-xs whitespace-nowrap shadow-lg',
              'bg-gray-800 text-white dark:bg-gray-200 dark:text-gray-900',
              'animate-tooltip-in',
              className,
            )}
          >
            {content}
            <span
              aria-hidden
              className={joinClassNames('absolute h-0 w-0 border-4 border-transparent', ARROW_CLASSES[place?.side ?? position])}
            />
          </div>,
          document.body,
        )}
    </>
  );
}

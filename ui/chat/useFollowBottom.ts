// Following the end of a streaming answer in the message list. The list
// follows while an answer streams and the reader has not scrolled away; only
// the reader's own scrolling (wheel, touch, keys, the scroll bar) stops it or
// starts it again, and scrolls the list makes itself never change it. A
// conversation opens at its end and is held there while its rows are
// measured. Drawn without a compositor, the list keeps a blank margin below
// the answer to grow into, so it moves a margin at a time, not every line.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  type KeyboardEvent,
  type MouseEvent,
  type RefObject,
  type WheelEvent,
} from 'react';
import type { VirtuosoHandle } from 'react-virtuoso';
import { drawsWithoutCompositor } from '../platform/drawing';

/** How close to the answer's end the reader must be for the list to follow it. */
const FOLLOW_THRESHOLD_PX = 80;
/**
 * The margin kept below a streaming answer when drawn without a compositor,
 * as a share of the list's height: each move is this margin plus the line
 * that outgrew the view, well under a quarter of the list.
 */
const STREAM_MARGIN = 0.12;
/** How many frames a jump to a finished answer's end waits for the list to measure it. */
const MEASURE_WAIT_FRAMES = 30;
/** For this long after the reader's own scrolling input, scrolls are theirs. */
const USER_SCROLL_MS = 700;
const SCROLL_UP_KEYS = new Set(['ArrowUp', 'PageUp', 'Home']);
const SCROLL_KEYS = new Set([...SCROLL_UP_KEYS, 'ArrowDown', 'PageDown', 'End', ' ']);

const isTextField = (el: EventTarget | null) =>
  el instanceof HTMLElement && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));

export interface FollowBottom {
  /** The list's handle, for jumps to its end. */
  virtuoso: RefObject<VirtuosoHandle | null>;
  /** The list's scroller, as the list hands it over. */
  setScroller: (el: HTMLElement | Window | null) => void;
  /** The list's total height changed: rows were measured or grew. */
  onListHeightChanged: () => void;
  /** Brings the row at `index` into view and stops following, as the reader's own scroll up would. */
  showRow: (index: number) => void;
  /** The reader's own scrolling input, on the element around the list. */
  handlers: {
    onWheel: (e: WheelEvent) => void;
    onTouchMove: () => void;
    onKeyDown: (e: KeyboardEvent<HTMLDivElement>) => void;
    onMouseDown: (e: MouseEvent) => void;
  };
}

/**
 * The follow logic of a virtualised message list whose scroller holds an
 * item list marked `data-testid="virtuoso-item-list"` with rows marked
 * `data-index`. `listKey` changes when another conversation is shown.
 */
export function useFollowBottom<M>({ messages, isLoading, listKey }: { messages: M[]; isLoading: boolean; listKey?: string }): FollowBottom {
  const virtuoso = useRef<VirtuosoHandle | null>(null);
  const scroller = useRef<HTMLElement | null>(null);
  // Whether the list follows the streaming answer. A reply starts it; only
  // the reader's own scrolling stops it (up, away from the end) or starts it
  // again (back at the end). Scrolls the list makes itself (following,
  // keeping the reader's place when rows are measured) never change it.
  const following = useRef(true);
  const userScrollAt = useRef(-Infinity);
  const pointerOnScrollbar = useRef(false);
  const lastTop = useRef(0);
  /** When the reader last scrolled up. */
  const upAt = useRef(-Infinity);

  const itemList = useCallback(() => scroller.current?.querySelector<HTMLElement>('[data-testid="virtuoso-item-list"]') ?? null, []);
  const live = useRef({ messages, isLoading });
  live.current = { messages, isLoading };

  /** Where the last row ends, in the scrolled content's coordinates. */
  const lastRowEnd = useCallback((el: HTMLElement): number | null => {
    const last = itemList()?.lastElementChild;
    // Far up in a long conversation the last row is not mounted.
    if (!last || last.getAttribute('data-index') !== String(live.current.messages.length - 1)) return null;
    return last.getBoundingClientRect().bottom - el.getBoundingClientRect().top + el.scrollTop;
  }, [itemList]);

  // A conversation opens at its end. Rows are measured as they mount (and
  // Markdown arrives a moment later), so the end is held until the reader
  // scrolls or the heights settle.
  const pinEnd = useRef(true);
  // A row being brought into view (see showRow), until it holds still there.
  const showing = useRef(0);
  useEffect(() => {
    // Another conversation opens at its end, not at a row of the last one.
    cancelAnimationFrame(showing.current);
    pinEnd.current = true;
    const timer = setTimeout(() => (pinEnd.current = false), 1500);
    return () => clearTimeout(timer);
  }, [listKey]);

  const catchUp = useRef(0);
  const endedAt = useRef(-Infinity);
  const frameStart = useRef<number | null>(null);
  // Set when a stream ends while the list follows it, until the list has
  // caught up with the answer's end: a fast answer may bring most of itself
  // with the update that ends it, and catching up with it a quarter of the
  // list a frame can take longer than the short time after the end in which
  // late lines are followed.
  const finishing = useRef(false);
  /** Frames in a row the finished answer's end has been found in view. */
  const settledFrames = useRef(0);
  /** Frames the jump to a finished answer's end has waited for the list to measure it. */
  const measureWait = useRef(0);
  /**
   * Drops the blank margin below a finished answer once the view lies wholly
   * below the rows: a row measured again after the margin was set (a long
   * code block is laid out only near the view) can end above it, and with
   * no row in view the list mounts none, so nothing would ever be shown.
   */
  const dropStrandedMargin = useCallback((el: HTMLElement) => {
    const list = itemList();
    if (live.current.isLoading || !list?.style.minHeight) return;
    const end = lastRowEnd(el);
    const stranded = end === null ? !list.querySelector('[data-index]') : end < el.scrollTop;
    if (stranded) list.style.removeProperty('min-height');
  }, [itemList, lastRowEnd]);

  /** Keeps the streaming answer's end in view; `final` follows the last update, which ends the stream. */
  const follow = useCallback((final = false) => {
    const el = scroller.current;
    if (el) dropStrandedMargin(el);
    // A reader back at the end (rows far below mount a moment after a long
    // scroll down) is followed again, unless they are on their way up.
    if (!following.current && live.current.isLoading && el && performance.now() - upAt.current > USER_SCROLL_MS) {
      const atEnd = lastRowEnd(el);
      if (atEnd !== null && atEnd - (el.scrollTop + el.clientHeight) <= FOLLOW_THRESHOLD_PX) following.current = true;
    }
    if (final) {
      finishing.current = following.current;
      settledFrames.current = 0;
      measureWait.current = 0;
    }
    if (!following.current) finishing.current = false;
    // The last lines of an answer may be drawn a moment after it ended.
    const streaming =
      (live.current.isLoading || finishing.current || performance.now() - endedAt.current < 1000) && following.current;
    if (pinEnd.current && !streaming) {
      virtuoso.current?.scrollTo({ top: Number.MAX_SAFE_INTEGER });
      return;
    }
    if (!streaming || !el) return;
    // The end of a finished answer is looked for again a few frames on: the
    // frame after a long answer may lay it out at a new height (much later,
    // when that layout is slow), and the list follows until it holds still.
    const settle = () => {
      if (live.current.isLoading || !finishing.current) return;
      cancelAnimationFrame(catchUp.current);
      if (++settledFrames.current >= 5) finishing.current = false;
      else catchUp.current = requestAnimationFrame(() => follow());
    };
    const list = itemList();
    const end = lastRowEnd(el);
    if (!list) return;
    if (end === null) {
      // The answer's row is not mounted: a very long row above it (a pasted
      // document and its echo) was placed by a height the list estimated,
      // and a jump to the last row landed inside that row. The list's end is
      // where the answer is; once there, the answer's row mounts.
      virtuoso.current?.scrollTo({ top: Number.MAX_SAFE_INTEGER });
      return;
    }
    const height = el.clientHeight;
    // Once the answer has ended nothing more arrives to be read as it comes:
    // an end far below (a long answer that came almost at once) is gone to
    // in one move, not a move and a repaint of the list every frame. The
    // blank margin goes first, so the list ends where its rows end.
    const far = !live.current.isLoading && end - (el.scrollTop + height) > height;
    let target: number;
    if (far) {
      list.style.removeProperty('min-height');
      // The list places its rows by the sizes it has measured, which lag a
      // row that has just grown (or a margin just dropped) by a frame or
      // two. Scrolled past the end it knows, it mounts no row at all, then
      // mounts the answer again from scratch: so the jump waits (a few
      // frames at most) until the list knows the answer's height.
      const row = list.lastElementChild as HTMLElement;
      const known = Number(row.dataset.knownSize);
      if (Math.abs(known - row.getBoundingClientRect().height) > 1 && measureWait.current++ < MEASURE_WAIT_FRAMES) {
        cancelAnimationFrame(catchUp.current);
        catchUp.current = requestAnimationFrame(() => follow());
        return;
      }
      measureWait.current = 0;
      target = el.scrollHeight - height;
    } else if (drawsWithoutCompositor()) {
      // Drawn without a compositor, every scroll, and every change of the
      // list's height (it moves the scroll bar), paints the whole list again.
      // So the list keeps a margin of blank space below the answer, which
      // the answer grows into, and moves up a margin at a time.
      if (end <= el.scrollTop + height) {
        settle();
        return;
      }
      const reserve = Math.round(height * STREAM_MARGIN);
      const listTop = list.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
      const padding = parseFloat(getComputedStyle(list).paddingBottom) || 0;
      list.style.minHeight = `${end - listTop + padding + reserve}px`;
      target = end + reserve - height;
    } else {
      target = el.scrollHeight - height;
    }
    if (target <= el.scrollTop) {
      settle();
      return;
    }
    settledFrames.current = 0;
    // At once, so the frame that shows new lines shows them in view; a block
    // that arrives at once is caught up with a quarter of the list a frame
    // (the list may be told of a change more than once in a frame).
    if (frameStart.current === null) {
      frameStart.current = el.scrollTop;
      requestAnimationFrame(() => (frameStart.current = null));
    }
    const step = far ? target : Math.min(target, frameStart.current + Math.floor(height / 4));
    if (step > el.scrollTop) el.scrollTop = step;
    cancelAnimationFrame(catchUp.current);
    if (step < target) catchUp.current = requestAnimationFrame(() => follow());
    else settle();
  }, [itemList, lastRowEnd, dropStrandedMargin]);

  // The list's rows are watched for size directly as well: a size change
  // seen here is followed before the frame is drawn, so no frame shows a
  // new line or block below the view.
  const observed = useRef<{ observer: ResizeObserver; list: HTMLElement | null } | null>(null);
  const watchRows = useCallback(() => {
    if (typeof ResizeObserver === 'undefined') return;
    observed.current ??= { observer: new ResizeObserver(() => follow()), list: null };
    const list = itemList();
    if (list === observed.current.list) return;
    observed.current.observer.disconnect();
    if (list) observed.current.observer.observe(list);
    observed.current.list = list;
  }, [follow, itemList]);
  useEffect(() => () => observed.current?.observer.disconnect(), []);
  const onListHeightChanged = useCallback(() => {
    watchRows();
    follow();
  }, [watchRows, follow]);
  useEffect(() => () => cancelAnimationFrame(catchUp.current), []);

  // The update that ends a stream may bring the last lines with it.
  useLayoutEffect(() => {
    if (isLoading) return;
    endedAt.current = performance.now();
    follow(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isLoading]);

  // A reply takes the reader to the end and the list follows it.
  useEffect(() => {
    if (!isLoading || messages.length === 0) return;
    following.current = true;
    const frame = requestAnimationFrame(() => {
      const el = scroller.current;
      // The last row is not mounted when the reader was far up.
      if (el && lastRowEnd(el) === null) virtuoso.current?.scrollToIndex({ index: live.current.messages.length - 1, align: 'end' });
      else follow();
    });
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isLoading]);

  // The reader's own scrolling: the wheel, touch, the keyboard, the scroll bar.
  const noteUserScroll = useCallback(() => {
    userScrollAt.current = performance.now();
    pinEnd.current = false;
  }, []);
  const onWheel = useCallback(
    (e: WheelEvent) => {
      noteUserScroll();
      // Up is away from the answer's end, even before the list has moved.
      if (e.deltaY < 0) {
        following.current = false;
        upAt.current = performance.now();
      }
    },
    [noteUserScroll],
  );
  const onKeyDown = useCallback(
    (e: KeyboardEvent<HTMLDivElement>) => {
      if (isTextField(e.target) || !SCROLL_KEYS.has(e.key)) return;
      noteUserScroll();
      if (SCROLL_UP_KEYS.has(e.key) || (e.key === ' ' && e.shiftKey)) {
        following.current = false;
        upAt.current = performance.now();
      }
    },
    [noteUserScroll],
  );
  const onMouseDown = useCallback(
    (e: MouseEvent) => {
      // A press on the scroller itself, not on a row, is on its scroll bar.
      if (e.target === scroller.current) pointerOnScrollbar.current = true;
      noteUserScroll();
    },
    [noteUserScroll],
  );
  useEffect(() => {
    const release = () => (pointerOnScrollbar.current = false);
    window.addEventListener('mouseup', release);
    return () => window.removeEventListener('mouseup', release);
  }, []);

  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const top = el.scrollTop;
    const up = top < lastTop.current - 1;
    lastTop.current = top;
    const end = lastRowEnd(el);
    const list = itemList();
    // The blank margin left below a finished answer goes once it is out of
    // view, so removing it moves nothing on screen.
    if (!live.current.isLoading && list?.style.minHeight && end !== null) {
      const padding = parseFloat(getComputedStyle(list).paddingBottom) || 0;
      if (top + el.clientHeight <= end + padding) list.style.removeProperty('min-height');
    }
    dropStrandedMargin(el);
    if (end === null) return;
    // At the end the list follows, whoever scrolled there; away from it only
    // when the reader scrolled up.
    if (end - (top + el.clientHeight) <= FOLLOW_THRESHOLD_PX) following.current = true;
    else if (up && (pointerOnScrollbar.current || performance.now() - userScrollAt.current < USER_SCROLL_MS)) {
      following.current = false;
      upAt.current = performance.now();
    }
  }, [itemList, lastRowEnd, dropStrandedMargin]);

  // Text laid out at another width moves on screen anyway: the blank margin
  // kept below a finished answer, sized for the old width, goes with it, or a
  // wider window would show a gap the size of the lines the answer lost.
  const widthWatch = useRef<ResizeObserver | null>(null);
  const watchWidth = useCallback(
    (el: HTMLElement | null) => {
      widthWatch.current?.disconnect();
      widthWatch.current = null;
      if (!el || typeof ResizeObserver === 'undefined') return;
      let width = el.clientWidth;
      widthWatch.current = new ResizeObserver(() => {
        if (el.clientWidth === width) return;
        width = el.clientWidth;
        if (!live.current.isLoading) itemList()?.style.removeProperty('min-height');
      });
      widthWatch.current.observe(el);
    },
    [itemList],
  );
  useEffect(() => () => widthWatch.current?.disconnect(), []);

  const setScroller = useCallback(
    (el: HTMLElement | Window | null) => {
      scroller.current?.removeEventListener('scroll', onScroll);
      scroller.current = el instanceof HTMLElement ? el : null;
      scroller.current?.addEventListener('scroll', onScroll, { passive: true });
      watchWidth(scroller.current);
    },
    [onScroll, watchWidth],
  );

  // Rows measured after the jump (the list restored around the row, the
  // answer's end caught up with) can move the row away again: it is looked
  // for over the next frames until it has held still in view for a few.
  useEffect(() => () => cancelAnimationFrame(showing.current), []);
  const showRow = useCallback(
    (index: number) => {
      following.current = false;
      finishing.current = false;
      pinEnd.current = false;
      upAt.current = performance.now();
      cancelAnimationFrame(catchUp.current);
      cancelAnimationFrame(showing.current);
      let frames = 0;
      let held = 0;
      const check = () => {
        const el = scroller.current;
        // The reader scrolled on their own meanwhile: their place wins.
        if (!el || performance.now() - userScrollAt.current < USER_SCROLL_MS) return;
        // The jump to the end made as the stream ended (the row was not
        // mounted) lands after this began and counts as being at the end:
        // it must not take the list back there.
        following.current = false;
        finishing.current = false;
        const row = itemList()?.querySelector<HTMLElement>(`:scope > [data-index="${index}"]`);
        const view = el.getBoundingClientRect();
        const r = row?.getBoundingClientRect();
        const inView = !!r && r.top >= view.top - 1 && Math.min(r.bottom, r.top + view.height) <= view.bottom + 1;
        if (inView) held++;
        else {
          held = 0;
          virtuoso.current?.scrollToIndex({ index, align: r && r.height > view.height ? 'start' : 'center' });
        }
        if (held < 5 && ++frames < 120) showing.current = requestAnimationFrame(check);
      };
      // A row already in view stays where it is: the list moves only for a
      // row that is not.
      check();
    },
    [itemList],
  );

  return {
    virtuoso,
    setScroller,
    onListHeightChanged,
    showRow,
    handlers: { onWheel, onTouchMove: noteUserScroll, onKeyDown, onMouseDown },
  };
}

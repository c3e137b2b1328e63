// The visible conversation. Only the rows near the viewport are mounted (a
// virtualised list with measured heights that keeps the reader's place), and
// each row is memoised: a streamed update re-renders only the message whose
// object changed, so a finished message is parsed once and kept. While an
// answer streams the list follows the bottom unless the reader scrolled up.
import { Bot, Check, Copy, MessageSquare, Pencil, RefreshCw } from 'lucide-react';
import {
  lazy,
  memo,
  Suspense,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ComponentType,
  type KeyboardEvent,
  type MouseEvent,
  type RefObject,
  type WheelEvent,
} from 'react';
import { Virtuoso, type VirtuosoHandle } from 'react-virtuoso';
import type { ChatMessage } from '../db';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';
import { ServerWait, waitStartOf } from '../foundation/ui/ServerWait';
import { Tooltip } from '../foundation/ui/Tooltip';
import { getModelIcon, type ModelIconProps } from '../models/modelIcons';
import { drawsWithoutCompositor } from '../platform/drawing';
import type { LocalModel } from '../ollama/types';
import { FileCard, ImageThumbnails } from './AttachmentChips';
import type { ViewedFile } from './ChatComposer';
import {
  extractFileAttachments,
  parseFileAttachments,
  splitThinkingParts,
  stripFileAttachments,
  type FileAttachment,
  type MessagePart,
} from './messageContent';
import { MessageBoundary } from './MessageBoundary';
import { countRender, markUpdateCommitted } from './renderTiming';
import { ThinkingBlock } from './ThinkingBlock';

// Markdown and highlighting load with the first answer, in their own chunk.
const MarkdownRenderer = lazy(() => import('./MarkdownRenderer').then((m) => ({ default: m.MarkdownRenderer })));

export interface MessageListProps {
  selectedModel: LocalModel | null;
  messages: ChatMessage[];
  isLoading: boolean;
  messagesEndRef?: RefObject<HTMLDivElement | null>;
  onViewFile: (file: ViewedFile) => void;
  regenerateMessage: (index: number) => void;
  editAndResendMessage: (index: number, text: string, images?: string[], files?: FileAttachment[]) => void;
  /** Changes when another conversation is shown: the list starts again at its end. */
  conversationKey?: string;
  /** An edited question whose send failed: its edit box opens again with the text. */
  unsentEdit?: { messageId: string; text: string } | null;
}

interface RowActions {
  copy: (message: ChatMessage) => void;
  regenerate: (index: number) => void;
  startEdit: (message: ChatMessage) => void;
  cancelEdit: () => void;
  submitEdit: (index: number, text: string) => void;
  viewFile: (file: ViewedFile) => void;
}

export function TypingIndicator() {
  return (
    <div className="flex items-center gap-1 py-2" data-testid="typing-indicator" aria-label="…">
      {[0, 0.15, 0.3].map((delay) => (
        <span
          key={delay}
          className="h-2 w-2 animate-bounce rounded-full bg-gray-400 dark:bg-gray-500"
          style={{ animationDelay: `${delay}s` }}
        />
      ))}
    </div>
  );
}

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

export function MessageList({
  selectedModel,
  messages,
  isLoading,
  messagesEndRef,
  onViewFile,
  regenerateMessage,
  editAndResendMessage,
  conversationKey,
  unsentEdit,
}: MessageListProps) {
  countRender('MessageList');
  const { t } = useTranslation();
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editText, setEditText] = useState<string | undefined>(undefined);
  useEffect(() => {
    if (!unsentEdit) return;
    setEditText(unsentEdit.text);
    setEditingId(unsentEdit.messageId);
  }, [unsentEdit]);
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
  const live = useRef({ messages, isLoading, selectedModel, onViewFile, regenerateMessage, editAndResendMessage });
  live.current = { messages, isLoading, selectedModel, onViewFile, regenerateMessage, editAndResendMessage };

  useEffect(() => {
    if (!copiedId) return;
    const timer = setTimeout(() => setCopiedId(null), 2000);
    return () => clearTimeout(timer);
  }, [copiedId]);

  // Stable for the list's life, so memoised rows never re-render for them.
  const actions = useMemo<RowActions>(
    () => ({
      copy: (message) => {
        navigator.clipboard.writeText(message.content).then(
          () => setCopiedId(message.id),
          (e) => console.error('Failed to copy message:', e),
        );
      },
      regenerate: (index) => {
        const { messages: list, isLoading: loading, selectedModel: model } = live.current;
        if (loading || !model) return;
        if (list[index]?.role === 'assistant') {
          live.current.regenerateMessage(index);
          return;
        }
        const next = list.findIndex((m, i) => i > index && m.role === 'assistant');
        if (next >= 0) live.current.regenerateMessage(next);
      },
      startEdit: (message) => {
        setEditText(undefined);
        setEditingId(message.id);
      },
      cancelEdit: () => setEditingId(null),
      submitEdit: (index, text) => {
        const { messages: list, isLoading: loading } = live.current;
        if (!text.trim() || loading) return;
        const message = list[index];
        if (!message) return;
        const files = extractFileAttachments(message.content);
        setEditingId(null);
        live.current.editAndResendMessage(index, text.trim(), message.images, files.length > 0 ? files : undefined);
      },
      viewFile: (file) => live.current.onViewFile(file),
    }),
    [],
  );

  useLayoutEffect(markUpdateCommitted, [messages]);

  /** Where the last row ends, in the scrolled content's coordinates. */
  const lastRowEnd = useCallback((el: HTMLElement): number | null => {
    const last = itemList()?.lastElementChild;
    // Far up in a long conversation the last row is not mounted.
    if (!last || last.getAttribute('data-index') !== String(live.current.messages.length - 1)) return null;
    return last.getBoundingClientRect().bottom - el.getBoundingClientRect().top + el.scrollTop;
  }, [itemList]);

  // Another conversation gets a list of its own. A draft that becomes a
  // stored conversation as its first question is sent keeps its list (its
  // first message stays the same): the list follows the answer as it was.
  const shown = useRef({ key: conversationKey, listKey: conversationKey, first: messages[0]?.id });
  if (shown.current.key !== conversationKey) {
    const same = messages.length > 0 && messages[0].id === shown.current.first;
    shown.current = { key: conversationKey, listKey: same ? shown.current.listKey : conversationKey, first: messages[0]?.id };
  } else if (shown.current.first === undefined) {
    shown.current.first = messages[0]?.id;
  }
  const listKey = shown.current.listKey;

  // A conversation opens at its end. Rows are measured as they mount (and
  // Markdown arrives a moment later), so the end is held until the reader
  // scrolls or the heights settle.
  const pinEnd = useRef(true);
  useEffect(() => {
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
    if (!list || end === null) return;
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

  // Markdown is rendered by a module fetched on first use: fetched with the
  // list, a first answer does not grow at once when it arrives.
  useEffect(() => {
    void import('./MarkdownRenderer');
  }, []);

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

  const ModelIcon = useMemo(
    () => (selectedModel ? getModelIcon(selectedModel.name, selectedModel.details?.families ?? []) : null),
    [selectedModel],
  );
  const modelName = selectedModel?.name ?? t('common.ai');

  if (messages.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center px-6 text-center" data-testid="message-list-empty">
        <MessageSquare size={40} className="mb-3 text-gray-300 dark:text-gray-600" />
        <h3 className="text-lg font-semibold text-gray-800 dark:text-gray-100">
          {selectedModel ? t('chat.messages.readyToChat') : t('chat.messages.selectAModel')}
        </h3>
        <p className="mt-1 text-sm text-gray-500 dark:text-gray-400">
          {selectedModel ? t('chat.messages.typeToStart') : t('chat.messages.chooseModel')}
        </p>
        <div ref={messagesEndRef} />
      </div>
    );
  }

  const last = messages[messages.length - 1];
  const trailingIndicator = isLoading && last.role === 'user';

  return (
    <div className="h-full" onWheel={onWheel} onTouchMove={noteUserScroll} onKeyDown={onKeyDown} onMouseDown={onMouseDown}>
      <Virtuoso
        key={listKey}
        ref={virtuoso}
        className="hide-scrollbar-until-hover h-full"
        data-testid="message-list"
        data={messages}
        computeItemKey={(_, m) => m.id}
        initialTopMostItemIndex={{ index: messages.length - 1, align: 'end' }}
        increaseViewportBy={{ top: 800, bottom: 800 }}
        scrollerRef={setScroller}
        // While an answer streams, following is ours alone: the list's own
        // follow takes a scroll up that lands with a taller answer for a
        // change of size and scrolls the reader back down. Otherwise it keeps
        // the end in view when the view gets shorter or the last row grows.
        followOutput={isLoading ? false : () => false}
        totalListHeightChanged={onListHeightChanged}
        // Rows are measured as soon as their size changes, before the frame
        // is drawn, not a frame later: a row that grows fast (a long answer
        // streaming in) is otherwise taller on the page than the list knows,
        // and a scroll to the page's end lands past the list's own end, where
        // it mounts no row at all.
        skipAnimationFrameInResizeObserver
        itemContent={(index, message) => (countRender('itemContent'), (
          <MessageRow
            message={message}
            index={index}
            streaming={isLoading && index === messages.length - 1}
            isLoading={isLoading}
            hasModel={!!selectedModel}
            modelName={modelName}
            ModelIcon={ModelIcon}
            copied={copiedId === message.id}
            editing={editingId === message.id}
            editText={editingId === message.id ? editText : undefined}
            actions={actions}
          />
        ))}
        context={{ trailingIndicator, messagesEndRef }}
        components={LIST_COMPONENTS}
      />
    </div>
  );
}

interface ListContext {
  trailingIndicator: boolean;
  messagesEndRef?: RefObject<HTMLDivElement | null>;
}

const LIST_COMPONENTS = {
  Header: () => <div className="h-4" />,
  Footer: ({ context }: { context?: ListContext }) => (
    <div className="mx-auto max-w-3xl px-6 pb-4">
      {context?.trailingIndicator && <TypingIndicator />}
      <div ref={context?.messagesEndRef} data-testid="messages-end" />
    </div>
  ),
};

interface MessageRowProps {
  message: ChatMessage;
  index: number;
  streaming: boolean;
  isLoading: boolean;
  hasModel: boolean;
  modelName: string;
  ModelIcon: ComponentType<ModelIconProps> | null;
  copied: boolean;
  editing: boolean;
  /** The text the edit box opens with, when not the question's own. */
  editText?: string;
  actions: RowActions;
}

const actionButton =
  'flex items-center gap-1 rounded-md px-2 py-1 text-xs text-gray-500 hover:bg-gray-100 hover:text-gray-700 disabled:cursor-not-allowed disabled:opacity-40 dark:text-gray-400 dark:hover:bg-gray-800 dark:hover:text-gray-200';

export const MessageRow = memo(function MessageRow({
  message,
  index,
  streaming,
  isLoading,
  hasModel,
  modelName,
  ModelIcon,
  copied,
  editing,
  editText,
  actions,
}: MessageRowProps) {
  countRender('MessageRow');
  const { t } = useTranslation();
  const isUser = message.role === 'user';

  const copyButton = (
    <Tooltip content={t('chat.messages.copyMessage')}>
      <button type="button" className={actionButton} onClick={() => actions.copy(message)} data-testid="message-copy">
        {copied ? <Check size={13} /> : <Copy size={13} />}
        {t('common.copy')}
      </button>
    </Tooltip>
  );
  const regenerateButton = (
    <Tooltip content={t('chat.messages.regenerateResponse')}>
      <button
        type="button"
        className={actionButton}
        disabled={isLoading || !hasModel}
        onClick={() => actions.regenerate(index)}
        data-testid="message-regenerate"
      >
        {/* The action bar shows on hover or focus only; an icon spinning
            unseen in every row would keep the page repainting each frame. */}
        <RefreshCw size={13} className={isLoading ? 'still-without-compositor group-focus-within:animate-spin group-hover:animate-spin' : ''} />
        {t('common.regenerate')}
      </button>
    </Tooltip>
  );

  if (isUser) {
    const parts = parseFileAttachments(message.content);
    return (
      <div className="group mx-auto flex max-w-3xl flex-col items-end px-6 py-3" data-testid="message-user" data-index={index}>
        {editing ? (
          <>
            {/* The question's attachments go with the edited text: they stay in view. */}
            {message.images && message.images.length > 0 && (
              <div className="mb-2">
                <ImageThumbnails images={message.images} />
              </div>
            )}
            <FileParts parts={parts} actions={actions} />
            <EditBox message={message} index={index} isLoading={isLoading} actions={actions} initialText={editText} />
          </>
        ) : (
          <>
            {message.images && message.images.length > 0 && (
              <div className="mb-2">
                <ImageThumbnails images={message.images} />
              </div>
            )}
            <MessageBoundary content={message.content}>
              <FileParts parts={parts} actions={actions} />
              {parts.map((p, i) =>
                p.type === 'text' && p.content.trim() ? (
                  <div
                    key={i}
                    className="max-w-[85%] whitespace-pre-wrap break-words rounded-2xl rounded-br-md bg-blue-600 px-4 py-2.5 text-[15px] text-white"
                  >
                    {p.content}
                  </div>
                ) : null,
              )}
            </MessageBoundary>
            <div className="mt-1 flex gap-1 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
              <Tooltip content={t('chat.messages.editMessage')}>
                <button
                  type="button"
                  className={actionButton}
                  disabled={isLoading}
                  onClick={() => actions.startEdit(message)}
                  data-testid="message-edit"
                >
                  <Pencil size={13} />
                  {t('common.edit')}
                </button>
              </Tooltip>
              {copyButton}
              {regenerateButton}
            </div>
          </>
        )}
      </div>
    );
  }

  const waiting = streaming && !/\S/.test(message.content);
  return (
    <div className="group mx-auto flex max-w-3xl gap-3 px-6 py-3" data-testid="message-assistant" data-index={index}>
      <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full border border-gray-200 bg-white text-gray-700 dark:border-gray-700 dark:bg-gray-800 dark:text-gray-200">
        {ModelIcon ? <ModelIcon size={18} /> : <Bot size={18} />}
      </div>
      <div className="min-w-0 flex-1">
        <div className="mb-1 text-xs font-medium text-gray-500 dark:text-gray-400">{modelName}</div>
        {waiting ? (
          <>
            <TypingIndicator />
            <ServerWait since={waitStartOf(message.id)} />
          </>
        ) : (
          <MessageBoundary content={message.content}>
            <AssistantBody content={message.content} actions={actions} />
          </MessageBoundary>
        )}
        {message.incomplete && !streaming && (
          // A reply saved while it streamed and never finished: the program
          // ended under it. Shown like the stop marker.
          <p className="my-2 text-[15px] leading-relaxed text-gray-800 dark:text-gray-100" data-testid="reply-interrupted">
            <em className="italic">{t('chat.messages.interrupted')}</em>
          </p>
        )}
        {!waiting && (
          <div className="mt-1 flex gap-1 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
            {copyButton}
            {regenerateButton}
          </div>
        )}
      </div>
    </div>
  );
});

function FileParts({ parts, actions }: { parts: MessagePart[]; actions: RowActions }) {
  const files = parts.filter((p) => p.type === 'file');
  if (files.length === 0) return null;
  return (
    <div className="mb-2 flex flex-wrap justify-end gap-2">
      {files.map((p, i) =>
        p.type === 'file' ? (
          <FileCard
            key={i}
            fileName={p.fileName}
            fileSize={p.fileSize}
            fileType={p.fileType}
            onView={() => actions.viewFile({ fileName: p.fileName, fileType: p.fileType, fileContent: p.content })}
          />
        ) : null,
      )}
    </div>
  );
}

function AssistantBody({ content, actions }: { content: string; actions: RowActions }) {
  countRender('AssistantBody');
  const parts = splitThinkingParts(content);
  return (
    <div className="text-[15px] leading-relaxed text-gray-800 dark:text-gray-100" data-testid="message-body">
      {parts.map((part, i) => {
        if (part.type === 'thinking') return <ThinkingBlock key={i} content={part.content} isComplete={part.isComplete} />;
        if (part.type !== 'text' || !/\S/.test(part.content)) return null;
        return (
          <div key={i}>
            {parseFileAttachments(part.content).map((p, j) => {
              if (p.type === 'file') {
                return (
                  <FileCard
                    key={j}
                    fileName={p.fileName}
                    fileSize={p.fileSize}
                    fileType={p.fileType}
                    onView={() => actions.viewFile({ fileName: p.fileName, fileType: p.fileType, fileContent: p.content })}
                  />
                );
              }
              if (!/\S/.test(p.content)) return null;
              return (
                <Suspense key={j} fallback={<div className="whitespace-pre-wrap">{p.content}</div>}>
                  <MarkdownRenderer content={p.content} />
                </Suspense>
              );
            })}
          </div>
        );
      })}
    </div>
  );
}

function EditBox({
  message,
  index,
  isLoading,
  actions,
  initialText,
}: {
  message: ChatMessage;
  index: number;
  isLoading: boolean;
  actions: RowActions;
  initialText?: string;
}) {
  const { t } = useTranslation();
  const [text, setText] = useState(() => initialText ?? stripFileAttachments(message.content));
  const area = useRef<HTMLTextAreaElement | null>(null);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(Math.max(el.scrollHeight, 60), 200)}px`;
  }, [text]);
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      actions.submitEdit(index, text);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      actions.cancelEdit();
    }
  };
  const blank = !text.trim();
  return (
    <div className="w-full max-w-[85%]" data-testid="message-editor">
      <textarea
        ref={area}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        style={{ minHeight: 60, maxHeight: 200 }}
        className="w-full resize-none rounded-xl border border-blue-400 bg-white px-3 py-2 text-[15px] text-gray-900 outline-none dark:bg-gray-800 dark:text-gray-100"
      />
      <div className="mt-2 flex items-center justify-between gap-2">
        <span className="text-xs text-gray-500 dark:text-gray-400">{t('chat.messages.editHint')}</span>
        <div className="flex gap-2">
          <button
            type="button"
            onClick={actions.cancelEdit}
            className="rounded-lg px-3 py-1.5 text-sm text-gray-600 hover:bg-gray-100 dark:text-gray-300 dark:hover:bg-gray-800"
          >
            {t('common.cancel')}
          </button>
          <button
            type="button"
            disabled={blank || isLoading}
            onClick={() => actions.submitEdit(index, text)}
            data-testid="message-edit-send"
            className={joinClassNames(
              'rounded-lg bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-700',
              'disabled:cursor-not-allowed disabled:opacity-50',
            )}
          >
            {t('chat.messages.send')}
          </button>
        </div>
      </div>
    </div>
  );
}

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
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ComponentType,
  type KeyboardEvent,
  type RefObject,
} from 'react';
import { Virtuoso } from 'react-virtuoso';
import type { ChatMessage } from '../db';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';
import { ServerWait, waitStartOf } from '../foundation/ui/ServerWait';
import { Tooltip } from '../foundation/ui/Tooltip';
import { getModelIcon, type ModelIconProps } from '../models/modelIcons';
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
import { LongText } from './LongText';
import { MessageBoundary } from './MessageBoundary';
import { countRender, markUpdateCommitted } from './renderTiming';
import { ThinkingBlock } from './ThinkingBlock';
import { useFollowBottom } from './useFollowBottom';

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
  const live = useRef({ messages, isLoading, selectedModel, onViewFile, regenerateMessage, editAndResendMessage, showRow: (_index: number) => {} });
  live.current = { ...live.current, messages, isLoading, selectedModel, onViewFile, regenerateMessage, editAndResendMessage };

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
        // The box opens where the reader is: a conversation just opened and
        // held at its end, or an answer being followed, no longer moves it away.
        const index = live.current.messages.findIndex((m) => m.id === message.id);
        if (index >= 0) live.current.showRow(index);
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

  const { virtuoso, setScroller, onListHeightChanged, showRow, handlers } = useFollowBottom({ messages, isLoading, listKey });
  live.current.showRow = showRow;
  // A failed edit comes back in its box, which is brought into view: far up
  // in a long conversation it would otherwise wait above the view.
  useEffect(() => {
    if (!unsentEdit) return;
    setEditText(unsentEdit.text);
    setEditingId(unsentEdit.messageId);
    const index = live.current.messages.findIndex((m) => m.id === unsentEdit.messageId);
    if (index >= 0) showRow(index);
  }, [unsentEdit, showRow]);

  // Markdown is rendered by a module fetched on first use: fetched with the
  // list, a first answer does not grow at once when it arrives.
  useEffect(() => {
    void import('./MarkdownRenderer');
  }, []);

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
    <div className="h-full" {...handlers}>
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
                    <LongText text={p.content} />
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

// The input under the message list: a growing text area, the attachment
// chips and menu, the thinking switch, and send, which turns into stop while
// the visible session streams.
import { Brain, ImageIcon, FileText, Paperclip, Send, Square } from 'lucide-react';
import { countRender } from './renderTiming';
import { useEffect, useRef, useState, type KeyboardEvent, type Ref } from 'react';
import { useTranslation } from '../foundation/i18n';
import { usePlatform } from '../foundation/theme/platform';
import { joinClassNames } from '../foundation/ui/classNames';
import { Tooltip } from '../foundation/ui/Tooltip';
import { supportsThinking, supportsVision } from '../models/modelPredicates';
import type { LocalModel } from '../ollama/types';
import { FileCard, ImageThumbnails } from './AttachmentChips';
import { selectImageAttachments, selectTextFileAttachments } from './attachments';
import type { FileAttachment } from './messageContent';

export interface ViewedFile {
  fileName: string;
  fileType: string;
  fileContent: string;
}

export interface ChatComposerProps {
  selectedModel: LocalModel | null;
  isLoading: boolean;
  error: string | null;
  /** The technical text behind the error, shown small underneath it. */
  errorDetail?: string | null;
  isThinkingEnabled: boolean;
  onThinkingEnabledChange: (enabled: boolean) => void;
  onSend: (text: string, images: string[], files: FileAttachment[]) => void;
  onStop: () => void;
  onViewFile: (file: ViewedFile) => void;
  ref?: Ref<HTMLTextAreaElement>;
}

const MIN_HEIGHT = 48;
/** Past this many characters the text is taller than the box at its tallest, whatever the width. */
const LONG_TEXT = 4_000;
const MAX_HEIGHT_REM = 10;

export function ChatComposer({
  selectedModel,
  isLoading,
  error,
  errorDetail,
  isThinkingEnabled,
  onThinkingEnabledChange,
  onSend,
  onStop,
  onViewFile,
  ref,
}: ChatComposerProps) {
  countRender('ChatComposer');
  const { t } = useTranslation();
  const { isMacOS } = usePlatform();
  const [text, setText] = useState('');
  const [images, setImages] = useState<string[]>([]);
  const [files, setFiles] = useState<FileAttachment[]>([]);
  const area = useRef<HTMLTextAreaElement | null>(null);

  const setRefs = (el: HTMLTextAreaElement | null) => {
    area.current = el;
    if (typeof ref === 'function') ref(el);
    else if (ref) (ref as { current: HTMLTextAreaElement | null }).current = el;
  };

  const fitHeight = () => {
    const el = area.current;
    if (!el) return;
    const max = MAX_HEIGHT_REM * parseFloat(getComputedStyle(document.documentElement).fontSize || '16');
    // A long text (a pasted document) fills the box at its tallest: measured,
    // the whole text would be laid out twice more.
    if (text.length > LONG_TEXT) {
      el.style.height = `${max}px`;
      el.style.overflowY = 'auto';
      return;
    }
    el.style.height = 'auto';
    el.style.height = `${Math.min(Math.max(el.scrollHeight, MIN_HEIGHT), max)}px`;
    el.style.overflowY = el.scrollHeight > max ? 'auto' : 'hidden';
  };
  useEffect(fitHeight, [text]);

  const hasModel = !!selectedModel;
  const canSend = hasModel && !isLoading && text.trim() !== '';
  const controlsDisabled = !hasModel || isLoading;

  const submit = () => {
    if (!canSend) return;
    onSend(text, images, files);
    setText('');
    setImages([]);
    setFiles([]);
    if (area.current) area.current.style.height = `${MIN_HEIGHT}px`;
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit();
    }
  };

  return (
    <div className="shrink-0 px-4 pb-4 pt-2" data-testid="chat-composer">
      <div className="mx-auto max-w-3xl">
        {error && (
          <div role="alert" className="mb-2 px-1">
            <div data-testid="composer-error" className="text-sm text-red-600 dark:text-red-400">
              {error}
            </div>
            {errorDetail && (
              <div
                data-testid="composer-error-detail"
                className="mt-0.5 line-clamp-2 break-all font-mono text-xs text-gray-500 dark:text-gray-400"
                title={errorDetail}
              >
                {errorDetail}
              </div>
            )}
          </div>
        )}
        <div className="rounded-2xl border border-gray-200 bg-white shadow-sm focus-within:border-blue-400 dark:border-gray-700 dark:bg-gray-800 dark:focus-within:border-blue-500">
          {(images.length > 0 || files.length > 0) && (
            <div className="flex flex-wrap items-center gap-2 px-3 pt-3" data-testid="composer-attachments">
              <ImageThumbnails images={images} editable onRemove={(i) => setImages((list) => list.filter((_, j) => j !== i))} />
              {files.map((f) => (
                <FileCard
                  key={f.id}
                  fileName={f.fileName}
                  fileSize={f.fileSize}
                  fileType={f.fileType}
                  onRemove={() => setFiles((list) => list.filter((x) => x.id !== f.id))}
                  onView={() => onViewFile({ fileName: f.fileName, fileType: f.fileType, fileContent: f.content })}
                />
              ))}
            </div>
          )}
          <textarea
            ref={setRefs}
            data-testid="composer-input"
            rows={1}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onKeyDown}
            disabled={controlsDisabled}
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            placeholder={
              hasModel
                ? t('chat.composer.placeholderWithModel', { shortcut: isMacOS ? '⌘N' : 'Ctrl+N' })
                : t('chat.composer.placeholderWithoutModel')
            }
            style={{ minHeight: MIN_HEIGHT, maxHeight: `${MAX_HEIGHT_REM}rem` }}
            className="block w-full resize-none bg-transparent px-4 py-3 text-[15px] text-gray-900 placeholder-gray-400 outline-none placeholder:truncate disabled:cursor-not-allowed disabled:opacity-60 dark:text-gray-100 dark:placeholder-gray-500"
          />
          <div className="flex items-center justify-between px-2 pb-2">
            <div className="flex items-center gap-1">
              <AttachmentMenu
                disabled={controlsDisabled}
                isVisionModel={supportsVision(selectedModel)}
                onImageSelect={(picked) => setImages((list) => [...list, ...picked])}
                onFileSelect={(picked) => setFiles((list) => [...list, ...picked])}
              />
              {supportsThinking(selectedModel) && (
                <ThinkingToggle enabled={isThinkingEnabled} onChange={onThinkingEnabledChange} disabled={controlsDisabled} />
              )}
            </div>
            {isLoading ? (
              <Tooltip content={t('chat.composer.stopGeneration')}>
                <button
                  type="button"
                  data-testid="composer-stop"
                  aria-label={t('chat.composer.stopGeneration')}
                  onClick={onStop}
                  className="flex h-9 w-9 items-center justify-center rounded-full bg-gray-900 text-white hover:bg-gray-700 dark:bg-gray-100 dark:text-gray-900 dark:hover:bg-gray-300"
                >
                  <Square size={14} fill="currentColor" />
                </button>
              </Tooltip>
            ) : (
              <Tooltip content={t('chat.composer.sendMessage')}>
                <button
                  type="button"
                  data-testid="composer-send"
                  aria-label={t('chat.composer.sendMessage')}
                  onClick={submit}
                  disabled={!hasModel || text.trim() === ''}
                  className="flex h-9 w-9 items-center justify-center rounded-full bg-blue-600 text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:bg-gray-200 disabled:text-gray-400 dark:disabled:bg-gray-700 dark:disabled:text-gray-500"
                >
                  <Send size={16} />
                </button>
              </Tooltip>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

export interface AttachmentMenuProps {
  onImageSelect: (images: string[]) => void;
  onFileSelect: (files: FileAttachment[]) => void;
  disabled: boolean;
  isVisionModel: boolean;
}

export function AttachmentMenu({ onImageSelect, onFileSelect, disabled, isVisionModel }: AttachmentMenuProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const uploadImages = async () => {
    setOpen(false);
    try {
      const picked = await selectImageAttachments();
      if (picked.length > 0) onImageSelect(picked);
    } catch (e) {
      console.error('Error in handleImageUpload:', e);
    }
  };
  const uploadFiles = async () => {
    setOpen(false);
    try {
      const picked = await selectTextFileAttachments();
      if (picked.length > 0) onFileSelect(picked);
    } catch (e) {
      console.error('Error in handleFileUpload:', e);
    }
  };

  const item =
    'flex w-full items-center gap-2 whitespace-nowrap rounded-md px-3 py-2 text-left text-sm text-gray-700 hover:bg-gray-100 focus:bg-gray-100 focus:outline-none dark:text-gray-200 dark:hover:bg-gray-700 dark:focus:bg-gray-700';
  return (
    <div className="relative" ref={box}>
      <Tooltip content={t('chat.composer.attachments.addAttachments')}>
        <button
          type="button"
          data-testid="attachment-button"
          aria-label={t('chat.composer.attachments.addAttachments')}
          aria-expanded={open}
          disabled={disabled}
          onClick={() => setOpen((o) => !o)}
          className="flex h-8 w-8 items-center justify-center rounded-lg text-gray-500 hover:bg-gray-100 hover:text-gray-700 disabled:cursor-not-allowed disabled:opacity-50 dark:text-gray-400 dark:hover:bg-gray-700 dark:hover:text-gray-200"
        >
          <Paperclip size={18} />
        </button>
      </Tooltip>
      {open && (
        <div
          role="menu"
          className="absolute bottom-full left-0 z-20 mb-2 min-w-[180px] rounded-lg border border-gray-200 bg-white p-1 shadow-lg dark:border-gray-700 dark:bg-gray-800"
        >
          {isVisionModel && (
            <button type="button" role="menuitem" data-testid="upload-image" className={item} onClick={uploadImages}>
              <ImageIcon size={16} /> {t('chat.composer.attachments.uploadImage')}
            </button>
          )}
          <button type="button" role="menuitem" data-testid="upload-text-file" className={item} onClick={uploadFiles}>
            <FileText size={16} /> {t('chat.composer.attachments.uploadTextFile')}
          </button>
        </div>
      )}
    </div>
  );
}

export interface ThinkingToggleProps {
  enabled: boolean;
  onChange: (enabled: boolean) => void;
  disabled: boolean;
}

export function ThinkingToggle({ enabled, onChange, disabled }: ThinkingToggleProps) {
  const { t } = useTranslation();
  return (
    <Tooltip content={enabled ? t('chat.composer.thinking.enabled') : t('chat.composer.thinking.disabled')}>
      <button
        type="button"
        data-testid="thinking-toggle"
        aria-pressed={enabled}
        disabled={disabled}
        onClick={() => onChange(!enabled)}
        className={joinClassNames(
          'flex h-8 items-center gap-1.5 rounded-full border px-2.5 text-xs font-medium disabled:cursor-not-allowed disabled:opacity-50',
          enabled
            ? 'border-pink-300 bg-pink-50 text-pink-600 dark:border-pink-500/50 dark:bg-pink-500/10 dark:text-pink-400'
            : 'border-gray-200 text-gray-500 hover:bg-gray-100 dark:border-gray-700 dark:text-gray-400 dark:hover:bg-gray-700',
        )}
      >
        <Brain size={14} />
        <span className="hidden sm:inline">{t('chat.composer.thinking.label')}</span>
      </button>
    </Tooltip>
  );
}

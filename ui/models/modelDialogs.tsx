// The installed view's dialogs and row pieces: copy, push, details, the
// per-row actions menu, the bulk-delete confirmation and the placeholder row.
// Copy and push call the handler they are given, which throws on failure;
// the dialog shows the thrown message as it comes, usually the server's text.
import {
  AlertTriangle,
  Check,
  Copy,
  FileJson,
  Info,
  Loader2,
  Trash2,
  Upload,
  X,
  type LucideIcon,
} from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';
import { Tooltip } from '../foundation/ui/Tooltip';
import { useModalFocus } from '../foundation/ui/useModalFocus';
import type { LocalModel } from '../ollama/types';
import { displayModelName } from './formatters';
import { failureReason } from './useLocalModels';

export const GRID_COLUMNS = 'grid grid-cols-13 items-center gap-3';

const buttonBase = 'inline-flex items-center justify-center gap-1.5 rounded-lg px-4 py-2 text-sm font-medium disabled:cursor-not-allowed disabled:opacity-50';
const secondaryButton = joinClassNames(buttonBase, 'bg-gray-100 text-gray-700 hover:bg-gray-200 dark:bg-gray-700 dark:text-gray-200 dark:hover:bg-gray-600');
const primaryButton = joinClassNames(buttonBase, 'bg-blue-600 text-white hover:bg-blue-700');
const dangerButton = joinClassNames(buttonBase, 'bg-red-600 text-white hover:bg-red-700');
const inputClass =
  'w-full rounded-lg border border-gray-200 bg-white px-3 py-2 text-sm text-gray-900 outline-none focus:border-blue-500 focus:ring-2 focus:ring-blue-500/20 disabled:opacity-60 dark:border-gray-600 dark:bg-gray-900 dark:text-gray-100';
const monoBox = 'max-h-40 overflow-y-auto rounded-lg bg-gray-100 px-3 py-2 font-mono text-sm break-all text-gray-800 dark:bg-gray-900 dark:text-gray-200';

function Notice({ tone, children, testId }: { tone: 'red' | 'green' | 'blue' | 'amber'; children: ReactNode; testId?: string }) {
  const tones = {
    red: 'border-red-200 bg-red-50 text-red-700 dark:border-red-900/60 dark:bg-red-950/30 dark:text-red-300',
    green: 'border-green-200 bg-green-50 text-green-700 dark:border-green-900/60 dark:bg-green-950/30 dark:text-green-300',
    blue: 'border-blue-200 bg-blue-50 text-blue-700 dark:border-blue-900/60 dark:bg-blue-950/30 dark:text-blue-300',
    amber: 'border-amber-200 bg-amber-50 text-amber-800 dark:border-amber-900/60 dark:bg-amber-950/30 dark:text-amber-300',
  };
  return (
    <div role={tone === 'red' ? 'alert' : 'status'} data-testid={testId} className={joinClassNames('rounded-lg border px-3 py-2 text-sm break-words', tones[tone])}>
      {children}
    </div>
  );
}

interface ModalProps {
  title: ReactNode;
  subtitle?: ReactNode;
  icon: LucideIcon;
  onClose: () => void;
  closeDisabled?: boolean;
  headerExtra?: ReactNode;
  footer: ReactNode;
  children: ReactNode;
  wide?: boolean;
  testId: string;
}

/** The common frame: a dimmed, blurred backdrop that closes like the X button does. */
function Modal({ title, subtitle, icon: Icon, onClose, closeDisabled = false, headerExtra, footer, children, wide = false, testId }: ModalProps) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box, { onEscape: onClose, busy: closeDisabled });
  return createPortal(
    <div
      className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/50 p-4 backdrop-blur-sm"
      onClick={() => {
        if (!closeDisabled) onClose();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        data-testid={testId}
        onClick={(e) => e.stopPropagation()}
        className={joinClassNames(
          'flex max-h-[85vh] w-full flex-col rounded-xl bg-white shadow-2xl dark:bg-gray-800',
          wide ? 'max-w-2xl' : 'max-w-md',
        )}
      >
        <div className="flex items-center gap-3 border-b border-gray-100 px-5 py-4 dark:border-gray-700">
          <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-blue-100 text-blue-600 dark:bg-blue-900/40 dark:text-blue-400">
            <Icon size={18} aria-hidden />
          </span>
          <div className="min-w-0 flex-1">
            <h2 className="truncate text-base font-semibold text-gray-900 dark:text-gray-100">{title}</h2>
            {subtitle}
          </div>
          {headerExtra}
          <button
            type="button"
            aria-label={t('common.close')}
            disabled={closeDisabled}
            onClick={onClose}
            className="rounded-lg p-1.5 text-gray-400 hover:bg-gray-100 hover:text-gray-600 disabled:cursor-not-allowed disabled:opacity-50 dark:hover:bg-gray-700 dark:hover:text-gray-200"
          >
            <X size={18} aria-hidden />
          </button>
        </div>
        <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-5 py-4">{children}</div>
        <div className="flex justify-end gap-2 border-t border-gray-100 px-5 py-3 dark:border-gray-700">{footer}</div>
      </div>
    </div>,
    document.body,
  );
}

export interface CopyModelDialogProps {
  isOpen: boolean;
  sourceModel: string;
  onClose: () => void;
  onCopy: (destination: string) => Promise<void>;
  /** Whether a name is taken by an installed model: copying onto it asks first. */
  isInstalled?: (name: string) => boolean;
}

export function CopyModelDialog({ isOpen, sourceModel, onClose, onCopy, isInstalled }: CopyModelDialogProps) {
  const { t } = useTranslation();
  const [name, setName] = useState('');
  // The installed name the user was warned about; a second Copy replaces it.
  const [replacing, setReplacing] = useState<string | null>(null);
  const [copying, setCopying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [succeeded, setSucceeded] = useState(false);
  const field = useRef<HTMLInputElement | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  useEffect(() => {
    if (isOpen) field.current?.focus();
  }, [isOpen]);
  // The field was disabled while copying, which dropped the focus: after a
  // failure it takes it back, so the name can be mended at once.
  useEffect(() => {
    if (isOpen && !copying && error && (document.activeElement === document.body || !document.activeElement)) field.current?.focus();
  }, [isOpen, copying, error]);

  if (!isOpen) return null;

  const copy = async () => {
    const trimmed = name.trim();
    if (trimmed === '') {
      setError(t('models.copy.errorEmpty'));
      return;
    }
    if (trimmed === sourceModel) {
      setError(t('models.copy.errorSameName'));
      return;
    }
    if (replacing !== trimmed && isInstalled?.(trimmed)) {
      setReplacing(trimmed);
      return;
    }
    setCopying(true);
    setError(null);
    try {
      await onCopy(trimmed);
      // The warning and the red Replace belong to the question, which is answered.
      setReplacing(null);
      setSucceeded(true);
      timer.current = setTimeout(() => {
        onCloseRef.current();
        setSucceeded(false);
        setName('');
      }, 1500);
    } catch (e) {
      setError(failureReason(e));
    } finally {
      setCopying(false);
    }
  };

  const close = () => {
    if (copying) return;
    clearTimeout(timer.current);
    setName('');
    setError(null);
    setReplacing(null);
    setSucceeded(false);
    onClose();
  };
  const confirmingReplace = replacing !== null && replacing === name.trim();

  return (
    <Modal
      testId="copy-model-dialog"
      title={t('models.copy.title')}
      icon={Copy}
      onClose={close}
      closeDisabled={copying}
      footer={
        <>
          <button type="button" className={secondaryButton} disabled={copying} onClick={close}>
            {t('common.cancel')}
          </button>
          <button
            type="button"
            data-testid="copy-submit"
            className={confirmingReplace ? dangerButton : primaryButton}
            disabled={copying || succeeded || name.trim() === ''}
            onClick={() => void copy()}
          >
            {copying ? <Loader2 size={14} aria-hidden className="animate-spin" /> : <Copy size={14} aria-hidden />}
            {copying ? t('models.copy.copying') : confirmingReplace ? t('models.copy.replace') : t('models.copy.copy')}
          </button>
        </>
      }
    >
      <div>
        <p className="mb-1 text-xs font-medium text-gray-600 dark:text-gray-400">{t('models.copy.source')}</p>
        <div className={monoBox}>{displayModelName(sourceModel)}</div>
      </div>
      <label className="block">
        <span className="mb-1 block text-xs font-medium text-gray-600 dark:text-gray-400">{t('models.copy.destination')}</span>
        <input
          ref={field}
          className={inputClass}
          value={name}
          placeholder={t('models.copy.placeholder')}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          disabled={copying || succeeded}
          onChange={(e) => {
            setName(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !copying && !succeeded) {
              e.preventDefault();
              void copy();
            }
          }}
        />
      </label>
      {confirmingReplace && !copying && !succeeded && (
        <Notice tone="amber" testId="copy-replace-warning">
          {t('models.copy.replaceWarning', { name: replacing })}
        </Notice>
      )}
      {error && <Notice tone="red" testId="dialog-error">{error}</Notice>}
      {succeeded && <Notice tone="green">{t('models.copy.success')}</Notice>}
    </Modal>
  );
}

export interface PushModelDialogProps {
  isOpen: boolean;
  modelName: string;
  onClose: () => void;
  onPush: (onStatus: (status: string) => void) => Promise<void>;
}

export function PushModelDialog({ isOpen, modelName, onClose, onPush }: PushModelDialogProps) {
  const { t } = useTranslation();
  const [pushing, setPushing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [succeeded, setSucceeded] = useState(false);
  const [status, setStatus] = useState('');
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  useEffect(() => {
    if (isOpen) return;
    clearTimeout(timer.current);
    setError(null);
    setSucceeded(false);
    setStatus('');
    setPushing(false);
  }, [isOpen]);

  if (!isOpen) return null;
  const valid = modelName.includes('/');

  const push = async () => {
    if (!valid) {
      setError(t('models.push.invalidFormat'));
      return;
    }
    setPushing(true);
    setError(null);
    setStatus('');
    try {
      await onPush((s) => setStatus(s));
      setSucceeded(true);
      timer.current = setTimeout(() => onCloseRef.current(), 2000);
    } catch (e) {
      setError(failureReason(e));
    } finally {
      setPushing(false);
    }
  };

  const close = () => {
    if (!pushing) onClose();
  };

  return (
    <Modal
      testId="push-model-dialog"
      title={t('models.push.title')}
      icon={Upload}
      onClose={close}
      closeDisabled={pushing}
      footer={
        <>
          <button type="button" className={secondaryButton} disabled={pushing} onClick={close}>
            {t('common.cancel')}
          </button>
          <button type="button" className={primaryButton} disabled={pushing || succeeded || !valid} onClick={() => void push()}>
            {pushing ? <Loader2 size={14} aria-hidden className="animate-spin" /> : <Upload size={14} aria-hidden />}
            {pushing ? t('models.push.pushing') : t('models.push.push')}
          </button>
        </>
      }
    >
      <div>
        <p className="mb-1 text-xs font-medium text-gray-600 dark:text-gray-400">{t('models.push.modelName')}</p>
        <div className={monoBox}>{displayModelName(modelName)}</div>
      </div>
      {!valid && (
        <Notice tone="amber" testId="push-format-notice">
          <p className="font-medium">{t('models.push.formatRequired')}</p>
          <p className="text-xs">{t('models.push.formatExample')}</p>
        </Notice>
      )}
      {pushing && status !== '' && (
        <Notice tone="blue" testId="push-status">
          <span className="flex items-center gap-2">
            <Loader2 size={14} aria-hidden className="shrink-0 animate-spin" />
            {status}
          </span>
        </Notice>
      )}
      {error && <Notice tone="red" testId="dialog-error">{error}</Notice>}
      {succeeded && <Notice tone="green">{t('models.push.success')}</Notice>}
      {valid && !pushing && !succeeded && <p className="text-xs text-gray-500 dark:text-gray-400">{t('models.push.info')}</p>}
    </Modal>
  );
}

export interface ModelInfoDialogProps {
  isOpen: boolean;
  model: LocalModel | null | undefined;
  onClose: () => void;
}

export function ModelInfoDialog({ isOpen, model, onClose }: ModelInfoDialogProps) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  if (!isOpen || !model) return null;
  const json = JSON.stringify(model, null, 2);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(json);
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 2000);
    } catch (e) {
      console.error('Failed to copy:', e);
    }
  };

  return (
    <Modal
      testId="model-info-dialog"
      wide
      title={displayModelName(model.name)}
      subtitle={<p className="font-mono text-xs text-gray-500 dark:text-gray-400">{t('models.details.title')}</p>}
      icon={FileJson}
      onClose={onClose}
      headerExtra={
        <Tooltip content={t('common.copy')}>
          <button
            type="button"
            aria-label={t('common.copy')}
            onClick={() => void copy()}
            className="rounded-lg p-1.5 text-gray-400 hover:bg-gray-100 hover:text-gray-600 dark:hover:bg-gray-700 dark:hover:text-gray-200"
          >
            {copied ? <Check size={18} aria-hidden className="text-green-600" /> : <Copy size={18} aria-hidden />}
          </button>
        </Tooltip>
      }
      footer={
        <button type="button" className={secondaryButton} onClick={onClose}>
          {t('common.close')}
        </button>
      }
    >
      <pre data-testid="model-info-json" className="rounded-lg bg-gray-50 p-3 font-mono text-xs break-all whitespace-pre-wrap text-gray-800 dark:bg-gray-900 dark:text-gray-200">
        {json}
      </pre>
    </Modal>
  );
}

export interface ModelActionsMenuProps {
  model: LocalModel;
  /** The row's button that opened the menu; the menu is placed under it. */
  anchor: HTMLElement;
  onClose: () => void;
  onDetails: () => void;
  onCopy: () => void;
  onPush: () => void;
  onDelete: () => void;
  isDeleting?: boolean;
}

const MENU_WIDTH = 176;

/**
 * A row's actions menu, shown for one row at a time: the list renders only a
 * plain button per row (with `aria-haspopup="menu"`), and the view renders
 * this menu for the row whose button was pressed. It is drawn on the document
 * body at a fixed place under that button (above it when there is no room
 * below), so the scrolling table never clips it. A press outside it and its
 * button, Escape and scrolling close it.
 */
export function ModelActionsMenu({ model, anchor, onClose, onDetails, onCopy, onPush, onDelete, isDeleting = false }: ModelActionsMenuProps) {
  const { t } = useTranslation();
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const menu = useRef<HTMLDivElement | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useLayoutEffect(() => {
    const r = anchor.getBoundingClientRect();
    const height = menu.current?.offsetHeight ?? 0;
    const below = r.bottom + 4;
    const top = below + height > window.innerHeight - 4 && r.top - height - 4 > 0 ? r.top - height - 4 : below;
    setPlace({ left: Math.max(4, r.right - MENU_WIDTH), top });
  }, [anchor]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (menu.current?.contains(target) || anchor.contains(target)) return;
      close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
    };
    const onScroll = (e: Event) => {
      if (!menu.current?.contains(e.target as Node)) close.current();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    document.addEventListener('scroll', onScroll, true);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('scroll', onScroll, true);
    };
  }, [anchor]);

  const item = (label: string, Icon: LucideIcon, action: () => void, extra?: { danger?: boolean; disabled?: boolean; spinning?: boolean }) => (
    <button
      type="button"
      role="menuitem"
      disabled={extra?.disabled}
      onClick={() => {
        action();
        close.current();
      }}
      className={joinClassNames(
        'flex w-full items-center gap-2 px-3 py-2 text-left text-sm disabled:cursor-not-allowed disabled:opacity-50',
        extra?.danger
          ? 'text-red-600 hover:bg-red-50 dark:text-red-400 dark:hover:bg-red-900/30'
          : 'text-gray-700 hover:bg-gray-100 dark:text-gray-200 dark:hover:bg-gray-700',
      )}
    >
      <Icon size={14} aria-hidden className={extra?.spinning ? 'animate-spin' : undefined} />
      {label}
    </button>
  );

  const local = !model.remote_model;
  return createPortal(
    <div
      ref={menu}
      role="menu"
      data-testid="model-actions-menu"
      style={{ position: 'fixed', left: place?.left ?? 0, top: place?.top ?? 0, width: MENU_WIDTH, visibility: place ? 'visible' : 'hidden' }}
      className="z-[9000] overflow-hidden rounded-lg border border-gray-200 bg-white py-1 shadow-lg dark:border-gray-700 dark:bg-gray-800"
    >
      {item(t('common.details'), Info, onDetails)}
      {local && item(t('models.installed.actions.copy'), Copy, onCopy)}
      {local && item(t('models.installed.actions.push'), Upload, onPush)}
      <div role="separator" className="my-1 border-t border-gray-100 dark:border-gray-700" />
      {item(t('common.delete'), isDeleting ? Loader2 : Trash2, onDelete, { danger: true, disabled: isDeleting, spinning: isDeleting })}
    </div>,
    document.body,
  );
}

export interface DeleteModelsDialogProps {
  isOpen: boolean;
  selectedCount: number;
  onConfirm: () => void;
  onCancel: () => void;
  isDeleting: boolean;
}

export function DeleteModelsDialog({ isOpen, selectedCount, onConfirm, onCancel, isDeleting }: DeleteModelsDialogProps) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box, { open: isOpen, onEscape: onCancel, busy: isDeleting });
  if (!isOpen) return null;
  return createPortal(
    <div className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/50 p-4 backdrop-blur-sm">
      <div ref={box} role="alertdialog" aria-modal="true" data-testid="delete-models-dialog" className="w-[400px] max-w-full rounded-xl bg-white p-6 shadow-2xl dark:bg-gray-800">
        <div className="mb-3 flex items-center gap-3">
          <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-red-100 text-red-600 dark:bg-red-900/40 dark:text-red-400">
            <AlertTriangle size={22} aria-hidden />
          </span>
          <h2 className="text-lg font-semibold text-gray-900 dark:text-gray-100">{t('models.installed.confirmDelete.title')}</h2>
        </div>
        <p className="mb-6 text-sm text-gray-600 dark:text-gray-300">
          {t('models.installed.confirmDelete.message', { count: selectedCount })}
        </p>
        <div className="flex gap-3">
          <button type="button" className={joinClassNames(secondaryButton, 'flex-1')} disabled={isDeleting} onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button
            type="button"
            className={joinClassNames(buttonBase, 'flex-1 bg-red-600 text-white hover:bg-red-700')}
            disabled={isDeleting}
            onClick={onConfirm}
          >
            {isDeleting && <Loader2 size={14} aria-hidden className="animate-spin" />}
            {isDeleting ? t('models.installed.actions.deleting') : t('common.delete')}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

export function ModelRowSkeleton() {
  const bar = 'h-3 rounded bg-gray-200 dark:bg-gray-700';
  return (
    <div data-testid="model-row-skeleton" className={joinClassNames(GRID_COLUMNS, 'h-[60px] animate-pulse border-b border-gray-100 px-4 dark:border-gray-800')}>
      <div className="col-span-1">
        <div className="h-4 w-4 rounded bg-gray-200 dark:bg-gray-700" />
      </div>
      <div className="col-span-4 flex items-center gap-3">
        <div className="h-8 w-8 rounded-lg bg-gray-200 dark:bg-gray-700" />
        <div className="flex-1 space-y-1.5">
          <div className={joinClassNames(bar, 'w-2/3')} />
          <div className="h-2.5 w-1/3 rounded bg-gray-100 dark:bg-gray-800" />
        </div>
      </div>
      <div className="col-span-2">
        <div className={joinClassNames(bar, 'w-16')} />
      </div>
      <div className="col-span-2">
        <div className={joinClassNames(bar, 'w-14')} />
      </div>
      <div className="col-span-2">
        <div className={joinClassNames(bar, 'w-12')} />
      </div>
      <div className="col-span-2 flex justify-end gap-2">
        <div className="h-7 w-7 rounded-lg bg-gray-200 dark:bg-gray-700" />
        <div className="h-7 w-7 rounded-lg bg-gray-200 dark:bg-gray-700" />
      </div>
    </div>
  );
}

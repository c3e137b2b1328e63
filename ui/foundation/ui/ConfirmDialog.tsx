// The modal yes/no question. While open, Escape closes it and the page
// behind does not scroll.
import { useEffect, useRef, type ComponentType } from 'react';
import { useTranslation } from '../i18n';
import { joinClassNames } from './classNames';
import { useModalFocus } from './useModalFocus';

export type ConfirmVariant = 'warning' | 'danger' | 'primary';

export interface ConfirmDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: () => void;
  title: string;
  message: string;
  confirmText?: string;
  cancelText?: string;
  confirmVariant?: ConfirmVariant;
  icon?: ComponentType<{ size?: number; className?: string }>;
}

const VARIANTS: Record<ConfirmVariant, { button: string; chip: string }> = {
  danger: {
    button: 'bg-red-600 hover:bg-red-700 text-white',
    chip: 'bg-red-100 text-red-600 dark:bg-red-900/40 dark:text-red-400',
  },
  warning: {
    button: 'bg-orange-500 hover:bg-orange-600 text-white',
    chip: 'bg-orange-100 text-orange-600 dark:bg-orange-900/40 dark:text-orange-400',
  },
  primary: {
    button: 'bg-blue-600 hover:bg-blue-700 text-white',
    chip: 'bg-blue-100 text-blue-600 dark:bg-blue-900/40 dark:text-blue-400',
  },
};

export function ConfirmDialog({
  isOpen,
  onClose,
  onConfirm,
  title,
  message,
  confirmText,
  cancelText,
  confirmVariant = 'warning',
  icon: Icon,
}: ConfirmDialogProps) {
  const { t } = useTranslation();
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const card = useRef<HTMLDivElement>(null);
  useModalFocus(card, { open: isOpen });

  useEffect(() => {
    if (!isOpen) return;
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onCloseRef.current();
    };
    document.addEventListener('keydown', onKeyDown);
    document.body.style.overflow = 'hidden';
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      document.body.style.overflow = 'unset';
    };
  }, [isOpen]);

  if (!isOpen) return null;
  const variant = VARIANTS[confirmVariant] ?? VARIANTS.warning;

  return (
    <div
      className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/50 backdrop-blur-sm"
      onClick={onClose}
      data-testid="confirm-dialog-backdrop"
    >
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-labelledby="confirm-dialog-title"
        className="w-[400px] max-w-[calc(100vw-2rem)] rounded-xl bg-white p-6 shadow-2xl dark:bg-gray-800"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="mb-3 flex items-center gap-3">
          {Icon && (
            <span className={joinClassNames('flex h-10 w-10 items-center justify-center rounded-full', variant.chip)}>
              <Icon size={24} />
            </span>
          )}
          <h2 id="confirm-dialog-title" className="text-lg font-semibold text-gray-900 dark:text-gray-100">
            {title}
          </h2>
        </div>
        <p className="mb-6 max-h-[40vh] overflow-y-auto text-sm [overflow-wrap:anywhere] text-gray-600 dark:text-gray-300">{message}</p>
        <div className="flex gap-3">
          <button
            type="button"
            onClick={onClose}
            className="flex-1 rounded-lg bg-gray-100 px-4 py-2 text-sm font-medium text-gray-700 hover:bg-gray-200 dark:bg-gray-700 dark:text-gray-200 dark:hover:bg-gray-600"
          >
            {cancelText ?? t('common.cancel')}
          </button>
          <button
            type="button"
            onClick={() => {
              onConfirm();
              onClose();
            }}
            className={joinClassNames('flex-1 rounded-lg px-4 py-2 text-sm font-medium', variant.button)}
          >
            {confirmText ?? t('common.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}

// The notice of a model list that could not be loaded: which server was
// asked (its name and address), what the call said, and a Retry.
import { AlertTriangle, RotateCw } from 'lucide-react';
import { useTranslation } from '../foundation/i18n';
import { LOAD_MODELS_ERROR, type FailedServer } from './useLocalModels';
import { LOAD_RUNNING_ERROR } from './useRunningModels';

// The lists' own fixed texts, shown in the window's language.
const LIST_ERROR_KEYS: Record<string, string> = {
  [LOAD_MODELS_ERROR]: 'models.serverError.loadModels',
  [LOAD_RUNNING_ERROR]: 'models.serverError.loadRunning',
};

export interface ServerErrorNoticeProps {
  /** The server that was asked; without it the notice says only what failed. */
  server: FailedServer | null;
  /** The list's own error text. */
  error: string;
  onRetry?: () => void;
  /** The title when no server is named (an operation's failure rather than a load's). */
  title?: string;
  testId: string;
}

export function ServerErrorNotice({ server, error, onRetry, title: fallbackTitle, testId }: ServerErrorNoticeProps) {
  const { t } = useTranslation();
  const title = server
    ? t(server.answered ? 'models.serverError.answered' : 'models.serverError.noAnswer', { name: server.name, url: server.url })
    : (fallbackTitle ?? t('models.serverError.failed'));
  // The reason is shown only where it says more than the list's own text.
  const reason = server && server.reason !== error && !error.includes(server.reason) ? server.reason : null;
  return (
    <div
      role="alert"
      data-testid={testId}
      className="flex gap-3 rounded-xl border border-red-200 bg-red-50 p-4 dark:border-red-900/60 dark:bg-red-950/30"
    >
      <AlertTriangle size={18} aria-hidden className="mt-0.5 shrink-0 text-red-600 dark:text-red-400" />
      <div className="min-w-0 flex-1">
        <p data-testid={`${testId}-title`} className="text-sm font-medium break-words text-red-800 dark:text-red-300">
          {title}
        </p>
        <p className="mt-0.5 text-xs break-words text-red-700 dark:text-red-400">
          {LIST_ERROR_KEYS[error] ? t(LIST_ERROR_KEYS[error]) : error}
        </p>
        {reason && <p className="mt-0.5 font-mono text-xs break-all text-red-700/80 select-text dark:text-red-400/80">{reason}</p>}
      </div>
      {onRetry && (
        <button
          type="button"
          data-testid={`${testId}-retry`}
          onClick={onRetry}
          className="inline-flex shrink-0 items-center gap-1.5 self-start rounded-lg border border-red-300 bg-white px-2.5 py-1 text-xs font-medium text-red-700 hover:bg-red-100 focus-visible:ring-2 focus-visible:ring-red-500 focus-visible:outline-none dark:border-red-800 dark:bg-transparent dark:text-red-300 dark:hover:bg-red-900/40"
        >
          <RotateCw size={12} aria-hidden />
          {t('common.retry')}
        </button>
      )}
    </div>
  );
}

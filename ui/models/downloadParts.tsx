// The pieces the downloads page and the downloads panel share: the task
// list kept in step with the registry, one task's card, the empty state.
import { Inbox, Loader2, MessageSquare, RotateCw, Server, Square, X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';
import { ServerWait } from '../foundation/ui/ServerWait';
import { Tooltip } from '../foundation/ui/Tooltip';
import { DownloadTaskRegistry, type DownloadTask } from '../ollama/downloadTasks';
import { OllamaService } from '../ollama/OllamaService';
import { displayModelName, formatBytes, formatSpeed } from './formatters';
import { getModelIcon } from './modelIcons';

/**
 * A retry for the download cards: the shell's pull handler with the failed
 * task, which pulls it again on the server it ran on (or on the current one
 * when the service no longer knows the task), and reloads the model lists as
 * a new pull does.
 */
export function retryOnOrigin(pull: (name: string, retryOf?: string) => unknown) {
  return (modelName: string, taskId: string) => void pull(modelName, taskId);
}

/** The registry's tasks, newest first, following every change. */
export function useDownloadTasks(): DownloadTask[] {
  const [tasks, setTasks] = useState<DownloadTask[]>(() => DownloadTaskRegistry.getInstance().getTasks());
  useEffect(() => {
    const registry = DownloadTaskRegistry.getInstance();
    const listener = (list: DownloadTask[]) => setTasks([...list]);
    setTasks(registry.getTasks());
    registry.addListener(listener);
    return () => registry.removeListener(listener);
  }, []);
  return useMemo(() => [...tasks].sort((a, b) => b.createdAt - a.createdAt), [tasks]);
}

export type CardVariant = 'compact' | 'large';

export interface DownloadTaskCardProps {
  task: DownloadTask;
  /** Takes a finished or failed card off the list. */
  onRemove: (id: string) => void;
  /** Stops a running pull; the service's by default. */
  onCancel?: (id: string) => void;
  /** Pulls the model again: on the server the task ran on when the service still knows it. */
  onRetry?: (modelName: string, taskId: string) => void;
  onChat?: (modelName: string) => void;
  variant?: CardVariant;
}

function byteText(task: DownloadTask): string {
  if (task.total && task.completed) return `${formatBytes(task.completed)} / ${formatBytes(task.total)}`;
  return `${task.progress}%`;
}

const cancelPull = (id: string) => void OllamaService.getInstance().cancelPull(id);

export function DownloadTaskCard({ task, onRemove, onCancel = cancelPull, onRetry, onChat, variant = 'large' }: DownloadTaskCardProps) {
  const { t } = useTranslation();
  const large = variant === 'large';
  const Icon = getModelIcon(task.modelName, []);
  // No figure until a rate was measured, and none while waiting to retry.
  const speed = task.speed && task.speed > 0 && !task.retrying ? formatSpeed(task.speed) : '';
  const active = task.status === 'downloading' || task.status === 'processing';
  const finished = task.status === 'completed' || task.status === 'error';

  let status;
  switch (task.status) {
    case 'downloading':
      status = (
        <div className="mt-1.5">
          <div className="h-1.5 overflow-hidden rounded-full bg-gray-100 dark:bg-gray-800">
            <div
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={task.progress}
              className="h-full rounded-full bg-blue-500 transition-[width] duration-300"
              style={{ width: `${Math.max(0, Math.min(100, task.progress))}%` }}
            />
          </div>
          <div className="mt-1 flex justify-between gap-2 text-xs text-gray-500 dark:text-gray-400">
            <span data-testid="task-bytes" className="truncate">{byteText(task)}</span>
            {!large && speed && <span data-testid="task-speed" className="shrink-0 font-mono">{speed}</span>}
          </div>
          {!task.retrying && <ServerWait since={task.lastLineAt} className="mt-1" />}
          {task.retrying && (
            <p data-testid="task-retrying" className="mt-1 text-xs break-words text-amber-700 dark:text-amber-400">
              {t('downloads.status.retrying', { attempt: task.attempt ?? 2 })}
              {task.error ? ` · ${task.error}` : ''}
            </p>
          )}
        </div>
      );
      break;
    case 'processing':
      status = (
        <>
          <p className="mt-1 flex items-center gap-1.5 text-xs text-blue-600 dark:text-blue-400">
            <Loader2 size={12} aria-hidden className="animate-spin" />
            {t('downloads.status.processing')}
          </p>
          <ServerWait since={task.lastLineAt} className="mt-1" />
        </>
      );
      break;
    case 'completed':
      status = <p className="mt-1 text-xs text-green-600 dark:text-green-400">{t('downloads.status.completed')}</p>;
      break;
    default:
      status = (
        <p data-testid="task-error" className="mt-1 text-xs break-words text-red-600 dark:text-red-400">
          {task.cancelled ? t('downloads.status.cancelled') : task.error || t('downloads.status.error')}
        </p>
      );
  }

  const smallButton = joinClassNames(
    'inline-flex items-center justify-center gap-1.5 rounded-lg bg-gray-100 px-3 py-1.5 text-xs font-medium text-gray-700 hover:bg-gray-200 dark:bg-gray-800 dark:text-gray-200 dark:hover:bg-gray-700',
    !large && 'flex-1',
  );
  const buttons = (
    <>
      {active && (
        <button type="button" data-testid="task-cancel" onClick={() => onCancel(task.id)} className={smallButton}>
          <Square size={12} aria-hidden />
          {t('downloads.button.cancel')}
        </button>
      )}
      {task.status === 'completed' && onChat && (
        <button
          type="button"
          onClick={() => onChat(task.modelName)}
          className={joinClassNames(
            'inline-flex items-center justify-center gap-1.5 rounded-lg bg-blue-50 px-3 py-1.5 text-xs font-medium text-blue-600 hover:bg-blue-100 dark:bg-blue-900/30 dark:text-blue-400 dark:hover:bg-blue-900/50',
            !large && 'flex-1',
          )}
        >
          <MessageSquare size={14} aria-hidden />
          {t('downloads.button.chat')}
        </button>
      )}
      {task.status === 'error' && onRetry && (
        <Tooltip content={t('downloads.button.retryTooltip')}>
          <button
            type="button"
            onClick={() => onRetry(task.modelName, task.id)}
            className={joinClassNames(
              'inline-flex items-center justify-center gap-1.5 rounded-lg bg-gray-100 px-3 py-1.5 text-xs font-medium text-gray-700 hover:bg-gray-200 dark:bg-gray-800 dark:text-gray-200 dark:hover:bg-gray-700',
              !large && 'flex-1',
            )}
          >
            <RotateCw size={14} aria-hidden />
            {t('downloads.button.retry')}
          </button>
        </Tooltip>
      )}
    </>
  );
  const hasButtons = active || (task.status === 'completed' && !!onChat) || (task.status === 'error' && !!onRetry);

  return (
    <div
      data-testid="download-task"
      data-status={task.status}
      data-task-id={task.id}
      data-model={task.modelName}
      className={joinClassNames(
        'rounded-xl border border-gray-200 bg-white dark:border-gray-800 dark:bg-gray-900/60',
        large ? 'p-4' : 'p-3',
      )}
    >
      <div className="flex items-center gap-3">
        <span
          className={joinClassNames(
            'flex shrink-0 items-center justify-center rounded-lg bg-gray-100 text-gray-600 dark:bg-gray-800 dark:text-gray-300',
            large ? 'h-10 w-10' : 'h-8 w-8',
          )}
        >
          <Icon size={large ? 22 : 18} />
        </span>
        <div className="min-w-0 flex-1">
          <p className={joinClassNames('truncate font-medium text-gray-900 dark:text-gray-100', large ? 'text-sm' : 'text-xs')}>{displayModelName(task.modelName)}</p>
          {task.server && (
            <p data-testid="task-server" title={task.serverUrl} className="flex min-w-0 items-center gap-1 text-[11px] text-gray-500 dark:text-gray-400">
              <Server size={11} aria-hidden className="shrink-0" />
              <span className="truncate">{t('downloads.server', { server: task.server })}</span>
            </p>
          )}
          {status}
        </div>
        {large && task.status === 'downloading' && speed && (
          <span data-testid="task-speed" className="shrink-0 font-mono text-xs text-gray-500 dark:text-gray-400">
            {speed}
          </span>
        )}
        {large && hasButtons && <div className="flex shrink-0 gap-2">{buttons}</div>}
        {finished && (
          <Tooltip content={t('downloads.button.remove')}>
            <button
              type="button"
              data-testid="task-remove"
              aria-label={t('downloads.button.remove')}
              onClick={() => onRemove(task.id)}
              className="shrink-0 self-start rounded-lg p-1 text-gray-400 hover:bg-gray-100 hover:text-gray-600 dark:hover:bg-gray-800 dark:hover:text-gray-200"
            >
              <X size={14} aria-hidden />
            </button>
          </Tooltip>
        )}
      </div>
      {!large && hasButtons && <div className="mt-2 flex gap-2">{buttons}</div>}
    </div>
  );
}

export function DownloadsEmptyState({ variant = 'large' }: { variant?: CardVariant }) {
  const { t } = useTranslation();
  const large = variant === 'large';
  return (
    <div data-testid="downloads-empty" className={joinClassNames('flex flex-col items-center justify-center text-center', large ? 'py-20' : 'py-10')}>
      <Inbox size={large ? 40 : 28} aria-hidden className="mb-3 text-gray-300 dark:text-gray-600" />
      <p className={joinClassNames('font-medium text-gray-800 dark:text-gray-200', large ? 'text-sm' : 'text-xs')}>{t('downloads.empty.title')}</p>
      <p className={joinClassNames('mt-1 max-w-sm text-gray-500 dark:text-gray-400', large ? 'text-xs' : 'text-[11px]')}>{t('downloads.empty.description')}</p>
    </div>
  );
}

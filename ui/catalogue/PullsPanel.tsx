// The side panel the model page opens when a version is pulled: the
// download tasks with their progress, speed and errors, live from the
// download registry. It starts nothing itself.
import { AlertCircle, CheckCircle2, Download, Loader2, MessageSquare, RotateCw, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from '../foundation/i18n';
import { DownloadTaskRegistry, type DownloadTask } from '../ollama/downloadTasks';

function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  const i = Math.min(units.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  return `${(bytes / 1024 ** i).toFixed(i === 0 ? 0 : 1)} ${units[i]}`;
}

function useDownloadTasks(): DownloadTask[] {
  const registry = DownloadTaskRegistry.getInstance();
  const [tasks, setTasks] = useState(() => registry.getTasks());
  useEffect(() => {
    const listener = (next: DownloadTask[]) => setTasks([...next]);
    registry.addListener(listener);
    setTasks(registry.getTasks());
    return () => registry.removeListener(listener);
  }, [registry]);
  return tasks;
}

export interface PullsPanelProps {
  onClose: () => void;
  onPullModel?: (name: string) => unknown;
  onChat?: (name: string) => void;
}

const smallButton =
  'inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs font-medium text-blue-600 hover:bg-blue-50 dark:text-blue-400 dark:hover:bg-blue-950/40';

export function PullsPanel({ onClose, onPullModel, onChat }: PullsPanelProps) {
  const { t } = useTranslation();
  const tasks = useDownloadTasks();
  return (
    <aside
      data-testid="pulls-panel"
      aria-label={t('downloads.title')}
      className="flex w-80 shrink-0 flex-col border-l border-gray-200 bg-white dark:border-gray-700 dark:bg-gray-900"
    >
      <div className="flex h-12 shrink-0 items-center justify-between border-b border-gray-200 px-4 dark:border-gray-700">
        <span className="flex items-center gap-2 text-sm font-semibold text-gray-900 dark:text-gray-100">
          <Download aria-hidden className="h-4 w-4" />
          {t('downloads.title')}
        </span>
        <button
          type="button"
          onClick={onClose}
          aria-label={t('downloads.sidebar.close')}
          title={t('downloads.sidebar.close')}
          className="rounded p-1 text-gray-400 hover:bg-gray-100 hover:text-gray-700 dark:hover:bg-gray-800 dark:hover:text-gray-200"
        >
          <X aria-hidden className="h-4 w-4" />
        </button>
      </div>
      {tasks.length === 0 && (
        <div className="flex flex-1 flex-col items-center justify-center px-6 text-center">
          <Download aria-hidden className="mb-2 h-8 w-8 text-gray-300 dark:text-gray-600" />
          <p className="text-sm font-medium text-gray-900 dark:text-gray-100">{t('downloads.empty.title')}</p>
          <p className="mt-1 text-xs text-gray-500 dark:text-gray-400">{t('downloads.empty.description')}</p>
        </div>
      )}
      <ul className={tasks.length === 0 ? 'hidden' : 'flex-1 space-y-2 overflow-y-auto p-3'}>
        {tasks.map((task) => (
          <li
            key={task.id}
            data-testid="pull-task"
            data-model={task.modelName}
            data-status={task.status}
            data-progress={Math.round(task.progress)}
            className="rounded-lg border border-gray-200 p-3 dark:border-gray-700"
          >
            <div className="flex items-center gap-2">
              {task.status === 'completed' ? (
                <CheckCircle2 aria-hidden className="h-4 w-4 shrink-0 text-green-500" />
              ) : task.status === 'error' ? (
                <AlertCircle aria-hidden className="h-4 w-4 shrink-0 text-red-500" />
              ) : (
                <Loader2 aria-hidden className="h-4 w-4 shrink-0 animate-spin text-blue-500" />
              )}
              <span className="min-w-0 flex-1 truncate text-sm font-medium text-gray-900 dark:text-gray-100">{task.modelName}</span>
              <span className="text-xs text-gray-500 tabular-nums dark:text-gray-400">{Math.round(task.progress)}%</span>
            </div>
            <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-gray-100 dark:bg-gray-800">
              <div
                className={task.status === 'error' ? 'h-full bg-red-500' : task.status === 'completed' ? 'h-full bg-green-500' : 'h-full bg-blue-500'}
                style={{ width: `${Math.max(0, Math.min(100, task.progress))}%` }}
              />
            </div>
            {(task.total !== undefined || task.speed !== undefined) && task.status !== 'error' && (
              <p className="mt-1.5 text-[11px] text-gray-500 tabular-nums dark:text-gray-400">
                {task.total !== undefined && `${formatBytes(task.completed ?? 0)} / ${formatBytes(task.total)}`}
                {!!task.speed && task.status === 'downloading' && ` · ${formatBytes(task.speed)}/s`}
              </p>
            )}
            {task.status === 'error' && task.error && (
              <p role="alert" className="mt-1.5 text-[11px] break-words text-red-600 dark:text-red-400">
                {task.error}
              </p>
            )}
            {task.status === 'completed' && onChat && (
              <button type="button" className={`mt-1.5 ${smallButton}`} onClick={() => onChat(task.modelName)}>
                <MessageSquare aria-hidden className="h-3.5 w-3.5" />
                {t('downloads.button.chat')}
              </button>
            )}
            {task.status === 'error' && onPullModel && (
              <button
                type="button"
                title={t('downloads.button.retryTooltip')}
                className={`mt-1.5 ${smallButton}`}
                onClick={() => void Promise.resolve(onPullModel(task.modelName)).catch(() => {})}
              >
                <RotateCw aria-hidden className="h-3.5 w-3.5" />
                {t('downloads.button.retry')}
              </button>
            )}
          </li>
        ))}
      </ul>
    </aside>
  );
}

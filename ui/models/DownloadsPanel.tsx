// The downloads side panel that the catalogue's model detail view opens:
// the same task list as the downloads page, in compact cards.
import { Download, X } from 'lucide-react';
import { useTranslation } from '../foundation/i18n';
import { Tooltip } from '../foundation/ui/Tooltip';
import { DownloadTaskRegistry } from '../ollama/downloadTasks';
import { DownloadTaskCard, DownloadsEmptyState, retryOnOrigin, useDownloadTasks } from './downloadParts';

export interface DownloadsPanelProps {
  onClose: () => void;
  onPullModel?: (name: string, retryOf?: string) => Promise<boolean>;
  onChat?: (name: string) => void;
}

const removeTask = (id: string) => DownloadTaskRegistry.getInstance().removeTask(id);

export function DownloadsPanel({ onClose, onPullModel, onChat }: DownloadsPanelProps) {
  const { t } = useTranslation();
  const tasks = useDownloadTasks();
  const retry = onPullModel ? retryOnOrigin(onPullModel) : undefined;
  return (
    <aside
      data-testid="downloads-panel"
      className="animate-slide-in-left absolute top-0 right-0 z-30 flex h-full w-1/3 max-w-[400px] min-w-[320px] flex-col border-l border-gray-200 bg-white shadow-xl dark:border-gray-800 dark:bg-[#1c1c1f]"
    >
      <div className="flex h-[60px] shrink-0 items-center gap-2 border-b border-gray-100 px-4 dark:border-gray-800">
        <Download size={16} aria-hidden className="text-gray-500 dark:text-gray-400" />
        <h2 className="flex-1 text-sm font-semibold text-gray-900 dark:text-gray-100">{t('downloads.title')}</h2>
        <Tooltip content={t('downloads.sidebar.close')}>
          <button
            type="button"
            aria-label={t('downloads.sidebar.close')}
            onClick={onClose}
            className="rounded-lg p-1.5 text-gray-400 hover:bg-gray-100 hover:text-gray-600 dark:hover:bg-gray-800 dark:hover:text-gray-200"
          >
            <X size={16} aria-hidden />
          </button>
        </Tooltip>
      </div>
      <div className="min-h-0 flex-1 space-y-2 overflow-y-auto p-3">
        {tasks.length === 0 ? (
          <DownloadsEmptyState variant="compact" />
        ) : (
          tasks.map((task) => (
            <DownloadTaskCard key={task.id} task={task} variant="compact" onRemove={removeTask} onRetry={retry} onChat={onChat} />
          ))
        )}
      </div>
    </aside>
  );
}

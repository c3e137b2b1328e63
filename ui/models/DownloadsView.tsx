// The downloads page: every pull of this page's life as a card, newest
// first, and a form to pull a model by name. Pulls run in the Ollama
// service, so they go on when the page is left.
import { Download, Loader2, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';
import { DownloadTaskRegistry } from '../ollama/downloadTasks';
import { DownloadTaskCard, DownloadsEmptyState, retryOnOrigin, useDownloadTasks } from './downloadParts';

export interface DownloadsPageProps {
  onPullModel?: (name: string, retryOf?: string) => Promise<boolean>;
  onChat?: (name: string) => void;
}

const removeTask = (id: string) => DownloadTaskRegistry.getInstance().removeTask(id);

export function DownloadsView({ onPullModel, onChat }: DownloadsPageProps) {
  const { t } = useTranslation();
  const tasks = useDownloadTasks();
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState('');
  const [pulling, setPulling] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const pull = async () => {
    const trimmed = name.trim();
    if (trimmed === '') {
      setError(t('downloads.error.required'));
      return;
    }
    if (!onPullModel) {
      setError(t('downloads.error.unavailable'));
      return;
    }
    setPulling(true);
    setError(null);
    try {
      if (await onPullModel(trimmed)) {
        setName('');
        setFormOpen(false);
      }
    } catch (e) {
      console.error('Error pulling model:', e);
      setError(t('downloads.error.failed', { modelName: name }));
    } finally {
      setPulling(false);
    }
  };

  const retry = onPullModel ? retryOnOrigin(onPullModel) : undefined;

  return (
    <section data-testid="view-downloads" className="flex min-h-full flex-col">
      <header data-drag-region className="flex h-[60px] shrink-0 items-center justify-between gap-3 px-6">
        <h1 className="text-lg font-semibold text-gray-900 dark:text-gray-100">{t('downloads.title')}</h1>
        <div className="ml-auto flex items-center gap-2">
        {tasks.some((task) => task.status === 'completed' || task.status === 'error') && (
          <button
            type="button"
            data-testid="clear-finished"
            onClick={() => DownloadTaskRegistry.getInstance().clearHistory()}
            className="inline-flex items-center gap-1.5 rounded-lg bg-gray-100 px-3 py-1.5 text-sm font-medium text-gray-700 hover:bg-gray-200 dark:bg-gray-800 dark:text-gray-200 dark:hover:bg-gray-700"
          >
            <Trash2 size={14} aria-hidden />
            {t('downloads.button.clearFinished')}
          </button>
        )}
        <button
          type="button"
          data-testid="toggle-pull-form"
          aria-expanded={formOpen}
          onClick={() => setFormOpen((o) => !o)}
          className="inline-flex items-center gap-1.5 rounded-lg bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-700"
        >
          <Download size={16} aria-hidden />
          {t('downloads.button.pullModel')}
        </button>
        </div>
      </header>

      <div className="space-y-4 px-6 pb-6">
        {formOpen && (
          <div data-testid="pull-form" className="rounded-xl border border-blue-200 bg-white p-4 dark:border-blue-900 dark:bg-gray-800">
            <label htmlFor="pull-model-name" className="mb-1.5 block text-xs font-medium text-gray-600 dark:text-gray-400">
              {t('downloads.input.label')}
            </label>
            <div className="flex gap-2">
              <input
                id="pull-model-name"
                data-testid="pull-name"
                autoFocus
                value={name}
                onChange={(e) => setName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    if (!pulling && name.trim() !== '') void pull();
                  }
                }}
                placeholder={t('downloads.input.placeholder')}
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="off"
                spellCheck={false}
                className="min-w-0 flex-1 rounded-lg border border-gray-200 bg-white px-3 py-2 text-sm text-gray-900 outline-none focus:border-blue-500 focus:ring-2 focus:ring-blue-500/20 dark:border-gray-600 dark:bg-gray-900 dark:text-gray-100"
              />
              <button
                type="button"
                data-testid="pull-submit"
                disabled={pulling || name.trim() === ''}
                onClick={() => void pull()}
                className={joinClassNames(
                  'inline-flex shrink-0 items-center gap-1.5 rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700',
                  'disabled:cursor-not-allowed disabled:opacity-50',
                )}
              >
                {pulling ? <Loader2 size={14} aria-hidden className="animate-spin" /> : <Download size={14} aria-hidden />}
                {pulling ? t('downloads.button.pulling') : t('downloads.button.pull')}
              </button>
            </div>
            {error && (
              <p role="alert" data-testid="pull-error" className="mt-2 text-xs text-red-600 dark:text-red-400">
                {error}
              </p>
            )}
            <p className="mt-2 text-xs text-gray-500 dark:text-gray-400">{t('downloads.tooltip.modelLibrary')}</p>
          </div>
        )}

        {tasks.length === 0 ? (
          <DownloadsEmptyState variant="large" />
        ) : (
          <div className="space-y-2">
            {tasks.map((task) => (
              <DownloadTaskCard key={task.id} task={task} variant="large" onRemove={removeTask} onRetry={retry} onChat={onChat} />
            ))}
          </div>
        )}
      </div>
    </section>
  );
}

/** The downloads page under its other name. */
export const DownloadsPage = DownloadsView;

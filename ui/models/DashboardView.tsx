// The dashboard, the first view: a greeting with today's date, four metric
// tiles, the models loaded in memory, the three most recently installed
// models and three trending entries of the online list. All data comes from
// the application shell; the dashboard keeps only the memory chart's samples.
import { ChartColumn, ChevronRight, Clock, Cpu, Database, Flame, HardDrive, Package, RotateCw } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { formatTodayLong } from '../foundation/dates';
import { useTranslation } from '../foundation/i18n';
import { useShortcutScope } from '../foundation/shortcuts/useShortcut';
import type { LocalModel, RunningModel } from '../ollama/types';
import { CapabilityBadges } from './CapabilityBadges';
import { MetricCard, RunningModelsPanel, SkeletonRows, Sparkline, type Sample } from './dashboardParts';
import { formatBytes, safeFormatDate } from './formatters';
import { getModelIcon } from './modelIcons';
import { isChatModel } from './modelPredicates';
import { ServerErrorNotice } from './ServerErrorNotice';
import type { FailedServer } from './useLocalModels';
import { errorTextKey } from '../catalogue/errors';

/** What the dashboard reads of an online catalogue entry. */
export interface TrendingModel {
  id: string;
  name: string;
  description?: string;
}

export interface DashboardProps {
  localModels?: LocalModel[];
  runningModels?: RunningModel[];
  onlineModels?: TrendingModel[];
  onChat: (model: LocalModel) => void;
  onViewModelDetail: (id: string) => void;
  onUnloadModel?: (model: string) => Promise<unknown>;
  onRefreshRunningModels?: () => Promise<unknown>;
  isLoadingLocal?: boolean;
  isLoadingRunning?: boolean;
  isLoadingOnline?: boolean;
  runningError?: string | null;
  /** The server the failed running-models load was asked of. */
  runningErrorServer?: FailedServer | null;
  /** The installed list's load error, the server it was asked of, and a Retry. */
  localError?: string | null;
  localErrorServer?: FailedServer | null;
  onRetryLocal?: () => void;
  /** The online list's error (its kind) and the underlying words, with a Retry. */
  onlineError?: string | null;
  onlineErrorDetail?: string | null;
  onRetryOnline?: () => void;
  unloadingModels?: string[];
}

const MAX_SAMPLES = 20;

// A figure that could not be read: the list it comes from failed to load.
const UNKNOWN = '—';

function greetingKey(hour: number): string {
  if (hour < 12) return 'dashboard.greeting.morning';
  if (hour < 18) return 'dashboard.greeting.afternoon';
  return 'dashboard.greeting.evening';
}

/** The `count` newest models by `modified_at`, in one pass over the list. */
function newest(models: LocalModel[], count: number): LocalModel[] {
  const top: { m: LocalModel; t: number }[] = [];
  for (const m of models) {
    const t = new Date(m.modified_at).getTime() || 0;
    if (top.length === count && t <= top[count - 1].t) continue;
    let i = top.length;
    while (i > 0 && top[i - 1].t < t) i--;
    top.splice(i, 0, { m, t });
    if (top.length > count) top.pop();
  }
  return top.map((x) => x.m);
}

export function Dashboard({
  localModels = [],
  runningModels = [],
  onlineModels = [],
  onChat,
  onViewModelDetail,
  onUnloadModel,
  onRefreshRunningModels,
  isLoadingLocal = false,
  isLoadingRunning = false,
  isLoadingOnline = false,
  runningError = null,
  runningErrorServer = null,
  localError = null,
  localErrorServer = null,
  onRetryLocal,
  onlineError = null,
  onlineErrorDetail = null,
  onRetryOnline,
  unloadingModels = [],
}: DashboardProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  useShortcutScope('dashboard');

  const today = useMemo(() => formatTodayLong(language), [language]);
  // Computed at mount and on a change of language, not while the view stays open.
  const greeting = useMemo(() => t(greetingKey(new Date().getHours())), [t, language]);

  const totalModels = localModels.length;
  const runningCount = runningModels.length;
  const totalVramUsage = useMemo(() => runningModels.reduce((sum, m) => sum + (m.size_vram || 0), 0), [runningModels]);
  const totalDiskUsage = useMemo(() => localModels.reduce((sum, m) => sum + (m.size || 0), 0), [localModels]);
  const recent = useMemo(() => newest(localModels, 3), [localModels]);
  const trending = onlineModels.slice(0, 3);

  // Video-memory samples: one per change of the sum while it is above 0.
  const [samples, setSamples] = useState<Sample[]>([]);
  const [peak, setPeak] = useState(0);
  useEffect(() => {
    if (totalVramUsage <= 0) return;
    setPeak((p) => Math.max(p, totalVramUsage));
    setSamples((list) => [...list, { time: Date.now(), value: totalVramUsage }].slice(-MAX_SAMPLES));
  }, [totalVramUsage]);

  const refreshOnce = useRef(onRefreshRunningModels);
  useEffect(() => {
    void refreshOnce.current?.();
  }, []);

  const chatWithRunning = (id: string) => {
    const match = localModels.find((m) => m.model === id || m.name === id);
    if (match) onChat(match);
  };

  const card = 'rounded-xl border border-gray-200 bg-white p-4 dark:border-gray-800 dark:bg-gray-900/60';

  return (
    <section data-testid="view-dashboard" className="flex min-h-full flex-col">
      <header data-drag-region className="shrink-0 px-6 pt-6 pb-4">
        <p className="text-xs font-medium tracking-wide text-gray-500 uppercase dark:text-gray-400">{today}</p>
        <h1 className="mt-1 text-2xl font-semibold text-gray-900 dark:text-gray-100">{greeting}</h1>
      </header>

      <div className="space-y-6 px-6 pb-6">
        <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-4">
          <MetricCard
            testId="metric-running"
            title={t('dashboard.metrics.runningModels')}
            value={runningError ? UNKNOWN : runningCount}
            unit={runningError ? undefined : t('dashboard.metrics.active')}
            icon={Cpu}
            color="blue"
            isLoading={isLoadingRunning}
            trend={runningCount > 0 ? t('dashboard.metrics.online') : undefined}
          />
          <MetricCard
            testId="metric-vram"
            title={t('dashboard.metrics.vramUsage')}
            value={runningError ? UNKNOWN : totalVramUsage > 0 ? formatBytes(totalVramUsage) : '0 B'}
            icon={ChartColumn}
            color="purple"
            isLoading={isLoadingRunning}
            chart={samples.length >= 2 ? <Sparkline data={samples} maxValue={peak * 1.2} /> : undefined}
          />
          <MetricCard
            testId="metric-installed"
            title={t('dashboard.metrics.totalInstalled')}
            value={localError ? UNKNOWN : totalModels}
            unit={localError ? undefined : t('dashboard.metrics.models')}
            icon={Database}
            color="emerald"
            isLoading={isLoadingLocal}
          />
          <MetricCard
            testId="metric-disk"
            title={t('dashboard.metrics.diskUsage')}
            value={localError ? UNKNOWN : totalDiskUsage > 0 ? formatBytes(totalDiskUsage) : '0 B'}
            icon={HardDrive}
            color="amber"
            isLoading={isLoadingLocal}
          />
        </div>

        <RunningModelsPanel
          runningModels={runningModels}
          onChat={chatWithRunning}
          onUnload={onUnloadModel}
          isLoading={isLoadingRunning}
          error={runningError}
          errorServer={runningErrorServer}
          onRetry={onRefreshRunningModels ? () => void onRefreshRunningModels() : undefined}
          unloadingModels={unloadingModels}
        />

        <div className="grid grid-cols-1 gap-6 lg:grid-cols-2">
          <section data-testid="recent-models" className={card}>
            <h2 className="mb-3 flex items-center gap-2 text-sm font-semibold text-gray-900 dark:text-gray-100">
              <Clock size={16} aria-hidden className="text-gray-500 dark:text-gray-400" />
              {t('dashboard.sections.recentlyInstalled')}
            </h2>
            {isLoadingLocal ? (
              <SkeletonRows rows={3} />
            ) : localError ? (
              <ServerErrorNotice testId="recent-models-error" server={localErrorServer} error={localError} onRetry={onRetryLocal} />
            ) : recent.length === 0 ? (
              <div className="flex flex-col items-center py-6 text-center">
                <Package size={28} aria-hidden className="mb-2 text-gray-300 dark:text-gray-600" />
                <p className="text-sm font-medium text-gray-700 dark:text-gray-300">{t('dashboard.empty.noModels')}</p>
                <p className="mt-1 text-xs text-gray-500 dark:text-gray-400">{t('dashboard.empty.noModelsDescription')}</p>
              </div>
            ) : (
              <ul className="space-y-1">
                {recent.map((m) => {
                  const Icon = getModelIcon(m.name, m.details?.families ?? []);
                  return (
                    <li
                      key={m.model}
                      data-testid="recent-model"
                      className="group flex items-center gap-3 rounded-lg px-2 py-2 hover:bg-gray-50 dark:hover:bg-gray-800/60"
                    >
                      <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-gray-100 text-gray-600 dark:bg-gray-800 dark:text-gray-300">
                        <Icon size={20} />
                      </span>
                      <div className="min-w-0 flex-1">
                        <div className="flex min-w-0 items-center gap-1.5">
                          <span data-testid="recent-model-name" className="truncate text-sm font-medium text-gray-900 select-text dark:text-gray-100">{m.name}</span>
                          <CapabilityBadges capabilities={m.capabilities} size={12} />
                        </div>
                        <p className="truncate text-xs text-gray-500 dark:text-gray-400">{safeFormatDate(m.modified_at, language)}</p>
                      </div>
                      {isChatModel(m) && (
                        <button
                          type="button"
                          onClick={() => onChat(m)}
                          className="shrink-0 rounded-lg bg-blue-50 px-2.5 py-1 text-xs font-medium text-blue-600 opacity-0 transition-opacity group-hover:opacity-100 hover:bg-blue-100 focus:opacity-100 dark:bg-blue-900/30 dark:text-blue-400"
                        >
                          {t('dashboard.actions.chat')}
                        </button>
                      )}
                    </li>
                  );
                })}
              </ul>
            )}
          </section>

          <section data-testid="trending-models" className={card}>
            <h2 className="mb-3 flex items-center gap-2 text-sm font-semibold text-gray-900 dark:text-gray-100">
              <Flame size={16} aria-hidden className="text-orange-500" />
              {t('dashboard.trending.title')}
            </h2>
            {isLoadingOnline ? (
              <SkeletonRows rows={3} />
            ) : trending.length === 0 ? (
              <div data-testid="trending-error" className="flex flex-col items-center py-6 text-center">
                <Flame size={28} aria-hidden className="mb-2 text-gray-300 dark:text-gray-600" />
                <p className="text-sm font-medium text-gray-700 dark:text-gray-300">
                  {onlineError ? t('dashboard.trending.error.title') : t('dashboard.trending.empty')}
                </p>
                {onlineError && (
                  <p className="mt-1 max-w-md text-xs break-words text-gray-500 dark:text-gray-400">
                    {errorTextKey(onlineError) ? t(errorTextKey(onlineError) as string, { defaultValue: onlineError }) : onlineError}
                  </p>
                )}
                {onlineError && onlineErrorDetail && (
                  <p data-testid="trending-error-detail" className="mt-1 line-clamp-2 max-w-md font-mono text-xs break-all text-gray-500 select-text dark:text-gray-400">
                    {onlineErrorDetail.length > 200 ? `${onlineErrorDetail.slice(0, 200)}…` : onlineErrorDetail}
                  </p>
                )}
                {onlineError && onRetryOnline && (
                  <button
                    type="button"
                    data-testid="trending-retry"
                    onClick={onRetryOnline}
                    className="mt-3 inline-flex items-center gap-1.5 rounded-lg border border-gray-200 px-2.5 py-1 text-xs font-medium text-gray-700 hover:bg-gray-50 focus-visible:ring-2 focus-visible:ring-blue-500 focus-visible:outline-none dark:border-gray-700 dark:text-gray-300 dark:hover:bg-gray-800"
                  >
                    <RotateCw size={12} aria-hidden />
                    {t('common.retry')}
                  </button>
                )}
              </div>
            ) : (
              <ul className="space-y-1">
                {trending.map((entry, i) => {
                  const Icon = getModelIcon(entry.name, []);
                  return (
                    <li key={entry.id}>
                      <button
                        type="button"
                        data-testid="trending-model"
                        onClick={() => onViewModelDetail(entry.id)}
                        className="flex w-full items-center gap-3 rounded-lg px-2 py-2 text-left hover:bg-gray-50 dark:hover:bg-gray-800/60"
                      >
                        <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-gray-100 text-gray-600 dark:bg-gray-800 dark:text-gray-300">
                          <Icon size={20} />
                        </span>
                        <span className="min-w-0 flex-1">
                          <span className="flex items-center gap-1.5">
                            <span className="truncate text-sm font-medium text-gray-900 dark:text-gray-100">{entry.name}</span>
                            {i === 0 && (
                              <span className="shrink-0 rounded bg-orange-100 px-1.5 py-0.5 text-[10px] font-bold text-orange-800 dark:bg-orange-900/40 dark:text-orange-300">
                                {t('dashboard.trending.hot')}
                              </span>
                            )}
                          </span>
                          <span className="block truncate text-xs text-gray-500 dark:text-gray-400">
                            {entry.description || t('dashboard.trending.noDescription')}
                          </span>
                        </span>
                        <ChevronRight size={16} aria-hidden className="shrink-0 text-gray-400" />
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
        </div>
      </div>
    </section>
  );
}

/** The dashboard under the name the application shell imports. */
export const DashboardView = Dashboard;

// The dashboard's pieces: metric tiles, the video-memory sparkline, the
// loading placeholder rows and the running-models panel.
import { Activity, ArrowUpRight, Clock, HardDrive, Loader2, MemoryStick, MessageSquare, Square, type LucideIcon } from 'lucide-react';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';
import { Tooltip } from '../foundation/ui/Tooltip';
import type { RunningModel } from '../ollama/types';
import { displayModelName, formatBytes, formatExpiry } from './formatters';
import { ServerErrorNotice } from './ServerErrorNotice';
import type { FailedServer } from './useLocalModels';

export type MetricColor = 'blue' | 'purple' | 'amber' | 'emerald';

const COLORS: Record<MetricColor, { chip: string; glow: string }> = {
  blue: { chip: 'bg-blue-100 text-blue-600 dark:bg-blue-900/40 dark:text-blue-400', glow: 'bg-blue-500/10' },
  purple: { chip: 'bg-purple-100 text-purple-600 dark:bg-purple-900/40 dark:text-purple-400', glow: 'bg-purple-500/10' },
  amber: { chip: 'bg-amber-100 text-amber-600 dark:bg-amber-900/40 dark:text-amber-400', glow: 'bg-amber-500/10' },
  emerald: { chip: 'bg-emerald-100 text-emerald-600 dark:bg-emerald-900/40 dark:text-emerald-400', glow: 'bg-emerald-500/10' },
};

export interface MetricCardProps {
  title: string;
  value: number | string;
  unit?: string;
  icon: LucideIcon;
  color: MetricColor;
  isLoading?: boolean;
  chart?: React.ReactNode;
  trend?: string;
  testId?: string;
}

export function MetricCard({ title, value, unit, icon: Icon, color, isLoading = false, chart, trend, testId }: MetricCardProps) {
  const tone = COLORS[color];
  const frame =
    'group relative overflow-hidden rounded-xl border border-gray-200 bg-white p-4 dark:border-gray-800 dark:bg-gray-900/60';
  if (isLoading) {
    return (
      <div data-testid={testId} data-loading className={joinClassNames(frame, 'animate-pulse')}>
        <div className="mb-4 h-9 w-9 rounded-lg bg-gray-200 dark:bg-gray-700" />
        <div className="mb-2 h-6 w-20 rounded bg-gray-200 dark:bg-gray-700" />
        <div className="h-3 w-28 rounded bg-gray-100 dark:bg-gray-800" />
      </div>
    );
  }
  return (
    <div data-testid={testId} className={frame}>
      <div
        aria-hidden
        className={joinClassNames(
          'pointer-events-none absolute -top-8 -right-8 h-24 w-24 rounded-full opacity-0 transition-opacity group-hover:opacity-100',
          tone.glow,
        )}
      />
      <div className="relative mb-3 flex items-start justify-between gap-2">
        <span className={joinClassNames('flex h-9 w-9 shrink-0 items-center justify-center rounded-lg', tone.chip)}>
          <Icon size={18} aria-hidden />
        </span>
        {chart ??
          (trend ? (
            <span className="inline-flex items-center gap-0.5 rounded-full bg-green-100 px-2 py-0.5 text-[11px] font-medium text-green-700 dark:bg-green-900/40 dark:text-green-400">
              <ArrowUpRight size={12} aria-hidden />
              {trend}
            </span>
          ) : null)}
      </div>
      <div className="relative flex items-baseline gap-1.5">
        <span data-testid={testId ? `${testId}-value` : undefined} className="truncate text-2xl font-semibold text-gray-900 dark:text-gray-100">
          {value}
        </span>
        {unit && <span className="text-[11px] font-medium tracking-wide text-gray-500 uppercase dark:text-gray-400">{unit}</span>}
      </div>
      <p className="relative mt-0.5 truncate text-xs text-gray-500 dark:text-gray-400">{title}</p>
    </div>
  );
}

export interface Sample {
  time: number;
  value: number;
}

const W = 120;
const H = 32;
const PAD = 2;
const LINE = 'rgb(147, 51, 234)';

/** The line and area paths of the sparkline, with its last point. */
export function sparklinePaths(data: Sample[], maxValue: number): { line: string; area: string; last: { x: number; y: number } } | null {
  if (data.length < 2) return null;
  const scale = maxValue > 0 ? maxValue : Math.max(1, ...data.map((d) => d.value));
  const n = data.length;
  const pts = data.map((d, i) => ({
    x: PAD + (i / (n - 1)) * (W - 2 * PAD),
    y: H - PAD - (d.value / scale) * (H - 2 * PAD),
  }));
  let line = `M ${pts[0].x} ${pts[0].y}`;
  for (let i = 0; i < n - 1; i++) {
    const a = pts[i];
    const b = pts[i + 1];
    const mid = (a.x + b.x) / 2;
    line += ` C ${mid} ${a.y}, ${mid} ${b.y}, ${b.x} ${b.y}`;
  }
  const last = pts[n - 1];
  const area = `${line} L ${last.x} ${H - PAD} L ${pts[0].x} ${H - PAD} Z`;
  return { line, area, last };
}

export function Sparkline({ data, maxValue }: { data: Sample[]; maxValue: number }) {
  const paths = sparklinePaths(data, maxValue);
  if (!paths) return null;
  return (
    <svg data-testid="sparkline" width={W} height={H} viewBox={`0 0 ${W} ${H}`} overflow="visible" aria-hidden>
      <defs>
        <linearGradient id="memoryGradientSmooth" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor={LINE} stopOpacity={0.15} />
          <stop offset="100%" stopColor={LINE} stopOpacity={0} />
        </linearGradient>
      </defs>
      <path d={paths.area} fill="url(#memoryGradientSmooth)" />
      <path d={paths.line} fill="none" stroke={LINE} strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" />
      <circle cx={paths.last.x} cy={paths.last.y} r={3} fill={LINE} />
      <circle cx={paths.last.x} cy={paths.last.y} r={1.5} fill="white" />
    </svg>
  );
}

export function SkeletonRows({ rows = 3 }: { rows?: number }) {
  return (
    <div data-testid="skeleton-rows" className="space-y-2">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className="flex animate-pulse items-center gap-3 rounded-xl border border-gray-100 p-3 dark:border-gray-800">
          <div className="h-9 w-9 rounded-lg bg-gray-200 dark:bg-gray-700" />
          <div className="flex-1 space-y-1.5">
            <div className="h-3 w-1/3 rounded bg-gray-200 dark:bg-gray-700" />
            <div className="h-2.5 w-1/2 rounded bg-gray-100 dark:bg-gray-800" />
          </div>
        </div>
      ))}
    </div>
  );
}

export interface RunningModelCardProps {
  model: RunningModel;
  onChat: (model: string) => void;
  onUnload?: (model: string) => Promise<unknown>;
  isUnloading?: boolean;
}

export function RunningModelCard({ model, onChat, onUnload, isUnloading = false }: RunningModelCardProps) {
  const { t } = useTranslation();
  const chatLabel = t('dashboard.runningModels.actions.chat');
  const unloadLabel = t(isUnloading ? 'dashboard.runningModels.actions.unloading' : 'dashboard.runningModels.actions.unload');
  const figure = 'hidden items-center gap-1 text-xs whitespace-nowrap text-gray-500 md:inline-flex dark:text-gray-400';
  return (
    <div
      data-testid="running-model-card"
      data-model={model.model}
      className="flex items-center gap-3 rounded-xl border border-gray-200 bg-white px-4 py-3 dark:border-gray-800 dark:bg-gray-900/60"
    >
      <span aria-hidden className="h-2 w-2 shrink-0 rounded-full bg-green-500" />
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-medium text-gray-900 select-text dark:text-gray-100">{displayModelName(model.name)}</p>
        <p className="truncate text-xs text-gray-500 dark:text-gray-400">{model.details?.quantization_level}</p>
      </div>
      {!!model.size_vram && (
        <span data-testid="running-vram" className={figure}>
          <MemoryStick size={12} aria-hidden className="text-purple-500" />
          {formatBytes(model.size_vram)}
        </span>
      )}
      {model.expires_at && (
        <span data-testid="running-expiry" className={figure}>
          <Clock size={12} aria-hidden />
          {formatExpiry(model.expires_at, t)}
        </span>
      )}
      <span className={figure}>
        <HardDrive size={12} aria-hidden />
        {formatBytes(model.size)}
      </span>
      <Tooltip content={chatLabel}>
        <button
          type="button"
          aria-label={chatLabel}
          onClick={() => onChat(model.model)}
          className="inline-flex items-center gap-1.5 rounded-lg bg-blue-50 px-2.5 py-1.5 text-xs font-medium text-blue-600 hover:bg-blue-100 dark:bg-blue-900/30 dark:text-blue-400 dark:hover:bg-blue-900/50"
        >
          <MessageSquare size={14} aria-hidden />
          <span className="hidden md:inline">{chatLabel}</span>
        </button>
      </Tooltip>
      {onUnload && (
        <Tooltip content={unloadLabel}>
          <button
            type="button"
            aria-label={unloadLabel}
            disabled={isUnloading}
            onClick={() => {
              if (!isUnloading) void onUnload(model.model);
            }}
            className="rounded-lg p-1.5 text-gray-500 hover:bg-red-50 hover:text-red-600 disabled:cursor-not-allowed disabled:opacity-60 dark:text-gray-400 dark:hover:bg-red-900/30 dark:hover:text-red-400"
          >
            {isUnloading ? <Loader2 size={14} aria-hidden className="animate-spin" /> : <Square size={14} aria-hidden />}
          </button>
        </Tooltip>
      )}
    </div>
  );
}

export interface RunningModelsPanelProps {
  runningModels: RunningModel[];
  onChat: (model: string) => void;
  onUnload?: (model: string) => Promise<unknown>;
  isLoading?: boolean;
  error?: string | null;
  /** The server the failed load was asked of. */
  errorServer?: FailedServer | null;
  onRetry?: () => void;
  unloadingModels?: string[];
}

export function RunningModelsPanel({
  runningModels,
  onChat,
  onUnload,
  isLoading = false,
  error = null,
  errorServer = null,
  onRetry,
  unloadingModels = [],
}: RunningModelsPanelProps) {
  const { t } = useTranslation();
  if (error) return (
      <ServerErrorNotice
        testId="running-models-error"
        server={errorServer}
        error={error}
        onRetry={onRetry}
        title={t('dashboard.runningModels.error.title')}
      />
    );
  const box = 'rounded-xl border border-dashed border-gray-200 p-6 text-center dark:border-gray-800';
  return (
    <section data-testid="running-models-panel">
      <div className="mb-3 flex items-center gap-2">
        <Activity size={16} aria-hidden className="text-gray-500 dark:text-gray-400" />
        <h2 className="text-sm font-semibold text-gray-900 dark:text-gray-100">{t('dashboard.runningModels.title')}</h2>
        {!isLoading && runningModels.length > 0 && (
          <span className="rounded-full bg-green-100 px-2 py-0.5 text-[11px] font-medium text-green-700 dark:bg-green-900/40 dark:text-green-400">
            {runningModels.length}
          </span>
        )}
      </div>
      {isLoading ? (
        <div className={joinClassNames(box, 'flex items-center justify-center gap-2 text-sm text-gray-500 dark:text-gray-400')}>
          <Loader2 size={16} aria-hidden className="animate-spin" />
          {t('dashboard.runningModels.loading')}
        </div>
      ) : runningModels.length === 0 ? (
        <div className={box}>
          <p className="text-sm font-medium text-gray-700 dark:text-gray-300">{t('dashboard.runningModels.empty.title')}</p>
          <p className="mt-1 text-xs text-gray-500 dark:text-gray-400">{t('dashboard.runningModels.empty.description')}</p>
        </div>
      ) : (
        <div className="space-y-2">
          {runningModels.map((m) => (
            <RunningModelCard
              key={m.model}
              model={m}
              onChat={onChat}
              onUnload={onUnload}
              isUnloading={unloadingModels.includes(m.model)}
            />
          ))}
        </div>
      )}
    </section>
  );
}

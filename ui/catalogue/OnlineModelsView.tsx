// The library's models: a featured card, search, sort, the cloud category,
// capability chips and endless scrolling. A pure view: the data and the
// operations come from the shell's catalogue hook.
import {
  Brain,
  Info,
  Cloud,
  Download,
  Eye,
  Filter,
  Layers,
  Search,
  Sparkles,
  Star,
  Wrench,
  X,
  type LucideIcon,
} from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { VirtuosoGrid } from 'react-virtuoso';
import { useTranslation } from '../foundation/i18n';
import { useShortcut, useShortcutScope } from '../foundation/shortcuts/useShortcut';
import { joinClassNames } from '../foundation/ui/classNames';
import { Tooltip } from '../foundation/ui/Tooltip';
import { CatalogueError } from './CatalogueError';
import { CatalogueModelIcon } from './CatalogueModelIcon';
import { errorTextKey } from './errors';
import type { OnlineModel } from './types';

interface FilterDef {
  key: string;
  icon: LucideIcon;
  fallback: string;
  active: string;
}

export const ONLINE_CAPABILITY_FILTERS: FilterDef[] = [
  { key: 'tools', icon: Wrench, fallback: 'Tools', active: 'border-purple-300 bg-purple-100 text-purple-700 dark:border-purple-700 dark:bg-purple-900/40 dark:text-purple-300' },
  { key: 'thinking', icon: Brain, fallback: 'Thinking', active: 'border-pink-300 bg-pink-100 text-pink-700 dark:border-pink-700 dark:bg-pink-900/40 dark:text-pink-300' },
  { key: 'vision', icon: Eye, fallback: 'Vision', active: 'border-cyan-300 bg-cyan-100 text-cyan-700 dark:border-cyan-700 dark:bg-cyan-900/40 dark:text-cyan-300' },
  { key: 'embedding', icon: Layers, fallback: 'Embedding', active: 'border-emerald-300 bg-emerald-100 text-emerald-700 dark:border-emerald-700 dark:bg-emerald-900/40 dark:text-emerald-300' },
];

export const ONLINE_CATEGORY_FILTERS: FilterDef[] = [
  { key: 'cloud', icon: Cloud, fallback: 'Cloud', active: 'border-cyan-300 bg-cyan-100 text-cyan-700 dark:border-cyan-700 dark:bg-cyan-900/40 dark:text-cyan-300' },
];

export interface OnlineModelsViewProps {
  models: OnlineModel[];
  featuredModel?: OnlineModel | null;
  isLoading?: boolean;
  isRefreshing?: boolean;
  isLoadingMore?: boolean;
  error?: string | null;
  /** The underlying words of the error, shown as its reason. */
  errorDetail?: string | null;
  /** Entries the library sent beyond what is kept per page. */
  droppedEntries?: number;
  searchQuery: string;
  sortOrder: string;
  remoteCategory: string;
  hasMore?: boolean;
  onModelSelect: (id: string) => void;
  onSearch: (query: string) => void;
  onLoadMore: () => void;
  onSortChange: (sort: string) => void;
  onRemoteCategoryChange: (category: string) => void;
  /** Loads the list again after an error. */
  onRetry?: () => void;
}

const SORTS = ['popular', 'newest'] as const;
const chipBase = 'inline-flex h-7 items-center gap-1 rounded-full border px-2.5 text-xs font-medium transition-colors';
const chipIdle =
  'border-gray-200 bg-white text-gray-600 hover:border-gray-300 hover:text-gray-900 dark:border-gray-700 dark:bg-gray-800 dark:text-gray-300 dark:hover:border-gray-600 dark:hover:text-gray-100';

function CardSkeleton() {
  return (
    <div data-testid="card-skeleton" className="h-[180px] animate-pulse rounded-xl border border-gray-200 bg-white p-4 dark:border-gray-700 dark:bg-gray-800">
      <div className="flex items-center gap-3">
        <div className="h-9 w-9 rounded-lg bg-gray-200 dark:bg-gray-700" />
        <div className="h-4 w-1/2 rounded bg-gray-200 dark:bg-gray-700" />
      </div>
      <div className="mt-4 h-3 w-full rounded bg-gray-100 dark:bg-gray-700/60" />
      <div className="mt-2 h-3 w-4/5 rounded bg-gray-100 dark:bg-gray-700/60" />
      <div className="mt-5 flex gap-2">
        <div className="h-5 w-12 rounded-full bg-gray-100 dark:bg-gray-700/60" />
        <div className="h-5 w-10 rounded-full bg-gray-100 dark:bg-gray-700/60" />
      </div>
    </div>
  );
}

const GRID_CLASSES = 'grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3';

function Grid({ children }: { children: React.ReactNode }) {
  return <div className={GRID_CLASSES}>{children}</div>;
}

/** From this many cards on, only the rows near the viewport are mounted. */
const VIRTUAL_FROM = 120;

/**
 * The cards of the list. A long page (a library page may list thousands)
 * mounts only the cards near the viewport, in the same grid, scrolled by the
 * window's own scroll area; a short one is a plain grid.
 */
function CardGrid({ models, onSelect, extra }: { models: OnlineModel[]; onSelect: (id: string) => void; extra?: ReactNode }) {
  const anchor = useRef<HTMLDivElement>(null);
  // The scroll area is known once the grid is in the page; until then a long
  // list draws nothing rather than every card once.
  const [scrollParent, setScrollParent] = useState<{ element: HTMLElement | null } | null>(null);
  useLayoutEffect(() => setScrollParent({ element: anchor.current?.closest<HTMLElement>('[data-scroll-root]') ?? null }), []);
  const long = models.length >= VIRTUAL_FROM;
  const virtual = long && scrollParent?.element != null;
  return (
    <div ref={anchor} data-testid="online-grid" data-count={models.length}>
      {long && scrollParent === null ? null : virtual ? (
        <>
          <VirtuosoGrid
            customScrollParent={scrollParent!.element!}
            data={models}
            listClassName={GRID_CLASSES}
            increaseViewportBy={400}
            computeItemKey={(_i, m) => m.id}
            itemClassName="flex min-w-0"
            itemContent={(_i, m) => <ModelCard model={m} onSelect={onSelect} />}
          />
          {extra && <div className={`${GRID_CLASSES} mt-4`}>{extra}</div>}
        </>
      ) : (
        <Grid>
          {models.map((m) => (
            <ModelCard key={m.id} model={m} onSelect={onSelect} />
          ))}
          {extra}
        </Grid>
      )}
    </div>
  );
}

function EmptyState() {
  const { t } = useTranslation();
  return (
    <div data-testid="online-empty" className="flex flex-col items-center justify-center py-16 text-center">
      <Search aria-hidden className="mb-3 h-10 w-10 text-gray-300 dark:text-gray-600" />
      <p className="text-base font-medium text-gray-900 dark:text-gray-100">{t('models.online.empty.title')}</p>
      <p className="mt-1 text-sm text-gray-500 dark:text-gray-400">{t('models.online.empty.description')}</p>
    </div>
  );
}

function Stats({ model }: { model: OnlineModel }) {
  return (
    <span className="flex min-w-0 items-center gap-1.5 text-xs text-gray-500 dark:text-gray-400">
      {model.downloads && (
        <span className="inline-flex items-center gap-1">
          <Download aria-hidden className="h-3 w-3" />
          {model.downloads}
        </span>
      )}
      {model.downloads && model.date && <span aria-hidden>•</span>}
      {model.date && (
        <span className="inline-flex items-center gap-1 truncate">
          <Star aria-hidden className="h-3 w-3" />
          {model.date}
        </span>
      )}
    </span>
  );
}

function ModelCard({ model, onSelect }: { model: OnlineModel; onSelect: (id: string) => void }) {
  return (
    <button
      type="button"
      data-testid="online-model-card"
      data-model={model.id}
      onClick={() => onSelect(model.id)}
      className="flex h-[180px] w-full min-w-0 flex-col rounded-xl border border-gray-200 bg-white p-4 text-left transition-colors hover:border-blue-300 hover:shadow-sm focus-visible:ring-2 focus-visible:ring-blue-500 focus-visible:outline-none dark:border-gray-700 dark:bg-gray-800 dark:hover:border-blue-700"
    >
      <span className="flex w-full items-center gap-3">
        <CatalogueModelIcon name={model.name} families={[model.description]} />
        <span className="flex min-w-0 flex-col">
          <span className="truncate text-sm font-semibold text-gray-900 dark:text-gray-100">{model.name}</span>
          <Stats model={model} />
        </span>
      </span>
      <span className="mt-3 line-clamp-2 text-[13px] leading-5 text-gray-600 dark:text-gray-300">{model.description}</span>
      <span className="mt-auto flex flex-wrap gap-1.5 overflow-hidden pt-2" style={{ maxHeight: '3.25rem' }}>
        {model.tags.map((tag) => (
          <span
            key={tag}
            className="rounded-md bg-gray-100 px-1.5 py-0.5 text-[11px] font-medium text-gray-600 dark:bg-gray-700/70 dark:text-gray-300"
          >
            {tag}
          </span>
        ))}
      </span>
    </button>
  );
}

export function OnlineModelsView({
  models,
  featuredModel = null,
  isLoading = false,
  isRefreshing = false,
  isLoadingMore = false,
  error = null,
  errorDetail = null,
  droppedEntries = 0,
  searchQuery,
  sortOrder,
  remoteCategory,
  hasMore = false,
  onModelSelect,
  onSearch,
  onLoadMore,
  onSortChange,
  onRemoteCategoryChange,
  onRetry,
}: OnlineModelsViewProps) {
  const { t } = useTranslation();
  const [capabilities, setCapabilities] = useState<Set<string>>(() => new Set());
  const searchField = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);

  useShortcutScope('models');
  useShortcut('search-models', () => {
    searchField.current?.focus();
    searchField.current?.select();
  });

  const visible = useMemo(() => {
    if (capabilities.size === 0) return models;
    return models.filter((m) => {
      const tags = m.tags.map((tag) => tag.toLowerCase());
      return [...capabilities].every((key) => tags.includes(key));
    });
  }, [models, capabilities]);

  // The featured card shows a model the list shows too: the library's
  // featured model while it matches the search and the filters, else the
  // first model that does.
  const featured = (featuredModel && visible.find((m) => m.id === featuredModel.id)) ?? visible[0] ?? null;
  const label = (f: FilterDef) => t(`models.filters.${f.key}`, { defaultValue: f.fallback });
  const toggleCapability = (key: string) =>
    setCapabilities((current) => {
      const next = new Set(current);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  const anyLoad = isLoading || isRefreshing || isLoadingMore;

  // Endless scrolling: the sentinel counts as visible 320 px before it
  // scrolls into view. Only while more pages exist and nothing is loading.
  useEffect(() => {
    if (!hasMore || anyLoad || !sentinel.current || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) onLoadMore();
      },
      { root: scroller.current?.closest('[data-scroll-root]') ?? null, rootMargin: '0px 0px 320px 0px' },
    );
    observer.observe(sentinel.current);
    return () => observer.disconnect();
  }, [hasMore, anyLoad, onLoadMore, visible.length]);

  const errorText = error ? (errorTextKey(error) ? t(errorTextKey(error) as string, { defaultValue: error }) : error) : null;

  return (
    <section data-testid="view-onlineModels" className="flex min-h-full flex-col">
      <header data-drag-region className="flex h-[60px] shrink-0 items-center gap-3 px-6">
        <h1 className="shrink-0 text-lg font-semibold text-gray-900 dark:text-gray-100">{t('models.online.title')}</h1>
        <div className="relative ml-auto w-64 max-w-full shrink">
          <Search aria-hidden className="pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-gray-400" />
          <input
            ref={searchField}
            data-testid="online-search"
            type="text"
            value={searchQuery}
            onChange={(e) => onSearch(e.target.value)}
            placeholder={t('models.online.searchPlaceholder')}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            className="h-9 w-full rounded-lg border border-gray-200 bg-white pr-8 pl-9 text-sm text-gray-900 placeholder:text-gray-400 focus:border-blue-500 focus:ring-2 focus:ring-blue-500/20 focus:outline-none dark:border-gray-700 dark:bg-gray-800 dark:text-gray-100"
          />
          {searchQuery !== '' && (
            <button
              type="button"
              aria-label={t('models.online.clearSearch')}
              title={t('models.online.clearSearch')}
              onClick={() => onSearch('')}
              className="absolute top-1/2 right-2 -translate-y-1/2 rounded p-0.5 text-gray-400 hover:text-gray-700 dark:hover:text-gray-200"
            >
              <X aria-hidden className="h-4 w-4" />
            </button>
          )}
        </div>
      </header>
      {/* The filters wrap onto more lines when the window is narrow: none is
          ever hidden, and "Clear all filters" comes after them. */}
      <div data-testid="online-filters" className="flex flex-wrap items-center gap-1.5 px-6 pb-3">
        <Filter aria-hidden className="mx-1 h-4 w-4 shrink-0 text-gray-400" />
        {ONLINE_CATEGORY_FILTERS.map((f) => {
          const active = remoteCategory === f.key;
          return (
            <Tooltip key={f.key} content={t('models.filters.filterBy', { label: label(f) })} position="bottom">
              <button
                type="button"
                data-testid={`category-${f.key}`}
                aria-pressed={active}
                onClick={() => onRemoteCategoryChange(active ? 'all' : f.key)}
                className={joinClassNames(chipBase, active ? f.active : chipIdle)}
              >
                <f.icon aria-hidden className="h-3.5 w-3.5" />
                {label(f)}
              </button>
            </Tooltip>
          );
        })}
        <span aria-hidden className="mx-1 h-4 w-px shrink-0 bg-gray-200 dark:bg-gray-700" />
        {ONLINE_CAPABILITY_FILTERS.map((f) => {
          const active = capabilities.has(f.key);
          return (
            <Tooltip key={f.key} content={t('models.filters.filterBy', { label: label(f) })} position="bottom">
              <button
                type="button"
                data-testid={`capability-${f.key}`}
                aria-pressed={active}
                onClick={() => toggleCapability(f.key)}
                className={joinClassNames(chipBase, active ? f.active : chipIdle)}
              >
                <f.icon aria-hidden className="h-3.5 w-3.5" />
                {label(f)}
              </button>
            </Tooltip>
          );
        })}
        {(capabilities.size > 0 || remoteCategory !== 'all') && (
          <button
            type="button"
            data-testid="clear-filters"
            onClick={() => {
              setCapabilities(new Set());
              if (remoteCategory !== 'all') onRemoteCategoryChange('all');
            }}
            className="inline-flex h-7 shrink-0 items-center gap-1 rounded-full px-2 text-xs text-gray-500 hover:text-gray-900 dark:text-gray-400 dark:hover:text-gray-100"
          >
            <X aria-hidden className="h-3.5 w-3.5" />
            {t('models.filters.clearAll')}
          </button>
        )}
      </div>
      <div ref={scroller} className="flex-1 px-6 pb-6">
        {error && <CatalogueError title={t('models.online.error.title')} text={errorText ?? ''} detail={errorDetail} onRetry={onRetry} testId="online-error" />}

        {/* Loading until an answer is in: a reload over an empty list shows the skeletons too, never "no models". */}
        {!error && (isLoading || (isRefreshing && models.length === 0)) && (
          <div data-testid="online-loading" aria-busy className="space-y-6">
            <div className="h-[132px] animate-pulse rounded-2xl bg-gray-200/70 dark:bg-gray-800" />
            <div className="h-5 w-40 animate-pulse rounded bg-gray-200 dark:bg-gray-800" />
            <Grid>
              {Array.from({ length: 6 }, (_, i) => (
                <CardSkeleton key={i} />
              ))}
            </Grid>
          </div>
        )}

        {!isLoading && !isRefreshing && !error && models.length === 0 && <EmptyState />}

        {!isLoading && !error && models.length > 0 && (
          <div className="space-y-6">
            {featured && visible.length > 0 && (
              <div
                role="button"
                tabIndex={0}
                data-testid="featured-model"
                onClick={() => onModelSelect(featured.id)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    onModelSelect(featured.id);
                  }
                }}
                className="flex cursor-pointer items-center gap-5 rounded-2xl border border-blue-100 bg-gradient-to-r from-blue-50 to-indigo-50 p-5 focus-visible:ring-2 focus-visible:ring-blue-500 focus-visible:outline-none dark:border-blue-900/50 dark:from-blue-950/40 dark:to-indigo-950/30"
              >
                <CatalogueModelIcon name={featured.name} families={[featured.description]} size="lg" />
                <div className="min-w-0 flex-1">
                  <span className="inline-flex items-center gap-1 rounded-full bg-blue-600 px-2 py-0.5 text-[11px] font-semibold text-white">
                    <Sparkles aria-hidden className="h-3 w-3" />
                    {t('models.online.featured')}
                  </span>
                  <p className="mt-1.5 truncate text-lg font-semibold text-gray-900 dark:text-gray-100">{featured.name}</p>
                  <p className="line-clamp-2 text-sm text-gray-600 dark:text-gray-300">{featured.description}</p>
                </div>
                <button
                  type="button"
                  onClick={(e) => {
                    e.stopPropagation();
                    onModelSelect(featured.id);
                  }}
                  className="shrink-0 rounded-lg bg-blue-600 px-3.5 py-2 text-sm font-medium text-white hover:bg-blue-700"
                >
                  {t('models.online.viewDetails')}
                </button>
              </div>
            )}

            <div className="flex items-center justify-between">
              <h2 className="text-base font-semibold text-gray-900 dark:text-gray-100">
                {t(`models.online.listTitle.${sortOrder}`, { defaultValue: sortOrder })}
              </h2>
              <div role="group" aria-label={t('models.online.sort.label')} className="flex rounded-lg bg-gray-200/70 p-0.5 dark:bg-gray-800">
                {SORTS.map((key) => (
                  <button
                    key={key}
                    type="button"
                    data-testid={`sort-${key}`}
                    aria-pressed={sortOrder === key}
                    disabled={isRefreshing}
                    onClick={() => onSortChange(key)}
                    className={joinClassNames(
                      'rounded-md px-3 py-1 text-xs font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-60',
                      sortOrder === key
                        ? 'bg-white text-gray-900 shadow-sm dark:bg-gray-700 dark:text-gray-100'
                        : 'text-gray-600 hover:text-gray-900 dark:text-gray-400 dark:hover:text-gray-100',
                    )}
                  >
                    {t(`models.online.sort.${key}`)}
                  </button>
                ))}
              </div>
            </div>

            {droppedEntries > 0 && (
              <p data-testid="online-dropped" className="flex items-center gap-1.5 text-xs text-gray-500 dark:text-gray-400">
                <Info aria-hidden className="h-3.5 w-3.5 shrink-0" />
                {t('models.online.dropped', { count: droppedEntries })}
              </p>
            )}

            {visible.length === 0 && !isRefreshing ? (
              <EmptyState />
            ) : isRefreshing ? (
              <Grid>
                {Array.from({ length: 6 }, (_, i) => (
                  <CardSkeleton key={i} />
                ))}
              </Grid>
            ) : (
              <CardGrid
                models={visible}
                onSelect={onModelSelect}
                extra={isLoadingMore ? Array.from({ length: 3 }, (_, i) => <CardSkeleton key={`more-${i}`} />) : undefined}
              />
            )}
            {hasMore && !isRefreshing && <div ref={sentinel} data-testid="load-more-sentinel" aria-hidden className="h-px" />}
          </div>
        )}
      </div>
    </section>
  );
}

export default OnlineModelsView;

// The installed models of the active server as a table: capability chips and
// a text filter, sorting by column, a multi-selection with a bulk delete, and
// per row Chat and the actions menu. Long lists are virtualised, so only the
// rows near the viewport are in the page.
import { AlertTriangle, Check, ChevronDown, ChevronUp, Database, MessageSquare, Minus, MoreHorizontal, Search, Trash2, X } from 'lucide-react';
import { memo, useCallback, useMemo, useRef, useState } from 'react';
import { Virtuoso } from 'react-virtuoso';
import { useTranslation } from '../foundation/i18n';
import { useShortcut, useShortcutScope } from '../foundation/shortcuts/useShortcut';
import { joinClassNames } from '../foundation/ui/classNames';
import { OllamaService } from '../ollama/OllamaService';
import type { LocalModel } from '../ollama/types';
import { BADGE_CAPABILITIES, CAPABILITY_BADGES, CapabilityBadges, type BadgeCapability } from './CapabilityBadges';
import { displayModelName, modelSizeText, safeFormatDate } from './formatters';
import {
  CopyModelDialog,
  DeleteModelsDialog,
  GRID_COLUMNS,
  ModelActionsMenu,
  ModelInfoDialog,
  ModelRowSkeleton,
  PushModelDialog,
} from './modelDialogs';
import { ModelMark } from './modelIcons';
import { TooltipArea } from './TooltipArea';
import { ServerErrorNotice } from './ServerErrorNotice';
import type { FailedServer } from './useLocalModels';
import { isChatModel, isInstalledName } from './modelPredicates';
import { ConfirmDialog } from '../foundation/ui/ConfirmDialog';

export type SortField = 'name' | 'family' | 'size' | 'quantization';
export type SortDirection = 'asc' | 'desc';

export interface InstalledModelsViewProps {
  models: LocalModel[];
  onChat: (model: LocalModel) => void;
  onDelete: (model: string) => Promise<unknown>;
  isLoading?: boolean;
  error?: string | null;
  /** A failed delete or pull, shown until dismissed. */
  /** The server a failed load was asked of. */
  errorServer?: FailedServer | null;
  /** Loads the list again after a failed load. */
  onRetry?: () => void;
  actionError?: string | null;
  onDismissActionError?: () => void;
  deletingModels?: string[];
  selectedModels?: string[];
  onToggleSelection?: (model: string) => void;
  /** Called with the identifiers of the rows the filters show. */
  onToggleSelectAll?: (visible: string[]) => void;
  /** Called with the identifiers of the rows the filters show; only selected ones among them are deleted. */
  onDeleteSelected?: (visible: string[]) => Promise<unknown>;
}

const CHIP_COLORS: Record<BadgeCapability, string> = {
  tools: 'bg-purple-100 text-purple-600 dark:bg-purple-900/40 dark:text-purple-400',
  thinking: 'bg-pink-100 text-pink-600 dark:bg-pink-900/40 dark:text-pink-400',
  vision: 'bg-cyan-100 text-cyan-600 dark:bg-cyan-900/40 dark:text-cyan-400',
  embedding: 'bg-emerald-100 text-emerald-600 dark:bg-emerald-900/40 dark:text-emerald-400',
};

export const ROW_HEIGHT = 60;

const collator = new Intl.Collator(undefined, { sensitivity: 'variant' });
const familyOf = (m: LocalModel) => m.details?.families?.[0] ?? '';
const quantOf = (m: LocalModel) => m.details?.quantization_level ?? '';

// Each model's searchable texts, lower-cased once per model record (records
// stay the same objects while the model does not change).
const haystacks = new WeakMap<LocalModel, string[]>();
function haystackOf(m: LocalModel): string[] {
  let texts = haystacks.get(m);
  if (!texts) {
    texts = [(m.name ?? '').toLowerCase(), (m.model ?? '').toLowerCase(), ...(m.details?.families ?? []).map((f) => f.toLowerCase())];
    haystacks.set(m, texts);
  }
  return texts;
}

// The rows' "2 hours ago" texts, kept for the current minute: rows that show
// another model after a sort or a keystroke then format no dates again.
const dateTexts = new Map<string, string>();
let dateTextsMinute = 0;
function relativeDate(date: string, language: string): string {
  const minute = Math.floor(Date.now() / 60_000);
  if (minute !== dateTextsMinute) {
    dateTexts.clear();
    dateTextsMinute = minute;
  }
  const key = `${language}\u0000${date}`;
  let text = dateTexts.get(key);
  if (text === undefined) {
    text = safeFormatDate(date, language);
    dateTexts.set(key, text);
  }
  return text;
}

/** The models that pass the chips (all of them, AND) and the trimmed, lower-cased text. */
export function filterModels(models: LocalModel[], capabilities: ReadonlySet<BadgeCapability>, search: string): LocalModel[] {
  const needle = search.trim().toLowerCase();
  if (capabilities.size === 0 && needle === '') return models;
  const wanted = [...capabilities];
  return models.filter((m) => {
    if (wanted.length > 0) {
      const caps = m.capabilities;
      if (!caps || !wanted.every((c) => caps.includes(c))) return false;
    }
    if (needle === '') return true;
    return haystackOf(m).some((text) => text.includes(needle));
  });
}

/**
 * Each model's rank by a text key: the distinct keys are put in the collator's
 * order once, so a column with few distinct values (family, quantization)
 * needs few collator comparisons, and the sort itself compares numbers.
 */
function textRanks(models: LocalModel[], key: (m: LocalModel) => string): number[] {
  const keys = models.map(key);
  const distinct = [...new Set(keys)].sort(collator.compare);
  const rank = new Map(distinct.map((k, i) => [k, i]));
  return keys.map((k) => rank.get(k) as number);
}

/** A sorted copy; equal entries keep their incoming order. */
export function sortModels(models: LocalModel[], field: SortField | null, direction: SortDirection): LocalModel[] {
  if (!field) return models;
  const sign = direction === 'asc' ? 1 : -1;
  const values =
    field === 'size'
      ? models.map((m) => m.size || 0)
      : textRanks(models, field === 'name' ? (m) => m.name : field === 'family' ? familyOf : quantOf);
  return models
    .map((_, i) => i)
    .sort((a, b) => sign * (values[a] - values[b]) || a - b)
    .map((i) => models[i]);
}

// The orders made for one filtered list, by column and direction: flipping a
// column's direction or going back to an earlier column reuses its order.
const sortedOrders = new WeakMap<LocalModel[], Map<string, LocalModel[]>>();

/** sortModels, kept per list (lists are never changed in place) and order. */
export function sortModelsCached(models: LocalModel[], field: SortField | null, direction: SortDirection): LocalModel[] {
  if (!field) return models;
  let orders = sortedOrders.get(models);
  if (!orders) {
    orders = new Map();
    sortedOrders.set(models, orders);
  }
  const key = `${field} ${direction}`;
  let sorted = orders.get(key);
  if (!sorted) {
    sorted = sortModels(models, field, direction);
    orders.set(key, sorted);
  }
  return sorted;
}

/** The row's texts in the interface language, made once per view render. */
interface RowTexts {
  select: string;
  deselect: string;
  chat: string;
  more: string;
  cloud: string;
}

// Elements that never change are made once: React skips them on every render.
const CHECK_MARK = <Check size={12} aria-hidden />;
const CHAT_ICON = <MessageSquare size={16} aria-hidden />;
const MORE_ICON = <MoreHorizontal size={16} aria-hidden />;

const NO_FAMILIES: readonly string[] = [];

interface RowProps {
  model: LocalModel;
  language: string;
  texts: RowTexts;
  selected: boolean;
  selectable: boolean;
  /** Whether this row's actions menu is the open one. */
  menuOpen: boolean;
  onToggle?: (model: string) => void;
  onChat: (model: LocalModel) => void;
  onMenu: (model: LocalModel, button: HTMLElement) => void;
}

// A row is plain elements: its hints are `data-tip` texts shown by the
// TooltipArea around the table, and its icons update in place, so a row that
// shows another model after a sort or a keystroke costs little to re-render.
const ModelRow = memo(function ModelRow({
  model,
  language,
  texts,
  selected,
  selectable,
  menuOpen,
  onToggle,
  onChat,
  onMenu,
}: RowProps) {
  const family = familyOf(model);
  const quant = quantOf(model);
  const chip = 'inline-block max-w-full truncate rounded-md px-2 py-0.5 text-xs';
  return (
    <div
      data-testid="model-row"
      data-model={model.model}
      style={{ height: ROW_HEIGHT }}
      className={joinClassNames(
        GRID_COLUMNS,
        'border-b border-gray-100 px-4 dark:border-gray-800',
        selected ? 'bg-blue-50/60 dark:bg-blue-900/15' : 'hover:bg-gray-50 dark:hover:bg-gray-800/40',
      )}
    >
      <div className="col-span-1">
        {selectable && (
          <button
            type="button"
            role="checkbox"
            aria-checked={selected}
            data-tip={selected ? texts.deselect : texts.select}
            aria-label={selected ? texts.deselect : texts.select}
            onClick={() => onToggle?.(model.model)}
            className={joinClassNames(
              'flex h-4 w-4 items-center justify-center rounded border',
              selected ? 'border-blue-600 bg-blue-600 text-white' : 'border-gray-300 bg-white dark:border-gray-600 dark:bg-gray-800',
            )}
          >
            {selected && CHECK_MARK}
          </button>
        )}
      </div>
      {/* Below 1024 px the family column gives its room to the name. */}
      <div className="col-span-6 flex min-w-0 items-center gap-3 lg:col-span-4">
        <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-gray-100 text-gray-600 dark:bg-gray-800 dark:text-gray-300">
          <ModelMark name={model.name} families={model.details?.families ?? NO_FAMILIES} size={18} />
        </span>
        <div className="min-w-0">
          <div className="flex min-w-0 items-center gap-1.5">
            <span data-testid="model-name" className="truncate text-sm font-medium text-gray-900 select-text dark:text-gray-100">
              {displayModelName(model.name)}
            </span>
            <CapabilityBadges capabilities={model.capabilities} size={12} delegateTips />
          </div>
          <p className="truncate text-xs text-gray-500 dark:text-gray-400">{relativeDate(model.modified_at, language)}</p>
        </div>
      </div>
      <div className="col-span-2 min-w-0 max-lg:hidden">
        {family ? <span className={joinClassNames(chip, 'bg-gray-100 text-gray-700 dark:bg-gray-800 dark:text-gray-300')}>{family}</span> : <span className="text-gray-400">-</span>}
      </div>
      <div className="col-span-2 font-mono text-sm whitespace-nowrap text-gray-700 dark:text-gray-300">{modelSizeText(model, texts.cloud)}</div>
      <div className="col-span-2 min-w-0">
        {quant ? <span className={joinClassNames(chip, 'bg-gray-100 font-mono text-gray-700 dark:bg-gray-800 dark:text-gray-300')}>{quant}</span> : <span className="text-gray-400">-</span>}
      </div>
      <div className="col-span-2 flex items-center justify-end gap-1">
        {isChatModel(model) && (
          <button
            type="button"
            data-tip={texts.chat}
            aria-label={texts.chat}
            onClick={() => onChat(model)}
            className="rounded-lg p-1.5 text-blue-600 hover:bg-blue-50 dark:text-blue-400 dark:hover:bg-blue-900/30"
          >
            {CHAT_ICON}
          </button>
        )}
        <button
          type="button"
          data-tip={texts.more}
          aria-label={texts.more}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={(e) => onMenu(model, e.currentTarget)}
          className={joinClassNames(
            'rounded-lg p-1.5 text-gray-500 hover:bg-gray-100 dark:text-gray-400 dark:hover:bg-gray-700',
            menuOpen && 'bg-gray-100 text-gray-900 dark:bg-gray-700 dark:text-gray-100',
          )}
        >
          {MORE_ICON}
        </button>
      </div>
    </div>
  );
});

export function LocalModelsView({
  models,
  onChat,
  onDelete,
  isLoading = false,
  error = null,
  errorServer = null,
  onRetry,
  actionError = null,
  onDismissActionError,
  deletingModels = [],
  selectedModels = [],
  onToggleSelection,
  onToggleSelectAll,
  onDeleteSelected,
}: InstalledModelsViewProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const [search, setSearch] = useState('');
  const [capabilities, setCapabilities] = useState<Set<BadgeCapability>>(() => new Set());
  const [sortField, setSortField] = useState<SortField | null>(null);
  const [sortDirection, setSortDirection] = useState<SortDirection>('asc');
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [bulkDeleting, setBulkDeleting] = useState(false);
  const [detailsModel, setDetailsModel] = useState<LocalModel | null>(null);
  const [copySource, setCopySource] = useState<string | null>(null);
  const [pushSource, setPushSource] = useState<string | null>(null);
  // The model whose delete waits for the user's yes.
  const [deleteTarget, setDeleteTarget] = useState<LocalModel | null>(null);
  const searchField = useRef<HTMLInputElement | null>(null);

  useShortcutScope('models');
  useShortcut('search-models', () => {
    searchField.current?.focus();
    searchField.current?.select();
  });

  const filtered = useMemo(() => filterModels(models, capabilities, search), [models, capabilities, search]);
  const shown = useMemo(() => sortModelsCached(filtered, sortField, sortDirection), [filtered, sortField, sortDirection]);
  const shownIds = useMemo(() => shown.map((m) => m.model), [shown]);
  const selectedSet = useMemo(() => new Set(selectedModels), [selectedModels]);
  const deletingSet = useMemo(() => new Set(deletingModels), [deletingModels]);
  // The bulk delete acts on the selected rows the filters show, never on hidden ones.
  const shownSelectedCount = useMemo(() => shownIds.reduce((n, id) => n + (selectedSet.has(id) ? 1 : 0), 0), [shownIds, selectedSet]);

  const toggleChip = (cap: BadgeCapability) =>
    setCapabilities((set) => {
      const next = new Set(set);
      if (next.has(cap)) next.delete(cap);
      else next.add(cap);
      return next;
    });

  const sortBy = (field: SortField) => {
    if (sortField === field) setSortDirection((d) => (d === 'asc' ? 'desc' : 'asc'));
    else {
      setSortField(field);
      setSortDirection('asc');
    }
  };

  const confirmBulkDelete = async () => {
    if (!onDeleteSelected) return;
    setBulkDeleting(true);
    try {
      await onDeleteSelected(shownIds);
      setConfirmOpen(false);
    } catch (e) {
      console.error('Error deleting selected models:', e);
    } finally {
      setBulkDeleting(false);
    }
  };

  const rowTexts = useMemo<RowTexts>(
    () => ({
      select: t('models.installed.table.select'),
      deselect: t('models.installed.table.deselect'),
      chat: t('models.installed.actions.chat'),
      more: t('common.more'),
      cloud: t('models.cloudModel'),
    }),
    [t, language],
  );

  // One actions menu for the whole list, for the row whose button was pressed;
  // pressing that button again closes it.
  const [menu, setMenu] = useState<{ model: string; anchor: HTMLElement } | null>(null);
  const toggleMenu = useCallback(
    (m: LocalModel, anchor: HTMLElement) => setMenu((open) => (open?.model === m.model && open.anchor === anchor ? null : { model: m.model, anchor })),
    [],
  );
  const closeMenu = useCallback(() => setMenu(null), []);
  const menuModel = menu ? (shown.find((m) => m.model === menu.model) ?? null) : null;
  // A new order or filter puts other models under the menu's button.
  const [menuList, setMenuList] = useState(shown);
  if (menuList !== shown) {
    setMenuList(shown);
    if (menu) setMenu(null);
  }

  const filtersActive = capabilities.size > 0 || search.trim() !== '';
  const allShownSelected = shown.length > 0 && shownSelectedCount === shown.length;

  const header = (label: string, field: SortField, span: string, short?: string) => {
    const current = sortField === field;
    return (
      <button
        type="button"
        data-testid={`sort-${field}`}
        aria-sort={current ? (sortDirection === 'asc' ? 'ascending' : 'descending') : undefined}
        onClick={() => sortBy(field)}
        className={joinClassNames(span, 'flex items-center gap-1 text-left hover:text-gray-900 dark:hover:text-gray-100', current && 'text-gray-900 dark:text-gray-100')}
      >
        {short ? (
          // A narrow window shows the short label whole instead of cutting the long one.
          <span className="truncate" title={label}>
            <span className="hidden lg:inline">{label}</span>
            <span className="lg:hidden">{short}</span>
          </span>
        ) : (
          <span className="truncate">{label}</span>
        )}
        {current ? (
          sortDirection === 'asc' ? <ChevronUp size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />
        ) : (
          <ChevronDown size={14} aria-hidden className="invisible text-gray-300 group-hover:visible dark:text-gray-600" />
        )}
      </button>
    );
  };

  let body;
  if (isLoading) {
    body = (
      <div>
        {Array.from({ length: 5 }, (_, i) => (
          <ModelRowSkeleton key={i} />
        ))}
      </div>
    );
  } else if (models.length === 0 && !error) {
    body = (
      <div data-testid="installed-empty" className="flex flex-col items-center px-6 py-16 text-center">
        <Database size={36} aria-hidden className="mb-3 text-gray-300 dark:text-gray-600" />
        <p className="text-sm font-medium text-gray-800 dark:text-gray-200">{t('models.installed.empty.title')}</p>
        <p className="mt-1 max-w-md text-xs text-gray-500 dark:text-gray-400">{t('models.installed.empty.description')}</p>
      </div>
    );
  } else if (shown.length === 0 && !error) {
    body = (
      <div data-testid="installed-no-results" className="flex flex-col items-center px-6 py-16 text-center">
        <Search size={36} aria-hidden className="mb-3 text-gray-300 dark:text-gray-600" />
        <p className="text-sm font-medium text-gray-800 dark:text-gray-200">{t('models.installed.noResults.title')}</p>
        <p className="mt-1 max-w-md text-xs text-gray-500 dark:text-gray-400">
          {t(search.trim() === '' ? 'models.installed.noResults.filtersDescription' : 'models.installed.noResults.description')}
        </p>
      </div>
    );
  } else {
    body = (
      <Virtuoso
        data-testid="installed-list"
        className="hide-scrollbar"
        style={{ flex: 1, minHeight: 0 }}
        data={shown}
        fixedItemHeight={ROW_HEIGHT}
        // Rows are keyed by position: a new order or filter then updates the
        // mounted rows in place instead of mounting new ones, which keeps a
        // keystroke or a sort change cheap with long lists. Row state that
        // belongs to a model (the open actions menu) is held by the view.
        computeItemKey={(index) => index}
        // One row beyond each edge: every extra row is rendered and drawn
        // again on each sort and keystroke.
        increaseViewportBy={ROW_HEIGHT}
        itemContent={(_, m) => (
          <ModelRow
            model={m}
            language={language}
            texts={rowTexts}
            selected={selectedSet.has(m.model)}
            selectable={!!onToggleSelection}
            menuOpen={menu?.model === m.model}
            onToggle={onToggleSelection}
            onChat={onChat}
            onMenu={toggleMenu}
          />
        )}
      />
    );
  }

  const selectAllLabel = t(allShownSelected ? 'models.installed.table.deselectAll' : 'models.installed.table.selectAll');

  return (
    <section data-testid="view-localModels" className="h-full">
      <TooltipArea className="flex h-full flex-col">
        <header data-drag-region className="flex min-h-[60px] shrink-0 flex-wrap items-center gap-3 px-6 py-3">
          <h1 className="text-lg font-semibold text-gray-900 dark:text-gray-100">{t('models.installed.title')}</h1>
          {shownSelectedCount > 0 && onDeleteSelected && (
            <button
              type="button"
              data-testid="delete-selected"
              onClick={() => setConfirmOpen(true)}
              className="inline-flex items-center gap-1.5 rounded-lg bg-red-600 px-3 py-1.5 text-xs font-medium text-white hover:bg-red-700"
            >
              <Trash2 size={14} aria-hidden />
              {t('models.installed.deleteSelected', { count: shownSelectedCount })}
            </button>
          )}
          <div className="ml-auto flex items-center gap-2">
            <div className="flex items-center gap-1">
              {BADGE_CAPABILITIES.map((cap) => {
                const { icon: Icon } = CAPABILITY_BADGES[cap];
                const label = t(`models.filters.${cap}`);
                const active = capabilities.has(cap);
                return (
                  <button
                    key={cap}
                    type="button"
                    data-testid={`chip-${cap}`}
                    data-tip={t('models.filters.filterBy', { label })}
                    aria-pressed={active}
                    aria-label={t('models.filters.filterBy', { label })}
                    onClick={() => toggleChip(cap)}
                    className={joinClassNames(
                      'rounded-lg p-1.5 transition-colors',
                      active ? CHIP_COLORS[cap] : 'text-gray-400 hover:bg-gray-100 hover:text-gray-600 dark:hover:bg-gray-800 dark:hover:text-gray-300',
                    )}
                  >
                    <Icon size={16} aria-hidden />
                  </button>
                );
              })}
              {/* The clear button keeps its place while hidden, so the chips
                  never move under the pointer when a filter turns on. */}
              <button
                type="button"
                data-testid="clear-filters"
                data-tip={filtersActive ? t('models.filters.clearAll') : undefined}
                aria-label={t('models.filters.clearAll')}
                aria-hidden={!filtersActive || undefined}
                tabIndex={filtersActive ? undefined : -1}
                disabled={!filtersActive}
                onClick={() => {
                  setCapabilities(new Set());
                  setSearch('');
                }}
                className={joinClassNames(
                  'rounded-lg p-1.5 text-gray-500 hover:bg-gray-100 hover:text-gray-700 dark:text-gray-400 dark:hover:bg-gray-800 dark:hover:text-gray-200',
                  !filtersActive && 'invisible',
                )}
              >
                <X size={16} aria-hidden />
              </button>
            </div>
            <div className="h-6 w-px bg-gray-200 dark:bg-gray-700" />
            <div className="relative">
              <Search size={14} aria-hidden className="pointer-events-none absolute top-1/2 left-2.5 -translate-y-1/2 text-gray-400" />
              <input
                ref={searchField}
                data-testid="installed-search"
                type="text"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                placeholder={t('models.installed.searchPlaceholder')}
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="off"
                spellCheck={false}
                className="w-56 rounded-lg border border-gray-200 bg-white py-1.5 pr-8 pl-8 text-sm text-gray-900 outline-none focus:border-blue-500 focus:ring-2 focus:ring-blue-500/20 dark:border-gray-700 dark:bg-gray-900 dark:text-gray-100"
              />
              {search !== '' && (
                <button
                  type="button"
                  data-tip={t('models.installed.clearSearch')}
                  aria-label={t('models.installed.clearSearch')}
                  onClick={() => setSearch('')}
                  className="absolute top-1/2 right-1.5 -translate-y-1/2 rounded p-0.5 text-gray-400 hover:text-gray-600 dark:hover:text-gray-200"
                >
                  <X size={14} aria-hidden />
                </button>
              )}
            </div>
          </div>
        </header>

        {error && (
          <div className="mx-6 mb-3">
            <ServerErrorNotice testId="installed-error" server={errorServer} error={error} onRetry={onRetry} />
          </div>
        )}

        {actionError && (
          <div role="alert" data-testid="installed-action-error" className="mx-6 mb-3 flex gap-3 rounded-xl border border-red-200 bg-red-50 p-4 dark:border-red-900/60 dark:bg-red-950/30">
            <AlertTriangle size={18} aria-hidden className="mt-0.5 shrink-0 text-red-600 dark:text-red-400" />
            <div className="min-w-0 flex-1">
              <p className="text-sm font-medium text-red-800 dark:text-red-300">{t('models.installed.actionError.title')}</p>
              <p className="mt-0.5 text-xs break-words text-red-700 dark:text-red-400">{actionError}</p>
            </div>
            {onDismissActionError && (
              <button
                type="button"
                data-testid="dismiss-action-error"
                aria-label={t('common.dismiss')}
                data-tip={t('common.dismiss')}
                onClick={onDismissActionError}
                className="shrink-0 self-start rounded-lg p-1 text-red-500 hover:bg-red-100 dark:text-red-400 dark:hover:bg-red-900/40"
              >
                <X size={14} aria-hidden />
              </button>
            )}
          </div>
        )}

        <div className="mx-6 mb-6 flex min-h-0 flex-1 flex-col overflow-hidden rounded-xl border border-gray-200 bg-white dark:border-gray-800 dark:bg-gray-900/60">
          <div
            role="row"
            className={joinClassNames(
              GRID_COLUMNS,
              'group h-10 shrink-0 border-b border-gray-200 px-4 text-xs font-medium text-gray-500 dark:border-gray-800 dark:text-gray-400',
            )}
          >
            <div className="col-span-1">
              {onToggleSelectAll && (
                <button
                  type="button"
                  role="checkbox"
                  data-testid="select-all"
                  data-tip={selectAllLabel}
                  aria-label={selectAllLabel}
                  aria-checked={allShownSelected ? true : shownSelectedCount > 0 ? 'mixed' : false}
                  onClick={() => onToggleSelectAll(shownIds)}
                  className={joinClassNames(
                    'flex h-4 w-4 items-center justify-center rounded border',
                    shownSelectedCount > 0 ? 'border-blue-600 bg-blue-600 text-white' : 'border-gray-300 bg-white dark:border-gray-600 dark:bg-gray-800',
                  )}
                >
                  {allShownSelected ? <Check size={12} aria-hidden /> : shownSelectedCount > 0 ? <Minus size={12} aria-hidden /> : null}
                </button>
              )}
            </div>
            {header(t('models.installed.table.name'), 'name', 'col-span-6 lg:col-span-4')}
            {header(t('models.installed.table.family'), 'family', 'col-span-2 max-lg:hidden')}
            {header(t('models.installed.table.size'), 'size', 'col-span-2')}
            {header(t('models.installed.table.quantization'), 'quantization', 'col-span-2', t('models.installed.table.quantizationShort'))}
            <div className="col-span-2 text-right">{t('models.installed.table.actions')}</div>
          </div>
          {body}
        </div>
      </TooltipArea>

      {menu && menuModel && (
        <ModelActionsMenu
          model={menuModel}
          anchor={menu.anchor}
          isDeleting={deletingSet.has(menuModel.model)}
          onClose={closeMenu}
          onDetails={() => setDetailsModel(menuModel)}
          onCopy={() => setCopySource(menuModel.name)}
          onPush={() => setPushSource(menuModel.name)}
          onDelete={() => setDeleteTarget(menuModel)}
        />
      )}
      <DeleteModelsDialog
        isOpen={confirmOpen}
        selectedCount={shownSelectedCount}
        onConfirm={() => void confirmBulkDelete()}
        onCancel={() => setConfirmOpen(false)}
        isDeleting={bulkDeleting}
      />
      <ModelInfoDialog isOpen={detailsModel !== null} model={detailsModel} onClose={() => setDetailsModel(null)} />
      <CopyModelDialog
        isOpen={copySource !== null}
        sourceModel={copySource ?? ''}
        onClose={() => setCopySource(null)}
        onCopy={async (destination) => {
          if (copySource !== null) await OllamaService.getInstance().copyModel(copySource, destination);
        }}
        isInstalled={(name) => isInstalledName(models, name)}
      />
      <ConfirmDialog
        isOpen={deleteTarget !== null}
        onClose={() => setDeleteTarget(null)}
        onConfirm={() => {
          if (deleteTarget) void onDelete(deleteTarget.model);
        }}
        title={t('models.installed.confirmDeleteOne.title')}
        message={t('models.installed.confirmDeleteOne.message', { name: deleteTarget ? displayModelName(deleteTarget.name) : '' })}
        confirmText={t('common.delete')}
        confirmVariant="danger"
        icon={AlertTriangle}
      />
      <PushModelDialog
        isOpen={pushSource !== null}
        modelName={pushSource ?? ''}
        onClose={() => setPushSource(null)}
        onPush={async (onStatus) => {
          if (pushSource !== null) await OllamaService.getInstance().pushModel(pushSource, (p) => onStatus(p.status ?? ''));
        }}
      />
    </section>
  );
}

/** The installed-models view under its other name. */
export const InstalledModelsView = LocalModelsView;

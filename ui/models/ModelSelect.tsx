// A drop-down for choosing one installed model (or none), with a search
// field, keyboard navigation, and each model's brand mark, size and
// quantization.
import { Check, ChevronDown, Package, Search } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';
import type { LocalModel } from '../ollama/types';
import { formatBytes } from './formatters';
import { getModelIcon } from './modelIcons';
import { isEmbeddingModel } from './modelPredicates';

export interface ModelSelectProps {
  models: LocalModel[];
  /** The chosen model's `name` (with `useNameAsValue`) or `model` identifier; null for none. */
  value: string | null;
  onChange: (value: string | null) => void;
  placeholder?: string;
  allowNone?: boolean;
  noneLabel?: string;
  disabled?: boolean;
  className?: string;
  useNameAsValue?: boolean;
  excludeCloudModels?: boolean;
  /** Leaves out embedding models (they take no system prompt or chat). */
  excludeEmbeddingModels?: boolean;
}

function sizeLine(model: LocalModel): string {
  const quant = model.details?.quantization_level;
  return quant ? `${formatBytes(model.size)} • ${quant}` : formatBytes(model.size);
}

export function ModelSelect({
  models,
  value,
  onChange,
  placeholder,
  allowNone = false,
  noneLabel,
  disabled = false,
  className = '',
  useNameAsValue = false,
  excludeCloudModels = false,
  excludeEmbeddingModels = false,
}: ModelSelectProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [highlight, setHighlightState] = useState(-1);
  // Key handlers read the highlight from here: keys pressed faster than the
  // component re-renders (key repeat, automation) must each see the last move.
  const highlightRef = useRef(-1);
  const setHighlight = (next: number) => {
    highlightRef.current = next;
    setHighlightState(next);
  };
  // Where the pointer last was. The webview sends a mouse move when the list
  // scrolls under a resting pointer; only a pointer that really moved may
  // take the highlight from the keyboard.
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const pointAt = (index: number) => (e: ReactMouseEvent) => {
    const last = pointer.current;
    if (last && last.x === e.clientX && last.y === e.clientY) return;
    pointer.current = { x: e.clientX, y: e.clientY };
    if (highlightRef.current !== index) setHighlight(index);
  };
  const root = useRef<HTMLDivElement | null>(null);
  const searchInput = useRef<HTMLInputElement | null>(null);
  const list = useRef<HTMLDivElement | null>(null);

  const valueOf = (m: LocalModel) => (useNameAsValue ? m.name : m.model);
  const chosen = value === null ? undefined : models.find((m) => valueOf(m) === value);

  const filtered = useMemo(() => {
    const visible = models.filter((m) => !(excludeCloudModels && m.remote_model) && !(excludeEmbeddingModels && isEmbeddingModel(m)));
    const needle = search.toLowerCase();
    return visible.filter((m) => (m.name ?? '').toLowerCase().includes(needle));
  }, [models, excludeCloudModels, excludeEmbeddingModels, search]);

  const hasNoneRow = allowNone && search === '';
  const rowCount = filtered.length + (hasNoneRow ? 1 : 0);

  const close = () => {
    setOpen(false);
    setSearch('');
    setHighlight(-1);
  };
  const closeRef = useRef(close);
  closeRef.current = close;

  // A press anywhere outside closes the list; listened to for the whole life.
  useEffect(() => {
    const onMouseDown = (e: MouseEvent) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) closeRef.current();
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, []);

  useEffect(() => {
    if (open) searchInput.current?.focus();
  }, [open]);

  // Keep the highlighted row in sight, scrolling as little as needed.
  useEffect(() => {
    if (highlight < 0 || !list.current) return;
    const row = list.current.querySelector<HTMLElement>(`[data-row-index="${highlight}"]`);
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [highlight]);

  const choose = (next: string | null) => {
    onChange(next);
    close();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    const n = rowCount;
    if (n === 0) return;
    switch (e.key) {
      case 'ArrowDown':
        e.preventDefault();
        setHighlight((((highlightRef.current + 1) % n) + n) % n);
        break;
      case 'ArrowUp':
        e.preventDefault();
        setHighlight((((highlightRef.current - 1 + n) % n) + n) % n);
        break;
      case 'Enter': {
        e.preventDefault();
        const h = highlightRef.current;
        if (hasNoneRow && h === 0) {
          onChange(null);
        } else {
          const index = hasNoneRow ? h - 1 : h;
          if (index >= 0 && index < filtered.length) onChange(valueOf(filtered[index]));
        }
        close();
        break;
      }
      case 'Escape':
        e.preventDefault();
        close();
        break;
    }
  };

  const rowClass = (index: number, isChosen: boolean) =>
    joinClassNames(
      'flex w-full cursor-pointer items-center gap-2.5 rounded-md px-2.5 py-2 text-left',
      highlight === index
        ? 'bg-gray-100 dark:bg-gray-700/70'
        : isChosen
          ? 'bg-blue-50 dark:bg-blue-900/25'
          : '',
    );

  const ChosenIcon = chosen ? getModelIcon(chosen.name, chosen.details?.families ?? []) : null;

  return (
    <div ref={root} data-testid="model-select" className={joinClassNames('relative', className)}>
      <button
        type="button"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={(e) => {
          pointer.current = { x: e.clientX, y: e.clientY };
          if (open) close();
          else setOpen(true);
        }}
        className={joinClassNames(
          'flex w-full items-center gap-3 rounded-lg border bg-white px-3 py-2 text-left transition-colors dark:bg-gray-800',
          open
            ? 'border-blue-500 ring-2 ring-blue-500/30'
            : 'border-gray-200 hover:border-gray-300 dark:border-gray-700 dark:hover:border-gray-600',
          disabled && 'cursor-not-allowed opacity-50',
        )}
      >
        <span
          className={joinClassNames(
            'flex h-8 w-8 shrink-0 items-center justify-center rounded-md',
            ChosenIcon ? 'bg-blue-50 dark:bg-blue-900/30' : 'bg-gray-100 text-gray-400 dark:bg-gray-700 dark:text-gray-500',
          )}
        >
          {ChosenIcon ? <ChosenIcon size={18} /> : <Package size={16} aria-hidden />}
        </span>
        <span className="min-w-0 flex-1">
          <span
            data-testid="model-select-label"
            className={joinClassNames(
              'block truncate text-sm',
              chosen ? 'font-medium text-gray-900 dark:text-gray-100' : 'text-gray-500 dark:text-gray-400',
            )}
          >
            {chosen ? chosen.name : (placeholder ?? t('common.selectModel', 'Select a model...'))}
          </span>
          {chosen && (
            <span className="block truncate text-xs text-gray-500 dark:text-gray-400">{sizeLine(chosen)}</span>
          )}
        </span>
        <ChevronDown
          size={16}
          aria-hidden
          className={joinClassNames('shrink-0 text-gray-400 transition-transform', open && 'rotate-180')}
        />
      </button>

      {open && (
        <div className="absolute top-full right-0 left-0 z-50 mt-1 overflow-hidden rounded-lg border border-gray-200 bg-white shadow-lg dark:border-gray-700 dark:bg-gray-800">
          <div className="flex items-center gap-2 border-b border-gray-100 px-3 py-2 dark:border-gray-700">
            <Search size={14} aria-hidden className="shrink-0 text-gray-400" />
            <input
              ref={searchInput}
              type="text"
              value={search}
              onChange={(e) => {
                setSearch(e.target.value);
                setHighlight(-1);
              }}
              onKeyDown={onKeyDown}
              placeholder={t('common.searchModels', 'Search models...')}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              className="w-full bg-transparent text-sm text-gray-900 outline-none placeholder:text-gray-400 dark:text-gray-100"
            />
          </div>
          <div ref={list} role="listbox" className="max-h-[240px] overflow-y-auto p-1">
            {hasNoneRow && (
              <div
                role="option"
                aria-selected={value === null}
                data-row-index={0}
                onMouseMove={pointAt(0)}
                onClick={() => choose(null)}
                className={rowClass(0, value === null)}
              >
                <Package size={16} aria-hidden className="shrink-0 text-gray-400" />
                <span className="flex-1 truncate text-sm text-gray-700 dark:text-gray-300">
                  {noneLabel ?? t('common.none', 'None')}
                </span>
                {value === null && <Check size={14} aria-hidden className="shrink-0 text-blue-600 dark:text-blue-400" />}
              </div>
            )}
            {filtered.map((m, i) => {
              const index = hasNoneRow ? i + 1 : i;
              const isChosen = chosen !== undefined && valueOf(m) === value;
              const Icon = getModelIcon(m.name, m.details?.families ?? []);
              return (
                <div
                  key={m.model}
                  role="option"
                  aria-selected={isChosen}
                  data-row-index={index}
                  onMouseMove={pointAt(index)}
                  onClick={() => choose(valueOf(m))}
                  className={rowClass(index, isChosen)}
                >
                  <span className={joinClassNames('shrink-0', isChosen ? 'text-blue-600 dark:text-blue-400' : 'text-gray-500 dark:text-gray-400')}>
                    <Icon size={18} />
                  </span>
                  <span className="min-w-0 flex-1">
                    <span
                      className={joinClassNames(
                        'block truncate text-sm',
                        isChosen ? 'font-medium text-blue-600 dark:text-blue-400' : 'text-gray-900 dark:text-gray-100',
                      )}
                    >
                      {m.name}
                    </span>
                    <span className="block truncate text-xs text-gray-500 dark:text-gray-400">{sizeLine(m)}</span>
                  </span>
                  {isChosen && <Check size={14} aria-hidden className="shrink-0 text-blue-600 dark:text-blue-400" />}
                </div>
              );
            })}
            {filtered.length === 0 && (
              <div className="px-3 py-4 text-center text-sm text-gray-500 dark:text-gray-400">
                {search !== ''
                  ? t('common.noModelsFound', 'No models found')
                  : t('common.noModelsAvailable', 'No models available')}
              </div>
            )}
          </div>
        </div>
      )}
    </div>
  );
}

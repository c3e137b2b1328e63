// The bar above the messages: the model picker of the visible session, the
// speed of the last reply and the toggles of the two side panels. The bar
// moves the window when dragged outside its controls.
import { ChevronDown, PanelLeftClose, PanelLeftOpen, Search, SlidersHorizontal, Zap } from 'lucide-react';
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';
import { Tooltip } from '../foundation/ui/Tooltip';
import { CapabilityBadges } from '../models/CapabilityBadges';
import { getModelIcon } from '../models/modelIcons';
import { isChatModel } from '../models/modelPredicates';
import type { LocalModel, TokenStats } from '../ollama/types';
import { countRender } from './renderTiming';

export interface ChatHeaderProps {
  selectedModel: LocalModel | null | undefined;
  localModels: LocalModel[];
  onSelectModel: (model: LocalModel) => void;
  tokenStats: Partial<TokenStats> | null | undefined;
  onOpenShareModal: () => void;
  showLeftSidebar: boolean;
  onToggleLeftSidebar: () => void;
  showRightPanel: boolean;
  onToggleRightPanel: () => void;
}

const GIB = 1024 ** 3;

const iconButton =
  'flex h-8 w-8 items-center justify-center rounded-lg text-gray-500 hover:bg-gray-100 hover:text-gray-800 focus-visible:outline-2 focus-visible:outline-blue-500 dark:text-gray-400 dark:hover:bg-gray-800 dark:hover:text-gray-100';

// Memoised: the header re-renders with every streamed update for its speed
// badge, the picker only when its models or the choice change.
const ModelPicker = memo(function ModelPicker({
  selectedModel,
  localModels,
  onSelectModel,
}: Pick<ChatHeaderProps, 'selectedModel' | 'localModels' | 'onSelectModel'>) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [highlight, setHighlight] = useState(-1);
  const root = useRef<HTMLDivElement | null>(null);
  const list = useRef<HTMLUListElement | null>(null);

  const models = useMemo(() => {
    const chat = localModels.filter((m) => isChatModel(m));
    if (search.trim() === '') return chat;
    const needle = search.toLowerCase();
    return chat.filter((m) => m.name.toLowerCase().includes(needle));
  }, [localModels, search]);

  const close = () => {
    setOpen(false);
    setSearch('');
    setHighlight(-1);
  };

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) close();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  useEffect(() => {
    if (highlight < 0) return;
    list.current?.children[highlight]?.scrollIntoView?.({ block: 'nearest' });
  }, [highlight]);

  const choose = (m: LocalModel) => {
    onSelectModel(m);
    close();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    const n = models.length;
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'ArrowDown' && n > 0) {
      e.preventDefault();
      setHighlight((h) => (h + 1) % n);
    } else if (e.key === 'ArrowUp' && n > 0) {
      e.preventDefault();
      setHighlight((h) => (h - 1 + n) % n);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      // With nothing highlighted, a typed filter picks its first match.
      if (highlight >= 0 && highlight < n) choose(models[highlight]);
      else if (search.trim() !== '' && n > 0) choose(models[0]);
    }
  };

  const Icon = selectedModel ? getModelIcon(selectedModel.name, selectedModel.details?.families ?? []) : null;

  return (
    <div ref={root} className="relative min-w-0 max-w-[360px]">
      <button
        type="button"
        data-testid="model-picker"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (open ? close() : setOpen(true))}
        className="flex max-w-full items-center gap-2 rounded-lg px-2.5 py-1.5 text-sm font-medium text-gray-800 hover:bg-gray-100 focus-visible:outline-2 focus-visible:outline-blue-500 dark:text-gray-100 dark:hover:bg-gray-800"
      >
        {Icon && <Icon size={16} />}
        <span className="truncate">{selectedModel ? selectedModel.name : t('chat.header.selectModel')}</span>
        <ChevronDown aria-hidden className={joinClassNames('h-4 w-4 shrink-0 text-gray-400 transition-transform', open && 'rotate-180')} />
      </button>
      {open && (
        <div
          data-testid="model-dropdown"
          className="absolute top-full left-0 z-50 mt-1 w-[320px] overflow-hidden rounded-xl border border-gray-200 bg-white shadow-xl dark:border-gray-700 dark:bg-gray-800"
        >
          <div className="flex items-center gap-2 border-b border-gray-100 px-3 py-2 dark:border-gray-700">
            <Search aria-hidden className="h-3.5 w-3.5 text-gray-400" />
            <input
              autoFocus
              value={search}
              onChange={(e) => {
                setSearch(e.target.value);
                setHighlight(-1);
              }}
              onKeyDown={onKeyDown}
              placeholder={t('chat.header.searchPlaceholder')}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              className="min-w-0 flex-1 bg-transparent text-sm text-gray-900 outline-none placeholder:text-gray-400 dark:text-gray-100"
            />
          </div>
          {models.length === 0 ? (
            <p className="px-3 py-4 text-center text-sm text-gray-400">{t('chat.header.noModelsFound')}</p>
          ) : (
            <ul ref={list} role="listbox" className="max-h-64 overflow-y-auto py-1">
              {models.map((m, i) => {
                const selected = m.name === selectedModel?.name;
                return (
                  <li
                    key={m.model}
                    role="option"
                    aria-selected={selected}
                    data-testid="model-option"
                    onClick={() => choose(m)}
                    onMouseEnter={() => setHighlight(i)}
                    className={joinClassNames(
                      'flex cursor-pointer items-center gap-2 px-3 py-2 text-sm',
                      selected ? 'bg-blue-50 text-blue-700 dark:bg-blue-900/30 dark:text-blue-300' : 'text-gray-800 dark:text-gray-200',
                      i === highlight && !selected && 'bg-gray-100 dark:bg-gray-700',
                    )}
                  >
                    <span className="min-w-0 flex-1 truncate">{m.name}</span>
                    <CapabilityBadges capabilities={m.capabilities} size={12} showTooltip />
                    <span className="shrink-0 text-xs text-gray-400">{m.remote_model ? t('models.cloudModel') : `${(m.size / GIB).toFixed(1)} GB`}</span>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
    </div>
  );
});

export function ChatHeader({
  selectedModel,
  localModels,
  onSelectModel,
  tokenStats,
  onOpenShareModal,
  showLeftSidebar,
  onToggleLeftSidebar,
  showRightPanel,
  onToggleRightPanel,
}: ChatHeaderProps) {
  countRender('ChatHeader');
  const { t } = useTranslation();
  return (
    // Its own layout: the speed figure changing every second lays out the
    // header only, not the whole chat beside and below it.
    <header
      data-drag-region=""
      data-testid="chat-header"
      className="flex h-[52px] shrink-0 items-center justify-between gap-2 border-b border-gray-200 px-3 [contain:size_layout] dark:border-gray-800"
    >
      <div className="flex min-w-0 items-center gap-2">
        <ModelPicker selectedModel={selectedModel} localModels={localModels} onSelectModel={onSelectModel} />
        {tokenStats && (
          <button
            type="button"
            data-testid="speed-badge"
            onClick={onOpenShareModal}
            className="flex shrink-0 items-center gap-1 whitespace-nowrap rounded-full border border-amber-200 bg-amber-50 px-2.5 py-0.5 text-xs font-medium text-amber-700 hover:bg-amber-100 dark:border-amber-800/60 dark:bg-amber-900/20 dark:text-amber-300 dark:hover:bg-amber-900/40"
          >
            <Zap aria-hidden className="h-3 w-3" />
            <span>{t('chat.header.speed')}</span>
            <span className="font-mono tabular-nums">{(tokenStats.tokensPerSecond ?? 0).toFixed(1)} t/s</span>
          </button>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-1">
        <Tooltip content={showLeftSidebar ? t('chat.header.hideSidebar') : t('chat.header.showSidebar')} position="bottom">
          <button
            type="button"
            aria-label={showLeftSidebar ? t('chat.header.hideSidebar') : t('chat.header.showSidebar')}
            aria-pressed={showLeftSidebar}
            onClick={onToggleLeftSidebar}
            className={iconButton}
          >
            {showLeftSidebar ? <PanelLeftClose aria-hidden className="h-4 w-4" /> : <PanelLeftOpen aria-hidden className="h-4 w-4" />}
          </button>
        </Tooltip>
        <span aria-hidden className="mx-1 h-5 w-px bg-gray-200 dark:bg-gray-700" />
        <Tooltip content={t('chat.header.settings')} position="bottom">
          <button
            type="button"
            aria-label={t('chat.header.settings')}
            aria-pressed={showRightPanel}
            onClick={onToggleRightPanel}
            className={joinClassNames(iconButton, showRightPanel && 'bg-blue-50 text-blue-600 dark:bg-blue-900/30 dark:text-blue-400')}
          >
            <SlidersHorizontal aria-hidden className="h-4 w-4" />
          </button>
        </Tooltip>
      </div>
    </header>
  );
}

// The agent store (the view "agents"): the preset catalogue with category
// pills and a search over titles and descriptions. Adding a preset stores it
// as the agent "store:" + its identifier, in the interface language of that
// moment; the card of an added preset offers to chat with it instead.
import { AlertCircle, Loader2, Search } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createAgent, DEFAULT_PARAMS } from '../db';
import { useTranslation } from '../foundation/i18n';
import { AgentCategoryTabs } from './AgentCategoryTabs';
import { AgentPresetCard } from './AgentPresetCard';
import { presetIdentifierOf, toStoreAgentId, type AgentPreset } from './presets';
import { useAgents } from './useAgents';
import { useAgentStore } from './useAgentStore';

/** Cards rendered in the first frame: more than a tall window shows. The rest follow a frame later. */
const FIRST_CARDS = 24;

export interface AgentStorePageProps {
  onChatWithAgent: (agentId: string) => void;
}

export function AgentStorePage({ onChatWithAgent }: AgentStorePageProps) {
  const { t } = useTranslation();
  const store = useAgentStore();
  const { agents, refreshAgents } = useAgents();
  const [category, setCategory] = useState('all');
  const [query, setQuery] = useState('');
  const list = useRef<HTMLDivElement | null>(null);

  const { searchAgents } = store;
  const visible = useMemo(() => searchAgents(query, category), [searchAgents, query, category]);

  // The first frame gets only the cards that can be on screen, so they show
  // at once; the whole list follows right after that frame is painted.
  const [limit, setLimit] = useState(FIRST_CARDS);
  const shown = visible.length > limit ? visible.slice(0, limit) : visible;
  useEffect(() => {
    if (visible.length <= limit) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setLimit(Number.POSITIVE_INFINITY), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [visible, limit]);

  const added = useMemo(() => {
    const ids = new Set<string>();
    for (const agent of agents) {
      const identifier = presetIdentifierOf(agent.id);
      if (identifier !== null) ids.add(identifier);
    }
    return ids;
  }, [agents]);

  const changeCategory = useCallback((next: string) => {
    setCategory(next);
    list.current?.scrollTo?.({ top: 0, behavior: 'smooth' });
  }, []);

  const addPreset = useCallback(
    async (preset: AgentPreset) => {
      try {
        await createAgent({
          id: toStoreAgentId(preset.identifier),
          name: preset.title,
          description: preset.description,
          icon: preset.icon,
          defaultModelId: null,
          systemPrompt: preset.systemPrompt,
          params: { ...DEFAULT_PARAMS },
          isDeletable: true,
          pinned: false,
          sortOrder: 0,
        });
        await refreshAgents();
      } catch (e) {
        console.error('Failed to add agent:', e);
      }
    },
    [refreshAgents],
  );

  const chatWith = useCallback((preset: AgentPreset) => onChatWithAgent(toStoreAgentId(preset.identifier)), [onChatWithAgent]);

  let body;
  if (store.loadError) {
    body = (
      <div role="alert" className="flex flex-col items-center gap-3 py-20 text-sm text-red-600 dark:text-red-400">
        <AlertCircle aria-hidden className="h-6 w-6" />
        <p>
          {t('common.error')}: {store.loadError}
        </p>
        <button
          type="button"
          onClick={store.retry}
          className="rounded-lg border border-gray-200 px-3 py-1.5 text-gray-700 hover:bg-gray-100 dark:border-gray-700 dark:text-gray-200 dark:hover:bg-gray-800"
        >
          {t('common.retry')}
        </button>
      </div>
    );
  } else if (store.isLoading) {
    body = (
      <div data-testid="agent-store-loading" className="flex items-center justify-center gap-2 py-20 text-sm text-gray-500 dark:text-gray-400">
        <Loader2 aria-hidden className="h-4 w-4 animate-spin" />
        {t('common.loading')}
      </div>
    );
  } else if (visible.length === 0) {
    body = (
      <div data-testid="agent-store-empty" className="flex flex-col items-center gap-3 py-20 text-sm text-gray-500 dark:text-gray-400">
        <Search aria-hidden className="h-8 w-8 text-gray-300 dark:text-gray-600" />
        <p>{t('agentStore.noResults')}</p>
      </div>
    );
  } else {
    body = (
      <div className="grid grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-4">
        {shown.map((preset) => (
          <AgentPresetCard
            key={preset.identifier}
            agent={preset}
            isInstalled={added.has(preset.identifier)}
            onAdd={addPreset}
            onChat={chatWith}
          />
        ))}
      </div>
    );
  }

  return (
    <section data-testid="view-agents" className="flex h-full flex-col">
      <header data-drag-region className="flex h-[60px] shrink-0 items-center justify-between gap-4 px-6">
        <h1 className="truncate text-lg font-semibold text-gray-900 dark:text-gray-100">{t('agentStore.title')}</h1>
        <div className="relative w-64 shrink-0">
          <Search aria-hidden className="pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-gray-400" />
          <input
            type="search"
            data-testid="agent-store-search"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder={t('agentStore.searchPlaceholder')}
            aria-label={t('agentStore.searchPlaceholder')}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            className="w-full rounded-lg border border-gray-200 bg-white py-1.5 pr-3 pl-9 text-sm text-gray-900 outline-none placeholder:text-gray-400 focus:border-blue-500 dark:border-gray-700 dark:bg-gray-900 dark:text-gray-100 dark:focus:border-blue-400"
          />
        </div>
      </header>
      <AgentCategoryTabs categories={store.categories} activeCategory={category} onCategoryChange={changeCategory} />
      <div ref={list} data-testid="agent-store-list" className="min-h-0 flex-1 overflow-y-auto px-6 pt-1 pb-6">
        {body}
      </div>
    </section>
  );
}

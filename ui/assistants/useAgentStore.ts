// The preset catalogue as one store page sees it: the presets of the
// interface language, in an order shuffled once per language for this
// instance (each mount of the store shows a fresh order, and switching the
// language back and forth keeps each language's order), with category
// filtering and search. The catalogue loads on first use.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../foundation/i18n';
import {
  AGENT_PRESET_CATEGORIES,
  getLoadedAgentPresets,
  loadAgentPresets,
  presetLanguageOf,
  type AgentPreset,
  type AgentPresetCategory,
  type AgentPresetLanguage,
} from './presets';

/** A copy of the list in a uniformly random order (Fisher-Yates). */
export function shuffled<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const copy = list.slice();
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

/**
 * The presets of a category ("all" or none for every one) whose title or
 * description contains the query, trimmed and without regard to case. The
 * list's order is kept.
 */
export function filterPresets(list: readonly AgentPreset[], query: string, category?: string): AgentPreset[] {
  const q = query.toLowerCase().trim();
  const inCategory = category && category !== 'all' ? list.filter((p) => p.category === category) : list.slice();
  if (!q) return inCategory;
  return inCategory.filter((p) => p.title.toLowerCase().includes(q) || p.description.toLowerCase().includes(q));
}

export interface UseAgentStoreResult {
  /** The presets of the interface language in this instance's order; empty while loading. */
  agents: AgentPreset[];
  categories: readonly AgentPresetCategory[];
  getAgentsByCategory: (category: string) => AgentPreset[];
  searchAgents: (query: string, category?: string) => AgentPreset[];
  /** The catalogue language. */
  language: AgentPresetLanguage;
  /** True while the language's catalogue is being loaded. */
  isLoading: boolean;
  /** The load's error text, when it failed. */
  loadError: string | null;
  /** Tries a failed load again. */
  retry: () => void;
}

const EMPTY: AgentPreset[] = [];

export function useAgentStore(): UseAgentStoreResult {
  const { i18n } = useTranslation();
  const language = presetLanguageOf(i18n.language);
  const orders = useRef<Partial<Record<AgentPresetLanguage, AgentPreset[]>>>({});
  const [, setLoadedCount] = useState(0);
  const [loadError, setLoadError] = useState<{ language: AgentPresetLanguage; message: string } | null>(null);
  const [attempt, setAttempt] = useState(0);

  const set = getLoadedAgentPresets(language);
  useEffect(() => {
    if (set) return;
    let live = true;
    loadAgentPresets(language).then(
      () => {
        if (!live) return;
        setLoadError(null);
        setLoadedCount((n) => n + 1);
      },
      (e: unknown) => {
        console.error('Failed to load agent presets:', e);
        if (live) setLoadError({ language, message: e instanceof Error ? e.message : String(e) });
      },
    );
    return () => {
      live = false;
    };
  }, [language, set, attempt]);

  let agents = orders.current[language];
  if (!agents && set) {
    agents = shuffled(set.agents);
    orders.current[language] = agents;
  }
  const list = agents ?? EMPTY;

  const getAgentsByCategory = useCallback(
    (category: string) => (category === 'all' ? list.slice() : list.filter((p) => p.category === category)),
    [list],
  );
  const searchAgents = useCallback((query: string, category?: string) => filterPresets(list, query, category), [list]);
  const retry = useCallback(() => {
    setLoadError(null);
    setAttempt((n) => n + 1);
  }, []);

  const error = loadError && loadError.language === language ? loadError.message : null;
  return useMemo(
    () => ({
      agents: list,
      categories: AGENT_PRESET_CATEGORIES,
      getAgentsByCategory,
      searchAgents,
      language,
      isLoading: !set && !error,
      loadError: error,
      retry,
    }),
    [list, getAgentsByCategory, searchAgents, language, set, error, retry],
  );
}

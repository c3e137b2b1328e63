// The built-in assistant catalogue: 505 ready-made presets in 14 categories,
// each in English and in Chinese. Each language's JSON array is a chunk of
// its own, fetched and parsed the first time that language is asked for (the
// agent store's first opening), never at start-up; it is then kept for the
// page's life and never copied.

/** Category ids in display order. The labels live in the interface dictionaries. */
export const AGENT_PRESET_CATEGORIES = [
  'general',
  'academic',
  'career',
  'copywriting',
  'design',
  'education',
  'emotions',
  'entertainment',
  'games',
  'life',
  'marketing',
  'office',
  'programming',
  'translation',
] as const;

export type AgentPresetCategory = (typeof AGENT_PRESET_CATEGORIES)[number];

/** One catalogue entry in one language. Every field is a non-empty text. */
export interface AgentPreset {
  /** Stable key, shared by both languages and part of stored agent ids. */
  identifier: string;
  title: string;
  description: string;
  /** One emoji, the same in both languages. */
  icon: string;
  category: AgentPresetCategory;
  systemPrompt: string;
}

export type AgentPresetLanguage = 'en' | 'zh';

export interface AgentPresetSet {
  categories: readonly AgentPresetCategory[];
  /** All presets in stored order, which interleaves the categories. */
  agents: readonly AgentPreset[];
}

const LOADERS: Record<AgentPresetLanguage, () => Promise<{ default: unknown }>> = {
  en: () => import('./agents.en.json'),
  zh: () => import('./agents.zh.json'),
};

const loaded: Partial<Record<AgentPresetLanguage, AgentPresetSet>> = {};
const loading: Partial<Record<AgentPresetLanguage, Promise<AgentPresetSet>>> = {};

/** The language's presets when they are already loaded, else null. */
export function getLoadedAgentPresets(language: AgentPresetLanguage): AgentPresetSet | null {
  return loaded[language] ?? null;
}

/**
 * The language's presets, loaded once. Callers that overlap share one load;
 * a failed load is forgotten, so the next call tries again.
 */
export function loadAgentPresets(language: AgentPresetLanguage): Promise<AgentPresetSet> {
  const ready = loaded[language];
  if (ready) return Promise.resolve(ready);
  const pending = loading[language];
  if (pending) return pending;
  const load = LOADERS[language]()
    .then((module) => {
      const set: AgentPresetSet = { categories: AGENT_PRESET_CATEGORIES, agents: module.default as AgentPreset[] };
      loaded[language] = set;
      return set;
    })
    .finally(() => {
      delete loading[language];
    });
  loading[language] = load;
  return load;
}

/** The catalogue language of an interface language: Chinese for any "zh…" code, else English. */
export function presetLanguageOf(interfaceLanguage: string | undefined): AgentPresetLanguage {
  return interfaceLanguage?.startsWith('zh') ? 'zh' : 'en';
}

/** Agents added from the store have ids of this prefix plus the preset identifier. */
export const STORE_AGENT_PREFIX = 'store:';

export function toStoreAgentId(identifier: string): string {
  return STORE_AGENT_PREFIX + identifier;
}

/** The preset identifier of a store agent's id, or null for any other agent. */
export function presetIdentifierOf(agentId: string): string | null {
  return agentId.startsWith(STORE_AGENT_PREFIX) ? agentId.slice(STORE_AGENT_PREFIX.length) : null;
}

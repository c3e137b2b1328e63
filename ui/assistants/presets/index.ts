// The built-in assistant catalogue: 505 ready-made presets in 14 categories,
// each in English and in Chinese. The two JSON arrays are imported statically,
// so the bundler inlines them into the page's one script and they are parsed
// once when the page loads; nothing here copies them afterwards.
import agentsEn from './agents.en.json';
import agentsZh from './agents.zh.json';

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

export const AGENT_PRESETS: Readonly<Record<AgentPresetLanguage, AgentPresetSet>> = {
  en: { categories: AGENT_PRESET_CATEGORIES, agents: agentsEn as AgentPreset[] },
  zh: { categories: AGENT_PRESET_CATEGORIES, agents: agentsZh as AgentPreset[] },
};

/** Agents added from the store have ids of this prefix plus the preset identifier. */
export const STORE_AGENT_PREFIX = 'store:';

export function toStoreAgentId(identifier: string): string {
  return STORE_AGENT_PREFIX + identifier;
}

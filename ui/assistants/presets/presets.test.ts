import { describe, expect, it } from 'vitest';
import { AGENT_PRESET_CATEGORIES, loadAgentPresets, type AgentPreset, type AgentPresetLanguage } from './index';

const AGENT_PRESETS = { en: await loadAgentPresets('en'), zh: await loadAgentPresets('zh') };

const LANGUAGES: AgentPresetLanguage[] = ['en', 'zh'];

const EXPECTED_COUNTS: Record<string, number> = {
  general: 33,
  academic: 38,
  career: 25,
  copywriting: 67,
  design: 38,
  education: 66,
  emotions: 24,
  entertainment: 13,
  games: 13,
  life: 30,
  marketing: 16,
  office: 9,
  programming: 108,
  translation: 25,
};

const FIELD_ORDER = ['identifier', 'title', 'description', 'icon', 'category', 'systemPrompt'];

// Length limits in characters (code points), per language.
const LIMITS: Record<AgentPresetLanguage, Record<'title' | 'description', [number, number]>> = {
  en: { title: [3, 119], description: [3, 694] },
  zh: { title: [2, 45], description: [3, 694] },
};

// Presets that other parts of the app and users' stored agents refer to by id.
const KNOWN_IDENTIFIERS: Record<string, string[]> = {
  general: ['web-search', 'fact-checking', 'url-summary', 'deep-think'],
  academic: ['academic-writing-assistant', 'paper-understanding', 'latex-summarizer', 'thesis-overview'],
  career: ['resume-analyzer', 'interview-coach', 'career-development', 'startup-plan'],
  copywriting: ['text-improver', 'business-email', 'product-description', 'seo-optimized-blog'],
  design: ['ui-ux-designer', 'svg-logo', 'logo-creativity', 'stable-diffusion-prompt'],
  education: ['math-tutor-prompt', 'socratic-teacher', 'vocabulary-teacher', 'flashcard'],
  emotions: ['psychological-counselor', 'emotional-support-companion', 'dream-psychoanalyst'],
  entertainment: ['food-reviewer', 'character-roleplay', 'rap-writer'],
  games: ['lateral-thinking-puzzle', 'word-rpg', 'detective-game-assistant'],
  life: ['recipe-generator', 'travel-assistant', 'life-coach', 'work-out'],
  marketing: ['pitch-deck', 'community-manager', 'search-engine-optimizer'],
  office: ['meeting', 'excel-formula-master', 'calendar-manager'],
  programming: ['code-review-and-fix', 'git-commit-ai', 'js-to-ts', 'linux-shell-assistant', 'frontend-architect'],
  translation: ['translation-assistant', 'chinese-translator', 'japanese-translator', 'glossary-generator'],
};

// The stored order is never shown as is, but it must not group presets by
// category. The largest category holds about a fifth of the catalogue, so an
// evenly spread list has runs of one or two; three leaves room for hand edits
// while any block-wise layout (runs of 9 to 108) fails.
const MAX_SAME_CATEGORY_RUN = 3;

const IDENTIFIER = /^[a-z0-9]+(-[a-z0-9]+)*$/;
const EMOJI = /\p{Extended_Pictographic}|\p{Regional_Indicator}/u;
const graphemes = new Intl.Segmenter('en', { granularity: 'grapheme' });

const length = (text: string) => [...text].length;

function iconFault(icon: string): string | null {
  const points = length(icon);
  if (points < 1 || points > 5) return `${points} code points`;
  if ([...graphemes.segment(icon)].length !== 1) return 'more than one grapheme';
  if (!EMOJI.test(icon)) return 'not an emoji';
  return null;
}

// Every fault of one preset, as readable strings, so a failure lists them all.
function presetFaults(p: AgentPreset, lang: AgentPresetLanguage): string[] {
  const faults: string[] = [];
  const keys = Object.keys(p);
  if (keys.join() !== FIELD_ORDER.join()) faults.push(`fields ${keys.join()}`);
  for (const field of FIELD_ORDER) {
    const value = (p as unknown as Record<string, unknown>)[field];
    if (typeof value !== 'string' || value.trim() === '') faults.push(`${field} empty`);
  }
  if (!IDENTIFIER.test(p.identifier) || length(p.identifier) < 3 || length(p.identifier) > 46) {
    faults.push('identifier form');
  }
  for (const field of ['title', 'description'] as const) {
    const [min, max] = LIMITS[lang][field];
    const n = length(p[field] ?? '');
    if (n < min || n > max) faults.push(`${field} length ${n}`);
  }
  if (!(AGENT_PRESET_CATEGORIES as readonly string[]).includes(p.category)) faults.push(`category ${p.category}`);
  const icon = iconFault(p.icon ?? '');
  if (icon) faults.push(`icon ${icon}`);
  return faults.map((f) => `${lang} ${p.identifier}: ${f}`);
}

type Catalogue = Record<AgentPresetLanguage, { categories: readonly string[]; agents: AgentPreset[] }>;

// The checks of the shipped catalogue, each listing every fault it finds as
// readable strings, so a failure lists them all.
const CHECKS: Record<string, (c: Catalogue) => string[]> = {
  'categories in display order, the same for both languages': (c) =>
    LANGUAGES.filter((lang) => c[lang].categories.join() !== Object.keys(EXPECTED_COUNTS).join()).map((lang) => `${lang} categories`),
  'the expected number of presets per category': (c) =>
    LANGUAGES.flatMap((lang) => {
      const counts: Record<string, number> = {};
      for (const p of c[lang].agents) counts[p.category] = (counts[p.category] ?? 0) + 1;
      return Object.keys({ ...EXPECTED_COUNTS, ...counts })
        .filter((k) => counts[k] !== EXPECTED_COUNTS[k])
        .map((k) => `${lang} ${k}: ${counts[k] ?? 0} presets`);
    }),
  'the six fields in order within their limits': (c) => LANGUAGES.flatMap((lang) => c[lang].agents.flatMap((p) => presetFaults(p, lang))),
  'unique identifiers, in the same order with the same category and icon in both languages': (c) => {
    const [en, zh] = LANGUAGES.map((lang) => c[lang].agents.map((p) => `${p.identifier} ${p.category} ${p.icon}`));
    const ids = c.en.agents.map((p) => p.identifier);
    return [
      ...en.flatMap((e, i) => (e === zh[i] ? [] : [`en ${e} / zh ${zh[i]}`])),
      ...(zh.length > en.length ? [`zh has ${zh.length - en.length} more`] : []),
      ...ids.filter((id, i) => ids.indexOf(id) !== i).map((id) => `${id} twice`),
    ];
  },
  'the well-known identifiers in their categories': (c) => {
    const categoryOf = new Map(c.en.agents.map((p) => [p.identifier, p.category]));
    return Object.entries(KNOWN_IDENTIFIERS).flatMap(([category, ids]) =>
      ids.filter((id) => categoryOf.get(id) !== category).map((id) => `${id} not in ${category}`),
    );
  },
  'the categories interleaved in the stored order': (c) => {
    const agents = c.en.agents;
    let run = 1;
    const faults: string[] = [];
    for (let i = 1; i < agents.length; i++) {
      run = agents[i].category === agents[i - 1].category ? run + 1 : 1;
      if (run === MAX_SAME_CATEGORY_RUN + 1) faults.push(`${agents[i].category} run at ${i}`);
    }
    return faults;
  },
  // A language file accidentally written from the other language's drafts
  // would pass every check above.
  'texts that differ between languages, not only structure': (c) => {
    const hasChinese = (s: string) => /\p{Script=Han}/u.test(s);
    const zhPrompts = c.zh.agents.filter((p) => hasChinese(p.systemPrompt)).length;
    return [
      ...c.en.agents.filter((p) => hasChinese(p.title)).map((p) => `en ${p.identifier}: Chinese title`),
      ...(zhPrompts > c.zh.agents.length * 0.9 ? [] : [`zh: only ${zhPrompts} prompts in Chinese`]),
    ];
  },
};

const shipped = (): Catalogue => ({
  en: { categories: [...AGENT_PRESETS.en.categories], agents: AGENT_PRESETS.en.agents.map((p) => ({ ...p })) },
  zh: { categories: [...AGENT_PRESETS.zh.categories], agents: AGENT_PRESETS.zh.agents.map((p) => ({ ...p })) },
});

describe('preset catalogue', () => {
  it('holds 505 presets in each language', () => {
    for (const lang of LANGUAGES) expect(AGENT_PRESETS[lang].agents).toHaveLength(505);
    expect(AGENT_PRESET_CATEGORIES).toEqual(Object.keys(EXPECTED_COUNTS));
  });

  it.each(Object.keys(CHECKS))('has %s', (check) => {
    expect(CHECKS[check](shipped())).toEqual([]);
  });

  // Each check above, run on a copy of the shipped catalogue with one fault
  // planted, reports that fault.
  const find = (c: Catalogue, lang: AgentPresetLanguage, id: string) => c[lang].agents.find((p) => p.identifier === id)!;
  const plants: [string, string, (c: Catalogue) => void, string][] = [
    ['categories in display order, the same for both languages', 'two categories swapped', (c) => (c.zh.categories = ['academic', 'general', ...c.zh.categories.slice(2)]), 'zh categories'],
    ['the expected number of presets per category', 'a preset moved to another category', (c) => (find(c, 'en', 'meeting').category = 'life'), 'en office: 8 presets'],
    ['the expected number of presets per category', 'an unknown category', (c) => (find(c, 'zh', 'meeting').category = 'misc' as AgentPreset['category']), 'zh misc: 1 presets'],
    ['the six fields in order within their limits', 'an upper-case identifier', (c) => (find(c, 'en', 'flashcard').identifier = 'Flashcard'), 'en Flashcard: identifier form'],
    ['the six fields in order within their limits', 'a double hyphen', (c) => (find(c, 'en', 'flashcard').identifier = 'flash--card'), 'en flash--card: identifier form'],
    ['the six fields in order within their limits', 'a two-letter identifier', (c) => (find(c, 'en', 'flashcard').identifier = 'fc'), 'en fc: identifier form'],
    ['the six fields in order within their limits', 'a 47-letter identifier', (c) => (find(c, 'en', 'flashcard').identifier = 'f'.repeat(47)), `en ${'f'.repeat(47)}: identifier form`],
    ['the six fields in order within their limits', 'a one-letter Chinese title', (c) => (find(c, 'zh', 'flashcard').title = '卡'), 'zh flashcard: title length 1'],
    ['the six fields in order within their limits', 'a blank prompt', (c) => (find(c, 'zh', 'flashcard').systemPrompt = ' '), 'zh flashcard: systemPrompt empty'],
    ['the six fields in order within their limits', 'two emoji', (c) => (find(c, 'zh', 'flashcard').icon = '🙂🙂'), 'zh flashcard: icon more than one grapheme'],
    ['the six fields in order within their limits', 'a letter for an icon', (c) => (find(c, 'zh', 'flashcard').icon = 'A'), 'zh flashcard: icon not an emoji'],
    ['the six fields in order within their limits', 'a seven-point emoji', (c) => (find(c, 'zh', 'flashcard').icon = '👨‍👩‍👧‍👦'), 'zh flashcard: icon 7 code points'],
    [
      'the six fields in order within their limits',
      'fields out of order',
      (c) => {
        const { title, ...rest } = find(c, 'en', 'flashcard');
        c.en.agents[c.en.agents.findIndex((p) => p.identifier === 'flashcard')] = { ...rest, title } as AgentPreset;
      },
      'en flashcard: fields identifier,description,icon,category,systemPrompt,title',
    ],
    ['unique identifiers, in the same order with the same category and icon in both languages', 'another icon in one language', (c) => (find(c, 'zh', 'rap-writer').icon = '🦄'), 'zh rap-writer entertainment 🦄'],
    ['unique identifiers, in the same order with the same category and icon in both languages', 'an identifier twice', (c) => (c.en.agents[1].identifier = c.en.agents[0].identifier), `${AGENT_PRESETS.en.agents[0].identifier} twice`],
    ['the well-known identifiers in their categories', 'a well-known preset renamed', (c) => (find(c, 'en', 'git-commit-ai').identifier = 'git-commit'), 'git-commit-ai not in programming'],
    ['the categories interleaved in the stored order', 'the presets grouped by category', (c) => c.en.agents.sort((a, b) => a.category.localeCompare(b.category)), 'academic run at 3'],
    ['texts that differ between languages, not only structure', 'a Chinese title in English', (c) => (find(c, 'en', 'flashcard').title = '闪卡'), 'en flashcard: Chinese title'],
    ['texts that differ between languages, not only structure', 'English prompts in the Chinese file', (c) => c.zh.agents.forEach((p, i) => (p.systemPrompt = c.en.agents[i].systemPrompt)), 'zh: only'],
  ];
  it.each(plants)('"%s" finds %s', (check, _fault, plant, reported) => {
    const c = shipped();
    plant(c);
    expect(CHECKS[check](c).join('\n')).toContain(reported);
  });
});

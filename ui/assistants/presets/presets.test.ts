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

describe('preset catalogue', () => {
  it('lists the categories in display order, the same for both languages', () => {
    expect(AGENT_PRESET_CATEGORIES).toEqual(Object.keys(EXPECTED_COUNTS));
    for (const lang of LANGUAGES) expect(AGENT_PRESETS[lang].categories).toEqual(AGENT_PRESET_CATEGORIES);
  });

  it.each(LANGUAGES)('%s: holds the expected number of presets per category', (lang) => {
    const counts: Record<string, number> = {};
    for (const p of AGENT_PRESETS[lang].agents) counts[p.category] = (counts[p.category] ?? 0) + 1;
    expect(counts).toEqual(EXPECTED_COUNTS);
    expect(AGENT_PRESETS[lang].agents).toHaveLength(505);
  });

  it.each(LANGUAGES)('%s: every preset has the six fields in order within their limits', (lang) => {
    expect(AGENT_PRESETS[lang].agents.flatMap((p) => presetFaults(p, lang))).toEqual([]);
  });

  it('rejects malformed presets in the checks above', () => {
    // Guards the checker itself: each entry breaks one rule.
    const good: AgentPreset = {
      identifier: 'abc-1',
      title: 'Ok',
      description: 'Fine',
      icon: '🧑‍💻',
      category: 'general',
      systemPrompt: 'x',
    };
    const cases: [Partial<Record<keyof AgentPreset, string>>, string][] = [
      [{ identifier: 'Abc' }, 'identifier form'],
      [{ identifier: 'a--b' }, 'identifier form'],
      [{ identifier: 'ab' }, 'identifier form'],
      [{ identifier: 'a'.repeat(47) }, 'identifier form'],
      [{ title: 'A' }, 'title length 1'],
      [{ systemPrompt: ' ' }, 'systemPrompt empty'],
      [{ icon: '🙂🙂' }, 'icon more than one grapheme'],
      [{ icon: 'A' }, 'icon not an emoji'],
      [{ icon: '👨‍👩‍👧‍👦' }, 'icon 7 code points'],
      [{ category: 'misc' }, 'category misc'],
    ];
    expect(presetFaults(good, 'zh')).toEqual([]);
    for (const [change, fault] of cases) {
      const bad = { ...good, ...change } as AgentPreset;
      expect(presetFaults(bad, 'zh')).toContain(`zh ${bad.identifier}: ${fault}`);
    }
    const { title, ...rest } = good;
    expect(presetFaults({ ...rest, title } as AgentPreset, 'en').join()).toMatch(/fields identifier,description/);
  });

  it('has unique identifiers, in the same order with the same category and icon in both languages', () => {
    const [en, zh] = LANGUAGES.map((lang) => AGENT_PRESETS[lang].agents.map((p) => `${p.identifier} ${p.category} ${p.icon}`));
    expect(zh).toEqual(en);
    const ids = AGENT_PRESETS.en.agents.map((p) => p.identifier);
    expect(ids.filter((id, i) => ids.indexOf(id) !== i)).toEqual([]);
  });

  it('contains the well-known identifiers in their categories', () => {
    const categoryOf = new Map(AGENT_PRESETS.en.agents.map((p) => [p.identifier, p.category]));
    const misplaced = Object.entries(KNOWN_IDENTIFIERS).flatMap(([category, ids]) =>
      ids.filter((id) => categoryOf.get(id) !== category).map((id) => `${id} not in ${category}`),
    );
    expect(misplaced).toEqual([]);
  });

  it('interleaves the categories in the stored order', () => {
    const agents = AGENT_PRESETS.en.agents;
    let run = 1;
    let longest = 1;
    for (let i = 1; i < agents.length; i++) {
      run = agents[i].category === agents[i - 1].category ? run + 1 : 1;
      longest = Math.max(longest, run);
    }
    expect(longest).toBeLessThanOrEqual(MAX_SAME_CATEGORY_RUN);
  });

  it('differs between languages in its texts, not only in structure', () => {
    // A language file accidentally written from the other language's drafts
    // would pass every check above.
    const hasChinese = (s: string) => /\p{Script=Han}/u.test(s);
    expect(AGENT_PRESETS.en.agents.filter((p) => hasChinese(p.title)).map((p) => p.identifier)).toEqual([]);
    const zhPrompts = AGENT_PRESETS.zh.agents.filter((p) => hasChinese(p.systemPrompt));
    expect(zhPrompts.length).toBeGreaterThan(AGENT_PRESETS.zh.agents.length * 0.9);
  });
});

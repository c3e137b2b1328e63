// Every text colour of the theme against every surface it is drawn on, in
// both themes: WCAG AA asks 4.5:1 for text (3:1 for large text).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { contrastRatio, over, parseColor, type Rgba } from './contrast';

const ROOT = join(__dirname, '..', '..', '..');
const declarations = (css: string) => new Map([...css.matchAll(/--color-([\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
const block = (css: string, selector: string) => {
  const at = css.indexOf(`${selector} {`);
  if (at < 0) return '';
  return css.slice(at, css.indexOf('}', at));
};

// The palette as the page gets it: the framework's colours, then the
// theme's own values for each mode from the page's style sheet.
const base = declarations(readFileSync(join(ROOT, 'node_modules/tailwindcss/theme.css'), 'utf8'));
const sheet = readFileSync(join(ROOT, 'ui/index.css'), 'utf8');
const palette = (mode: 'light' | 'dark') => {
  // The root's values hold in both modes; the dark root's override them.
  const root = declarations(block(sheet, ':root'));
  const dark = mode === 'dark' ? declarations(block(sheet, ':root.dark')) : new Map<string, string>();
  return (name: string): Rgba => {
    if (name.startsWith('#')) return parseColor(name);
    const [colour, alpha] = name.split('/');
    const value = dark.get(colour) ?? root.get(colour) ?? base.get(colour);
    if (!value) throw new Error(`no colour ${colour}`);
    const c = parseColor(value);
    return alpha ? { ...c, a: c.a * (Number(alpha) / 100) } : c;
  };
};

// Surfaces, each as layers from the bottom up.
const SURFACES = {
  light: {
    window: ['gray-50'],
    card: ['white'],
    sidebar: ['#F6F6F6'],
    'sidebar badge': ['#F6F6F6', 'black/5'],
    'sunken field': ['gray-100'],
    'hover row': ['white', 'gray-50'],
  },
  dark: {
    window: ['#141416'],
    sidebar: ['#1c1c1f'],
    'sidebar badge': ['#1c1c1f', 'white/10'],
    card: ['#141416', 'gray-800'],
    'list card': ['#141416', 'gray-900/60'],
    panel: ['gray-900'],
  },
} as const;

// The text colours of each mode: every grey used for words, from headings
// down to hints, captions and placeholders.
const TEXT = {
  light: ['gray-900', 'gray-800', 'gray-700', 'gray-600', 'gray-500', 'gray-400'],
  dark: ['gray-100', 'gray-200', 'gray-300', 'gray-400', 'gray-500'],
} as const;

// Coloured labels, each with the surface under it.
const BADGES: [string, 'light' | 'dark', string, string[]][] = [
  ['"HOT" badge', 'light', 'orange-800', ['white', 'orange-100']],
  ['"HOT" badge', 'dark', 'orange-300', ['gray-900', 'orange-900/40']],
  ['active navigation badge', 'light', 'blue-700', ['white', 'blue-100']],
  ['active navigation badge', 'dark', 'blue-300', ['#1c1c1f', 'white/10', 'blue-500/20']],
  ['featured badge', 'light', 'white', ['blue-600']],
  ['demo server note', 'light', 'amber-800', ['white']],
  ['demo server note', 'dark', 'amber-300', ['#141416', 'gray-800']],
];

function surface(mode: 'light' | 'dark', layers: readonly string[]): Rgba {
  const colour = palette(mode);
  return layers.reduce<Rgba>((below, name) => over(colour(name), below), { r: 0, g: 0, b: 0, a: 1 });
}

describe('the colour arithmetic', () => {
  it.each([
    ['#000', '#fff', 21],
    ['#777', '#fff', 4.48],
    ['oklch(55.1% 0.027 264.364)', '#fff', 4.83], // the framework's grey 500, #6a7282
  ])('%s on %s is %f:1', (a, b, ratio) => {
    expect(contrastRatio(parseColor(a), parseColor(b))).toBeCloseTo(ratio, 1);
  });
});

describe('the theme', () => {
  for (const mode of ['light', 'dark'] as const) {
    it(`every ${mode} text colour reaches 4.5:1 on every ${mode} surface`, () => {
      const failures: string[] = [];
      for (const [name, layers] of Object.entries(SURFACES[mode])) {
        const bg = surface(mode, layers);
        for (const text of TEXT[mode]) {
          const ratio = contrastRatio(over(palette(mode)(text), bg), bg);
          if (ratio < 4.5) failures.push(`${text} on ${name}: ${ratio.toFixed(2)}:1`);
        }
      }
      expect(failures).toEqual([]);
    });
  }

  it.each(BADGES)('%s (%s) reaches 4.5:1', (_, mode, text, layers) => {
    const bg = surface(mode, layers);
    expect(contrastRatio(over(palette(mode)(text), bg), bg)).toBeGreaterThanOrEqual(4.5);
  });
});

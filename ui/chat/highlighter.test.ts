import { describe, expect, it } from 'vitest';
import { createHighlighterCore } from 'shiki/core';
import { createJavaScriptRegexEngine } from 'shiki/engine/javascript';
import { bundledLanguages } from 'shiki/langs';
import theme from 'shiki/themes/one-dark-pro.mjs';
import { compactTokens, highlightCode, loadLanguage } from './highlighter';

describe('highlighter', () => {
  // Expressions are compiled for the older Unicode flag where they can be;
  // those that need the newer one (many of Haskell's) must still work.
  it.each([
    ['typescript', 'export async function f<T>(a: T): Promise<void> {\n  const re = /a[b-c]+\\d/gu; // note\n}'],
    ['haskell', 'data Shape = Circle Double | Rect { w :: Double } deriving (Show, Eq)\nclass Area a where\n  area :: a -> Double'],
  ])('highlights %s as the engine with its default expressions does', async (language, code) => {
    await loadLanguage(language);
    const reference = await createHighlighterCore({
      themes: [theme],
      langs: [],
      engine: createJavaScriptRegexEngine({ forgiving: true }),
    });
    await reference.loadLanguage(bundledLanguages[language as keyof typeof bundledLanguages]);
    const expected = reference.codeToTokens(code, { lang: language, theme: 'one-dark-pro' }).tokens.map(compactTokens);
    expect(highlightCode(code, language, null)?.lines).toEqual(expected);
  });
});

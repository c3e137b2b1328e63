import { describe, expect, it } from 'vitest';
import { createHighlighterCore } from 'shiki/core';
import { createJavaScriptRegexEngine } from 'shiki/engine/javascript';
import { bundledLanguages } from 'shiki/langs';
import theme from 'shiki/themes/one-dark-pro.mjs';
import { compactTokens, highlightCode, loadLanguage, withInnerStartsAsLookbehind } from './highlighter';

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
    // No time limit per line: on a busy machine the default one makes the
    // reference give up on a line and leave it plain.
    const expected = reference.codeToTokens(code, { lang: language, theme: 'one-dark-pro', tokenizeTimeLimit: 0 }).tokens.map(compactTokens);
    expect(highlightCode(code, language, null)?.lines).toEqual(expected);
  });
});

describe('withInnerStartsAsLookbehind', () => {
  it.each([
    // An optional start-of-text part, as in a comment after code.
    ['(^[ \\t]+)?(\\/\\/)', 'gu', 'let x = 1 // c', 10],
    ['(^[ \\t]+)?(\\/\\/)', 'gu', '  // c', 0],
    // A leading anchor stays an anchor; classes, escapes and negated classes keep their caret.
    ['^a[^^]\\^', 'g', 'ab^', 0],
    ['^a[^^]\\^', 'g', 'xab^', -1],
    ['(?:x|^)[\\^]b', 'gv', '^b', 0],
    ['(?:x|^)[\\^]b', 'gv', 'a^b', -1],
  ])('%s (%s) finds %s at the same place', (source, flags, text, at) => {
    const rewritten = withInnerStartsAsLookbehind(new RegExp(source, flags));
    expect(rewritten.flags).toBe(flags);
    expect(rewritten.exec(text)?.index ?? -1).toBe(at);
    expect(new RegExp(source, flags).exec(text)?.index ?? -1).toBe(at);
  });
});

import { describe, expect, it } from 'vitest';
import { createHighlighterCore } from 'shiki/core';
import { createJavaScriptRegexEngine } from 'shiki/engine/javascript';
import { bundledLanguages } from 'shiki/langs';
import theme from 'shiki/themes/one-dark-pro.mjs';
import { compactTokens, ExpressionCache, highlightCode, loadLanguage, runtimeExpressionCount, withInnerStartsAsLookbehind } from './highlighter';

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

describe('the expression cache', () => {
  it('keeps the grammars\' patterns and only the latest of those built while highlighting', () => {
    const cache = new ExpressionCache(3);
    cache.keep('grammar', /g/);
    for (let i = 0; i < 10; i++) cache.set(`built ${i}`, new RegExp(String(i)));
    expect([...cache.keys()]).toEqual(['grammar', 'built 7', 'built 8', 'built 9']);
    // One used again is the latest.
    cache.set('built 7', /7/);
    cache.set('built 10', /10/);
    expect([...cache.keys()].sort()).toEqual(['built 10', 'built 7', 'built 9', 'grammar']);
  });

  it('does not grow with every block highlighted: heredocs with words of their own', async () => {
    await loadLanguage('bash');
    for (let i = 0; i < 1500; i++) {
      const lines = highlightCode(`cat <<WORD${i}\nline ${i}\nWORD${i}\necho done`, 'bash', null)?.lines;
      expect(lines).toHaveLength(4);
    }
    // Each heredoc built patterns of its own; only the latest are kept.
    expect(runtimeExpressionCount()).toBe(500);
  });
});

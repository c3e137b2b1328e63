// Syntax highlighting of code blocks with the One Dark colours.
//
// The highlighter, its regular-expression engine (plain JavaScript, so no
// WebAssembly is needed under the page's security policy), the theme and
// each language's grammar are loaded on first use, each in a chunk of its
// own. Once a language is loaded, highlighting is synchronous.
//
// A block that grows while an answer streams is highlighted incrementally:
// its finished lines and the grammar state after them are kept, and only the
// lines added since are tokenised. Results of settled blocks are kept in a
// small cache, so a message shown again is not highlighted again.
import type { GrammarState, HighlighterCore, ThemedToken } from 'shiki/core';

export const THEME = 'one-dark-pro';
/** The theme's background and plain-text colour. */
export const CODE_BACKGROUND = '#282c34';
export const CODE_FOREGROUND = '#abb2bf';

// Fence names the grammar set knows under another name.
const EXTRA_ALIASES: Record<string, string> = {
  gradle: 'groovy',
  objectivec: 'objective-c',
  assembly: 'asm',
};

type LanguageImports = Record<string, () => Promise<unknown>>;

interface Engine {
  highlighter: HighlighterCore;
  languages: LanguageImports;
  /** Builds the engine's expression for a grammar's pattern. */
  compile: (pattern: string) => RegExp;
}

/**
 * The engine's expressions by pattern, or the error a pattern gave. The
 * grammars' own patterns are filled ahead of time for a language being
 * loaded (see `prepareExpressions`) and kept. Patterns the engine builds
 * while it highlights (an end pattern with the text its start captured, a
 * string's own quote, a heredoc's word) differ from block to block: of
 * those only the latest `RUNTIME_EXPRESSIONS` are kept, or every block
 * highlighted would stay in memory for good.
 */
export class ExpressionCache extends Map<string, RegExp | Error> {
  private readonly grammar = new Set<string>();
  private readonly runtime = new Set<string>();
  constructor(private readonly limit: number) {
    super();
  }
  /** Keeps a grammar's own pattern for good. */
  keep(pattern: string, expression: RegExp | Error) {
    this.runtime.delete(pattern);
    this.grammar.add(pattern);
    super.set(pattern, expression);
  }
  override set(pattern: string, expression: RegExp | Error): this {
    // Called by the base class's constructor before the sets exist.
    if (!this.grammar) return super.set(pattern, expression);
    if (!this.grammar.has(pattern)) {
      this.runtime.delete(pattern);
      this.runtime.add(pattern);
      while (this.runtime.size > this.limit) {
        const oldest = this.runtime.values().next().value as string;
        this.runtime.delete(oldest);
        super.delete(oldest);
      }
    }
    return super.set(pattern, expression);
  }
  /** How many patterns built while highlighting are kept. */
  get runtimeSize(): number {
    return this.runtime.size;
  }
  override clear() {
    this.grammar.clear();
    this.runtime.clear();
    super.clear();
  }
}

const RUNTIME_EXPRESSIONS = 500;
const expressions = new ExpressionCache(RUNTIME_EXPRESSIONS);

/** For tests: the patterns built while highlighting that are kept. */
export const runtimeExpressionCount = () => expressions.runtimeSize;

let engine: Promise<Engine> | null = null;
let loadedEngine: Engine | null = null;
// Fence language (lower case) → grammar id once loaded, or null when unknown.
const resolved = new Map<string, string | null>();
const pending = new Map<string, Promise<string | null>>();

function loadEngine(): Promise<Engine> {
  engine ??= (async () => {
    const [{ createHighlighterCore }, { createJavaScriptRegexEngine, defaultJavaScriptRegexConstructor }, { bundledLanguages }, theme] = await Promise.all([
      import('shiki/core'),
      import('shiki/engine/javascript'),
      import('shiki/langs'),
      import('shiki/themes/one-dark-pro.mjs'),
    ]);
    const compile = (pattern: string) => {
      let expression: RegExp;
      try {
        expression = defaultJavaScriptRegexConstructor(pattern, { target: 'ES2018' });
      } catch {
        expression = defaultJavaScriptRegexConstructor(pattern, { target: 'auto' });
      }
      return withInnerStartsAsLookbehind(expression);
    };
    const highlighter = await createHighlighterCore({
      themes: [theme.default],
      langs: [],
      // Grammars written for another regex flavour still highlight what the
      // engine can express instead of failing.
      engine: createJavaScriptRegexEngine({
        forgiving: true,
        cache: expressions,
        // The page's engine compiles and first runs an expression with the
        // Unicode-sets flag about four times slower than the same expression
        // with the plain Unicode flag, and a grammar has hundreds of them:
        // the first TypeScript block took most of a second. Each expression
        // is written for the older flag when it can be, else as before.
        regexConstructor: compile,
      }),
    });
    loadedEngine = { highlighter, languages: bundledLanguages as LanguageImports, compile };
    return loadedEngine;
  })();
  engine.catch(() => {
    engine = null;
  });
  return engine;
}

/**
 * The page's engine takes an expression with a repeated or optional part
 * that begins with `^`, such as `(^[ \t]+)?(//)`, for one anchored at the
 * start of the text, and so never finds it further on: that is how grammars
 * match a comment after code, and such comments went unhighlighted. Without
 * the multiline flag `^` means "nothing before here", so each `^` after the
 * expression's first character is written as exactly that lookbehind. The
 * expression keeps its class and options (the emulation data of a converted
 * one among them).
 */
export function withInnerStartsAsLookbehind(expression: RegExp): RegExp {
  if (expression.multiline) return expression;
  const source = expression.source;
  let rewritten = '';
  let classDepth = 0;
  let changed = false;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === '\\') {
      rewritten += source.slice(i, i + 2);
      i++;
    } else if (classDepth > 0) {
      // With the Unicode-sets flag, classes nest.
      if (c === '[' && expression.flags.includes('v')) classDepth++;
      else if (c === ']') classDepth--;
      rewritten += c;
    } else if (c === '[') {
      classDepth++;
      rewritten += c;
    } else if (c === '^' && i > 0) {
      rewritten += '(?<![\\s\\S])';
      changed = true;
    } else {
      rewritten += c;
    }
  }
  if (!changed) return expression;
  const Expression = expression.constructor as new (pattern: string, flags: string, options?: unknown) => RegExp;
  return Expression === RegExp
    ? new RegExp(rewritten, expression.flags)
    : new Expression(rewritten, expression.flags, (expression as RegExp & { rawOptions?: unknown }).rawOptions);
}

/** Time spent building expressions between two frames. */
const PREPARE_SLICE_MS = 8;

/**
 * Builds the expressions of a language's grammars (and those it embeds) a
 * few milliseconds at a time between frames, into the engine's cache.
 * Otherwise the first block of a language built them all at once, in the
 * render that highlights it: hundreds of expressions, a long stall of the
 * page. Each is run once as well, which is when the page's engine
 * compiles it. Patterns the engine rewrites at run time are still built on
 * use.
 */
async function prepareExpressions(grammars: unknown, compile: (pattern: string) => RegExp) {
  const patterns = new Set<string>();
  const walk = (node: unknown) => {
    if (node === null || typeof node !== 'object') return;
    for (const key of ['match', 'begin', 'end', 'while']) {
      const value = (node as Record<string, unknown>)[key];
      if (typeof value === 'string') patterns.add(value);
    }
    for (const value of Object.values(node)) walk(value);
  };
  walk(grammars);
  let started = performance.now();
  for (const pattern of patterns) {
    if (expressions.has(pattern)) continue;
    try {
      const expression = compile(pattern);
      // The page's engine compiles an expression on its first run: run once
      // here, that cost too is paid between frames, not in the first block.
      expression.test('');
      expression.lastIndex = 0;
      expressions.keep(pattern, expression);
    } catch (e) {
      expressions.keep(pattern, e instanceof Error ? e : new Error(String(e)));
    }
    if (performance.now() - started >= PREPARE_SLICE_MS) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      started = performance.now();
    }
  }
}

function grammarName(language: string): string {
  const key = language.toLowerCase();
  return EXTRA_ALIASES[key] ?? key;
}

/**
 * The grammar id for a fence language when it is loaded, null when the
 * language is unknown, undefined while it is not loaded yet.
 */
export function readyLanguage(language: string): string | null | undefined {
  return resolved.get(grammarName(language));
}

/** Loads the grammar for a fence language; resolves to its id or null when there is none. */
export function loadLanguage(language: string): Promise<string | null> {
  const name = grammarName(language);
  if (resolved.has(name)) return Promise.resolve(resolved.get(name) ?? null);
  let p = pending.get(name);
  if (!p) {
    p = (async () => {
      try {
        const { highlighter, languages, compile } = await loadEngine();
        const load = Object.hasOwn(languages, name) ? languages[name] : undefined;
        if (!load) {
          resolved.set(name, null);
          return null;
        }
        const before = new Set(highlighter.getLoadedLanguages());
        const grammars = await load();
        await prepareExpressions(grammars, compile);
        await highlighter.loadLanguage(grammars as Parameters<HighlighterCore['loadLanguage']>[0]);
        // The fence may name an alias; the grammar answers to it as well.
        const id = highlighter.getLoadedLanguages().includes(name)
          ? name
          : (highlighter.getLoadedLanguages().find((l) => !before.has(l)) ?? null);
        resolved.set(name, id);
        return id;
      } catch (e) {
        console.error('Failed to load syntax highlighting:', e);
        return null;
      } finally {
        pending.delete(name);
      }
    })();
    pending.set(name, p);
  }
  return p;
}

export type CodeToken = Pick<ThemedToken, 'content' | 'color' | 'fontStyle'>;
export type CodeLines = CodeToken[][];

/** One block's highlighting, with what a longer version of it can continue from. */
export interface Highlight {
  language: string;
  code: string;
  lines: CodeLines;
  /** Length of the code up to and including its last line break. */
  stableLength: number;
  stableLines: CodeLines;
  stableState: GrammarState | undefined;
  /** False while lines past `stableLength` are still plain, left for a later call. */
  complete: boolean;
  /** While not complete: the code of the last complete version before it, kept in the cache. */
  lastWhole?: string;
}

const CACHE_LIMIT = 400;
const cache = new Map<string, CodeLines>();
const cacheKey = (language: string, code: string) => `${language}\u0000${code}`;

function remember(language: string, code: string, lines: CodeLines) {
  const key = cacheKey(language, code);
  cache.delete(key);
  cache.set(key, lines);
  while (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
}

const FOREGROUND = CODE_FOREGROUND.toLowerCase();

/**
 * A line's tokens as the block draws them: a token in the block's own
 * colour carries no colour, and neighbours that look the same are one token.
 * Every token becomes an element to lay out, so a line of code is a handful
 * of them instead of one per word and space.
 */
export function compactTokens(line: readonly ThemedToken[] | readonly CodeToken[]): CodeToken[] {
  const out: CodeToken[] = [];
  for (const t of line) {
    const fontStyle = t.fontStyle !== undefined && t.fontStyle > 0 ? t.fontStyle : undefined;
    const color = fontStyle === undefined && t.color?.toLowerCase() === FOREGROUND ? undefined : t.color;
    const last = out[out.length - 1];
    if (last && last.color === color && last.fontStyle === fontStyle) {
      last.content += t.content;
      continue;
    }
    const token: CodeToken = { content: t.content };
    if (color !== undefined) token.color = color;
    if (fontStyle !== undefined) token.fontStyle = fontStyle;
    out.push(token);
  }
  return out;
}

function tokenize(h: HighlighterCore, code: string, lang: string, state?: GrammarState) {
  const result = h.codeToTokens(code, { lang, theme: THEME, grammarState: state, tokenizeMaxLineLength: 5000 });
  return { lines: result.tokens.map(compactTokens), state: result.grammarState };
}

/** Lines tokenised at a time when highlighting within a time budget. */
const BUDGET_CHUNK_LINES = 40;

/**
 * Highlights code in a loaded language. With the highlighting of an earlier,
 * shorter version of the same block, only the lines added since are
 * tokenised. With `budgetMs`, tokenising stops once that much time is spent:
 * the lines not reached yet come back plain and `complete` is false, and a
 * later call with this result as `previous` goes on from where it stopped.
 * Returns null while the language is not loaded.
 */
export function highlightCode(code: string, language: string, previous: Highlight | null, budgetMs = Infinity): Highlight | null {
  const lang = readyLanguage(language);
  const h = loadedEngine?.highlighter;
  if (!lang || !h) return null;

  const cached = cache.get(cacheKey(lang, code));
  if (cached) {
    cache.delete(cacheKey(lang, code));
    cache.set(cacheKey(lang, code), cached);
    return { language: lang, code, lines: cached, stableLength: 0, stableLines: [], stableState: undefined, complete: true };
  }

  const lastBreak = code.lastIndexOf('\n');
  const wholeLength = lastBreak + 1;
  let stableLength = 0;
  let stableLines: CodeLines = [];
  let stableState: GrammarState | undefined;
  const continues =
    previous !== null &&
    previous.language === lang &&
    previous.stableState !== undefined &&
    previous.stableLength > 0 &&
    previous.stableLength <= wholeLength &&
    code.startsWith(previous.code.slice(0, previous.stableLength));
  if (continues && previous) {
    stableLength = previous.stableLength;
    stableLines = previous.stableLines;
    stableState = previous.stableState;
  }
  const started = performance.now();
  while (stableLength < wholeLength) {
    // Whole lines, in chunks when there is a budget to keep.
    let end = lastBreak;
    if (budgetMs !== Infinity) {
      end = stableLength - 1;
      for (let n = 0; n < BUDGET_CHUNK_LINES && end < lastBreak; n++) end = code.indexOf('\n', end + 1);
    }
    const added = tokenize(h, code.slice(stableLength, end), lang, stableState);
    stableLines = stableLines.length ? stableLines.concat(added.lines) : added.lines;
    stableState = added.state;
    stableLength = end + 1;
    // Only a result with a state to go on from can stop part-way.
    if (stableState !== undefined && performance.now() - started >= budgetMs) break;
  }
  const complete = stableLength === wholeLength;
  // The last whole version of this block, which the cache holds.
  const lastWhole = previous?.complete ? previous.code : previous?.lastWhole;
  let lines: CodeLines;
  if (complete) {
    const last = tokenize(h, code.slice(stableLength), lang, stableState).lines[0] ?? [];
    lines = stableLines.concat([last]);
    remember(lang, code, lines);
    // The version this one replaces is no longer shown anywhere.
    if (previous && lastWhole !== undefined && lastWhole !== code) cache.delete(cacheKey(previous.language, lastWhole));
  } else {
    lines = stableLines.concat(code.slice(stableLength).split('\n').map((content) => [{ content }]));
  }
  return { language: lang, code, lines, stableLength, stableLines, stableState, complete, ...(complete ? {} : { lastWhole }) };
}

/** For tests: forget cached results. */
export function clearHighlightCache() {
  cache.clear();
}

/** The themes a whole file can be highlighted in: the code blocks' dark one and a light one. */
export type FileTheme = typeof THEME | 'one-light';

/**
 * Highlights a whole text at once (the file viewer), with the same engine
 * and grammars as the code blocks. Resolves to null when the language is
 * unknown.
 */
export async function highlightFile(code: string, language: string, theme: FileTheme): Promise<CodeLines | null> {
  const lang = await loadLanguage(language);
  if (!lang) return null;
  const { highlighter } = await loadEngine();
  if (!highlighter.getLoadedThemes().includes(theme)) {
    await highlighter.loadTheme((await import('shiki/themes/one-light.mjs')).default);
  }
  return highlighter
    .codeToTokens(code, { lang, theme, tokenizeMaxLineLength: 5000 })
    .tokens.map((line) => line.map((t) => ({ content: t.content, color: t.color, fontStyle: t.fontStyle })));
}

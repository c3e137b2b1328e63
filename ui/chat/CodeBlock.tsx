// A fenced code block: a header with the language, the line count, copy,
// collapse and, for HTML, a live preview; a One Dark highlighted body. The
// body is highlighted again only when the code or the language changes, and
// a block that grows while an answer streams only tokenises its new lines,
// a frame's budget at a time (the lines not reached yet show plain). Past a
// piece's length of lines, the highlighted lines stand in runs that are laid
// out and drawn only near the view.
//
// Long code (past a few thousand lines) is drawn in pieces of lines that
// are laid out and drawn only near the view, each highlighted on its own
// once it comes near the view and plain text until then; a growing block
// cuts only its new text into pieces.
import { Check, ChevronDown, ChevronRight, Copy, Eye } from 'lucide-react';
import { useTranslation } from '../foundation/i18n';
import { countRender } from './renderTiming';
import { memo, useEffect, useMemo, useReducer, useRef, useState, type CSSProperties } from 'react';
import {
  CODE_BACKGROUND,
  CODE_FOREGROUND,
  highlightCode,
  loadLanguage,
  readyLanguage,
  type CodeToken,
  type Highlight,
} from './highlighter';
import { openHtmlPreview } from './htmlPreview';
import { tokenClass } from './tokenClasses';
import { watchNearView } from './nearView';
import { getLanguageDisplayName } from './languages';

export interface CodeBlockProps {
  code: string;
  language: string;
}

export const CODE_FONT_STACK = "ui-monospace, SFMono-Regular, 'SF Mono', Consolas, 'Liberation Mono', Menlo, monospace";

const BODY_STYLE: CSSProperties = {
  margin: 0,
  padding: 16,
  fontSize: 13,
  lineHeight: 1.6,
  background: CODE_BACKGROUND,
  color: CODE_FOREGROUND,
  whiteSpace: 'pre-wrap',
  wordBreak: 'break-word',
  overflowWrap: 'anywhere',
  fontFamily: CODE_FONT_STACK,
};

// The page's rules for code in Markdown (chips) must not reach the block's code.
const CODE_STYLE: CSSProperties = {
  fontFamily: CODE_FONT_STACK,
  fontSize: 'inherit',
  fontWeight: 'inherit',
  lineHeight: 'inherit',
  margin: 0,
  padding: 0,
  border: 0,
  background: 'none',
};

// The pieces of a long block are blocks; an inline element holding blocks
// is laid out again as a whole whenever one of them changes.
const LONG_CODE_STYLE: CSSProperties = { ...CODE_STYLE, display: 'block' };

// Lines that did not change keep their token arrays, so a growing block
// renders only its new lines. A token in the block's own colour is bare text.
const CodeLine = memo(function CodeLine({ tokens, last }: { tokens: CodeToken[]; last: boolean }) {
  return (
    <span>
      {tokens.map((t, j) => {
        const className = tokenClass(t);
        return className === undefined ? (
          t.content
        ) : (
          <span key={j} className={className}>
            {t.content}
          </span>
        );
      })}
      {last ? null : '\n'}
    </span>
  );
});

function countLines(code: string): number {
  let lines = 1;
  for (let at = code.indexOf('\n'); at >= 0; at = code.indexOf('\n', at + 1)) lines++;
  return lines;
}

/** Re-renders the caller once the grammar for a language has loaded. */
function useLanguageLoaded(language: string): boolean {
  const [, setLoaded] = useState(0);
  const ready = readyLanguage(language) !== undefined;
  useEffect(() => {
    if (ready) return;
    let live = true;
    loadLanguage(language).then(() => live && setLoaded((n) => n + 1));
    return () => {
      live = false;
    };
  }, [language, ready]);
  return ready;
}

/** Time a render of a block spends highlighting at most. */
const HIGHLIGHT_BUDGET_MS = 16;

/**
 * The code's highlighting while `enabled`, else null. It goes on where it
 * stopped, a frame's budget at a time, so a block growing by hundreds of
 * lines a frame never holds the page up; the lines not reached yet show
 * plain meanwhile.
 */
function useHighlight(code: string, language: string, enabled: boolean): Highlight | null {
  const previous = useRef<Highlight | null>(null);
  const [more, highlightMore] = useReducer((n: number) => n + 1, 0);
  const highlight = useMemo(
    () => (enabled ? highlightCode(code, language, previous.current, HIGHLIGHT_BUDGET_MS) : null),
    // `more` asks for the next part of an incomplete highlighting.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [code, language, enabled, more],
  );
  if (highlight) previous.current = highlight;
  useEffect(() => {
    if (!highlight || highlight.complete) return;
    const id = requestAnimationFrame(highlightMore);
    return () => cancelAnimationFrame(id);
  }, [highlight]);
  return highlight;
}

/** Past either size a block is drawn in pieces, highlighted only near the view. */
export const LONG_CODE_LINES = 2000;
export const LONG_CODE_CHARS = 100_000;
/** Lines per piece of a long block. */
export const PIECE_LINES = 200;
const LINE_HEIGHT_PX = 13 * 1.6;

interface Pieces {
  code: string;
  /** Each piece's text, without the line break after it. */
  pieces: string[];
  /** Where the last piece starts in the code. */
  lastStart: number;
  lineCount: number;
}

/**
 * The code cut into pieces of `PIECE_LINES` lines. With the pieces of an
 * earlier, shorter version of the same block, only the text from its last
 * piece on is read, and the earlier whole pieces are kept as they were.
 */
export function cutCodePieces(code: string, previous: Pieces | null): Pieces {
  const continues = previous !== null && code.length >= previous.code.length && code.startsWith(previous.code);
  const pieces = continues ? previous.pieces.slice(0, -1) : [];
  let from = continues ? previous.lastStart : 0;
  let lines = 0;
  for (let at = code.indexOf('\n', from); at >= 0; at = code.indexOf('\n', at + 1)) {
    if (++lines === PIECE_LINES) {
      pieces.push(code.slice(from, at));
      from = at + 1;
      lines = 0;
    }
  }
  pieces.push(code.slice(from));
  return { code, pieces, lastStart: from, lineCount: (pieces.length - 1) * PIECE_LINES + lines + 1 };
}

const pieceStyle = (lines: number): CSSProperties => ({
  display: 'block',
  contentVisibility: 'auto',
  containIntrinsicSize: `auto ${Math.ceil(lines * LINE_HEIGHT_PX)}px`,
});

/** Whether an element is near the view; always true where that cannot be observed. */
function useNearView(ref: React.RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    // The window's view: the block's own box scrolls sideways only.
    return watchNearView(el, '800px 0px', setNear, null);
  }, [ref]);
  return near;
}

/**
 * A run of highlighted lines of a block past one piece's length, laid out
 * and drawn only near the view: a growing block lays out only its last run.
 */
const CodeRun = memo(
  function CodeRun({ lines }: { lines: CodeToken[][] }) {
    return (
      <span style={pieceStyle(lines.length)}>
        {lines.map((line, i) => (
          <CodeLine key={i} tokens={line} last={i === lines.length - 1} />
        ))}
      </span>
    );
  },
  (a, b) => a.lines.length === b.lines.length && a.lines.every((line, i) => line === b.lines[i]),
);

/** The highlighted lines: as they are, or in runs of a piece's length past one piece. */
function highlightedLines(lines: CodeToken[][]) {
  if (lines.length <= PIECE_LINES) return lines.map((line, i) => <CodeLine key={i} tokens={line} last={i === lines.length - 1} />);
  const runs = [];
  for (let from = 0; from < lines.length; from += PIECE_LINES) runs.push(<CodeRun key={from} lines={lines.slice(from, from + PIECE_LINES)} />);
  return runs;
}

/** One piece of a long block: plain text until it comes near the view, then highlighted on its own. */
const CodePiece = memo(function CodePiece({ text, language, ready }: { text: string; language: string; ready: boolean }) {
  const ref = useRef<HTMLSpanElement | null>(null);
  const near = useNearView(ref);
  const highlight = useHighlight(text, language, near && ready);
  const lines = highlight?.lines.length ?? 0;
  return (
    <span ref={ref} style={pieceStyle(highlight ? lines : PIECE_LINES)}>
      {highlight ? highlight.lines.map((line, i) => <CodeLine key={i} tokens={line} last={i === lines - 1} />) : text}
    </span>
  );
});

function CodeBlockImpl({ code, language }: CodeBlockProps) {
  countRender('CodeBlock');
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const [collapsed, setCollapsed] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const ready = useLanguageLoaded(language);

  const cut = useRef<Pieces | null>(null);
  const long = code.length > LONG_CODE_CHARS || (cut.current?.code === code ? cut.current.lineCount : countLines(code)) > LONG_CODE_LINES;
  const pieces = useMemo(() => (long ? cutCodePieces(code, cut.current) : null), [long, code]);
  cut.current = pieces;

  const highlight = useHighlight(code, language, ready && !long);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const lineCount = pieces ? pieces.lineCount : countLines(code);
  const isHtml = language.toLowerCase() === 'html';

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), 2000);
    } catch (e) {
      console.error('Failed to copy code:', e);
    }
  };

  const headerButton =
    'inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-xs text-gray-400 hover:bg-white/10 hover:text-gray-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-400';

  return (
    <div data-testid="code-block" className="code-block my-3 overflow-hidden rounded-lg border border-gray-700/60" style={{ background: CODE_BACKGROUND }}>
      <div className="flex items-center justify-between gap-2 border-b border-white/10 bg-[#21252b] px-3 py-1.5 select-none">
        <div className="flex min-w-0 items-center gap-2 text-xs">
          <span data-testid="code-language" className="font-medium text-gray-200">
            {getLanguageDisplayName(language)}
          </span>
          <span data-testid="code-lines" className="text-gray-500">
            {t('chat.code.lines', { count: lineCount })}
          </span>
        </div>
        <div className="flex items-center gap-1">
          {isHtml && (
            <button type="button" className={headerButton} onClick={() => void openHtmlPreview(code)}>
              <Eye aria-hidden className="h-3.5 w-3.5" />
              {t('chat.code.preview')}
            </button>
          )}
          <button type="button" className={headerButton} onClick={() => void copy()}>
            {copied ? <Check aria-hidden className="h-3.5 w-3.5 text-green-400" /> : <Copy aria-hidden className="h-3.5 w-3.5" />}
            {copied ? t('chat.code.copied') : t('chat.code.copy')}
          </button>
          <button
            type="button"
            className={headerButton}
            aria-label={collapsed ? t('chat.code.expand') : t('chat.code.collapse')}
            aria-expanded={!collapsed}
            onClick={() => setCollapsed((c) => !c)}
          >
            {collapsed ? <ChevronRight aria-hidden className="h-3.5 w-3.5" /> : <ChevronDown aria-hidden className="h-3.5 w-3.5" />}
          </button>
        </div>
      </div>
      {!collapsed && (
        <pre data-testid="code-body" style={BODY_STYLE}>
          <code style={pieces || (highlight?.lines.length ?? 0) > PIECE_LINES ? LONG_CODE_STYLE : CODE_STYLE}>
            {pieces
              ? pieces.pieces.map((text, i) => <CodePiece key={i} text={text} language={language} ready={ready} />)
              : highlight
                ? highlightedLines(highlight.lines)
                : code}
          </code>
        </pre>
      )}
    </div>
  );
}

export const CodeBlock = memo(CodeBlockImpl);

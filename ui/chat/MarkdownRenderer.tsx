// Markdown of answers and model descriptions: CommonMark with tables, task
// lists, footnotes, strikethrough and autolinks. Raw HTML in the text is
// never interpreted (it shows as text); unsafe addresses are emptied; links
// never navigate the program's window. Fenced code with a language becomes
// a highlighted code block.
//
// The text is rendered in top-level pieces, each parsed once and kept in a
// cache: a streaming answer re-parses only its last piece, and a finished
// message mounted again by a virtualised list is not parsed again. A piece
// that is one fenced code block goes to the code block without a parse, so
// a growing block costs only its new lines. Pieces are rendered in memoised
// groups, so an update walks the groups rather than every piece; a long
// answer's earlier groups are parsed and drawn only near the view. Nesting deeper
// than a sane limit shows flat.
import { Fragment, memo, startTransition, useEffect, useMemo, useReducer, useRef, useState, type ComponentPropsWithoutRef, type MouseEvent, type ReactElement } from 'react';
import { countRender } from './renderTiming';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { joinClassNames } from '../foundation/ui/classNames';
import { CodeBlock } from './CodeBlock';
import { extendMarkdownBlocks, fencedCodePiece, withoutPartialFence, type OpenFence } from './markdownBlocks';
import { limitNesting } from './markdownDepth';
import { MarkdownImage } from './MarkdownImage';
import { watchNearView } from './nearView';
import { externalLinkTarget, markdownUrlTransform, openExternalLink } from './markdownLinks';

export interface MarkdownRendererProps {
  content: string;
  className?: string;
}

const FENCE_LANGUAGE = /language-(\w+)/;

function onLinkClick(e: MouseEvent<HTMLAnchorElement>) {
  e.preventDefault();
  const target = externalLinkTarget(e.currentTarget.getAttribute('href'));
  if (target) void openExternalLink(target);
}

type Props<T extends keyof React.JSX.IntrinsicElements> = ComponentPropsWithoutRef<T> & { node?: unknown };

const heading = 'font-semibold text-gray-900 dark:text-gray-100';

function renderCode({ node: _node, className, children, ...rest }: Props<'code'>) {
  const match = FENCE_LANGUAGE.exec(className ?? '');
  if (match) return <CodeBlock code={String(children ?? '').replace(/\n$/, '')} language={match[1]} />;
  return (
    <code
      {...rest}
      className="inline-code rounded border border-gray-200 bg-gray-100 px-1.5 py-0.5 text-[0.875em] whitespace-pre-wrap text-gray-800 dark:border-gray-700 dark:bg-gray-800 dark:text-gray-200"
    >
      {typeof children === 'string' ? children.replace(/\n$/, '') : children}
    </code>
  );
}

const components: Components = {
  code: renderCode,
  // The code inside carries its own look: a code block or an inline chip.
  pre: ({ children }: Props<'pre'>) => <>{children}</>,
  a({ node: _node, href, children, title }: Props<'a'>) {
    return (
      <a
        href={href || undefined}
        title={title}
        onClick={onLinkClick}
        className="text-blue-600 underline decoration-blue-600/30 underline-offset-2 hover:decoration-blue-600 dark:text-blue-400 dark:decoration-blue-400/30"
      >
        {children}
      </a>
    );
  },
  img: ({ node: _node, src, alt, title }: Props<'img'>) => (
    <MarkdownImage src={typeof src === 'string' ? src : undefined} alt={alt} title={title} />
  ),
  table: ({ node: _node, ...rest }: Props<'table'>) => (
    <div className="my-3 overflow-x-auto rounded-lg border border-gray-200 dark:border-gray-700">
      <table {...rest} className="min-w-full border-collapse text-sm" />
    </div>
  ),
  thead: ({ node: _node, ...rest }: Props<'thead'>) => <thead {...rest} className="bg-gray-50 dark:bg-gray-800/60" />,
  th: ({ node: _node, ...rest }: Props<'th'>) => (
    <th
      {...rest}
      className="border-b border-gray-200 px-3 py-2 text-left font-semibold whitespace-nowrap text-gray-900 dark:border-gray-700 dark:text-gray-100"
    />
  ),
  td: ({ node: _node, ...rest }: Props<'td'>) => (
    <td {...rest} className="border-b border-gray-100 px-3 py-2 whitespace-nowrap text-gray-700 dark:border-gray-800 dark:text-gray-300" />
  ),
  h1: ({ node: _node, ...rest }: Props<'h1'>) => <h1 {...rest} className={joinClassNames(heading, 'mt-5 mb-3 text-2xl')} />,
  h2: ({ node: _node, ...rest }: Props<'h2'>) => <h2 {...rest} className={joinClassNames(heading, 'mt-5 mb-2.5 text-xl')} />,
  h3: ({ node: _node, ...rest }: Props<'h3'>) => <h3 {...rest} className={joinClassNames(heading, 'mt-4 mb-2 text-lg')} />,
  h4: ({ node: _node, ...rest }: Props<'h4'>) => <h4 {...rest} className={joinClassNames(heading, 'mt-4 mb-2 text-base')} />,
  h5: ({ node: _node, ...rest }: Props<'h5'>) => <h5 {...rest} className={joinClassNames(heading, 'mt-3 mb-1.5 text-sm')} />,
  h6: ({ node: _node, ...rest }: Props<'h6'>) => (
    <h6 {...rest} className={joinClassNames(heading, 'mt-3 mb-1.5 text-sm text-gray-600 dark:text-gray-400')} />
  ),
  p: ({ node: _node, ...rest }: Props<'p'>) => <p {...rest} className="my-2 leading-relaxed" />,
  ul: ({ node: _node, className, ...rest }: Props<'ul'>) => (
    <ul {...rest} className={joinClassNames('my-2 pl-6', className?.includes('contains-task-list') ? 'list-none pl-1' : 'list-disc', className)} />
  ),
  ol: ({ node: _node, ...rest }: Props<'ol'>) => <ol {...rest} className="my-2 list-decimal pl-6" />,
  li: ({ node: _node, ...rest }: Props<'li'>) => <li {...rest} className={joinClassNames('my-1', rest.className)} />,
  input: ({ node: _node, ...rest }: Props<'input'>) => (
    <input {...rest} className="mr-2 h-3.5 w-3.5 translate-y-0.5 accent-blue-600" />
  ),
  blockquote: ({ node: _node, ...rest }: Props<'blockquote'>) => (
    <blockquote {...rest} className="my-3 border-l-4 border-gray-300 pl-4 text-gray-600 italic dark:border-gray-600 dark:text-gray-400" />
  ),
  hr: () => <hr className="my-4 border-gray-200 dark:border-gray-700" />,
  strong: ({ node: _node, ...rest }: Props<'strong'>) => <strong {...rest} className="font-semibold text-gray-900 dark:text-gray-100" />,
  em: ({ node: _node, ...rest }: Props<'em'>) => <em {...rest} className="italic" />,
  del: ({ node: _node, ...rest }: Props<'del'>) => <del {...rest} className="text-gray-500 line-through dark:text-gray-400" />,
};

const remarkPlugins = [remarkGfm];

/** The renderer's Markdown options: the dialect, the elements and the address filter. */
export const markdownOptions = { remarkPlugins, components, urlTransform: markdownUrlTransform } as const;

const PARSED_LIMIT = 2000;
const parsed = new Map<string, ReactElement>();

/**
 * The element tree of a piece, parsed once. `replaces` is the piece the same
 * renderer showed in its place before: a piece that grows while it streams
 * keeps only its latest version in the cache. Null when the piece needs a
 * parse and the task has spent its parsing budget; `replaces` then stays.
 */
function parseMarkdown(content: string, replaces: string | null): ReactElement | null {
  let tree = parsed.get(content);
  if (tree) {
    parsed.delete(content);
  } else {
    const shown = withoutPartialFence(content);
    const fenced = fencedCodePiece(shown);
    // The code rule, as the parse would reach it for this fence.
    const language = fenced && FENCE_LANGUAGE.exec(`language-${fenced.language}`)?.[1];
    if (fenced && language) tree = <CodeBlock code={fenced.code} language={language} />;
    else if (fenced) tree = <>{renderCode({ children: `${fenced.code}\n` })}</>;
    else if (!mayParse()) return null;
    // A plain function of its options: it parses and builds the elements.
    else tree = timed(() => Markdown({ ...markdownOptions, children: limitNesting(shown) }));
  }
  if (replaces !== null && replaces !== content) parsed.delete(replaces);
  parsed.set(content, tree);
  while (parsed.size > PARSED_LIMIT) parsed.delete(parsed.keys().next().value as string);
  return tree;
}

/**
 * Parsing time one task may spend. A render the page cannot interrupt (the
 * list re-renders its rows so) may bring many new pieces at once, from a
 * fast stream or a long answer shown anew: past this, the pieces left are
 * parsed in the frames after, so no frame waits for more than about this.
 */
const PARSE_BUDGET_MS = 40;
let parseSpent = 0;
let parseTaskEnds = false;

/** Whether this task may still parse: always its first piece, then within the budget. */
function mayParse(): boolean {
  return parseSpent < PARSE_BUDGET_MS;
}

function timed<T>(parse: () => T): T {
  if (!parseTaskEnds) {
    parseTaskEnds = true;
    // The budget is the task's: it is spent afresh once the running
    // script (the render) is over.
    queueMicrotask(() => {
      parseSpent = 0;
      parseTaskEnds = false;
    });
  }
  const start = performance.now();
  try {
    return parse();
  } finally {
    parseSpent += performance.now() - start;
  }
}

/** Pieces per memoised group. */
const GROUP = 16;
/**
 * From this many groups on, only the last group is always drawn; each group
 * before it is parsed, laid out and drawn only while it is near the view,
 * and otherwise stands as an empty block of its last drawn height (an
 * estimate until it was drawn). A runaway answer then costs the page only
 * what is near the view, however long it grows. An answer of more than one
 * group stands in these blocks from the start, so when it grows past the
 * limit no group is drawn anew.
 */
const DEFERRED_FROM = 8;
const LIVE_GROUPS = 1;
/** How far beyond the view a group is drawn ahead of the reader. */
const NEAR_VIEW = '1500px 0px';
/**
 * While the text grows, how long a group stays near the view before it is
 * drawn: a fast stream pushes new groups past the view in a frame or two,
 * and drawing each on its way would cost every frame a screenful of work.
 */
const DRAW_AFTER_MS = 120;

interface Shown {
  content: string;
  blocks: string[];
  /** The fenced code block the content ends inside, if any. */
  fence: OpenFence | null;
  groups: string[][];
  /** The first group drawn at all times. */
  liveFrom: number;
}

/** A piece's height before it was drawn: its lines at the text's or the code's line height. */
function estimatePieceHeight(piece: string): number {
  const code = fencedCodePiece(piece);
  if (code) return 56 + (code.code.split('\n').length + 1) * 20.8;
  let lines = 0;
  for (const line of piece.split('\n')) lines += Math.max(1, Math.ceil(line.length / 90));
  return 16 + lines * 26;
}

/**
 * One piece, parsed when its text changes; a piece that changed in place
 * replaces its earlier version in the cache. Each piece is a component of its
 * own, so a render of many new pieces can give way to input and frames
 * between them.
 */
const MarkdownPiece = memo(function MarkdownPiece({ content }: { content: string }) {
  const previous = useRef<string | null>(null);
  const [later, tryAgain] = useReducer((n: number) => n + 1, 0);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const tree = useMemo(() => parseMarkdown(content, previous.current), [content, later]);
  // Past the task's budget the piece keeps what it showed (nothing when it
  // is new) and is parsed in a frame to come, in a render that gives way;
  // again and again while other pieces take each task's budget first.
  useEffect(() => {
    if (tree) return;
    const id = requestAnimationFrame(() => startTransition(tryAgain));
    return () => cancelAnimationFrame(id);
  }, [tree, later]);
  if (tree) {
    previous.current = content;
    return tree;
  }
  return (previous.current !== null && parsed.get(previous.current)) || null;
});

const MarkdownGroup = memo(function MarkdownGroup({ blocks, first }: { blocks: string[]; first: number }) {
  return (
    <>
      {blocks.map((block, i) => (
        // The line break a whole parse puts between top-level blocks.
        <Fragment key={i}>
          {first + i > 0 && '\n'}
          <MarkdownPiece content={block} />
        </Fragment>
      ))}
    </>
  );
});

interface DeferredGroupProps {
  blocks: string[];
  first: number;
  /** One of the last groups, drawn at all times. */
  live: boolean;
  /** Drawn a moment ago, by the renderer as it was before. */
  drawn: boolean;
  /** When the text last grew (the same object for the renderer's life). */
  growth: { at: number };
}

/**
 * A group drawn while it is one of the last groups or near the view;
 * otherwise a block of its last height. A group that was drawn a moment ago
 * stays drawn until the observer says where it is, so text being read never
 * blinks out, and a group that stops being one of the last keeps its
 * elements rather than being drawn anew.
 */
const DeferredGroup = memo(function DeferredGroup({ blocks, first, live, drawn, growth }: DeferredGroupProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [observedNear, setNear] = useState(drawn || live || typeof IntersectionObserver === 'undefined');
  const near = observedNear || live;
  const height = useRef<number | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let coming: ReturnType<typeof setTimeout> | undefined;
    const stop = watchNearView(el, NEAR_VIEW, (isNear) => {
      clearTimeout(coming);
      if (isNear) {
        // Drawn in a render that gives way to frames between pieces: a jump
        // (to the end of a finished answer) brings several groups near at once.
        const draw = () => startTransition(() => setNear(true));
        if (performance.now() - growth.at < DRAW_AFTER_MS) coming = setTimeout(draw, DRAW_AFTER_MS);
        else draw();
      } else {
        if (el.firstChild) height.current = el.getBoundingClientRect().height;
        setNear(false);
      }
    });
    return () => {
      clearTimeout(coming);
      stop();
    };
  }, [growth]);
  const estimate = useMemo(() => (near ? 0 : blocks.reduce((sum, b) => sum + estimatePieceHeight(b), 0)), [near, blocks]);
  return (
    <div ref={ref} style={near ? undefined : { height: height.current ?? estimate }} data-deferred={near ? undefined : ''}>
      {near && <MarkdownGroup blocks={blocks} first={first} />}
    </div>
  );
});

/** The pieces in groups, keeping each earlier group whose pieces did not change, so its memo holds. */
function groupBlocks(blocks: string[], before: string[][]): string[][] {
  const groups: string[][] = [];
  for (let g = 0; g * GROUP < blocks.length; g++) {
    const from = g * GROUP;
    const old = before[g];
    const end = Math.min(blocks.length, from + GROUP);
    let same = old !== undefined && old.length === end - from;
    for (let i = from; same && i < end; i++) same = old[i - from] === blocks[i];
    groups.push(same ? old : blocks.slice(from, end));
  }
  return groups;
}

function MarkdownRendererImpl({ content, className = '' }: MarkdownRendererProps) {
  countRender('MarkdownRenderer');
  const shown = useRef<Shown | null>(null);
  const growth = useRef({ at: 0 }).current;
  const { groups, liveFrom, wasLiveFrom, wasCount } = useMemo(() => {
    const before = shown.current;
    if (before) growth.at = performance.now();
    const { blocks, fence } = extendMarkdownBlocks(before?.content ?? '', before?.blocks ?? [], content, before?.fence);
    const grouped = groupBlocks(blocks, before?.groups ?? []);
    const live = grouped.length >= DEFERRED_FROM ? grouped.length - LIVE_GROUPS : 0;
    shown.current = { content, blocks, fence, groups: grouped, liveFrom: live };
    return {
      groups: grouped,
      liveFrom: live,
      wasLiveFrom: before?.liveFrom ?? live,
      wasCount: before?.groups.length ?? grouped.length,
    };
  }, [content]);
  return (
    <div className={joinClassNames('markdown-content', className)}>
      {groups.map((blocks, g) =>
        groups.length > 1 ? (
          <DeferredGroup
            key={g}
            blocks={blocks}
            first={g * GROUP}
            live={g >= liveFrom}
            drawn={g >= wasLiveFrom && g < wasCount}
            growth={growth}
          />
        ) : (
          <MarkdownGroup key={g} blocks={blocks} first={g * GROUP} />
        ),
      )}
    </div>
  );
}

export const MarkdownRenderer = memo(MarkdownRendererImpl);

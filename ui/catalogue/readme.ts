// A model's read-me: HTML from the library page converted to Markdown, with
// its image, source and link addresses made absolute so that nothing in it
// points at the page's own origin. The converter loads on first use.
import type TurndownService from 'turndown';

let converter: Promise<TurndownService> | null = null;

function loadConverter(): Promise<TurndownService> {
  converter ??= import('turndown').then(({ default: Turndown }) => {
    const service = new Turndown({ headingStyle: 'atx', codeBlockStyle: 'fenced', emDelimiter: '*' });
    // Scripts and style sheets are not text of the read-me.
    service.remove(['script', 'style', 'noscript']);
    // A pre block is fenced without a language, whatever its inner markup.
    // Its text comes through as it is (no Markdown escapes), inside a fence
    // longer than any run of backticks in it, so nothing breaks out.
    service.addRule('pre', {
      filter: 'pre',
      replacement: (_content, node) => {
        const copy = node.cloneNode(true) as HTMLElement;
        copy.querySelectorAll('br').forEach((br) => br.replaceWith('\n'));
        const code = (copy.textContent ?? '').replace(/\n$/, '');
        const fence = '`'.repeat(Math.max(3, longestBacktickRun(code) + 1));
        return `\n\n${fence}\n${code}\n${fence}\n\n`;
      },
    });
    addTableRules(service);
    return service;
  });
  return converter;
}

function longestBacktickRun(text: string): number {
  let longest = 0;
  for (const run of text.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  return longest;
}

const SEPARATOR = /^\|(?: --- \|)+$/m;

const separatorLine = (columns: number) => `|${' --- |'.repeat(Math.max(1, columns))}`;

function isHeadingRow(row: HTMLTableRowElement): boolean {
  const parent = row.parentNode as HTMLElement | null;
  if (parent?.nodeName === 'THEAD') return true;
  const table = row.closest('table');
  return table?.rows[0] === row && Array.from(row.cells).every((c) => c.nodeName === 'TH');
}

/**
 * Tables become GFM tables, which the read-me's renderer shows as tables
 * (the converter alone leaves their cells as run-together text). A table
 * without a heading row takes its first row as one.
 */
function addTableRules(service: TurndownService): void {
  service.addRule('tableCell', {
    filter: ['th', 'td'],
    replacement: (content, node) => {
      const first = (node as HTMLElement).previousElementSibling === null;
      const text = content.trim().replace(/\n+/g, ' ').replace(/\|/g, '\\|');
      return `${first ? '| ' : ' '}${text} |`;
    },
  });
  service.addRule('tableRow', {
    filter: 'tr',
    replacement: (content, node) => {
      const row = node as HTMLTableRowElement;
      return `\n${content}${isHeadingRow(row) ? `\n${separatorLine(row.cells.length)}` : ''}`;
    },
  });
  service.addRule('tableSection', {
    filter: ['thead', 'tbody', 'tfoot'],
    replacement: (content) => content,
  });
  service.addRule('table', {
    filter: 'table',
    replacement: (content, node) => {
      const lines = content.split('\n').filter((l) => l.trim() !== '');
      if (lines.length === 0) return '';
      if (!SEPARATOR.test(lines.join('\n'))) {
        lines.splice(1, 0, separatorLine((node as HTMLTableElement).rows[0]?.cells.length ?? 1));
      }
      return `\n\n${lines.join('\n')}\n\n`;
    },
  });
}

/**
 * HTML text → Markdown. The HTML is parsed into a detached document first,
 * so none of its scripts run and none of its images or styles load.
 */
export async function htmlToMarkdown(html: string | null | undefined): Promise<string> {
  if (!html) return '';
  const service = await loadConverter();
  const body = new DOMParser().parseFromString(`<!doctype html><body>${html}</body>`, 'text/html').body;
  return service.turndown(body);
}

/**
 * An address as a browser on the library page would resolve it: one with a
 * scheme (in any letter case) is already absolute, "//host/path" takes the
 * library's scheme, and a path is joined to the library's base (a mirror's
 * path included).
 */
export function toAbsoluteUrl(url: string, base: string): string {
  if (/^[a-z][a-z0-9+.-]*:/i.test(url)) {
    // The scheme and host as a browser writes them (lower case); other schemes as they are.
    if (!/^https?:/i.test(url)) return url;
    try {
      return new URL(url).href;
    } catch {
      return url;
    }
  }
  if (url.startsWith('//')) {
    try {
      return new URL(url, `${base}/`).href;
    } catch {
      return url;
    }
  }
  return `${base}/${url.startsWith('/') ? url.slice(1) : url}`;
}

const IMAGE = /!\[([^\]]*)\]\(([^)]+)\)/g;
const SRC = /src=(["'])([^"']+)\1/g;
// Any link target, including the outer link of a linked image ("[![a](b)](c)");
// image targets are absolute by then and stay as they are.
const LINK_TARGET = /\]\(([^)\s]+)/g;
// A scheme ("mailto:", "https:") or an in-page anchor: left as they are.
const KEEP_LINK = /^(?:[a-z][a-z0-9+.-]*:|#)/i;

export function absolutizeUrls(markdown: string | null | undefined, base: string): string {
  if (!markdown) return '';
  const root = base.endsWith('/') ? base.slice(0, -1) : base;
  return outsideCode(markdown, (text) =>
    text
      .replace(IMAGE, (_m, alt: string, target: string) => `![${alt}](${toAbsoluteUrl(target, root)})`)
      .replace(SRC, (_m, _q: string, value: string) => `src="${toAbsoluteUrl(value, root)}"`)
      .replace(LINK_TARGET, (m, target: string) => (KEEP_LINK.test(target) && !/^https?:/i.test(target) ? m : `](${toAbsoluteUrl(target, root)}`)),
  );
}

const FENCE = /^\s*(`{3,}|~{3,})/;
const CODE_SPAN = /(`+)(?!`)[\s\S]*?[^`]\1(?!`)/g;

/**
 * Applies `rewrite` to the Markdown outside fenced code blocks and code
 * spans; code comes through unchanged. A fence closes on a line holding a
 * run of the same character at least as long; an unclosed one runs to the end.
 */
function outsideCode(markdown: string, rewrite: (text: string) => string): string {
  const out: string[] = [];
  let prose: string[] = [];
  const flush = () => {
    if (prose.length === 0) return;
    const text = prose.join('\n');
    let last = 0;
    let done = '';
    for (const m of text.matchAll(CODE_SPAN)) {
      done += rewrite(text.slice(last, m.index)) + m[0];
      last = (m.index ?? 0) + m[0].length;
    }
    out.push(done + rewrite(text.slice(last)));
    prose = [];
  };
  const lines = markdown.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const open = FENCE.exec(lines[i]);
    if (!open) {
      prose.push(lines[i]);
      continue;
    }
    flush();
    const marker = open[1];
    const block = [lines[i]];
    while (++i < lines.length) {
      block.push(lines[i]);
      const close = /^\s*(`+|~+)\s*$/.exec(lines[i]);
      if (close && close[1][0] === marker[0] && close[1].length >= marker.length) break;
    }
    out.push(block.join('\n'));
  }
  flush();
  return out.join('\n');
}

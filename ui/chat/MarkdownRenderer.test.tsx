import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { freshPlatform, settle } from '../test/harness';
import { CodeBlock, cutCodePieces, PIECE_LINES } from './CodeBlock';
import { clearHighlightCache, highlightCode, loadLanguage, type Highlight } from './highlighter';
import { buildPreviewDocument } from './htmlPreview';
import { getLanguageDisplayName } from './languages';
import Markdown from 'react-markdown';
import { Fragment } from 'react';
import { extendMarkdownBlocks, PIECE_LIMIT, splitMarkdownBlocks, type OpenFence } from './markdownBlocks';
import { limitNesting, MAX_NESTING } from './markdownDepth';
import { MarkdownRenderer, markdownOptions } from './MarkdownRenderer';

describe('MarkdownRenderer', () => {
  it('renders tables, task lists, footnotes, strikethrough and autolinks', () => {
    const md = [
      '| Name | Size |',
      '| --- | --- |',
      '| llama | 4 GB |',
      '',
      '- [x] done',
      '- [ ] open',
      '',
      'Gone ~~away~~ now, see https://example.com and a note.[^1]',
      '',
      '[^1]: The note.',
    ].join('\n');
    const { container } = render(<MarkdownRenderer content={md} className="extra" />);
    const root = container.firstElementChild!;
    expect(root).toHaveClass('markdown-content', 'extra');

    const table = container.querySelector('table')!;
    expect(table.parentElement).toHaveClass('overflow-x-auto');
    expect(screen.getByRole('columnheader', { name: 'Size' })).toBeInTheDocument();
    expect(screen.getByRole('cell', { name: '4 GB' })).toBeInTheDocument();

    const boxes = screen.getAllByRole('checkbox') as HTMLInputElement[];
    expect(boxes.map((b) => b.checked)).toEqual([true, false]);

    expect(container.querySelector('del')).toHaveTextContent('away');
    expect(screen.getByRole('link', { name: 'https://example.com' })).toHaveAttribute('href', 'https://example.com');
    expect(container.querySelector('section[data-footnotes]')).toHaveTextContent('The note.');
    expect(container.querySelector('sup a')).toBeInTheDocument();
  });

  it('shows raw HTML as text and runs none of it', async () => {
    const w = window as unknown as { __ran?: number };
    delete w.__ran;
    const md = 'Before <script>window.__ran = 1</script>\n\n<img src="x" onerror="window.__ran = 2">\n\n<a href="javascript:window.__ran=3">x</a>';
    const { container } = render(<MarkdownRenderer content={md} />);
    await settle();
    expect(container.querySelector('script, img, iframe')).toBeNull();
    expect(container.querySelector('a')).toBeNull();
    expect(container).toHaveTextContent('<script>window.__ran = 1</script>');
    expect(container).toHaveTextContent('<img src="x" onerror="window.__ran = 2">');
    expect(w.__ran).toBeUndefined();
  });

  it.each([
    ['http://example.com/a?b=1', 'http://example.com/a?b=1'],
    ['HTTPS://Example.COM/Path', 'https://example.com/Path'],
    ['mailto:someone@example.com', 'mailto:someone@example.com'],
    ['MailTo:someone@example.com', 'mailto:someone@example.com'],
    ['tel:+4930123', 'tel:+4930123'],
    ['TEL:+4930123', 'tel:+4930123'],
    ['javascript:alert(1)', null],
    ['data:text/html;base64,PGI+eDwvYj4=', null],
    ['file:///etc/passwd', null],
    ['ftp://example.com/f', null],
    ['xmpp:someone@example.com', null],
    ['/relative/page', null],
    ['#user-content-fn-1', null],
  ])('a link to %s opens %s outside and never navigates', (href, opened) => {
    const platform = freshPlatform();
    render(<MarkdownRenderer content={`[go](<${href}>)`} />);
    const link = screen.getByText('go');
    const notPrevented = fireEvent.click(link);
    expect(notPrevented).toBe(false);
    expect(platform.openedUrls).toEqual(opened ? [opened] : []);
  });

  it('logs a link the opener refuses', async () => {
    const platform = freshPlatform();
    platform.fail('plugin:opener|open_url', 'Not allowed to open url');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<MarkdownRenderer content="[go](https://example.com)" />);
    fireEvent.click(screen.getByText('go'));
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to open link:', expect.anything()));
  });

  it('turns fenced code with a language into a code block and all other code into chips', () => {
    const md = 'Use `ls` here.\n\n```\nplain fence\n```\n\n```c++\nint main() {}\n```\n\n```TS\nconst a = 1;\n```';
    const { container } = render(<MarkdownRenderer content={md} />);
    const blocks = screen.getAllByTestId('code-block');
    expect(blocks).toHaveLength(2);
    expect(screen.getAllByTestId('code-language').map((e) => e.textContent)).toEqual(['C', 'TS']);
    const chips = [...container.querySelectorAll('code.inline-code')].map((c) => c.textContent);
    expect(chips).toEqual(['ls', 'plain fence']);
    expect(container.querySelector('pre code.inline-code')).toBeNull();
  });
});

describe('Markdown pieces', () => {
  const fixtures = {
    'paragraphs and headings': '# Title\n\nOne\ntwo\n\n## Sub\n\nThree',
    'loose lists': '- a\n\n- b\n\n  continued\n\n1. one\n\n2. two\n\nAfter',
    'nested list': '- a\n  - b\n\n    deep\n\n- c',
    'fenced code with blank lines': '```python\ndef f():\n\n    return 1\n\nx\n```\n\ntext\n\n~~~\n\n```\n~~~\nend',
    'indented code': 'para\n\n    code line\n\n    more code\n\nafter',
    'quotes, rules and tables': '> q1\n\n> q2\n\n---\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\ntail',
    'fenced code alone in its pieces': '```ts\nconst a = 1;\n```\n\n```c++\nint x;\n```\n\n~~~\nplain\n~~~\n\n```ts\n```\n\ntext',
    'an open fence at the end': 'text\n\n```ts\nconst a = 1;\n\nmore\n',
    'an open fence without a language at the end': 'x\n\n~~~\nabc',
    'an open fence ending in blank lines': 'x\n\n```py\na\n\n\n',
    'closing fences of every shape': '```ts\na ``` b\n    ```\n~~~\n   ````\n\n````js\nx\n```\n`````\n\n~~~\n```\n ~~~~ \ntail',
    'html': '<div>\n\n<b>x</b>\n\n</div>\n\n<!-- a\n\n**b**\n\n-->\n\n<pre>\n\n*c*\n\n</pre>\n\n<!-- d -->\n\n*e*',
  };

  it.each(Object.entries(fixtures))('%s render the same in pieces as whole', async (_name, md) => {
    expect(splitMarkdownBlocks(md).join('\n')).toBe(md);
    const whole = render(
      <div className="markdown-content">
        <Markdown {...markdownOptions}>{md}</Markdown>
      </div>,
    ).container.innerHTML;
    cleanup();
    // Pieces past a task's parsing budget come in the frames after.
    const pieces = render(<MarkdownRenderer content={md} />).container;
    await waitFor(() => expect(pieces.innerHTML).toBe(whole));
  });

  it.each([
    ['alone in its piece', 'Intro\n\n```ts\nconst a = 1;\n', ['`', '``', '  ``']],
    ['after a paragraph in one piece', 'Intro\n```ts\nconst a = 1;\n', ['`', '``']],
    ['of a longer fence', 'Intro\n\n````ts\nconst a = 1;\n', ['``', '```']],
  ])('shows a closing fence still arriving, %s, as no line of code', async (_name, open, arriving) => {
    for (const fence of arriving) {
      render(<MarkdownRenderer content={open + fence} />);
      // Pieces past a task's parsing budget come in the frames after.
      expect((await screen.findByTestId('code-body')).textContent).toBe('const a = 1;');
      cleanup();
    }
    // A run of the other fence character is code.
    render(<MarkdownRenderer content={'~~~ts\nconst a = 1;\n``'} />);
    expect((await screen.findByTestId('code-body')).textContent).toBe('const a = 1;\n``');
  });

  it('keeps a text with definitions whole, and cuts between top-level blocks', () => {
    expect(splitMarkdownBlocks('A[^1]\n\nB\n\n[^1]: note')).toHaveLength(1);
    expect(splitMarkdownBlocks('A\n\nB\n\n```\nC\n\nD\n```')).toEqual(['A\n', 'B\n', '```\nC\n\nD\n```']);
  });

  it('splits a growing text as a whole split does, one character at a time', () => {
    const md = [...Object.values(fixtures), '1\n\n12. twelve\n\n-\n\n-x\n\nlast [^n]\n\n[^n]: note\n\nmore'].join('\n\n');
    let text = '';
    let blocks: string[] = [];
    let fence: OpenFence | null = null;
    let grewInFence = 0;
    for (const ch of md) {
      const next = text + ch;
      const extended = extendMarkdownBlocks(text, blocks, next, fence);
      expect(extended.blocks).toEqual(splitMarkdownBlocks(next));
      expect(extended.blocks.slice(0, extended.kept)).toEqual(blocks.slice(0, extended.kept));
      if (fence && extended.kept === blocks.length - 1) grewInFence++;
      text = next;
      blocks = extended.blocks;
      fence = extended.fence;
    }
    // The fixtures' fenced blocks grew without a split again.
    expect(grewInFence).toBeGreaterThan(100);
    // A text that does not continue the earlier one is split again whole.
    expect(extendMarkdownBlocks(text, blocks, 'A\n\nB', fence)).toMatchObject({ blocks: ['A\n', 'B'], kept: 0 });
  });
});

describe('long and deep answers', () => {
  // Long documents without blank lines where a cut would show: each is drawn
  // in its pieces, put together as the renderer puts them, and compared with
  // the whole drawn at once.
  const rows = (n: number, row: (i: number) => string) => Array.from({ length: n }, (_, i) => row(i)).join('\n');
  const longDocuments: Record<string, string> = {
    'a table without outer pipes': `a | b | c\n--- | --- | ---\n${rows(700, (i) => `cell ${i} | **b** ${i} | \`c\``)}\n# After`,
    'a table with outer pipes': `| a | b |\n|---|:-:|\n${rows(700, (i) => `| row ${i} with words | ${i} |`)}\nafter`,
    'a long list': rows(900, (i) => `- item ${i} with a few words`),
    'an ordered list with lazy lines': rows(650, (i) => `${i + 1}. item ${i}\nlazy line ${i}`),
    'a nested list': rows(450, (i) => `- item ${i}\n  - sub ${i}\n    1. deep ${i}`),
    'a long quote': rows(900, (i) => `> quoted line ${i}${i % 50 === 0 ? '\n> # heading in a quote' : ''}`),
    'a ~~~ fence': `~~~\n${rows(1300, (i) => (i % 30 === 0 ? '# not a heading\n```' : `code line ${i}`))}\n~~~\n# After`,
    'indented code': `Para\n\n${rows(1200, (i) => `    code ${i} # x`)}\n# After\n${rows(10, (i) => `    not code ${i}`)}`,
    'an HTML block': `<div>\n${rows(900, (i) => (i % 40 === 0 ? '# not a heading' : `<span>html ${i}</span>`))}\n</div>\n# After`,
    'CJK prose': rows(900, (i) => (i % 120 === 119 ? `# 第${i}节` : `这是第${i}行中文文字，没有空行，**粗体**和\`代码\`。`)),
    'headings between tables and lists': rows(500, (i) => `# Part ${i}\nx | y\n-|-\n${i} | ${i}\n- a ${i}\n- b ${i}\n> q ${i}`),
    'fences at the margin between lists': rows(300, (i) => `\`\`\`\ncode ${i}\n\`\`\`\n- item ${i}\n- item\n${'word '.repeat(10)}`),
    'a fence indented in a list item': rows(400, (i) => `- item ${i}\n  \`\`\`\n  code ${i}\n\`\`\`\n# inside or not ${i}\n${'word '.repeat(8)}`),
    'HTML tags alone on a line': rows(500, (i) => `# H ${i}\n<custom-tag a="1">\n# not a heading ${i}\n${'text '.repeat(8)}`),
  };

  /** The document drawn in its pieces as the renderer puts them together, and drawn whole. */
  const drawnBothWays = (md: string) => {
    const pieces = splitMarkdownBlocks(md);
    expect(pieces.join('\n')).toBe(md);
    const inPieces = render(
      <div className="markdown-content">
        {pieces.map((piece, i) => (
          <Fragment key={i}>
            {i > 0 && '\n'}
            <Markdown {...markdownOptions}>{piece}</Markdown>
          </Fragment>
        ))}
      </div>,
    ).container.innerHTML;
    cleanup();
    const whole = render(
      <div className="markdown-content">
        <Markdown {...markdownOptions}>{md}</Markdown>
      </div>,
    ).container.innerHTML;
    cleanup();
    return { pieces, inPieces, whole };
  };
  /** Grown as a stream grows, the text is cut as the whole is. */
  const growsAsSplit = (md: string) => {
    let text = '';
    let blocks: string[] = [];
    let fence: OpenFence | null = null;
    for (let at = 0; at < md.length; at += 1531) {
      const next = md.slice(0, at + 1531);
      const extended = extendMarkdownBlocks(text, blocks, next, fence);
      expect(extended.blocks).toEqual(splitMarkdownBlocks(next));
      ({ blocks, fence } = extended);
      text = next;
    }
  };

  it.each(Object.entries(longDocuments))('draws %s in its pieces as the whole document drawn at once', (_name, md) => {
    expect(md.length).toBeGreaterThan(PIECE_LIMIT);
    const { inPieces, whole } = drawnBothWays(md);
    expect(inPieces).toBe(whole);
    growsAsSplit(md);
  });

  // A long paragraph of plain lines (a pasted file quoted back) is cut at
  // line breaks, where it goes on as a paragraph of its own: otherwise a
  // streaming answer parses all of it again on every update. Paragraphs that
  // began as a quote or a list item, whose plain lines are their lazy lines,
  // are not cut.
  const plainLines = (n: number, from = 0) => rows(n, (i) => `line ${i + from}: plain text with **bold**, \`code\` and a [link](https://example.com/${i}).`);
  const paragraphs: Record<string, { md: string; cut: boolean }> = {
    'a pasted file quoted back': {
      md: `You said: "the file\n\n<file_attachment name="a.txt" size="9" type="text/plain">\n${plainLines(2500)}\n</file_attachment>"`,
      cut: true,
    },
    'plain lines around a table': { md: `${plainLines(400)}\nx | y\n--|--\n1 | 2\n${plainLines(400, 400)}`, cut: true },
    'plain lines then a heading underline': { md: `${plainLines(300)}\nTitle\n===\n${plainLines(300, 300)}`, cut: true },
    // A tag alone on a line where the paragraph would be cut: a piece that
    // began with it would make it an HTML block, inline in the paragraph.
    'plain lines with a tag alone on a line where a cut would fall': {
      md: (() => {
        const lines = plainLines(600).split('\n');
        lines[splitMarkdownBlocks(lines.join('\n'))[0].split('\n').length] = '<custom-tag a="1">';
        return lines.join('\n');
      })(),
      cut: false,
    },
    'a quote with lazy lines': { md: `> quoted\n${plainLines(500)}`, cut: false },
    'a list item with lazy lines': { md: `- item\n${plainLines(500)}`, cut: false },
    'an HTML block': { md: `<div>\n${plainLines(500)}`, cut: false },
  };
  it.each(Object.entries(paragraphs))('draws %s in pieces as drawn whole, its paragraph cut only at line breaks', (_name, { md, cut }) => {
    expect(md.length).toBeGreaterThan(PIECE_LIMIT);
    const { pieces, inPieces, whole } = drawnBothWays(md);
    if (!cut) expect(pieces).toHaveLength(1);
    else {
      expect(pieces[0].length).toBeLessThan(PIECE_LIMIT + 200);
      // Plain lines after a table are its rows, and after a heading
      // underline they wait for a blank line: only a paragraph of plain
      // lines from its start is cut.
      if (!/\n(--|==)/.test(md)) for (const piece of pieces) expect(piece.length).toBeLessThan(PIECE_LIMIT + 200);
    }
    if (!cut) expect(inPieces).toBe(whole);
    // Drawn as the document with a blank line at each cut between two plain
    // lines: the paragraph goes on as another, nothing else changes.
    const plainLine = /^[^\s|#>*+\-`~\d=_<][^|]*$/;
    const withBreaks = pieces
      .map((p, i) => (i + 1 < pieces.length && plainLine.test(p.slice(p.lastIndexOf('\n') + 1)) && plainLine.test(pieces[i + 1].split('\n')[0]) ? `${p}\n` : p))
      .join('\n');
    expect(inPieces).toBe(render(<div className="markdown-content"><Markdown {...markdownOptions}>{withBreaks}</Markdown></div>).container.innerHTML);
    cleanup();
    growsAsSplit(md);
  });

  it('cuts a long text without blank lines where a heading or a fence at the margin ends the block above', () => {
    for (const name of ['headings between tables and lists', 'fences at the margin between lists', 'CJK prose']) {
      const pieces = splitMarkdownBlocks(longDocuments[name]);
      expect(pieces.length, name).toBeGreaterThan(1);
      // Each piece ends at the first such place past the limit.
      for (const piece of pieces.slice(0, -1)) expect(piece.length, name).toBeLessThan(PIECE_LIMIT + 4000);
    }
    for (const name of ['a table without outer pipes', 'a long list', 'a long quote', 'an HTML block', 'a fence indented in a list item']) {
      expect(splitMarkdownBlocks(longDocuments[name]).length, name).toBeLessThanOrEqual(2);
    }
  });

  it('cuts a runaway line at spaces, the space standing for the cut, and grows as a whole split does', () => {
    const line = Array.from({ length: 3000 }, (_, i) => `<file_attachment name="f${i}" size="1">`).join(' ');
    const md = `Intro\n\n${line}\nTail line\n\n|${'x'.repeat(PIECE_LIMIT + 10)} |`;
    const whole = splitMarkdownBlocks(md);
    expect(whole.length).toBeGreaterThan(5);
    expect(whole.join('\n').replace(/\n/g, ' ')).toBe(md.replace(/\n/g, ' '));
    expect(whole.join('\n').length).toBe(md.length);
    for (const piece of whole) expect(piece.length).toBeLessThan(PIECE_LIMIT + 100 + (piece.startsWith('|') ? PIECE_LIMIT : 0));
    // A table row is never cut.
    expect(whole.at(-1)).toBe(`|${'x'.repeat(PIECE_LIMIT + 10)} |`);
    let text = '';
    let blocks: string[] = [];
    for (let at = 0; at < md.length; at += 997) {
      const next = md.slice(0, at + 997);
      blocks = extendMarkdownBlocks(text, blocks, next).blocks;
      expect(blocks).toEqual(splitMarkdownBlocks(next));
      text = next;
    }
  });

  it('cuts a runaway line only where what follows the cut goes on as plain text', () => {
    // Words that would begin a list item, heading, quote, rule, setext line
    // or HTML block at the start of a line.
    const words = ['plain', '-', '#', '>', '1.', '2)', '+', '*', '<em>x</em>', '==', '___', '~~~', '   ', 'text'];
    const line = Array.from({ length: 9000 }, (_, i) => words[i % words.length]).join(' ');
    const md = `Intro\n\n${line}\n\nEnd`;
    const pieces = splitMarkdownBlocks(md);
    expect(pieces.length).toBeGreaterThan(3);
    expect(pieces.join('\n').replace(/\n/g, ' ')).toBe(md.replace(/\n/g, ' '));
    const inPieces = render(
      <div className="markdown-content">
        {pieces.map((piece, i) => (
          <Markdown key={i} {...markdownOptions}>
            {piece}
          </Markdown>
        ))}
      </div>,
    ).container.innerHTML;
    // Every piece of the line is one paragraph, as the line is drawn whole.
    expect(inPieces).not.toMatch(/<(ul|ol|li|h\d|blockquote|hr|pre|code|table)\b/);
    expect(inPieces.match(/<p\b/g)?.length).toBe(pieces.length);
    growsAsSplit(md);
  });

  it('parses within a budget per task and the pieces past it in the frames after', async () => {
    // While the clock is slowed each parse takes 25 ms: a task parses two pieces.
    let now = 0;
    const slowly = <T,>(run: () => T): T => {
      const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 25));
      try {
        return run();
      } finally {
        clock.mockRestore();
      }
    };
    const text = Array.from({ length: 6 }, (_, i) => `Paragraph **${i}**.`).join('\n\n');
    const { container } = slowly(() => render(<MarkdownRenderer content={text} />));
    expect(container.querySelectorAll('strong').length).toBe(2);
    // Slowed all along, the pieces left come two a frame until all are there.
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 25));
    try {
      await waitFor(() => expect(container.querySelectorAll('strong').length).toBe(6));
    } finally {
      clock.mockRestore();
    }
    expect(container.textContent).toBe(['Paragraph 0.', ...[1, 2, 3, 4, 5].map((i) => `\nParagraph ${i}.`)].join(''));
    // A piece that grows past the budget keeps what it showed until then.
    const { container: growing, rerender } = render(<MarkdownRenderer content={'A *a*.\n\nB *b*.\n\nC'} />);
    await waitFor(() => expect(growing.textContent).toBe('A a.\nB b.\nC'));
    slowly(() => rerender(<MarkdownRenderer content={'A *a* 2.\n\nB *b* 2.\n\nC *grows*.'} />));
    expect(growing.textContent).toBe('A a 2.\nB b 2.\nC');
    await waitFor(() => expect(growing.textContent).toBe('A a 2.\nB b 2.\nC grows.'));
  });

  it('draws a long answer only at its end while it grows: the end it leaves keeps its elements, what it passes is not drawn', async () => {
    const observed: Element[] = [];
    let observers = 0;
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor() {
          observers++;
        }
        observe(el: Element) {
          observed.push(el);
        }
        unobserve() {}
        disconnect() {}
      },
    );
    try {
      const paragraphs = (n: number) => Array.from({ length: n }, (_, i) => `Paragraph ${i}.`).join('\n\n');
      const { container, rerender } = render(<MarkdownRenderer content={paragraphs(100)} />);
      const shown = (i: number) => [...container.querySelectorAll('p')].find((p) => p.textContent === `Paragraph ${i}.`);
      // Pieces past a task's parsing budget come in the frames after.
      await waitFor(() => expect(shown(99)).toBeDefined());
      // Growing past the limit of groups drawn in full draws none of them anew.
      const early = shown(50)!;
      expect(early).toBeDefined();
      rerender(<MarkdownRenderer content={paragraphs(200)} />);
      await waitFor(() => expect(shown(199)).toBeDefined());
      expect(shown(50)).toBe(early);
      const leaving = shown(199)!;
      // A fast stream adds many pieces in one update.
      rerender(<MarkdownRenderer content={paragraphs(400)} />);
      await waitFor(() => expect(shown(399)).toBeDefined());
      // The end that was drawn is the same element, not drawn anew.
      expect(shown(199)).toBe(leaving);
      // The pieces passed over in one update stand as empty blocks; the new end is drawn.
      expect(shown(300)).toBeUndefined();
      expect(shown(399)).toBeDefined();
      expect(container.querySelectorAll('[data-deferred]').length).toBeGreaterThan(10);
      // One observer watches every group.
      expect(observed.length).toBeGreaterThan(10);
      expect(observers).toBe(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  const depth = (el: Element): number => Math.max(0, ...[...el.children].map((c) => depth(c) + (/^(UL|OL|BLOCKQUOTE)$/.test(c.tagName) ? 1 : 0)));
  it.each([
    ['list markers on one line', `${'- '.repeat(10_000)}END`],
    ['ordered markers on one line', `${'1. '.repeat(10_000)}END`],
    ['quote markers', `${'>'.repeat(10_000)}END`],
    ['quotes and lists mixed', `${'> - '.repeat(5_000)}END`],
    ['indented items, one a line', `${Array.from({ length: 600 }, (_, i) => `${' '.repeat(2 * i)}- item ${i}`).join('\n')}\n${' '.repeat(1200)}- END`],
    ['quotes deepening line by line', Array.from({ length: 600 }, (_, i) => `${'> '.repeat(i)}line ${i}`).join('\n') + '\n' + '> '.repeat(600) + 'END'],
  ])('shows %s flat past the limit, with all the text', async (_, md) => {
    const { container } = render(<MarkdownRenderer content={md} />);
    await waitFor(() => expect(container.textContent).toContain('END'));
    expect(depth(container)).toBeLessThanOrEqual(MAX_NESTING);
    expect(depth(container)).toBeGreaterThan(MAX_NESTING / 2);
    expect(container.textContent).toContain('END');
  });

  it('leaves nesting within the limit, fenced code and rules alone', () => {
    for (const md of [
      '- a\n  - b\n    - c\n\n> > quoted',
      '```\n' + '> '.repeat(100) + 'code\n```',
      '- '.repeat(MAX_NESTING - 1) + 'fine',
      '- '.repeat(100).trim(),
    ]) {
      expect(limitNesting(md)).toBe(md);
    }
  });
});

describe('CodeBlock', () => {
  it('names the language, counts lines, highlights with One Dark and copies', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.assign(navigator, { clipboard: { writeText } });
    render(<CodeBlock code={'def f():\n    return 1'} language="Python" />);
    expect(screen.getByTestId('code-language')).toHaveTextContent('Python');
    expect(screen.getByTestId('code-lines')).toHaveTextContent('2 lines');
    // One Dark's keyword colour once the grammar has loaded.
    await waitFor(() => expect(screen.getByText('def')).toHaveStyle({ color: '#C678DD' }));
    // Text in the block's own colour is bare, and neighbours that look alike are one element.
    const tokens = [...screen.getByTestId('code-body').querySelectorAll<HTMLElement>('span[class^="tok-"]')];
    expect(tokens.length).toBeGreaterThan(1);
    expect(tokens.every((s) => getComputedStyle(s).color !== 'rgb(171, 178, 191)')).toBe(true);
    expect(tokens.every((s) => s.nextSibling === null || (s.nextSibling as Element).className !== s.className)).toBe(true);
    expect(screen.getByTestId('code-body')).toHaveStyle({ background: '#282c34' });

    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await screen.findByRole('button', { name: 'Copied' });
    expect(writeText).toHaveBeenCalledWith('def f():\n    return 1');

    fireEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    expect(screen.queryByTestId('code-body')).toBeNull();
  });

  it('cuts long code into pieces, reading only the new text as it grows', () => {
    const lines = Array.from({ length: 1000 }, (_, i) => `line ${i}`);
    let cut = cutCodePieces('', null);
    for (let n = 1; n <= lines.length; n += 37) {
      const code = lines.slice(0, n).join('\n') + '\nhalf a li';
      const before = cut.pieces;
      cut = cutCodePieces(code, cut);
      expect(cut.pieces.join('\n')).toBe(code);
      expect(cut.lineCount).toBe(n + 1);
      expect(cut.pieces.slice(0, -1).every((p) => p.split('\n').length === PIECE_LINES)).toBe(true);
      // Whole pieces from before are the same strings, not cut again.
      for (let i = 0; i < before.length - 1; i++) expect(cut.pieces[i]).toBe(before[i]);
    }
    expect(cutCodePieces('other', cut).pieces).toEqual(['other']);
  });

  it('highlights a long block only in the pieces near the view', async () => {
    const observed: Array<{ el: Element; cb: IntersectionObserverCallback }> = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private cb: IntersectionObserverCallback) {}
        observe(el: Element) {
          observed.push({ el, cb: this.cb });
        }
        unobserve() {}
        disconnect() {}
      },
    );
    try {
      await loadLanguage('python');
      const code = Array.from({ length: 5000 }, (_, i) => `def f${i}(): return ${i}`).join('\n');
      const { container } = render(<CodeBlock code={code} language="python" />);
      expect(screen.getByTestId('code-lines')).toHaveTextContent('5000 lines');
      const pieces = [...screen.getByTestId('code-body').querySelectorAll('code > span')];
      expect(pieces).toHaveLength(5000 / PIECE_LINES);
      expect(container.querySelectorAll('span[class^="tok-"]')).toHaveLength(0);
      // The second piece comes into view.
      const second = observed.find((o) => o.el === pieces[1])!;
      act(() => second.cb([{ isIntersecting: true, target: second.el } as unknown as IntersectionObserverEntry], {} as IntersectionObserver));
      const coloured = [...container.querySelectorAll('span[class^="tok-"]')];
      expect(coloured.length).toBeGreaterThan(0);
      expect(coloured.every((s) => pieces[1].contains(s))).toBe(true);
      expect(pieces[1].textContent).toBe(code.split('\n').slice(PIECE_LINES, 2 * PIECE_LINES).join('\n'));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('shows an unknown language as plain text', async () => {
    render(<CodeBlock code="some words" language="nosuchlanguage" />);
    expect(screen.getByTestId('code-language')).toHaveTextContent('NOSUCHLANGUAGE');
    await loadLanguage('nosuchlanguage');
    await settle();
    expect(screen.getByTestId('code-body')).toHaveTextContent('some words');
    expect(screen.getByTestId('code-lines')).toHaveTextContent(/^1 line$/);
  });

  it('opens HTML in a preview window of its own', async () => {
    const platform = freshPlatform();
    platform.handle('plugin:webview|create_webview_window', () => null);
    render(<CodeBlock code="<p>Hi</p>" language="html" />);
    fireEvent.click(screen.getByRole('button', { name: 'Preview' }));
    await waitFor(() => expect(platform.callsOf('plugin:webview|create_webview_window')).toHaveLength(1));
    const [{ label, options }] = platform.callsOf('plugin:webview|create_webview_window');
    expect(label).toMatch(/^html-preview-\d+$/);
    expect(options).toMatchObject({ title: 'HTML Preview', width: 800, height: 600 });
    expect(options.url).toBe(`data:text/html;charset=utf-8,${encodeURIComponent(buildPreviewDocument('<p>Hi</p>'))}`);
    expect(screen.queryByRole('button', { name: 'Preview' })).toBeInTheDocument();
  });

  it('offers no preview for other languages', () => {
    render(<CodeBlock code="<p>Hi</p>" language="xml" />);
    expect(screen.queryByRole('button', { name: 'Preview' })).toBeNull();
  });
});

describe('code helpers', () => {
  it.each([
    ['Python', 'Python'],
    ['TS', 'TS'],
    ['zig', 'ZIG'],
    ['objectivec', 'Objective-C'],
  ])('display name of %s is %s', (lang, name) => expect(getLanguageDisplayName(lang)).toBe(name));

  it('wraps a fragment in a page and keeps a whole document as it is', () => {
    const wrapped = buildPreviewDocument('<p>x</p>');
    expect(wrapped.startsWith('<!DOCTYPE html>\n<html>\n<head>\n<meta charset="UTF-8">')).toBe(true);
    expect(wrapped).toContain('<body>\n<p>x</p>\n</body>');
    for (const doc of ['  <!DocType html><p>x</p>', '<HTML><body>x</body></HTML>']) expect(buildPreviewDocument(doc)).toBe(doc);
  });

  it('highlights a growing block line by line exactly as a whole', async () => {
    await loadLanguage('typescript');
    const code = '/* a comment\n   over lines */\nconst s = `tpl\n${1 + 2}`;\nfunction f(x: number) {\n  return x; // done\n}\n';
    let previous: Highlight | null = null;
    for (let i = 1; i <= code.length; i += 3) {
      clearHighlightCache();
      previous = highlightCode(code.slice(0, i), 'typescript', previous) ?? previous;
    }
    clearHighlightCache();
    previous = highlightCode(code, 'typescript', previous);
    clearHighlightCache();
    const whole = highlightCode(code, 'typescript', null);
    expect(previous!.lines).toEqual(whole!.lines);
  });

  it('highlights within a budget in parts, the rest plain, ending as a whole does', async () => {
    await loadLanguage('typescript');
    const code = Array.from({ length: 130 }, (_, i) => (i === 40 ? '/* a comment' : i === 41 ? '   over two chunks */' : `const v${i} = \`t\${${i}}\`;`)).join('\n');
    clearHighlightCache();
    const whole = highlightCode(code, 'typescript', null)!;
    clearHighlightCache();
    // A budget already spent still tokenises one chunk of lines a call.
    let part = highlightCode(code, 'typescript', null, 0)!;
    expect(part.complete).toBe(false);
    expect(part.lines).toHaveLength(130);
    expect(part.lines.slice(0, 40)).toEqual(whole.lines.slice(0, 40));
    expect(part.lines[41]).toEqual([{ content: '   over two chunks */' }]);
    let calls = 1;
    while (!part.complete) {
      part = highlightCode(code, 'typescript', part, 0)!;
      calls++;
    }
    expect(calls).toBe(4);
    expect(part.lines).toEqual(whole.lines);
    // Once a block grown in parts is whole again, its last whole version
    // leaves the cache (a result from the cache has nothing to go on from).
    clearHighlightCache();
    const head = code.slice(0, 200);
    let grown = highlightCode(code, 'typescript', highlightCode(head, 'typescript', null), 0)!;
    while (!grown.complete) grown = highlightCode(code, 'typescript', grown, 0)!;
    expect(highlightCode(head, 'typescript', null)!.stableLength).toBeGreaterThan(0);
    expect(highlightCode(code, 'typescript', null)!.stableLength).toBe(0);
  });

  it('shows a block plain where its highlighting has not reached yet, and highlights the rest frame by frame', async () => {
    await loadLanguage('typescript');
    clearHighlightCache();
    const code = Array.from({ length: 3000 }, (_, i) => `const v${i}: number = ${i}; // line ${i}`).slice(0, 1900).join('\n');
    const { container } = render(<CodeBlock code={code} language="typescript" />);
    // Past one piece's length the lines stand in runs, each laid out only near the view.
    const runs = () => [...container.querySelectorAll<HTMLElement>('[style*="content-visibility"]')];
    expect(runs()).toHaveLength(10);
    expect(runs().map((r) => r.textContent).join('\n')).toBe(code);
    const coloured = (run: HTMLElement) => run.querySelector('span[class^="tok-"]') !== null;
    expect(coloured(runs()[9])).toBe(false);
    // Some forty frames of work, each a render of the whole block: minutes
    // on a machine whose every core is busy.
    await waitFor(() => expect(coloured(runs()[9])).toBe(true), { timeout: 300_000 });
    expect(runs().map((r) => r.textContent).join('\n')).toBe(code);
    cleanup();
  }, 360_000);
});

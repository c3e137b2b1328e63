// Splitting a Markdown text into top-level pieces that render the same
// apart as together, so a streaming answer re-parses only its last piece
// while the pieces before it come from the cache.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
// A line that may continue the block before a blank line: indented content,
// or a list item that joins the list above.
const CONTINUES = /^(\s|[-*+](\s|$)|\d{1,9}[.)](\s|$))/;
// HTML blocks that run over blank lines up to their end marker.
const HTML_BLOCKS: Array<[RegExp, RegExp]> = [
  [/^ {0,3}<(script|pre|style|textarea)(\s|>|$)/i, /<\/(script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];
// Link reference and footnote definitions reach across the whole text.
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:/m;

/**
 * The text cut after blank lines outside fenced code where the next line
 * starts a new top-level block. Joined with "\n" the pieces give the text
 * back. A text with definitions stays whole.
 */
export function splitMarkdownBlocks(text: string): string[] {
  if (DEFINITION.test(text)) return [text];
  const lines = text.split('\n');
  const blocks: string[] = [];
  let start = 0;
  let fence: { char: string; length: number } | null = null;
  let htmlEnd: RegExp | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (htmlEnd) {
      if (htmlEnd.test(line)) htmlEnd = null;
      continue;
    }
    if (fence) {
      const close = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(line);
      if (close && close[1][0] === fence.char && close[1].length >= fence.length) fence = null;
      continue;
    }
    const open = FENCE_OPEN.exec(line);
    if (open) {
      fence = { char: open[1][0], length: open[1].length };
      continue;
    }
    const html = HTML_BLOCKS.find(([start]) => start.test(line));
    if (html) {
      // The end marker may stand on the opening line itself.
      const rest = line.replace(html[0], '');
      if (!html[1].test(rest)) htmlEnd = html[1];
      continue;
    }
    const next = lines[i + 1];
    if (line.trim() === '' && i > start && next !== undefined && next.trim() !== '' && !CONTINUES.test(next)) {
      blocks.push(lines.slice(start, i + 1).join('\n'));
      start = i + 1;
    }
  }
  blocks.push(lines.slice(start).join('\n'));
  return blocks;
}

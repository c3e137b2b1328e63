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
// HTML blocks that run to the next blank line: the named block tags, and a
// line that is one whole tag. Matched at any indentation, for blocks inside
// list items too.
const HTML_TO_BLANK = [
  /^\s*<\/?(address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(\s|\/?>|$)/i,
  /^\s*(<[A-Za-z][A-Za-z0-9-]*(\s+[A-Za-z_:][\w.:-]*(\s*=\s*([^\s"'=<>`]+|'[^']*'|"[^"]*"))?)*\s*\/?>|<\/[A-Za-z][A-Za-z0-9-]*\s*>)\s*$/,
];
/**
 * A piece without blank lines may still be long (a long table or list, a
 * pasted file): past this many characters it is cut where a block ends for
 * certain, so a streaming answer parses about this much again per update
 * where the text allows it.
 */
export const PIECE_LIMIT = 16_000;
// A line at the margin that ends whatever block stands above it (paragraph,
// table, list, quote, indented code) and starts a new one: an ATX heading or
// a fence. Only HTML blocks and fenced code run on past it.
const ENDS_ABOVE = /^(#{1,6}([ \t]|$)|`{3,}[^`]*$|~{3,})/;
// A heading at the margin is one line: the next line starts a new block.
const HEADING = /^#{1,6}([ \t]|$)/;
// A line that opens a paragraph of its own after a blank line: not a list
// item, quote, heading, fence, indented code or table row (HTML blocks are
// known by their own patterns).
const PLAIN_LINE = /^[^\s|#>*+\-`~\d=_]|^\d+[^\d.)]/;

/**
 * The text cut after blank lines outside fenced code where the next line
 * starts a new top-level block; and a piece longer than `PIECE_LIMIT`
 * before or after a heading or a fenced block at the margin, or at a line
 * break inside a paragraph of plain lines itself longer than that (it goes
 * on as a paragraph of its own: a pasted file quoted back). Joined with
 * "\n" the pieces give the text back, except that a paragraph's single
 * line longer than the piece limit (a runaway line) is cut too, at a space
 * about every `PIECE_LIMIT` characters, the space standing where the line
 * feed would be: that line would otherwise be parsed whole on every update.
 * A text with definitions stays whole.
 */
export function splitMarkdownBlocks(text: string): string[] {
  return splitBlocks(text).blocks;
}

/** A fenced code block still open at the end of a text, with its opening line whole. */
export interface OpenFence {
  char: string;
  length: number;
}

/** The pieces, and the fenced block the text ends inside, if any. */
function splitBlocks(text: string): { blocks: string[]; fence: OpenFence | null } {
  if (DEFINITION.test(text)) return { blocks: [text], fence: null };
  const lines = text.split('\n');
  const blocks: string[] = [];
  let start = 0;
  // What is left of line `start` after a cut inside it, when there was one.
  let rest: string | null = null;
  const piece = (to: number, last?: string) => {
    const part = lines.slice(start, to);
    if (rest !== null && part.length > 0) part[0] = rest;
    if (last !== undefined) part.push(last);
    rest = null;
    return part.join('\n');
  };
  const cut = (at: number) => {
    blocks.push(piece(at));
    start = at;
    size = 0;
  };
  let fence: OpenFence | null = null;
  // Whether the open fence opened at the margin, where it is a top-level block.
  let fenceAtMargin = false;
  // Whether the open fence's opening line may still grow (it is the last line).
  let fenceLineLast = false;
  let htmlEnd: RegExp | null = null;
  // Inside an HTML block that runs to the next blank line.
  let htmlToBlank = false;
  // A fence opened with an indent may belong to a list item and end with it,
  // unseen here: cuts for length wait for the next blank line.
  let unsure = false;
  let size = 0;
  // Whether the lines since the paragraph's start are all plain text: such a
  // paragraph (a pasted file, a long answer without blank lines) may be cut
  // at a line break past the limit, where it goes on as a paragraph of its
  // own. Nothing else can be cut there unseen: a paragraph that began as a
  // list item or a quote takes plain lines as its own lazy lines.
  let plainParagraph = false;
  // How long that paragraph is so far (since its last cut): only a paragraph
  // itself past the limit is cut, not one that a heading soon ends.
  let paragraphSize = 0;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const next = lines[i + 1];
    if (htmlEnd) {
      if (htmlEnd.test(line)) htmlEnd = null;
      continue;
    }
    if (fence) {
      plainParagraph = false;
      size += line.length + 1;
      if (closesFence(line, fence)) {
        fence = null;
        // After a top-level fenced block the next line starts a block of its own.
        if (fenceAtMargin && !unsure && !htmlToBlank && size > PIECE_LIMIT && i + 2 < lines.length && next.trim() !== '') cut(i + 1);
      }
      continue;
    }
    const open = FENCE_OPEN.exec(line);
    if (open && !(open[1][0] === '`' && line.slice(line.indexOf(open[1]) + open[1].length).includes('`'))) {
      fence = { char: open[1][0], length: open[1].length };
      fenceAtMargin = line[0] === open[1][0];
      if (!fenceAtMargin) unsure = true;
      fenceLineLast = i === lines.length - 1;
      size += line.length + 1;
      plainParagraph = false;
      continue;
    }
    const html = HTML_BLOCKS.find(([start]) => start.test(line));
    if (html) {
      // The end marker may stand on the opening line itself.
      const rest = line.replace(html[0], '');
      if (!html[1].test(rest)) htmlEnd = html[1];
      plainParagraph = false;
      continue;
    }
    if (line.trim() === '') {
      htmlToBlank = false;
      unsure = false;
      if (i > start && next !== undefined && next.trim() !== '' && !CONTINUES.test(next)) {
        cut(i + 1);
        continue;
      }
    } else if (HTML_TO_BLANK.some((r) => r.test(line))) {
      htmlToBlank = true;
    }
    // A runaway line, a paragraph of its own, is cut at spaces past the
    // limit; a space at the very end waits for what follows it.
    const paragraphStart = i === start || lines[i - 1].trim() === '' || HEADING.test(lines[i - 1]);
    const plain = PLAIN_LINE.test(line) && !line.includes('|') && !htmlToBlank && !unsure;
    plainParagraph = plain && (paragraphStart || plainParagraph);
    paragraphSize = plainParagraph ? (paragraphStart ? 0 : paragraphSize) + line.length + 1 : 0;
    if (line.length > PIECE_LIMIT && paragraphStart && PLAIN_LINE.test(line) && !line.includes('|') && !htmlToBlank && !unsure) {
      let from = 0;
      for (let at = runawayCut(line, PIECE_LIMIT); at >= 0; at = runawayCut(line, from + PIECE_LIMIT)) {
        blocks.push(piece(i, line.slice(from, at)));
        start = i;
        from = at + 1;
        rest = line.slice(from);
      }
      size = from > 0 ? line.length - from + 1 : size + line.length + 1;
    } else {
      size += line.length + 1;
    }
    // A cut for length where a block ends for certain: before a heading or
    // fence at the margin, or after a heading. Both lines are whole (a line
    // follows them), so neither can still change what it is.
    if (size > PIECE_LIMIT && !htmlToBlank && !unsure && next !== undefined && i + 2 < lines.length && next.trim() !== '') {
      if (ENDS_ABOVE.test(next) || HEADING.test(line)) cut(i + 1);
      // Inside a long paragraph of plain lines, before a plain line whose
      // next line is plain too (so neither can turn what stands above into
      // a table or a heading).
      else if (plainParagraph && paragraphSize > PIECE_LIMIT && isPlain(next) && isPlain(lines[i + 2])) cut(i + 1);
    }
  }
  blocks.push(piece(lines.length));
  return { blocks, fence: fenceLineLast ? null : fence };
}

/**
 * The first space at or past `from` in a runaway line where it can be cut:
 * what follows goes on as plain text of a paragraph of its own (not a list
 * item, heading, quote, rule, indented code or HTML block), and a space at
 * the very end waits for what follows it. -1 when there is none.
 */
function runawayCut(line: string, from: number): number {
  for (let at = line.indexOf(' ', from); at >= 0 && at < line.length - 1; at = line.indexOf(' ', at + 1)) {
    // Enough of what follows to see past a run of digits to what ends it.
    if (isPlain(line.slice(at + 1, at + 24))) return at;
  }
  return -1;
}

// Nor a tag at its start: a piece that began with it would make it an HTML
// block, where inside the paragraph it is inline.
const isPlain = (line: string) => PLAIN_LINE.test(line) && !line.includes('|') && line[0] !== '<';

const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})\s*$/;

/** Whether a line closes a fenced block opened with `fence`. */
function closesFence(line: string, fence: OpenFence): boolean {
  const close = FENCE_CLOSE.exec(line);
  return close !== null && close[1][0] === fence.char && close[1].length >= fence.length;
}

/**
 * The pieces of `text` given the pieces of an earlier `previous` text, and
 * how many leading pieces are the earlier ones unchanged. A text that grew at
 * its end (a streaming answer) is split again only from the start of its
 * second-to-last piece: only the last piece grows, and whether the cut before
 * it stands depends on its first line, which may have been incomplete. When
 * the earlier text ended inside a fenced code block (`openFence`, as the
 * earlier call returned it) and no line of the new text can close it, the
 * last piece just grows, so a long code block costs only its new text. The
 * result is always what `splitMarkdownBlocks(text)` gives; `fence` is the
 * block the new text ends inside, for the next call.
 */
export function extendMarkdownBlocks(
  previous: string,
  previousBlocks: readonly string[],
  text: string,
  openFence: OpenFence | null = null,
): { blocks: string[]; kept: number; fence: OpenFence | null } {
  const grew = previousBlocks.length > 0 && text.startsWith(previous);
  if (grew && openFence) {
    // From the earlier text's last line on, which may have been incomplete.
    const tail = text.slice(previous.lastIndexOf('\n') + 1);
    if (!DEFINITION.test(tail) && !tail.split('\n').some((line) => closesFence(line, openFence))) {
      const blocks = previousBlocks.slice();
      blocks[blocks.length - 1] += text.slice(previous.length);
      return { blocks, kept: previousBlocks.length - 1, fence: openFence };
    }
  }
  let kept = grew && previousBlocks.length > 2 ? previousBlocks.length - 2 : 0;
  let offset = 0;
  for (let i = 0; i < kept; i++) offset += previousBlocks[i].length + 1;
  // A piece that starts inside a runaway line is split again from the
  // line's start: only there is it known to be one.
  while (kept > 0 && text[offset - 1] !== '\n') offset -= previousBlocks[--kept].length + 1;
  if (kept === 0) return { ...splitBlocks(text), kept: 0 };
  const rest = text.slice(offset);
  // A definition reaches across the whole text, which then stays whole.
  if (DEFINITION.test(rest)) return { blocks: [text], kept: 0, fence: null };
  const split = splitBlocks(rest);
  return { blocks: previousBlocks.slice(0, kept).concat(split.blocks), kept, fence: split.fence };
}

const FENCE_PIECE = /^(`{3,}|~{3,})[ \t]*([\w+#.-]*)[ \t]*$/;

/**
 * A piece that is one fenced code block and nothing else, open or closed:
 * its language (empty when none) and code, as the Markdown parse would give
 * them. A streaming code block is shown from this without parsing it again
 * on every update. Null for any other piece.
 */
export function fencedCodePiece(piece: string): { language: string; code: string } | null {
  const firstBreak = piece.indexOf('\n');
  const head = FENCE_PIECE.exec(firstBreak < 0 ? piece : piece.slice(0, firstBreak));
  if (!head) return null;
  const fence = head[1];
  if (firstBreak < 0) return { language: head[2], code: '' };
  const body = piece.slice(firstBreak + 1);
  const m = closingFence(body, fence);
  // An open block runs to the end; the last line break is not its text.
  if (!m) return { language: head[2], code: body.endsWith('\n') ? body.slice(0, -1) : body };
  if (body.slice(m.index + m.length).trim() !== '') return null;
  return { language: head[2], code: m.index === 0 ? '' : body.slice(0, m.index - 1) };
}

/**
 * The closing fence in a block's body: the first line of the fence's
 * character, at least as long, with only blanks after it. Found by looking
 * at each run of the fence's characters rather than at every line, so a long
 * block without one costs a quick search.
 */
function closingFence(body: string, fence: string): { index: number; length: number } | null {
  const line = new RegExp(`^ {0,3}${fence[0] === '`' ? '`' : '~'}{${fence.length},}[ \\t]*$`);
  const run = fence.slice(0, 3);
  // Each line is looked at once, from the first run on it.
  for (let at = body.indexOf(run); at >= 0; at = body.indexOf(run, at + 1)) {
    const start = body.lastIndexOf('\n', at - 1) + 1;
    const end = body.indexOf('\n', at);
    if (at - start <= 3) {
      const text = body.slice(start, end < 0 ? body.length : end);
      if (line.test(text)) return { index: start, length: text.length };
    }
    if (end < 0) break;
    at = end;
  }
  return null;
}

// A last line that may be the first characters of a closing fence.
const FENCE_START = /^ {0,3}(`+|~+)$/;

/**
 * The piece without the closing fence of an open fenced block while that
 * fence is still arriving: a streamed "``" of "```" is not a line of code.
 * Shown as one, it would make the block a line taller for a moment and
 * then a line shorter once the fence is whole, moving everything below and
 * the list's end (at the end of an answer, the text being read). Any other
 * piece is returned as it is.
 */
export function withoutPartialFence(piece: string): string {
  const at = piece.lastIndexOf('\n');
  if (at < 0) return piece;
  const last = FENCE_START.exec(piece.slice(at + 1));
  if (!last) return piece;
  // The fence open before that line, if any.
  let fence: { char: string; length: number } | null = null;
  for (const line of piece.slice(0, at).split('\n')) {
    const run = FENCE_OPEN.exec(line)?.[1];
    if (!run) continue;
    if (!fence) fence = { char: run[0], length: run.length };
    else if (run[0] === fence.char && run.length >= fence.length && /^ {0,3}(`+|~+)\s*$/.test(line)) fence = null;
  }
  const run = last[1];
  return fence && run[0] === fence.char && run.length < fence.length ? piece.slice(0, at) : piece;
}

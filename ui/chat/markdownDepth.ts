// A depth limit for Markdown nesting. The parser's time grows faster than
// the square of the depth of nested lists and quotes (a 20 KB line of
// "- - - …" nests ten thousand lists) and the element tree is built by
// recursion, so nesting is cut before parsing: past the limit, the markers
// of a line are escaped and show as text, and indentation past it is taken
// away, so deeper items show flat at the deepest level.

/** The deepest nesting of lists and quotes shown as such. */
export const MAX_NESTING = 8;

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})\s*$/;
const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const ORDERED = /^\d{1,9}[.)]/;

const isBlank = (c: string | undefined) => c === undefined || c === ' ' || c === '\t';

/**
 * Where a line's container prefix passes the limit: each quote or list
 * marker counts one level, and every two columns of indentation one more (a
 * nested list needs at least that much). Returns null for a line within it.
 */
function limitLine(line: string, max: number): string | null {
  let markers = 0;
  let columns = 0;
  let dropped: number[] | null = null;
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (c === ' ' || c === '\t') {
      const width = c === '\t' ? 4 - (columns % 4) : 1;
      if (markers + ((columns + width) >> 1) > max) (dropped ??= []).push(i);
      else columns += width;
      i++;
      continue;
    }
    let length = 0;
    if (c === '>') length = 1;
    else if ((c === '-' || c === '*' || c === '+') && isBlank(line[i + 1])) length = 1;
    else if (c >= '0' && c <= '9') {
      const m = ORDERED.exec(line.slice(i, i + 11));
      if (m && isBlank(line[i + m[0].length])) length = m[0].length;
    }
    if (length === 0) break;
    if (markers + 1 + (columns >> 1) > max) {
      // The marker and everything after it is text. An ordered marker's
      // digits are text anyway once its dot or parenthesis is escaped.
      const at = i + length - 1;
      return `${without(line.slice(0, at), dropped)}\\${line.slice(at)}`;
    }
    markers++;
    i += length;
    // The blank that ends a marker belongs to it.
    if (line[i] === ' ') i++;
  }
  return dropped ? without(line.slice(0, i), dropped) + line.slice(i) : null;
}

function without(text: string, drop: number[] | null): string {
  if (!drop) return text;
  let out = '';
  let from = 0;
  for (const d of drop) {
    if (d >= text.length) break;
    out += text.slice(from, d);
    from = d + 1;
  }
  return out + text.slice(from);
}

/** The text with its nesting cut at `max` levels; the same text when it stays within. */
export function limitNesting(text: string, max = MAX_NESTING): string {
  const lines = text.split('\n');
  let fence: { char: string; length: number } | null = null;
  let changed = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    // Fenced code keeps its text as it is.
    if (fence) {
      const close = FENCE_CLOSE.exec(line);
      if (close && close[1][0] === fence.char && close[1].length >= fence.length) fence = null;
      continue;
    }
    const open = FENCE_OPEN.exec(line);
    if (open) {
      fence = { char: open[1][0], length: open[1].length };
      continue;
    }
    // A cheap test first: a line within the limit has a short prefix.
    if (line.length <= max || THEMATIC_BREAK.test(line)) continue;
    const limited = limitLine(line, max);
    if (limited !== null) {
      lines[i] = limited;
      changed = true;
    }
  }
  return changed ? lines.join('\n') : text;
}

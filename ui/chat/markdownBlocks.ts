// Splits a reply's Markdown into top-level pieces at blank lines outside code
// fences, so each piece is parsed and rendered on its own: while an answer
// streams only its last piece changes, and the pieces before it keep their
// rendered form. Text whose meaning spans pieces (footnotes, reference
// links) stays whole.
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const CROSS_REFERENCES = /\[\^[^\]]+\]|^ {0,3}\[[^\]]+\]:/m;

export function splitMarkdownBlocks(text: string): string[] {
  if (CROSS_REFERENCES.test(text)) return [text];
  const lines = text.split('\n');
  const blocks: string[] = [];
  let start = 0;
  let fence: string | null = null;
  let blank = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const open = FENCE.exec(line);
    if (fence) {
      if (open && open[1][0] === fence[0] && open[1].length >= fence.length && line.trim() === open[1]) fence = null;
      continue;
    }
    if (line.trim() === '') {
      blank = true;
      continue;
    }
    // A new piece starts after a blank line at a line that is not indented
    // (an indented line may continue a list item or be code).
    if (blank && i > start && !/^\s/.test(line)) {
      blocks.push(lines.slice(start, i).join('\n'));
      start = i;
    }
    blank = false;
    if (open) fence = open[1];
  }
  blocks.push(lines.slice(start).join('\n'));
  return blocks;
}

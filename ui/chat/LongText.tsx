// Plain text that may be very long (a pasted document in a question), drawn
// with white space preserved. Past a few thousand characters it stands in
// blocks cut at line breaks, each laid out and drawn only near the view
// (content-visibility), so a question of megabytes costs the layout of what
// is on screen rather than of the whole text.
import { memo, useMemo } from 'react';

/** Texts up to this length are one block. */
export const LONG_TEXT_CHARS = 8_000;
/** A block is cut at the first line break past this many characters. */
const BLOCK_CHARS = 4_000;

/**
 * The text in blocks cut at line breaks, the break itself dropped: drawn as
 * blocks one under the other, they show the text as it was. A text without
 * line breaks stays whole.
 */
export function cutAtLineBreaks(text: string): string[] {
  const blocks: string[] = [];
  let from = 0;
  while (text.length - from > BLOCK_CHARS) {
    const at = text.indexOf('\n', from + BLOCK_CHARS);
    if (at < 0) break;
    blocks.push(text.slice(from, at));
    from = at + 1;
  }
  blocks.push(text.slice(from));
  return blocks;
}

/** About how tall a block is before it has been laid out once, at 15 px type and 70 characters a line. */
const estimate = (block: string) => {
  let lines = 1;
  for (const line of block.split('\n')) lines += Math.max(1, Math.ceil(line.length / 70));
  return Math.round(lines * 24);
};

export const LongText = memo(function LongText({ text }: { text: string }) {
  const blocks = useMemo(() => (text.length > LONG_TEXT_CHARS ? cutAtLineBreaks(text) : null), [text]);
  if (!blocks) return <>{text}</>;
  return (
    <>
      {blocks.map((block, i) => (
        <span
          key={i}
          data-testid="long-text-block"
          style={{ display: 'block', contentVisibility: 'auto', containIntrinsicSize: `auto ${estimate(block)}px` }}
        >
          {/* An empty block is still a line. */}
          {block || '\n'}
        </span>
      ))}
    </>
  );
});

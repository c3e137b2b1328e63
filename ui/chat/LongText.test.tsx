// A long question is drawn in blocks cut at line breaks that give the text
// back as it was, blank lines included; a short one stays one text.
import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { cutAtLineBreaks, LONG_TEXT_CHARS, LongText } from './LongText';

const prose = (n: number, sep: string) => Array.from({ length: n }, (_, i) => `word ${i} **bold** [a](https://x/${i})`).join(sep);

describe('LongText', () => {
  it.each([
    ['paragraphs', prose(3000, '\n\n')],
    ['single lines', prose(3000, '\n')],
    ['blank lines in runs', prose(2000, '\n\n\n\n')],
    ['one long line', prose(3000, ' ')],
    ['CJK lines', Array.from({ length: 3000 }, (_, i) => `第${i}行中文`).join('\n')],
    ['a trailing break', `${prose(2000, '\n')}\n`],
  ])('cuts %s into blocks that give the text back', (_name, text) => {
    const blocks = cutAtLineBreaks(text);
    expect(blocks.join('\n')).toBe(text);
    if (text.includes('\n')) expect(blocks.length).toBeGreaterThan(5);
  });

  it('draws a long text in blocks laid out near the view, and a short one as it is', () => {
    const long = prose(5000, '\n\n');
    const { container, rerender } = render(<div>{<LongText text={long} />}</div>);
    const blocks = screen.getAllByTestId('long-text-block');
    expect(blocks.length).toBeGreaterThan(10);
    expect(blocks[1].style.contentVisibility).toBe('auto');
    expect(blocks.map((b) => b.textContent).join('\n')).toBe(long);
    const short = 'x'.repeat(LONG_TEXT_CHARS);
    rerender(<div>{<LongText text={short} />}</div>);
    expect(container.textContent).toBe(short);
    expect(screen.queryByTestId('long-text-block')).toBeNull();
  });
});

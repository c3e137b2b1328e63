import { describe, expect, it } from 'vitest';
import { splitMarkdownBlocks } from './markdownBlocks';

describe('splitMarkdownBlocks', () => {
  it('splits at blank lines outside fences and keeps every character', () => {
    const text = '# Title\n\nPara one\nstill one\n\n```ts\nconst a = 1;\n\nconst b = 2;\n```\n\n- item\n\n  continued\n\n| a |\n|---|\n| 1 |';
    const blocks = splitMarkdownBlocks(text);
    expect(blocks).toEqual([
      '# Title\n',
      'Para one\nstill one\n',
      '```ts\nconst a = 1;\n\nconst b = 2;\n```\n',
      '- item\n\n  continued\n',
      '| a |\n|---|\n| 1 |',
    ]);
    expect(blocks.join('\n')).toBe(text);
  });

  it('keeps an open fence with the rest of the text while it streams', () => {
    expect(splitMarkdownBlocks('Intro\n\n```py\nx = 1\n\ny = 2')).toEqual(['Intro\n', '```py\nx = 1\n\ny = 2']);
  });

  it('keeps text with footnotes or reference links whole', () => {
    const text = 'See [^1].\n\n[^1]: A note.';
    expect(splitMarkdownBlocks(text)).toEqual([text]);
    expect(splitMarkdownBlocks('A [link][x].\n\n[x]: https://example.com')).toHaveLength(1);
  });
});

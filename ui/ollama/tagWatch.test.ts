// Finding a tag in a text that grows piece by piece.
import { describe, expect, it } from 'vitest';
import { TagWatch } from './tagWatch';

const watch = (pieces: string[], start?: string) => {
  const w = new TagWatch('</think>');
  if (start !== undefined) w.reset(start);
  return pieces.map((p) => (w.add(p), w.seen));
};

describe('TagWatch', () => {
  it.each([
    ['whole in one piece', ['a</think>b'], [true]],
    ['split over two pieces', ['a</th', 'ink>'], [false, true]],
    ['one character at a time', [...'x</think>'], [false, false, false, false, false, false, false, false, true]],
    ['split over empty pieces', ['</', '', 'think', '', '>'], [false, false, false, false, true]],
    ['a near miss never counts', ['</thin', 'g>', '</think'], [false, false, false]],
    ['a near miss before the real one', ['</</th', 'ink>'], [false, true]],
    ['stays seen', ['</think>', 'more'], [true, true]],
  ])('%s', (_, pieces, expected) => {
    expect(watch(pieces)).toEqual(expected);
  });

  it('starts from the text a reset gives it', () => {
    expect(watch(['ink>'], 'answer </th')).toEqual([true]);
    expect(watch([], 'done </think>')).toEqual([]);
    const w = new TagWatch('</think>');
    w.reset('done </think>');
    expect(w.seen).toBe(true);
    w.reset('');
    expect(w.seen).toBe(false);
  });
});

// What of a stored reply goes back to the model.
import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../db';
import { newReply, replyForModel, withErrorMarker, withStopMarker } from './sessionRuntime';

const reply = (content: string): ChatMessage => newReply('r', content);

describe('replyForModel', () => {
  it.each([
    ['a genuine reply starting "Error: "', reply('Error: file not found. It prints that because open() fails.'), 'Error: file not found. It prints that because open() fails.'],
    ['a genuine last paragraph in italics starting "*Error: "', reply('Run it.\n\n*Error: no such file*'), 'Run it.\n\n*Error: no such file*'],
    ['an error-only reply', withErrorMarker(reply(''), 'boom'), ''],
    ['a partial reply with the error marker', withErrorMarker(reply('Part'), 'cut'), 'Part'],
    ['a look-alike answer with a real error after it', withErrorMarker(reply('*Error: x*'), 'cut'), '*Error: x*'],
    ['a stop during thinking', withStopMarker(reply('<think>hmm')), ''],
    ['a stop after text', withStopMarker(reply('<think>a</think>\nHalf')), 'Half'],
    ['a stop before any text', withStopMarker(reply('  ')), ''],
  ])('%s', (_, message, expected) => {
    expect(replyForModel(message)).toBe(expected);
  });

  it('keeps the content of a marked reply as older versions wrote it', () => {
    expect(withErrorMarker(reply(''), 'boom')).toMatchObject({ content: 'Error: boom', added: 'Error: boom' });
    expect(withErrorMarker(reply('<think>a'), 'cut').content).toBe('<think>a</think>\n\n*Error: cut*');
    expect(withStopMarker(reply('x')).content).toBe('x\n\n*Generation stopped by user*');
  });

  it.each([
    ['an error-only reply', 'Error: Cannot reach the server', ''],
    ['a reply ending in an error marker', 'Part\n\n*Error: model crashed*', 'Part'],
    ['a reply ending in the stop marker', 'Half\n\n*Generation stopped by user*', 'Half'],
    ['a stop-only reply', '*Generation stopped by user*', ''],
    ['a reply of several lines starting "Error: "', 'Error: open() failed.\n\nCheck the path.', 'Error: open() failed.\n\nCheck the path.'],
    ['an italic paragraph of several lines', 'A\n\n*Error: one\nand two*', 'A\n\n*Error: one\nand two*'],
  ])('an older version\'s reply, without the record of what was added: %s', (_, content, expected) => {
    expect(replyForModel({ content })).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import {
  extractFileAttachments,
  parseFileAttachments,
  serializeFileAttachments,
  splitThinkingParts,
  stripFileAttachments,
  withFileAttachments,
  type FileAttachment,
  type MessagePart,
} from './messageContent';

const file = (fileName: string, content: string, over: Partial<FileAttachment> = {}): FileAttachment => ({
  id: 'id',
  fileName,
  fileSize: new TextEncoder().encode(content).length,
  fileType: 'text/plain',
  content,
  ...over,
});
const text = (content: string): MessagePart => ({ type: 'text', content });
const filePart = (f: FileAttachment, content = f.content): MessagePart => ({
  type: 'file',
  fileName: f.fileName,
  fileSize: f.fileSize,
  fileType: f.fileType,
  content,
});
const thinking = (content: string, isComplete: boolean): MessagePart => ({ type: 'thinking', content, isComplete });

const a = file('a.txt', 'abc');
const b = file('notes.md', '# Notes\n\n- one', { fileType: 'text/markdown' });
const quoted = file('say "hi".txt', 'hi');
const padded = file('pad.txt', '\n\n  body  \n\n');

describe('file attachments', () => {
  it('writes one block per file, joined by a blank line', () => {
    expect(serializeFileAttachments([a])).toBe('<file_attachment name="a.txt" size="3" type="text/plain">\nabc\n</file_attachment>');
    expect(serializeFileAttachments([a, b]).split('\n\n<file_attachment')).toHaveLength(2);
    expect(serializeFileAttachments([])).toBe('');
    expect(withFileAttachments('Hi', [])).toBe('Hi');
    expect(withFileAttachments('Hi', [a])).toBe(`Hi\n\n${serializeFileAttachments([a])}`);
  });

  it('escapes a double quote in a name, and only then', () => {
    expect(serializeFileAttachments([quoted])).toContain('name="say \\"hi\\".txt"');
    expect(serializeFileAttachments([file("it's <b>&.txt", 'x')])).toContain(`name="it's <b>&.txt"`);
  });

  const cases: [string, string, MessagePart[]][] = [
    ['text and two blocks', withFileAttachments('Hello', [a, b]), [text('Hello'), filePart(a), filePart(b)]],
    ['a block alone', serializeFileAttachments([a]), [filePart(a)]],
    ['a name with double quotes comes back whole', withFileAttachments('Look', [quoted]), [text('Look'), filePart(quoted)]],
    ['content loses its outer blank lines', serializeFileAttachments([padded]), [filePart(padded, 'body')]],
    [
      'a closing tag inside the content ends the block there',
      serializeFileAttachments([file('t.html', 'a</file_attachment>rest')]),
      [filePart(file('t.html', 'a</file_attachment>rest'), 'a'), text('rest\n</file_attachment>')],
    ],
    [
      'a block stored before names were escaped (no quotes) still parses',
      '<file_attachment name="old.txt" size="2" type="text/plain">\nok\n</file_attachment>',
      [{ type: 'file', fileName: 'old.txt', fileSize: 2, fileType: 'text/plain', content: 'ok' }],
    ],
    ['text between and after blocks', 'one ' + serializeFileAttachments([a]) + ' two ', [text('one'), filePart(a), text('two')]],
    ['no block: the text trimmed', '  just text \n', [text('just text')]],
    ['blank text: kept whole', ' \n ', [text(' \n ')]],
    ['an empty name is no block', '<file_attachment name="" size="1" type="t">\nx\n</file_attachment>', [
      text('<file_attachment name="" size="1" type="t">\nx\n</file_attachment>'),
    ]],
    ['empty text', '', [text('')]],
  ];
  it.each(cases)('parses %s', (_name, input, parts) => {
    expect(parseFileAttachments(input)).toEqual(parts);
  });

  it('strips every block for a title or an edit, recognised or not', () => {
    expect(stripFileAttachments(withFileAttachments('  Summarise these  ', [a, quoted]))).toBe('Summarise these');
    expect(stripFileAttachments('Hi <file_attachment name="" size="1" type="t">\nx\n</file_attachment> there')).toBe('Hi  there');
  });

  it('takes files back out of a message with new ids and trimmed content', () => {
    const files = extractFileAttachments(withFileAttachments('Edit me', [padded, quoted]));
    expect(files.map(({ id: _id, ...rest }) => rest)).toEqual([
      { fileName: 'pad.txt', fileSize: padded.fileSize, fileType: 'text/plain', content: 'body' },
      { fileName: 'say "hi".txt', fileSize: 2, fileType: 'text/plain', content: 'hi' },
    ]);
    for (const f of files) expect(f.id).toMatch(/^\d{13}-[0-9a-z]{9}$/);
    expect(files[0].id).not.toBe(files[1].id);
  });
});

describe('think blocks', () => {
  const cases: [string, string, MessagePart[]][] = [
    ['a complete block, then the answer', '<think> a </think>\nThe answer', [thinking('a', true), text('\nThe answer')]],
    ['an open block while thinking', '<think>partial thou', [thinking('partial thou', false)]],
    ['text, a blank, then an open block', 'Hi <think> still ', [text('Hi '), thinking(' still ', false)]],
    [
      'several complete blocks and a trailing open one',
      'x<think>1</think>y<think>2</think> <think>3',
      [text('x'), thinking('1', true), text('y'), thinking('2', true), thinking('3', false)],
    ],
    ['white space before a block counts as text', ' <think>1</think>', [text(' '), thinking('1', true)]],
    ['a blank rest is dropped', '<think>1</think>\n  ', [thinking('1', true)]],
    ['no block', 'plain answer', [text('plain answer')]],
    ['empty content', '', [text('')]],
  ];
  it.each(cases)('splits %s', (_name, input, parts) => {
    expect(splitThinkingParts(input)).toEqual(parts);
  });
});

// Openings without an end, as a model that runs away or a pasted text can
// hold them by the thousand: each finding runs in one pass over the text (a
// search from every opening to the end would take minutes here).
describe('thousands of unterminated openings', () => {
  const n = 100_000;
  const header = '<file_attachment name="a.txt" size="1" type="text/plain">';
  const headers = `${header}x`.repeat(n);

  it('parse as text, and a real block after them still counts from the first opening', () => {
    expect(parseFileAttachments(`Hi ${headers}`)).toEqual([text(`Hi ${headers}`)]);
    const withEnd = `${headers}\nend\n</file_attachment> after`;
    expect(parseFileAttachments(withEnd)).toEqual([
      { type: 'file', fileName: 'a.txt', fileSize: 1, fileType: 'text/plain', content: withEnd.slice(header.length, withEnd.indexOf('</file')).trim() },
      text('after'),
    ]);
    // Openings whose attributes never complete, each before the next.
    const broken = '<file_attachment name="a" size="x'.repeat(n) + serializeFileAttachments([a]);
    expect(parseFileAttachments(broken)).toEqual([text('<file_attachment name="a" size="x'.repeat(n)), filePart(a)]);
  });

  it('stay when stripping, with or without a ">" after them', () => {
    expect(stripFileAttachments(headers)).toBe(headers);
    const bare = '<file_attachment x'.repeat(n);
    expect(stripFileAttachments(`${bare} tail`)).toBe(`${bare} tail`);
    expect(stripFileAttachments(`a ${headers}</file_attachment> b ${header}</file_attachment>`)).toBe('a  b');
  });

  it('of think blocks leave one open block', () => {
    const opens = '<think>x'.repeat(n);
    expect(splitThinkingParts(`Hi ${opens}`)).toEqual([text('Hi '), thinking(opens.slice('<think>'.length), false)]);
    expect(splitThinkingParts(`${opens}</think>y`)).toEqual([thinking(opens.slice('<think>'.length), true), text('y')]);
  });
});

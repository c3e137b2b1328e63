// What travels inside a message's text: text files attached to a user
// message, as blocks after the typed text, and the model's thinking in an
// assistant reply, as a think block before the answer. Both are stored and
// sent to the model verbatim; these functions write and read them.

/** A text file attached in the composer. */
export interface FileAttachment {
  /** Identity in the composer's list only; never written into a block. */
  id: string;
  /** Last path component of the file; never holds a slash or backslash. */
  fileName: string;
  fileSize: number;
  fileType: string;
  /** The file's bytes decoded as UTF-8. */
  content: string;
}

/** One piece of a message as displayed. */
export type MessagePart =
  | { type: 'text'; content: string }
  | { type: 'file'; fileName: string; fileSize: number; fileType: string; content: string }
  | { type: 'thinking'; content: string; isComplete: boolean };

// A double quote in a name is written as \" so the block still parses. A
// file name never holds a backslash (it is the text after the last one), so
// \" cannot come from a name written as it is, and names without quotes are
// written exactly as they always were.
const escapeName = (name: string) => name.replace(/"/g, '\\"');
const unescapeName = (name: string) => name.replace(/\\"/g, '"');

// A block is an opening tag with its three attributes, then as few
// characters as possible up to the closing tag. The blocks are found by hand
// rather than by one pattern over the whole text: a pattern's search for the
// closing tag runs to the end of the text from every opening that has none,
// so thousands of unterminated openings would cost the square of the length.
const OPEN = '<file_attachment name="';
const HEADER = /<file_attachment name="((?:\\"|[^"])+)" size="(\d+)" type="([^"]+)">/y;
const ANY_OPEN = '<file_attachment';
const CLOSE = '</file_attachment>';

/**
 * Finds the first occurrence of a fixed text at or after a position, for a
 * scan whose positions only grow: an occurrence found once answers every
 * later question before it, so the text is read once in all.
 */
function forwardFinder(text: string, needle: string) {
  let found = -1;
  let from = -1;
  return (at: number): number => {
    if (from >= 0 && at >= from && (found < 0 || found >= at)) return found;
    from = at;
    found = text.indexOf(needle, at);
    return found;
  };
}

/** One block per file, in order, joined by a blank line. */
export function serializeFileAttachments(files: readonly FileAttachment[]): string {
  return files
    .map(
      (f) =>
        `<file_attachment name="${escapeName(f.fileName)}" size="${f.fileSize}" type="${f.fileType}">\n${f.content}\n</file_attachment>`,
    )
    .join('\n\n');
}

/** A user message's content: the typed text, then a blank line and the blocks when there are files. */
export function withFileAttachments(text: string, files: readonly FileAttachment[]): string {
  return files.length > 0 ? `${text}\n\n${serializeFileAttachments(files)}` : text;
}

/** The text split into "text" and "file" parts, in order. */
export function parseFileAttachments(text: string): MessagePart[] {
  const parts: MessagePart[] = [];
  const nextClose = forwardFinder(text, CLOSE);
  let last = 0;
  let at = text.indexOf(OPEN);
  while (at >= 0) {
    HEADER.lastIndex = at;
    const header = HEADER.exec(text);
    if (!header) {
      at = text.indexOf(OPEN, at + 1);
      continue;
    }
    const contentStart = at + header[0].length;
    const close = nextClose(contentStart);
    // No closing tag after this opening: none after any later one either.
    if (close < 0) break;
    const before = text.slice(last, at).trim();
    if (before) parts.push({ type: 'text', content: before });
    parts.push({
      type: 'file',
      fileName: unescapeName(header[1]),
      fileSize: parseInt(header[2], 10),
      fileType: header[3],
      content: text.slice(contentStart, close).trim(),
    });
    last = close + CLOSE.length;
    at = text.indexOf(OPEN, last);
  }
  const after = text.slice(last).trim();
  if (after) parts.push({ type: 'text', content: after });
  return parts.length > 0 ? parts : [{ type: 'text', content: text }];
}

/**
 * The text without any attachment block, trimmed: for a session title and
 * for the text put back into the editor. This also removes blocks that the
 * parser does not recognise: any "<file_attachment" up to the next ">", then
 * up to the next closing tag.
 */
export function stripFileAttachments(text: string): string {
  const nextGt = forwardFinder(text, '>');
  const nextClose = forwardFinder(text, CLOSE);
  let kept = '';
  let last = 0;
  let at = text.indexOf(ANY_OPEN);
  while (at >= 0) {
    const gt = nextGt(at + ANY_OPEN.length);
    if (gt < 0) break;
    const close = nextClose(gt + 1);
    if (close < 0) break;
    kept += text.slice(last, at);
    last = close + CLOSE.length;
    at = text.indexOf(ANY_OPEN, last);
  }
  return (kept + text.slice(last)).trim();
}

/** A composer id for a file taken back out of a message: the time, "-", 9 base-36 characters. */
function editAttachmentId(): string {
  let suffix = '';
  while (suffix.length < 9) suffix += Math.random().toString(36).slice(2);
  return `${Date.now()}-${suffix.slice(0, 9)}`;
}

/** The files of a message as new composer attachments, for editing it. */
export function extractFileAttachments(text: string): FileAttachment[] {
  return parseFileAttachments(text).flatMap((p) =>
    p.type === 'file'
      ? [{ id: editAttachmentId(), fileName: p.fileName, fileSize: p.fileSize, fileType: p.fileType, content: p.content }]
      : [],
  );
}

const OPEN_TAG = '<think>';
const CLOSE_TAG = '</think>';

/**
 * An assistant reply split into "text" and "thinking" parts: every complete
 * think block, and one trailing block that is still open (a reply streaming
 * or cut short during thinking). Like the attachment blocks, the blocks are
 * found in one pass over the text, however many tags it holds.
 */
export function splitThinkingParts(content: string): MessagePart[] {
  const parts: MessagePart[] = [];
  const nextClose = forwardFinder(content, CLOSE_TAG);
  let last = 0;
  let at = content.indexOf(OPEN_TAG);
  while (at >= 0) {
    const close = nextClose(at + OPEN_TAG.length);
    if (close < 0) break;
    const before = content.slice(last, at);
    if (before.length > 0) parts.push({ type: 'text', content: before });
    parts.push({ type: 'thinking', content: content.slice(at + OPEN_TAG.length, close).trim(), isComplete: true });
    last = close + CLOSE_TAG.length;
    at = content.indexOf(OPEN_TAG, last);
  }
  const rest = content.slice(last);
  const open = rest.indexOf(OPEN_TAG);
  if (open >= 0) {
    const before = rest.slice(0, open);
    if (before.trim()) parts.push({ type: 'text', content: before });
    parts.push({ type: 'thinking', content: rest.slice(open + OPEN_TAG.length), isComplete: false });
  } else if (rest.trim()) {
    parts.push({ type: 'text', content: rest });
  }
  return parts.length > 0 ? parts : [{ type: 'text', content }];
}

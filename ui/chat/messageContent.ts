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

const BLOCK = /<file_attachment name="((?:\\"|[^"])+)" size="(\d+)" type="([^"]+)">([\s\S]*?)<\/file_attachment>/g;
const ANY_BLOCK = /<file_attachment[^>]*>[\s\S]*?<\/file_attachment>/g;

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
  let last = 0;
  for (const m of text.matchAll(BLOCK)) {
    const before = text.slice(last, m.index).trim();
    if (before) parts.push({ type: 'text', content: before });
    parts.push({
      type: 'file',
      fileName: unescapeName(m[1]),
      fileSize: parseInt(m[2], 10),
      fileType: m[3],
      content: m[4].trim(),
    });
    last = m.index + m[0].length;
  }
  const after = text.slice(last).trim();
  if (after) parts.push({ type: 'text', content: after });
  return parts.length > 0 ? parts : [{ type: 'text', content: text }];
}

/**
 * The text without any attachment block, trimmed: for a session title and
 * for the text put back into the editor. This also removes blocks that the
 * parser does not recognise.
 */
export function stripFileAttachments(text: string): string {
  return text.replace(ANY_BLOCK, '').trim();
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

const THINK_BLOCK = /<think>([\s\S]*?)<\/think>/g;
const OPEN_TAG = '<think>';

/**
 * An assistant reply split into "text" and "thinking" parts: every complete
 * think block, and one trailing block that is still open (a reply streaming
 * or cut short during thinking).
 */
export function splitThinkingParts(content: string): MessagePart[] {
  const parts: MessagePart[] = [];
  let last = 0;
  for (const m of content.matchAll(THINK_BLOCK)) {
    const before = content.slice(last, m.index);
    if (before.length > 0) parts.push({ type: 'text', content: before });
    parts.push({ type: 'thinking', content: m[1].trim(), isComplete: true });
    last = m.index + m[0].length;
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

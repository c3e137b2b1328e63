// Picking images and text files for a message: the system file dialog, then
// each file's size checked before anything is read, so a huge file is
// refused without loading it into the page.
import { dialog, fs } from '../platform';
import type { FileAttachment } from './messageContent';

export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;
export const MAX_TEXT_FILE_BYTES = 1024 * 1024;

export const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'gif'];
export const TEXT_FILE_EXTENSIONS = [
  'txt', 'md', 'json', 'py', 'js', 'ts', 'tsx', 'jsx', 'html', 'css',
  'java', 'cpp', 'c', 'rs', 'go', 'php', 'rb', 'swift', 'kt',
];

const MIME_TYPES: Record<string, string> = {
  txt: 'text/plain',
  md: 'text/markdown',
  json: 'application/json',
  py: 'text/x-python',
  js: 'text/javascript',
  ts: 'text/typescript',
  tsx: 'text/typescript',
  jsx: 'text/javascript',
  html: 'text/html',
  css: 'text/css',
  java: 'text/x-java',
  cpp: 'text/x-c++src',
  c: 'text/x-csrc',
  rs: 'text/x-rustsrc',
  go: 'text/x-go',
  php: 'text/x-php',
  rb: 'text/x-ruby',
  swift: 'text/x-swift',
  kt: 'text/x-kotlin',
};

/** The MIME type by the text after the last dot (the whole name without one); text/plain when unknown. */
export function getFileMimeType(fileName: string): string {
  const ext = fileName.slice(fileName.lastIndexOf('.') + 1).toLowerCase();
  return Object.hasOwn(MIME_TYPES, ext) ? MIME_TYPES[ext] : 'text/plain';
}

/** Standard Base64 of the bytes, converted in slices so large files need no single huge string call. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(binary);
}

const UNITS = ['Bytes', 'KB', 'MB', 'GB'];

export function formatFileSize(bytes: number): string {
  if (bytes === 0) return '0 Bytes';
  const i = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  return `${parseFloat((bytes / 1024 ** i).toFixed(2))} ${UNITS[i]}`;
}

/** The last path component; "unknown" when that is empty. */
export function fileNameOf(path: string): string {
  const afterSlash = path.slice(path.lastIndexOf('/') + 1);
  return afterSlash.slice(afterSlash.lastIndexOf('\\') + 1) || 'unknown';
}

async function pick(name: string, extensions: string[]): Promise<string[]> {
  try {
    const picked = await dialog.open({ multiple: true, filters: [{ name, extensions }] });
    if (!picked) return [];
    return Array.isArray(picked) ? picked : [picked];
  } catch (e) {
    console.error('Failed to open file dialog:', e);
    return [];
  }
}

/**
 * Reads a picked file unless it is larger than the limit. The size comes
 * from the file's metadata, so an oversized file is never read.
 */
async function readWithin(path: string, limit: number, refuse: (name: string) => void): Promise<Uint8Array | null> {
  const info = await fs.stat(path);
  if (info.size > limit) {
    refuse(fileNameOf(path));
    return null;
  }
  const bytes = await fs.readFile(path);
  // The file may have grown between the two calls.
  if (bytes.length > limit) {
    refuse(fileNameOf(path));
    return null;
  }
  return bytes;
}

/** Base64 of each picked image within 10 MiB, in the dialog's order. */
export async function selectImageAttachments(): Promise<string[]> {
  const images: string[] = [];
  for (const path of await pick('Images', IMAGE_EXTENSIONS)) {
    try {
      const bytes = await readWithin(path, MAX_IMAGE_BYTES, (name) => {
        console.warn(`Image ${name} exceeds 10MB limit`);
        window.alert(`Image "${name}" exceeds 10MB limit and will be skipped.`);
      });
      if (bytes) images.push(bytesToBase64(bytes));
    } catch (e) {
      console.error(`Failed to load image ${path}:`, e);
      window.alert(`Failed to load image: ${path}`);
    }
  }
  return images;
}

/** Each picked text file within 1 MiB, decoded as UTF-8, in the dialog's order. */
export async function selectTextFileAttachments(): Promise<FileAttachment[]> {
  const files: FileAttachment[] = [];
  const decoder = new TextDecoder('utf-8');
  for (const path of await pick('Text Files', TEXT_FILE_EXTENSIONS)) {
    try {
      const bytes = await readWithin(path, MAX_TEXT_FILE_BYTES, (name) => {
        console.warn(`File ${name} exceeds 1MB limit`);
        window.alert(`File "${name}" exceeds 1MB limit and will be skipped.`);
      });
      if (!bytes) continue;
      const fileName = fileNameOf(path);
      files.push({
        id: crypto.randomUUID(),
        fileName,
        fileSize: bytes.length,
        fileType: getFileMimeType(fileName),
        content: decoder.decode(bytes),
      });
    } catch (e) {
      console.error(`Failed to load text file ${path}:`, e);
      window.alert(`Failed to load file: ${path}`);
    }
  }
  return files;
}

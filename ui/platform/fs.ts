// Files, within the program's folders, the user's home folder and files the
// user picked in a dialog.
import { invoke } from './core';

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Last modification, milliseconds since the epoch, or null. */
  mtime: number | null;
}

function fromBase64(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function toBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

export async function readFile(path: string): Promise<Uint8Array> {
  return fromBase64(await invoke<string>('plugin:fs|read_file', { path }));
}
export const readTextFile = (path: string) => invoke<string>('plugin:fs|read_text_file', { path });
export const stat = (path: string) => invoke<FileInfo>('plugin:fs|stat', { path });
export const exists = (path: string) => invoke<boolean>('plugin:fs|exists', { path });
export const readDir = (path: string) =>
  invoke<{ name: string; isFile: boolean; isDirectory: boolean }[]>('plugin:fs|read_dir', { path });
export const writeFile = (path: string, data: Uint8Array) =>
  invoke<void>('plugin:fs|write_file', { path, data: toBase64(data) });
export const writeTextFile = (path: string, text: string) => invoke<void>('plugin:fs|write_text_file', { path, text });
export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<void>('plugin:fs|mkdir', { path, recursive: options.recursive ?? false });
export const remove = (path: string) => invoke<void>('plugin:fs|remove', { path });

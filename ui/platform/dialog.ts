// Native file choosers and message boxes. A file picked here becomes
// readable through the fs module for the rest of the run.
import { invoke } from './core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export type MessageKind = 'info' | 'warning' | 'error';

/** The picked path(s), or null when the user cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}
export const save = (options: SaveDialogOptions = {}) => invoke<string | null>('plugin:dialog|save', { options });
export const message = (text: string, options: { title?: string; kind?: MessageKind } = {}) =>
  invoke<void>('plugin:dialog|message', { message: text, ...options });
export const ask = (text: string, options: { title?: string; kind?: MessageKind } = {}) =>
  invoke<boolean>('plugin:dialog|ask', { message: text, ...options });
export const confirm = (text: string, options: { title?: string; kind?: MessageKind } = {}) =>
  invoke<boolean>('plugin:dialog|confirm', { message: text, ...options });

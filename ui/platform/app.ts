// Application information from the package.
import { invoke, listen } from './core';

export const getVersion = () => invoke<string>('plugin:app|version');
export const getName = () => invoke<string>('plugin:app|name');
export const getIdentifier = () => invoke<string>('plugin:app|identifier');

/** A problem with one of the user's files, found by the native side. */
export interface FileNotice {
  kind: 'settings-damaged' | 'settings-unreadable' | 'settings-directory' | 'database-unreadable';
  path: string;
  /** Where a damaged file was kept. */
  aside?: string;
}

/** The problems found so far in this run. */
export const getFileNotices = () => invoke<FileNotice[]>('file_notices');

/** Problems found from now on. */
export const onFileNotice = (handler: (notice: FileNotice) => void) =>
  listen<FileNotice>('kestrix://file-notice', ({ payload }) => handler(payload));

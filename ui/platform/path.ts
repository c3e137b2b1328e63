// The program's and the user's folders, and path text operations.
import { invoke } from './core';

export type BaseDirectory =
  | 'AppData'
  | 'AppLocalData'
  | 'AppConfig'
  | 'AppCache'
  | 'AppLog'
  | 'Home'
  | 'Download'
  | 'Document'
  | 'Desktop'
  | 'Picture'
  | 'Temp';

export const resolveDirectory = (directory: BaseDirectory, path?: string) =>
  invoke<string>('plugin:path|resolve_directory', { directory, ...(path ? { path } : {}) });
export const appDataDir = () => resolveDirectory('AppData');
export const appConfigDir = () => resolveDirectory('AppConfig');
export const appCacheDir = () => resolveDirectory('AppCache');
export const homeDir = () => resolveDirectory('Home');
export const basename = (path: string) => invoke<string>('plugin:path|basename', { path });
export const dirname = (path: string) => invoke<string>('plugin:path|dirname', { path });
export const extname = (path: string) => invoke<string>('plugin:path|extname', { path });
export const isAbsolute = (path: string) => invoke<boolean>('plugin:path|is_absolute', { path });
export const normalize = (path: string) => invoke<string>('plugin:path|normalize', { path });
export const join = (...paths: string[]) => invoke<string>('plugin:path|join', { paths });
export const resolve = (...paths: string[]) => invoke<string>('plugin:path|resolve', { paths });

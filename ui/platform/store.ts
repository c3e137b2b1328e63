// JSON settings stores in the program's data folder. One instance per file
// on the native side, shared with the back end's own reads.
import { invoke } from './core';

export interface StoreOptions {
  /** Save this many milliseconds after the last change; false turns it off. Default 100. */
  autoSave?: number | false;
}

export class Store {
  private constructor(readonly rid: number, readonly path: string) {}

  /** Opens (or returns the already open instance of) a store file such as "config.json". */
  static async load(path: string, options: StoreOptions = {}): Promise<Store> {
    const rid = await invoke<number>('plugin:store|load', { path, autoSave: options.autoSave ?? 100 });
    return new Store(rid, path);
  }

  /** The open instance for a path, or null when none is open. */
  static async get(path: string): Promise<Store | null> {
    const rid = await invoke<number | null>('plugin:store|get_store', { path });
    return rid === null ? null : new Store(rid, path);
  }

  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[T, boolean]>('plugin:store|get', { rid: this.rid, key });
    return exists ? value : undefined;
  }
  set(key: string, value: unknown): Promise<void> {
    return invoke('plugin:store|set', { rid: this.rid, key, value });
  }
  delete(key: string): Promise<boolean> {
    return invoke('plugin:store|delete', { rid: this.rid, key });
  }
  has(key: string): Promise<boolean> {
    return invoke('plugin:store|has', { rid: this.rid, key });
  }
  keys(): Promise<string[]> {
    return invoke('plugin:store|keys', { rid: this.rid });
  }
  values<T = unknown>(): Promise<T[]> {
    return invoke('plugin:store|values', { rid: this.rid });
  }
  entries<T = unknown>(): Promise<[string, T][]> {
    return invoke('plugin:store|entries', { rid: this.rid });
  }
  length(): Promise<number> {
    return invoke('plugin:store|length', { rid: this.rid });
  }
  /** Removes every key (in memory; saved like any change). */
  clear(): Promise<void> {
    return invoke('plugin:store|clear', { rid: this.rid });
  }
  /** Back to the defaults the store was opened with (none: empty). */
  reset(): Promise<void> {
    return invoke('plugin:store|reset', { rid: this.rid });
  }
  /** Re-reads the file, dropping unsaved changes. */
  reload(): Promise<void> {
    return invoke('plugin:store|reload', { rid: this.rid });
  }
  /** Writes the file now (atomically: a temporary file renamed over it). */
  save(): Promise<void> {
    return invoke('plugin:store|save', { rid: this.rid });
  }
}

// SQLite databases. "sqlite:chat.db" names a file in the program's
// configuration folder. Parameters are written $1, $2, ... and bind by number.
import { invoke } from './core';

export type SqlValue = null | number | string | boolean;

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

export class Database {
  private constructor(readonly path: string) {}

  static async load(path: string): Promise<Database> {
    const resolved = await invoke<string>('plugin:sql|load', { db: path });
    return new Database(resolved);
  }

  async execute(query: string, values: SqlValue[] = []): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>('plugin:sql|execute', {
      db: this.path,
      query,
      values,
    });
    return { rowsAffected, lastInsertId };
  }

  select<T = Record<string, unknown>[]>(query: string, values: SqlValue[] = []): Promise<T> {
    return invoke<T>('plugin:sql|select', { db: this.path, query, values });
  }

  close(): Promise<boolean> {
    return invoke<boolean>('plugin:sql|close', { db: this.path });
  }
}

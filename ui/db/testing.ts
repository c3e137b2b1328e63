// Shared start of the database tests: a fresh platform double (real SQLite
// in memory) and fresh module state, as after a page load.
import { expect } from 'vitest';
import type Sqlite from 'better-sqlite3';
import { freshPlatform } from '../test/harness';
import type { PlatformDouble } from '../test/platform-double';
import { DATABASE_URL, resetConnectionForTests } from './connection';
import { initDatabase, resetInitForTests } from './migrations';

export interface TestDatabase {
  platform: PlatformDouble;
  /** The SQLite file behind "chat.db", for seeding and checking rows directly. */
  sqlite: Sqlite.Database;
}

/** A fresh platform with an empty "chat.db"; nothing opened by the page yet. */
export function freshDatabase(): TestDatabase {
  resetConnectionForTests();
  resetInitForTests();
  const platform = freshPlatform();
  return { platform, sqlite: platform.database(DATABASE_URL) };
}

/** A fresh "chat.db", opened, created and migrated by the page. */
export async function initialisedDatabase(): Promise<TestDatabase> {
  const t = freshDatabase();
  await initDatabase();
  return t;
}

/** Simulates a page reload: the module forgets its connection; the file stays. */
export function reloadPage(): void {
  resetConnectionForTests();
  resetInitForTests();
}

/**
 * The program's SQL plugin is stricter than the double: it wants exactly as
 * many values as the highest $N of the query. Checks every call made so far.
 */
export function expectValuesMatchParameters(platform: PlatformDouble): void {
  for (const { cmd, args } of platform.calls) {
    if (cmd !== 'plugin:sql|execute' && cmd !== 'plugin:sql|select') continue;
    const highest = Math.max(0, ...[...String(args.query).matchAll(/\$(\d+)/g)].map((m) => Number(m[1])));
    expect(args.values ?? [], args.query).toHaveLength(highest);
  }
}

// The page's one connection to "chat.db", through the shell's SQL plugin.
// It is opened once (write-ahead log, foreign keys on) and never closed: it
// lives as long as the page.
import { Database } from '../platform';

export const DATABASE_URL = 'sqlite:chat.db';

const OPEN_POLL_MS = 50;

let handle: Database | null = null;
let opening = false;
let established = false;
// Set once the tables exist (schema created and migrated): only then do the
// data functions get the connection.
let tablesReady = false;
const readyListeners = new Set<() => void>();

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Opens the database once and returns its handle. A call made while another
 * is opening waits for that one, and opens the database itself only when
 * the other failed. Raises the plugin's error when the open fails.
 */
export async function getConnection(): Promise<Database> {
  if (handle && established) return handle;
  if (opening) {
    while (opening) await sleep(OPEN_POLL_MS);
    if (handle && established) return handle;
  }
  opening = true;
  try {
    const db = await Database.load(DATABASE_URL);
    handle = db;
    // The write-ahead log lets reads go on beside a write, and a save cut
    // short by a crash leaves every earlier commit intact. The cascades of
    // agents, sessions and messages need foreign keys on.
    await db.execute('PRAGMA journal_mode=WAL');
    await db.execute('PRAGMA foreign_keys = ON');
    established = true;
    console.log('Database connection established');
    return db;
  } catch (e) {
    handle = null;
    established = false;
    console.error('Failed to establish database connection:', e);
    throw e;
  } finally {
    opening = false;
  }
}

/**
 * The handle once the database is ready: connection established and its
 * tables created and migrated. Null before, so that nothing queries a table
 * that a first start has not made yet.
 */
export function getConnectionSync(): Database | null {
  return established && tablesReady ? handle : null;
}

/** Called by the database start-up once the schema is created and migrated. */
export function markTablesReady(): void {
  if (tablesReady) return;
  tablesReady = true;
  for (const listener of [...readyListeners]) listener();
}

/**
 * Calls `listener` once the tables are ready: at once when they are, else
 * when the start-up marks them. Returns the unsubscribe.
 */
export function whenTablesReady(listener: () => void): () => void {
  if (tablesReady) {
    listener();
    return () => undefined;
  }
  const once = () => {
    readyListeners.delete(once);
    listener();
  };
  readyListeners.add(once);
  return () => readyListeners.delete(once);
}

/** The established connection, or the error every data function raises without one. */
export function requireConnection(): Database {
  const db = getConnectionSync();
  if (!db) throw new Error('Database not initialized');
  return db;
}

/** For tests: forget the connection, as a page reload would. */
export function resetConnectionForTests(): void {
  handle = null;
  opening = false;
  established = false;
  tablesReady = false;
  readyListeners.clear();
}

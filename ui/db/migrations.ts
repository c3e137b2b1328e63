// The schema of "chat.db" and its versioned migrations, and the page's one
// start-up of the database. Every statement here can run twice without harm,
// so a migration cut short is simply run again on the next start.
import type { Database } from '../platform';
import { BUILTIN_AGENTS, DEFAULT_AGENT_ID, DEFAULT_PARAMS, buildAgentFromDefinition, insertAgent } from './agents';
import { getConnection, markTablesReady } from './connection';

/** The base schema (version 1), in order. */
const BASE_SCHEMA = [
  `CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS agents (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    icon TEXT DEFAULT '🤖',
    default_model_id TEXT,
    system_prompt TEXT NOT NULL DEFAULT '',
    params_json TEXT NOT NULL DEFAULT '{"temperature":0.8,"top_p":0.9,"top_k":40}',
    is_deletable INTEGER NOT NULL DEFAULT 1,
    pinned INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  )`,
  'CREATE INDEX IF NOT EXISTS idx_agents_sort_order ON agents(sort_order)',
  `CREATE TABLE IF NOT EXISTS agent_sessions (
    id TEXT PRIMARY KEY NOT NULL,
    agent_id TEXT NOT NULL,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    message_count INTEGER NOT NULL DEFAULT 0,
    overrides_json TEXT NOT NULL DEFAULT '{}',
    snapshot_json TEXT NOT NULL DEFAULT '{}',
    FOREIGN KEY (agent_id) REFERENCES agents(id) ON DELETE CASCADE
  )`,
  'CREATE INDEX IF NOT EXISTS idx_agent_sessions_agent_id ON agent_sessions(agent_id)',
  'CREATE INDEX IF NOT EXISTS idx_agent_sessions_created_at ON agent_sessions(created_at DESC)',
  `CREATE TABLE IF NOT EXISTS agent_session_messages (
    session_id TEXT PRIMARY KEY NOT NULL,
    messages TEXT NOT NULL DEFAULT '[]',
    FOREIGN KEY (session_id) REFERENCES agent_sessions(id) ON DELETE CASCADE
  )`,
  `CREATE TABLE IF NOT EXISTS model_capabilities_cache (
    model_name TEXT PRIMARY KEY NOT NULL,
    model_digest TEXT NOT NULL,
    capabilities TEXT,
    cached_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  )`,
  `CREATE TABLE IF NOT EXISTS model_usage (
    model_id TEXT PRIMARY KEY NOT NULL,
    last_used_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  )`,
];

export async function createSchema(db: Database): Promise<void> {
  for (const statement of BASE_SCHEMA) await db.execute(statement);
}

/** The highest applied version; 0 when there is none or it cannot be read. */
export async function getSchemaVersion(db: Database): Promise<number> {
  try {
    const rows = await db.select<{ version: number }[]>('SELECT version FROM schema_version ORDER BY version DESC LIMIT 1');
    return rows.length > 0 && typeof rows[0].version === 'number' ? rows[0].version : 0;
  } catch {
    return 0;
  }
}

async function columnNames(db: Database, table: string): Promise<Set<string>> {
  const rows = await db.select<{ name: string }[]>(`PRAGMA table_info(${table})`);
  return new Set(rows.map((r) => r.name));
}

async function tableExists(db: Database, name: string): Promise<boolean> {
  const rows = await db.select<unknown[]>("SELECT name FROM sqlite_master WHERE type='table' AND name=$1", [name]);
  return rows.length > 0;
}

interface LegacySession {
  id: string | null;
  title: string | null;
  model_id: string | null;
  created_at: string | null;
  message_count: number | null;
}

/** Messages of an older release kept as a JSON list: its length, or 0 when unreadable. */
function countMessages(text: string | null): number {
  if (text === null) return 0;
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list.length : 0;
  } catch {
    return 0;
  }
}

// Built-in agents, then the sessions of an older release under the default
// agent. The legacy tables are only read, never changed.
async function migrateToAgentSchema(db: Database): Promise<void> {
  for (const definition of BUILTIN_AGENTS) {
    const existing = await db.select<unknown[]>('SELECT id FROM agents WHERE id = $1', [definition.id]);
    if (existing.length > 0) continue;
    await insertAgent(db, buildAgentFromDefinition(definition));
    console.log(`Created default agent: ${definition.name}`);
  }

  if (!(await tableExists(db, 'chat_sessions'))) return;
  // A column the older table lacks reads as NULL and gets its default below.
  const present = await columnNames(db, 'chat_sessions');
  const select = ['id', 'title', 'model_id', 'created_at', 'message_count']
    .map((c) => (present.has(c) ? c : `NULL AS ${c}`))
    .join(', ');
  const legacy = await db.select<LegacySession[]>(`SELECT ${select} FROM chat_sessions`);
  console.log(`Found ${legacy.length} legacy sessions to migrate`);
  const hasMessages = await tableExists(db, 'chat_messages');

  for (const session of legacy) {
    if (session.id === null || session.id === undefined) {
      console.warn('Legacy session without an id, skipping');
      continue;
    }
    const id = String(session.id);
    const already = await db.select<unknown[]>('SELECT id FROM agent_sessions WHERE id = $1', [id]);
    if (already.length > 0) {
      console.log(`Session ${id} already migrated, skipping`);
      continue;
    }
    let messages: string | null = null;
    if (hasMessages) {
      const rows = await db.select<{ messages: string | null }[]>(
        'SELECT messages FROM chat_messages WHERE session_id = $1',
        [session.id],
      );
      if (rows.length > 0) messages = rows[0].messages ?? '[]';
    }
    const snapshot = { modelId: session.model_id ?? null, systemPrompt: '', params: { ...DEFAULT_PARAMS } };
    // Rows of the older release with a missing title, date or count would
    // fail the NOT NULL columns and block the migration on every start:
    // they get defaults instead (a title, now, the length of their list).
    await db.execute(
      'INSERT INTO agent_sessions (id, agent_id, title, created_at, updated_at, message_count, overrides_json, snapshot_json) ' +
        "VALUES ($1, $2, $3, COALESCE($4, datetime('now')), datetime('now'), $5, $6, $7)",
      [
        id,
        DEFAULT_AGENT_ID,
        session.title ?? 'New Chat',
        session.created_at ?? null,
        typeof session.message_count === 'number' ? session.message_count : countMessages(messages),
        '{}',
        JSON.stringify(snapshot),
      ],
    );
    if (messages !== null) {
      await db.execute(
        'INSERT INTO agent_session_messages (session_id, messages) VALUES ($1, $2) ON CONFLICT(session_id) DO UPDATE SET messages = $2',
        [id, messages],
      );
    }
  }
  console.log(`Migrated ${legacy.length} sessions to default agent`);
}

async function migrateToFoldersAndPinning(db: Database): Promise<void> {
  await db.execute(`CREATE TABLE IF NOT EXISTS session_folders (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  )`);
  const columns = await columnNames(db, 'agent_sessions');
  if (!columns.has('folder_id')) await db.execute('ALTER TABLE agent_sessions ADD COLUMN folder_id TEXT DEFAULT NULL');
  if (!columns.has('pinned')) await db.execute('ALTER TABLE agent_sessions ADD COLUMN pinned INTEGER DEFAULT 0');
  await db.execute('CREATE INDEX IF NOT EXISTS idx_agent_sessions_folder_id ON agent_sessions(folder_id)');
  await db.execute('CREATE INDEX IF NOT EXISTS idx_agent_sessions_pinned ON agent_sessions(pinned)');
}

async function migrateToAgentFolders(db: Database): Promise<void> {
  const columns = await columnNames(db, 'session_folders');
  if (!columns.has('agent_id')) await db.execute('ALTER TABLE session_folders ADD COLUMN agent_id TEXT DEFAULT NULL');
  await db.execute('CREATE INDEX IF NOT EXISTS idx_session_folders_agent_id ON session_folders(agent_id)');
}

async function migrateToDefaultFolders(db: Database): Promise<void> {
  const columns = await columnNames(db, 'session_folders');
  if (!columns.has('is_default')) await db.execute('ALTER TABLE session_folders ADD COLUMN is_default INTEGER DEFAULT 0');
}

interface MigrationStep {
  version: number;
  start: string;
  success: string;
  failure: string;
  run: (db: Database) => Promise<void>;
}

const STEPS: readonly MigrationStep[] = [
  {
    version: 2,
    start: 'Migrating to agent schema (version 2)...',
    success: 'Agent schema migration completed successfully',
    failure: 'Failed to migrate to agent schema:',
    run: migrateToAgentSchema,
  },
  {
    version: 3,
    start: 'Migrating to folders and pinning schema (version 3)...',
    success: 'Folders and pinning schema migration completed successfully',
    failure: 'Failed to migrate to folders and pinning schema:',
    run: migrateToFoldersAndPinning,
  },
  {
    version: 4,
    start: 'Migrating session_folders to be agent-scoped (version 4)...',
    success: 'Agent folders migration completed successfully',
    failure: 'Failed to migrate agent folders:',
    run: migrateToAgentFolders,
  },
  {
    version: 5,
    start: 'Migrating session_folders to add is_default column (version 5)...',
    success: 'Default folder migration completed successfully',
    failure: 'Failed to migrate default folder:',
    run: migrateToDefaultFolders,
  },
];

/**
 * Runs, in order, every step above the current version. A failing step
 * raises, and no later step runs. The version row is written with
 * insert-or-ignore, so a step run again (after an unreadable version) does
 * not fail on it.
 */
export async function runMigrations(db: Database): Promise<void> {
  const current = await getSchemaVersion(db);
  for (const step of STEPS) {
    if (step.version <= current) continue;
    console.log(step.start);
    try {
      await step.run(db);
      await db.execute(
        `INSERT OR IGNORE INTO schema_version (version, applied_at) VALUES (${step.version}, datetime('now'))`,
      );
    } catch (e) {
      console.error(step.failure, e);
      throw e;
    }
    console.log(step.success);
  }
}

let initialised = false;
let running: Promise<void> | null = null;

/**
 * Opens, creates and migrates the database, once per page. Callers that
 * overlap share one run; a failed run is forgotten, so the next call tries
 * again.
 */
export function initDatabase(): Promise<void> {
  if (initialised) return Promise.resolve();
  if (running) return running;
  const run = (async () => {
    try {
      const db = await getConnection();
      await createSchema(db);
      try {
        await runMigrations(db);
      } finally {
        // The tables exist now. After a failed step the data functions
        // still work on the partly migrated schema; the next start
        // finishes the migration.
        markTablesReady();
      }
      initialised = true;
      console.log('Database initialization complete');
    } catch (e) {
      console.error('Database initialization failed:', e);
      throw e;
    } finally {
      running = null;
    }
  })();
  running = run;
  return run;
}

/** For tests: forget that the database was initialised, as a page reload would. */
export function resetInitForTests(): void {
  initialised = false;
  running = null;
}

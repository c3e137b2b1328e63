import { describe, expect, it, vi } from 'vitest';
import { logged } from '../test/harness';
import { getConnection, getConnectionSync } from './connection';
import { getSchemaVersion, initDatabase } from './migrations';
import { getBatchCachedModelCapabilities, setCachedModelCapabilities } from './modelCache';
import { expectValuesMatchParameters, freshDatabase, reloadPage } from './testing';

const COLUMNS: Record<string, string[]> = {
  schema_version: ['version', 'applied_at'],
  agents: [
    'id',
    'name',
    'description',
    'icon',
    'default_model_id',
    'system_prompt',
    'params_json',
    'is_deletable',
    'pinned',
    'sort_order',
    'created_at',
    'updated_at',
  ],
  agent_sessions: [
    'id',
    'agent_id',
    'title',
    'created_at',
    'updated_at',
    'message_count',
    'overrides_json',
    'snapshot_json',
    'folder_id',
    'pinned',
  ],
  agent_session_messages: ['session_id', 'messages'],
  model_capabilities_cache: ['model_name', 'model_digest', 'capabilities', 'cached_at'],
  model_usage: ['model_id', 'last_used_at'],
  session_folders: ['id', 'name', 'sort_order', 'created_at', 'updated_at', 'agent_id', 'is_default'],
};

const INDEXES = [
  'idx_agent_sessions_agent_id',
  'idx_agent_sessions_created_at',
  'idx_agent_sessions_folder_id',
  'idx_agent_sessions_pinned',
  'idx_agents_sort_order',
  'idx_session_folders_agent_id',
];

const STEP_LOGS = [
  ['Migrating to agent schema (version 2)...', 'Agent schema migration completed successfully'],
  ['Migrating to folders and pinning schema (version 3)...', 'Folders and pinning schema migration completed successfully'],
  ['Migrating session_folders to be agent-scoped (version 4)...', 'Agent folders migration completed successfully'],
  ['Migrating session_folders to add is_default column (version 5)...', 'Default folder migration completed successfully'],
];

type Sqlite = ReturnType<typeof freshDatabase>['sqlite'];
const versions = (sqlite: Sqlite) =>
  sqlite.prepare('SELECT version FROM schema_version ORDER BY version').all().map((r: any) => r.version);
const logLines = () => vi.mocked(console.log).mock.calls.map((c) => String(c[0]));

// Everything of the database but the times the migration itself stamps.
function contents(sqlite: Sqlite) {
  const tables = sqlite.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").all() as { name: string }[];
  return Object.fromEntries(
    tables.map(({ name }) => [
      name,
      sqlite.prepare(`SELECT * FROM ${name}`).all().map((row: any) => ({ ...row, applied_at: undefined })),
    ]),
  );
}

describe('a new database', () => {
  it('gets every table, column and index, versions 2 to 5 and both built-in agents', async () => {
    const { platform, sqlite } = freshDatabase();
    expect(getConnectionSync()).toBeNull();
    await initDatabase();

    for (const [table, columns] of Object.entries(COLUMNS)) {
      const info = sqlite.prepare(`PRAGMA table_info(${table})`).all() as { name: string }[];
      expect(info.map((c) => c.name), table).toEqual(columns);
    }
    const indexes = sqlite.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name").all();
    expect(indexes.map((r: any) => r.name)).toEqual(INDEXES);
    expect(versions(sqlite)).toEqual([2, 3, 4, 5]);
    expect(sqlite.prepare('SELECT id, name, pinned, is_deletable, sort_order FROM agents ORDER BY sort_order').all()).toEqual([
      { id: 'default', name: 'Kestrix', pinned: 1, is_deletable: 0, sort_order: 0 },
      { id: 'frontend-dev', name: 'Frontend Dev', pinned: 0, is_deletable: 1, sort_order: 1 },
    ]);
    expect(sqlite.prepare('SELECT count(*) AS n FROM agent_sessions').get()).toEqual({ n: 0 });

    // The pragmas are the first statements on the connection.
    const executed = platform.callsOf('plugin:sql|execute').map((a) => a.query);
    expect(executed.slice(0, 2)).toEqual(['PRAGMA journal_mode=WAL', 'PRAGMA foreign_keys = ON']);
    expect(logLines()).toEqual([
      'Database connection established',
      STEP_LOGS[0][0],
      'Created default agent: Kestrix',
      'Created default agent: Frontend Dev',
      STEP_LOGS[0][1],
      ...STEP_LOGS.slice(1).flat(),
      'Database initialization complete',
    ]);
    expect(getConnectionSync()).not.toBeNull();
    expectValuesMatchParameters(platform);
  });

  it('is opened and migrated once for overlapping callers, and a reload changes nothing', async () => {
    const { platform, sqlite } = freshDatabase();
    await Promise.all([initDatabase(), initDatabase(), getConnection()]);
    expect(platform.callsOf('plugin:sql|load')).toHaveLength(1);
    const creates = () => platform.callsOf('plugin:sql|execute').filter((a) => /CREATE TABLE IF NOT EXISTS agents/.test(a.query));
    expect(creates()).toHaveLength(1);

    await initDatabase();
    expect(creates()).toHaveLength(1);

    const before = contents(sqlite);
    reloadPage();
    await initDatabase();
    expect(creates()).toHaveLength(2);
    expect(contents(sqlite)).toEqual(before);
  });

  it('reports a failed open, keeps no handle, and opens on the next call', async () => {
    const { platform } = freshDatabase();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    platform.fail('plugin:sql|load', 'unable to open database file', 1);
    await expect(initDatabase()).rejects.toBe('unable to open database file');
    expect(getConnectionSync()).toBeNull();
    expect(logged(error)).toContain('Failed to establish database connection: unable to open database file');
    expect(logged(error)).toContain('Database initialization failed: unable to open database file');

    await initDatabase();
    expect(getConnectionSync()).not.toBeNull();
  });
});

describe('a database of the older release', () => {
  function seedLegacy(sqlite: Sqlite) {
    sqlite.exec(`
      CREATE TABLE chat_sessions (id TEXT PRIMARY KEY, title TEXT, model_id TEXT, created_at TEXT, message_count INTEGER);
      CREATE TABLE chat_messages (session_id TEXT PRIMARY KEY, messages TEXT);
      INSERT INTO chat_sessions VALUES ('s1', 'Rust lifetimes', 'llama3:8b', '2024-03-01 10:00:00', 2);
      INSERT INTO chat_sessions VALUES ('s2', NULL, NULL, NULL, NULL);
      INSERT INTO chat_sessions VALUES ('s3', 'No messages', 'qwen2:7b', '2024-03-02T09:00:00.000Z', 0);
      INSERT INTO chat_messages VALUES ('s1', '[{"id":"m1","role":"user","content":"hi"},{"id":"m2","role":"assistant","content":"hello"}]');
      INSERT INTO chat_messages VALUES ('s2', '[{"id":"m3","role":"user","content":"?"}]');
    `);
  }

  it('moves every session and its messages under the default agent, once', async () => {
    const { platform, sqlite } = freshDatabase();
    seedLegacy(sqlite);
    const legacyBefore = sqlite.prepare('SELECT * FROM chat_sessions').all();
    await initDatabase();

    const sessions = sqlite.prepare('SELECT * FROM agent_sessions ORDER BY id').all() as any[];
    expect(sessions.map((s) => [s.id, s.agent_id, s.title, s.message_count, s.overrides_json])).toEqual([
      ['s1', 'default', 'Rust lifetimes', 2, '{}'],
      ['s2', 'default', 'New Chat', 1, '{}'],
      ['s3', 'default', 'No messages', 0, '{}'],
    ]);
    expect(sessions[0].created_at).toBe('2024-03-01 10:00:00');
    expect(sessions[2].created_at).toBe('2024-03-02T09:00:00.000Z');
    expect(sessions[1].created_at).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    expect(JSON.parse(sessions[0].snapshot_json)).toEqual({
      modelId: 'llama3:8b',
      systemPrompt: '',
      params: { temperature: 0.8, top_p: 0.9, top_k: 40 },
    });
    expect(JSON.parse(sessions[1].snapshot_json).modelId).toBeNull();
    expect(sqlite.prepare('SELECT session_id, messages FROM agent_session_messages ORDER BY session_id').all()).toEqual(
      sqlite.prepare('SELECT session_id, messages FROM chat_messages ORDER BY session_id').all(),
    );
    expect(sqlite.prepare('SELECT * FROM chat_sessions').all()).toEqual(legacyBefore);
    expect(logLines()).toContain('Found 3 legacy sessions to migrate');
    expect(logLines()).toContain('Migrated 3 sessions to default agent');
    expectValuesMatchParameters(platform);

    // With the version unreadable every step runs again, and nothing is
    // copied twice nor fails on rows that are already there.
    const before = contents(sqlite);
    vi.mocked(console.log).mockClear();
    reloadPage();
    platform.fail('plugin:sql|select', 'database is locked', 1);
    await initDatabase();
    expect(logLines().filter((l) => l.startsWith('Migrating'))).toHaveLength(4);
    expect(logLines()).toContain('Session s1 already migrated, skipping');
    expect(logLines()).toContain('Migrated 3 sessions to default agent');
    expect(contents(sqlite)).toEqual(before);
  });
});

describe('a database stopped at version 3', () => {
  function seedVersion3(sqlite: Sqlite, extra = '') {
    sqlite.exec(`
      CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);
      INSERT INTO schema_version VALUES (2, '2024-01-01 00:00:00'), (3, '2024-01-01 00:00:00');
      CREATE TABLE session_folders (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
      INSERT INTO session_folders (id, name) VALUES ('f-old', 'Old folder');
      ${extra}
    `);
  }

  it('runs only steps 4 and 5', async () => {
    const { sqlite } = freshDatabase();
    seedVersion3(sqlite);
    await initDatabase();
    expect(versions(sqlite)).toEqual([2, 3, 4, 5]);
    expect(logLines().filter((l) => l.startsWith('Migrating'))).toEqual([STEP_LOGS[2][0], STEP_LOGS[3][0]]);
    // Step 2 did not run: the built-in agents are not put back.
    expect(sqlite.prepare('SELECT count(*) AS n FROM agents').get()).toEqual({ n: 0 });
    expect(sqlite.prepare('SELECT id, agent_id, is_default FROM session_folders').all()).toEqual([
      { id: 'f-old', agent_id: null, is_default: 0 },
    ]);
  });

  it('keeps the version of the last completed step when a step fails, and finishes on the next start', async () => {
    const { sqlite } = freshDatabase();
    // A table holding the index's name makes step 4 fail after its column was added.
    seedVersion3(sqlite, 'CREATE TABLE idx_session_folders_agent_id (x);');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(initDatabase()).rejects.toMatch(/already a table named idx_session_folders_agent_id/);
    expect(logged(error)).toMatch(/^Failed to migrate agent folders: .*already a table/m);
    expect(logged(error)).toContain('Database initialization failed:');
    expect(versions(sqlite)).toEqual([2, 3]);
    expect(logLines()).not.toContain(STEP_LOGS[3][0]);
    // The connection stays open for data access on the partly migrated schema.
    expect(getConnectionSync()).not.toBeNull();

    sqlite.exec('DROP TABLE idx_session_folders_agent_id');
    await initDatabase();
    expect(versions(sqlite)).toEqual([2, 3, 4, 5]);
  });
});

it('reads the schema version as 0 when there is none', async () => {
  const { sqlite } = freshDatabase();
  const db = await getConnection();
  expect(await getSchemaVersion(db)).toBe(0);
  sqlite.exec('CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)');
  expect(await getSchemaVersion(db)).toBe(0);
  sqlite.exec("INSERT INTO schema_version VALUES (3, 'x'), (5, 'y'), (4, 'z')");
  expect(await getSchemaVersion(db)).toBe(5);
});

describe('the first start', () => {
  it('gives the data functions no connection until the tables exist', async () => {
    const { platform } = freshDatabase();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    // Hold the first CREATE TABLE until the data functions have run.
    const bridge = window.webkit!.messageHandlers!.kestrix!;
    const post = bridge.postMessage.bind(bridge);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let reached!: () => void;
    const atSchema = new Promise<void>((r) => (reached = r));
    bridge.postMessage = async (message: string) => {
      const { cmd, args } = JSON.parse(message);
      if (cmd === 'plugin:sql|execute' && /^\s*CREATE TABLE/i.test(args.query)) {
        reached();
        await gate;
      }
      return post(message);
    };
    const init = initDatabase();
    await atSchema; // the connection is open, no table is made yet
    expect(getConnectionSync()).toBeNull();
    expect(await getBatchCachedModelCapabilities([{ name: 'm:1', digest: 'd' }])).toEqual(new Map());
    await setCachedModelCapabilities('m:1', 'd', ['completion']);
    release();
    await init;
    expect(getConnectionSync()).not.toBeNull();
    expect(logged(error)).not.toMatch(/no such table/);
    expect(logged(warn)).toContain('Database not initialized, cannot cache capabilities');
    expect(platform.callsOf('plugin:sql|select').filter((a) => /model_capabilities_cache/.test(a.query))).toEqual([]);
  });
});

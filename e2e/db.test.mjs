// The local database "chat.db" in the real program: the page creates and
// migrates it at start through the SQL plugin, a database of the older
// release is migrated once, and killing the program during saves loses
// nothing saved before. Each case has a configuration folder of its own; the
// file is checked with the sqlite3 command.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, bridgeCall, waitFor, programPids, sleep, IDENTIFIER } from './lib.mjs';

let session;
after(async () => session && (await session.end()));

const COLUMNS = {
  schema_version: 'version,applied_at',
  agents:
    'id,name,description,icon,default_model_id,system_prompt,params_json,is_deletable,pinned,sort_order,created_at,updated_at',
  agent_sessions:
    'id,agent_id,title,created_at,updated_at,message_count,overrides_json,snapshot_json,folder_id,pinned',
  agent_session_messages: 'session_id,messages',
  model_capabilities_cache: 'model_name,model_digest,capabilities,cached_at',
  model_usage: 'model_id,last_used_at',
  session_folders: 'id,name,sort_order,created_at,updated_at,agent_id,is_default',
};

/** A configuration folder of the case's own; returns the path of its chat.db and the program's environment. */
function configFolder(name) {
  const root = join(process.env.KESTRIX_TEST_HOME, `db-${name}`);
  rmSync(root, { recursive: true, force: true });
  mkdirSync(join(root, IDENTIFIER), { recursive: true });
  return { file: join(root, IDENTIFIER, 'chat.db'), env: { XDG_CONFIG_HOME: root } };
}

// Errors of the sqlite3 command travel in the thrown error, not to the console.
const sqlite3 = (args) => execFileSync('sqlite3', args, { encoding: 'utf8', stdio: 'pipe' });
const sql = (file, query) => sqlite3(['-batch', file, query]).trim();
const json = (file, query) => JSON.parse(sqlite3(['-json', file, query]) || '[]');

async function startWith(env) {
  session = await startProgram({ env });
  return session.browser;
}

async function stop() {
  await session.end();
  session = null;
}

/** Waits until the page has migrated the file to version 5. */
const migrated = (file) =>
  waitFor(() => {
    try {
      return sql(file, 'SELECT group_concat(version) FROM (SELECT version FROM schema_version ORDER BY version)') === '2,3,4,5';
    } catch {
      return false;
    }
  }, 'chat.db at version 5');

// Every row of every table, in a fixed order.
const everything = (file) =>
  Object.fromEntries(
    sql(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")
      .split('\n')
      .map((t) => [t, json(file, `SELECT * FROM ${t} ORDER BY 1`)]),
  );

test('a new chat.db: schema, versions, built-in agents, write-ahead log', async () => {
  const { file, env } = configFolder('fresh');
  const b = await startWith(env);
  await migrated(file);
  for (const [table, columns] of Object.entries(COLUMNS)) {
    assert.equal(sql(file, `SELECT group_concat(name) FROM pragma_table_info('${table}')`), columns, table);
  }
  assert.equal(sql(file, 'PRAGMA journal_mode'), 'wal');
  assert.deepEqual(json(file, 'SELECT id, name, is_deletable, pinned, sort_order FROM agents ORDER BY sort_order'), [
    { id: 'default', name: 'Kestrix', is_deletable: 0, pinned: 1, sort_order: 0 },
    { id: 'frontend-dev', name: 'Frontend Dev', is_deletable: 1, pinned: 0, sort_order: 1 },
  ]);
  assert.match(sql(file, "SELECT created_at FROM agents WHERE id = 'default'"), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  // The page's connection cascades: foreign keys are on.
  const fk = await bridgeCall(b, { cmd: 'plugin:sql|select', args: { db: 'sqlite:chat.db', query: 'PRAGMA foreign_keys', values: [] } });
  assert.deepEqual(fk, { ok: true, value: [{ foreign_keys: 1 }] });
  await stop();
});

test('a chat.db of the older release is migrated once, and a second start changes nothing', async () => {
  const { file, env } = configFolder('legacy');
  sql(
    file,
    `CREATE TABLE chat_sessions (id TEXT PRIMARY KEY, title TEXT, model_id TEXT, created_at TEXT, message_count INTEGER);
     CREATE TABLE chat_messages (session_id TEXT PRIMARY KEY, messages TEXT);
     INSERT INTO chat_sessions VALUES ('s1', 'Rust lifetimes', 'llama3:8b', '2024-03-01 10:00:00', 2);
     INSERT INTO chat_sessions VALUES ('s2', NULL, NULL, NULL, NULL);
     INSERT INTO chat_messages VALUES ('s1', '[{"id":"m1","role":"user","content":"hi"},{"id":"m2","role":"assistant","content":"hello"}]');
     INSERT INTO chat_messages VALUES ('s2', '[{"id":"m3","role":"user","content":"?"}]');`,
  );
  await startWith(env);
  await migrated(file);
  // The start's own writes end with the chat's default folder; stopping
  // before it would leave it to the second start.
  await waitFor(() => sql(file, 'SELECT count(*) FROM session_folders WHERE is_default = 1') === '1', 'the default folder');
  await stop();

  assert.deepEqual(json(file, 'SELECT id, agent_id, title, created_at, message_count FROM agent_sessions ORDER BY id').map(Object.values), [
    ['s1', 'default', 'Rust lifetimes', '2024-03-01 10:00:00', 2],
    ['s2', 'default', 'New Chat', json(file, "SELECT created_at FROM agent_sessions WHERE id = 's2'")[0].created_at, 1],
  ]);
  assert.equal(
    sql(file, 'SELECT group_concat(messages, "|") FROM (SELECT messages FROM agent_session_messages ORDER BY session_id)'),
    sql(file, 'SELECT group_concat(messages, "|") FROM (SELECT messages FROM chat_messages ORDER BY session_id)'),
  );
  assert.equal(JSON.parse(sql(file, "SELECT snapshot_json FROM agent_sessions WHERE id = 's1'")).modelId, 'llama3:8b');
  assert.equal(sql(file, 'SELECT count(*) FROM chat_sessions'), '2', 'the legacy tables stay as they were');

  // The user deleted "frontend-dev": it must not come back.
  sql(file, "DELETE FROM agents WHERE id = 'frontend-dev'");
  const before = everything(file);
  await startWith(env);
  // The page opens the file at start; give its start-up time to run.
  await waitFor(() => programPids().some((pid) => openFiles(pid).includes(file)), 'the page to open chat.db');
  await sleep(1500);
  await stop();
  assert.deepEqual(everything(file), before);
});

function openFiles(pid) {
  try {
    return execFileSync('ls', ['-l', `/proc/${pid}/fd`], { encoding: 'utf8' });
  } catch {
    return '';
  }
}

test('killing the program during saves loses nothing saved before', async () => {
  const { file, env } = configFolder('kill');
  const b = await startWith(env);
  await migrated(file);

  // The page saves sessions one after another, each with the statements the
  // chat uses (create with one message, then save two), and counts the
  // saves that completed.
  await b.execute(() => {
    const call = (query, values) =>
      window.webkit.messageHandlers.kestrix.postMessage(JSON.stringify({ cmd: 'plugin:sql|execute', args: { db: 'sqlite:chat.db', query, values } })).then((raw) => {
        const r = JSON.parse(raw);
        if (!r.ok) throw new Error(r.error);
      });
    window.__saved = 0;
    (async () => {
      for (let i = 1; ; i++) {
        const id = `kill-${i}`;
        const now = new Date().toISOString();
        const one = [{ id: `${id}-u`, role: 'user', content: `question ${i} `.repeat(50) }];
        const two = [...one, { id: `${id}-a`, role: 'assistant', content: `answer ${i} `.repeat(200) }];
        await call(
          'INSERT INTO agent_sessions (id, agent_id, title, created_at, updated_at, message_count, overrides_json, snapshot_json, folder_id, pinned) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)',
          [id, 'default', `Chat ${i}`, now, now, 1, '{}', '{}', null, 0],
        );
        await call('INSERT INTO agent_session_messages (session_id, messages) VALUES ($1, $2)', [id, JSON.stringify(one)]);
        await call(
          'INSERT INTO agent_session_messages (session_id, messages) VALUES ($1, $2) ON CONFLICT(session_id) DO UPDATE SET messages = $2',
          [id, JSON.stringify(two)],
        );
        await call("UPDATE agent_sessions SET message_count = $2, updated_at = datetime('now') WHERE id = $1", [id, 2]);
        window.__saved = i;
      }
    })();
  });
  await waitFor(() => b.execute(() => window.__saved >= 40), 'forty saves');
  const saved = await b.execute(() => window.__saved);
  for (const pid of programPids()) process.kill(pid, 'SIGKILL');
  await waitFor(() => programPids().length === 0, 'the program to die');
  await stop();

  assert.equal(sql(file, 'PRAGMA integrity_check'), 'ok');
  const rows = json(
    file,
    "SELECT s.id, s.message_count, m.messages FROM agent_sessions s LEFT JOIN agent_session_messages m ON m.session_id = s.id WHERE s.id LIKE 'kill-%'",
  );
  const byId = new Map(rows.map((r) => [r.id, r]));
  assert.ok(rows.length >= saved, `${rows.length} sessions stored, ${saved} saved`);
  for (let i = 1; i <= saved; i++) {
    const row = byId.get(`kill-${i}`);
    assert.ok(row, `kill-${i} is there`);
    assert.equal(row.message_count, 2, `kill-${i}`);
    assert.equal(JSON.parse(row.messages).length, 2, `kill-${i}`);
  }
});

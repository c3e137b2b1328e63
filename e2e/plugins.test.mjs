// The platform plugins as the page uses them, in the real program: SQL,
// settings store, secret store, files, dialogs and the opener.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readdirSync, readFileSync, statSync, existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { startProgram, invoke, waitFor, dataDir, IDENTIFIER, programPids, chooseFile } from './lib.mjs';

let session;
after(async () => session && (await session.end()));

const ok = (r, what) => {
  assert.equal(r.ok, true, `${what}: ${r.error}`);
  return r.value;
};

// Files that vanish while we look (a store's temporary file being renamed)
// are skipped.
function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true })
    .map((f) => join(dir, f))
    .filter((f) => {
      try {
        return statSync(f).isFile();
      } catch {
        return false;
      }
    });
}

function readIfThere(f) {
  try {
    return readFileSync(f);
  } catch {
    return Buffer.alloc(0);
  }
}

test('plugins from the page, across a restart', async (t) => {
  const secret = `pw-${Date.now()}-\u00e9\u4e2d`;
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(join(dataDir(), 'other.json'), '{"broken": ');
  session = await startProgram();
  const b = session.browser;

  await t.test('sql: $N binds by number, foreign keys hold, bad input is an error', async () => {
    const db = ok(await invoke(b, 'plugin:sql|load', { db: 'sqlite:chat.db' }), 'load');
    assert.equal(db, 'sqlite:chat.db');
    ok(
      await invoke(b, 'plugin:sql|execute', {
        db,
        query:
          'CREATE TABLE IF NOT EXISTS parent (id TEXT PRIMARY KEY, name TEXT, n INTEGER);' +
          'CREATE TABLE IF NOT EXISTS child (id TEXT, parent_id TEXT REFERENCES parent(id) ON DELETE CASCADE)',
        values: [],
      }),
      'create',
    );
    const ins = ok(
      await invoke(b, 'plugin:sql|execute', { db, query: 'INSERT INTO parent (id, name, n) VALUES ($2, $1, $3)', values: ['Ada', 'p1', 7] }),
      'insert',
    );
    assert.equal(ins[0], 1);
    const rows = ok(await invoke(b, 'plugin:sql|select', { db, query: 'SELECT id, name, n FROM parent WHERE id = $1', values: ['p1'] }), 'select');
    assert.deepEqual(rows, [{ id: 'p1', name: 'Ada', n: 7 }]);
    for (const [query, values, error] of [
      ['INSERT INTO child VALUES ($1, $2)', ['c1', 'nobody'], /FOREIGN KEY/],
      ['SELEKT 1', [], /syntax error/],
      ['INSERT INTO parent (id) VALUES ($1)', [], /wrong number of parameters/],
      ['INSERT INTO parent (id) VALUES ($1)', 'p9', /expected a list/],
    ]) {
      const r = await invoke(b, 'plugin:sql|execute', { db, query, values });
      assert.equal(r.ok, false, query);
      assert.match(r.error, error, query);
    }
    assert.ok(existsSync(join(process.env.XDG_CONFIG_HOME, IDENTIFIER, 'chat.db')));
  });

  await t.test('store: set, save, and a broken file kept aside', async () => {
    const rid = ok(await invoke(b, 'plugin:store|load', { path: 'config.json' }), 'load');
    ok(await invoke(b, 'plugin:store|set', { rid, key: 'config', value: { theme: 'dark', minimizeToTrayOnClose: false } }), 'set');
    ok(await invoke(b, 'plugin:store|save', { rid }), 'save');
    assert.equal(JSON.parse(readFileSync(join(dataDir(), 'config.json'), 'utf8')).config.theme, 'dark');
    const other = ok(await invoke(b, 'plugin:store|load', { path: 'other.json' }), 'load broken');
    assert.deepEqual(ok(await invoke(b, 'plugin:store|keys', { rid: other }), 'keys'), []);
    assert.ok(readdirSync(dataDir()).some((f) => f.startsWith('other.json.corrupt-')));
    assert.equal((await invoke(b, 'plugin:store|load', { path: '../escape.json' })).ok, false);
  });

  await t.test('secrets: set and read back', async () => {
    ok(await invoke(b, 'plugin:secrets|set', { key: 'server-1', value: secret }), 'set');
    assert.equal(ok(await invoke(b, 'plugin:secrets|get', { key: 'server-1' }), 'get'), secret);
    assert.equal(ok(await invoke(b, 'plugin:secrets|get', { key: 'server-none' }), 'get missing'), null);
  });

  await t.test('fs: the program\'s folders readable, the home folder and outside refused, bad paths are errors', async () => {
    const home = process.env.HOME;
    writeFileSync(join(home, 'note.txt'), 'hello from home');
    writeFileSync(join(dataDir(), 'note.txt'), 'hello from data');
    assert.equal(ok(await invoke(b, 'plugin:fs|read_text_file', { path: join(dataDir(), 'note.txt') }), 'read'), 'hello from data');
    assert.equal(ok(await invoke(b, 'plugin:fs|exists', { path: join(dataDir(), 'nope.txt') }), 'exists'), false);
    for (const path of [join(home, 'note.txt'), '/etc/hostname', `${home}/../../etc/hostname`, `${home}/a\u0000b`, 'relative.txt']) {
      const r = await invoke(b, 'plugin:fs|read_text_file', { path });
      assert.equal(r.ok, false, path);
    }
    assert.match((await invoke(b, 'plugin:fs|read_text_file', { path: '/etc/hostname' })).error, /forbidden path/);
    // Writes only inside the program's own folders.
    assert.equal((await invoke(b, 'plugin:fs|write_text_file', { path: join(home, 'w.txt'), text: 'x' })).ok, false);
    const cacheFile = join(process.env.XDG_CACHE_HOME, IDENTIFIER, 'w.txt');
    mkdirSync(join(process.env.XDG_CACHE_HOME, IDENTIFIER), { recursive: true });
    ok(await invoke(b, 'plugin:fs|write_text_file', { path: cacheFile, text: 'cached' }), 'write');
    assert.equal(readFileSync(cacheFile, 'utf8'), 'cached');
  });

  await t.test('a file picked in the open dialog is readable wherever it lies', async () => {
    const outside = join(tmpdir(), `kestrix-picked-${process.pid}.txt`);
    writeFileSync(outside, 'picked content');
    assert.equal((await invoke(b, 'plugin:fs|read_text_file', { path: outside })).ok, false);
    const picked = invoke(b, 'plugin:dialog|open', { options: { title: 'Pick a file' } });
    await chooseFile(outside, 'Pick a file');
    assert.equal(ok(await picked, 'open'), outside);
    assert.equal(ok(await invoke(b, 'plugin:fs|read_text_file', { path: outside }), 'read picked'), 'picked content');
    rmSync(outside);
  });

  await t.test('opener: file: addresses are refused', async () => {
    const r = await invoke(b, 'plugin:opener|open_url', { url: 'file:///etc/passwd' });
    assert.deepEqual(r, { ok: false, error: 'Not allowed to open url file:///etc/passwd' });
  });

  await t.test('http plugin: within its URL scope only', async () => {
    const { createServer } = await import('node:http');
    const server = createServer((req, res) => res.end(`hello ${req.method}`));
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${server.address().port}/x`;
    const rid = ok(await invoke(b, 'plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [] } }), 'fetch');
    const meta = ok(await invoke(b, 'plugin:http|fetch_send', { rid }), 'send');
    assert.equal(meta.status, 200);
    const body = ok(await invoke(b, 'plugin:http|fetch_read_body', { rid }), 'body');
    assert.equal(Buffer.from(body, 'base64').toString(), 'hello GET');
    server.close();
    for (const bad of ['file:///etc/passwd', 'ftp://127.0.0.1/x', 'javascript:alert(1)']) {
      const r = await invoke(b, 'plugin:http|fetch', { clientConfig: { method: 'GET', url: bad } });
      assert.equal(r.ok, false, bad);
      assert.match(r.error, /not allowed/, bad);
    }
  });

  await t.test('os: locale from the environment', async () => {
    const loc = ok(await invoke(b, 'plugin:os|locale'), 'locale');
    assert.ok(loc === null || /^[a-z]{2,3}(-[A-Za-z0-9]+)*$/.test(loc), String(loc));
    assert.equal(ok(await invoke(b, 'plugin:os|platform'), 'platform'), 'linux');
    assert.equal(ok(await invoke(b, 'plugin:path|resolve_directory', { directory: 'AppData' }), 'dir'), dataDir());
    assert.equal(ok(await invoke(b, 'plugin:path|join', { paths: ['/a', 'b/../c'] }), 'join'), '/a/c');
  });

  await session.end();
  session = null;

  await t.test('after a restart the store and the secret are still there; the secret is in no file', async () => {
    session = await startProgram();
    const b2 = session.browser;
    const rid = ok(await invoke(b2, 'plugin:store|load', { path: 'config.json' }), 'load');
    assert.deepEqual(ok(await invoke(b2, 'plugin:store|get', { rid, key: 'config' }), 'get'), [
      { theme: 'dark', minimizeToTrayOnClose: false },
      true,
    ]);
    assert.equal(ok(await invoke(b2, 'plugin:secrets|get', { key: 'server-1' }), 'secret'), secret);
    const folders = ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME'].map((v) =>
      join(process.env[v], IDENTIFIER),
    );
    for (const f of folders.flatMap(filesUnder)) {
      assert.ok(!readIfThere(f).includes(Buffer.from(secret)), `secret found in ${f}`);
    }
    assert.ok(!session.output().includes(secret), 'secret in the program output');
    await session.end();
    session = null;
  });
});

test('a stop request saves pending settings before the process ends', async () => {
  session = await startProgram();
  const b = session.browser;
  const rid = ok(await invoke(b, 'plugin:store|load', { path: 'pending.json', autoSave: 60000 }), 'load');
  ok(await invoke(b, 'plugin:store|set', { rid, key: 'kept', value: 42 }), 'set');
  for (const pid of programPids()) process.kill(pid, 'SIGTERM');
  await waitFor(() => programPids().length === 0, 'the program to end');
  assert.deepEqual(JSON.parse(readFileSync(join(dataDir(), 'pending.json'), 'utf8')), { kept: 42 });
  await session.end();
  session = null;
});

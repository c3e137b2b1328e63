// The double must behave like the program's plugins, or tests built on it
// prove nothing.
import { describe, expect, it } from 'vitest';
import { Database, secrets, Store } from '../platform';
import { freshPlatform } from './harness';

describe('platform double', () => {
  it('SQL binds $N by number, stores booleans as 1 and 0, and enforces foreign keys', async () => {
    freshPlatform();
    const db = await Database.load('sqlite:chat.db');
    await db.execute(`
      CREATE TABLE agents (id TEXT PRIMARY KEY, name TEXT, pinned INTEGER);
      CREATE TABLE sessions (id TEXT PRIMARY KEY, agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE);
    `);
    const res = await db.execute('INSERT INTO agents (name, id, pinned) VALUES ($2, $1, $3)', ['a1', 'Ada', true]);
    expect(res).toEqual({ rowsAffected: 1, lastInsertId: 1 });
    expect(await db.select('SELECT * FROM agents WHERE id = $1 OR name = $1', ['a1'])).toEqual([
      { id: 'a1', name: 'Ada', pinned: 1 },
    ]);
    await expect(db.execute('INSERT INTO sessions (id, agent_id) VALUES ($1, $2)', ['s1', 'missing'])).rejects.toMatch(
      /FOREIGN KEY constraint failed/,
    );
    await db.execute('INSERT INTO sessions (id, agent_id) VALUES ($1, $2)', ['s1', 'a1']);
    await db.execute('DELETE FROM agents WHERE id = $1', ['a1']);
    expect(await db.select('SELECT * FROM sessions')).toEqual([]);
    expect(await db.close()).toBe(true);
    await expect(db.select('SELECT 1')).rejects.toMatch(/not loaded/);
    // Reopening finds the data of the same file.
    const again = await Database.load('sqlite:chat.db');
    expect(await again.select('SELECT count(*) AS n FROM agents')).toEqual([{ n: 0 }]);
  });

  it('stores keep changes in memory until saved, share one instance per file, and fail on a broken file', async () => {
    const p = freshPlatform({ files: { 'broken.json': '{' } });
    const store = await Store.load('settings.json', { autoSave: false });
    await store.set('a', { b: 1 });
    expect(await store.get('a')).toEqual({ b: 1 });
    expect(await store.get('missing')).toBeUndefined();
    expect(p.files.has('settings.json')).toBe(false);
    expect((await Store.load('settings.json')).rid).toBe(store.rid);
    await store.save();
    expect(p.readStoreFile('settings.json')).toEqual({ a: { b: 1 } });
    await store.set('a', 2);
    await store.reload();
    expect(await store.get('a')).toEqual({ b: 1 });
    await expect(Store.load('broken.json')).rejects.toMatch(/failed to deserialize/);
    expect(await Store.get('nothing.json')).toBeNull();
  });

  it('secrets are kept by key and failures can be injected', async () => {
    const p = freshPlatform();
    await secrets.setSecret('s1', 'pw');
    expect(await secrets.getSecret('s1')).toBe('pw');
    await secrets.deleteSecret('s1');
    expect(await secrets.getSecret('s1')).toBeNull();
    p.fail('plugin:secrets|get', 'locked', 1);
    await expect(secrets.getSecret('s1')).rejects.toBe('locked');
    expect(await secrets.getSecret('s1')).toBeNull();
  });
});

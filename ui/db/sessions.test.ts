import { describe, expect, it, vi } from 'vitest';
import { logged } from '../test/harness';
import {
  createAgentSession,
  createSessionFolder,
  deleteAgentSession,
  deleteAgentSessions,
  deleteSessionFolder,
  getAgentSession,
  getAgentSessionMessages,
  getAgentSessions,
  getSessionFolders,
  moveSessionToFolder,
  toggleSessionPin,
  updateAgentSession,
  updateAgentSessionMessages,
  updateAgentSessionOverrides,
  updateSessionFolder,
  type ChatMessage,
  type NewAgentSession,
} from './sessions';
import { expectValuesMatchParameters, initialisedDatabase } from './testing';

const SQLITE_FORM = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/;
const snapshot = { modelId: 'llama3:8b', systemPrompt: '', params: { temperature: 0.8, top_p: 0.9, top_k: 40 } };
const session = (id: string, over: Partial<NewAgentSession> = {}): NewAgentSession => ({
  id,
  agentId: 'default',
  title: `Chat ${id}`,
  overrides: {},
  snapshot,
  ...over,
});
const messages = (n: number): ChatMessage[] =>
  Array.from({ length: n }, (_, i) => ({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', content: `message ${i}` }));

type Sqlite = Awaited<ReturnType<typeof initialisedDatabase>>['sqlite'];
const ids = (list: { id: string }[]) => list.map((s) => s.id);
const setCreated = (sqlite: Sqlite, id: string, at: string) =>
  sqlite.prepare('UPDATE agent_sessions SET created_at = ? WHERE id = ?').run(at, id);

describe('sessions', () => {
  it('list pinned first, then newest first', async () => {
    const { sqlite } = await initialisedDatabase();
    for (const id of ['old', 'new', 'pinned-old', 'other-agent']) {
      await createAgentSession(session(id, id === 'other-agent' ? { agentId: 'frontend-dev' } : {}));
    }
    setCreated(sqlite, 'old', '2024-01-01T00:00:00.000Z');
    setCreated(sqlite, 'new', '2024-06-01T00:00:00.000Z');
    setCreated(sqlite, 'pinned-old', '2023-01-01T00:00:00.000Z');
    await toggleSessionPin('pinned-old', true);
    expect(ids(await getAgentSessions('default'))).toEqual(['pinned-old', 'new', 'old']);
    await toggleSessionPin('pinned-old', false);
    expect(ids(await getAgentSessions('default'))).toEqual(['new', 'old', 'pinned-old']);
  });

  it('store a new session without a message row until it has messages', async () => {
    const { sqlite } = await initialisedDatabase();
    const stored = await createAgentSession(session('s1', { overrides: { systemPrompt: '' } }));
    expect(stored).toMatchObject({ messageCount: 0, folderId: null, pinned: false });
    expect(stored.createdAt).toBe(stored.updatedAt);
    expect(await getAgentSession('s1')).toEqual(stored);
    expect(sqlite.prepare('SELECT count(*) AS n FROM agent_session_messages').get()).toEqual({ n: 0 });
    expect(await getAgentSessionMessages('s1')).toEqual([]);

    const withMessages = await createAgentSession(session('s2'), messages(2));
    expect(withMessages.messageCount).toBe(2);
    expect(await getAgentSessionMessages('s2')).toEqual(messages(2));
  });

  it('keep one message row holding the last saved list, with its count', async () => {
    const { platform, sqlite } = await initialisedDatabase();
    await createAgentSession(session('s1'), messages(1));
    await updateAgentSessionMessages('s1', messages(3));
    await updateAgentSessionMessages('s1', messages(4));
    expect(sqlite.prepare('SELECT count(*) AS n FROM agent_session_messages').get()).toEqual({ n: 1 });
    expect(await getAgentSessionMessages('s1')).toEqual(messages(4));
    const row = sqlite.prepare('SELECT message_count, updated_at FROM agent_sessions').get() as any;
    expect(row.message_count).toBe(4);
    expect(row.updated_at).toMatch(SQLITE_FORM);
    expectValuesMatchParameters(platform);
  });

  it('store nothing for messages of an unknown session', async () => {
    const { sqlite } = await initialisedDatabase();
    await expect(updateAgentSessionMessages('ghost', messages(1))).rejects.toMatch(/FOREIGN KEY constraint failed/);
    expect(sqlite.prepare('SELECT count(*) AS n FROM agent_session_messages').get()).toEqual({ n: 0 });
  });

  it('write every field on update, and return null for an unknown id', async () => {
    await initialisedDatabase();
    await createAgentSession(session('s1'), messages(2));
    const updated = await updateAgentSession('s1', { title: 'Renamed', overrides: { params: { top_k: 5 } }, pinned: true });
    expect(updated).toMatchObject({ title: 'Renamed', messageCount: 2, pinned: true, snapshot });
    expect(await getAgentSession('s1')).toEqual(updated);
    expect(await getAgentSessionMessages('s1')).toEqual(messages(2));
    expect(await updateAgentSession('ghost', { title: 'x' })).toBeNull();
    expect(await getAgentSession('ghost')).toBeNull();

    await updateAgentSessionOverrides('s1', { modelId: 'qwen2:7b' });
    expect((await getAgentSession('s1'))!.overrides).toEqual({ modelId: 'qwen2:7b' });
    // Partial updates of an unknown session change nothing and raise nothing.
    await updateAgentSessionOverrides('ghost', {});
    await moveSessionToFolder('ghost', 'f');
    await toggleSessionPin('ghost', true);
  });

  it('read malformed messages as an empty list, and fail on malformed overrides', async () => {
    const { sqlite } = await initialisedDatabase();
    await createAgentSession(session('s1'), messages(1));
    sqlite.prepare("UPDATE agent_session_messages SET messages = '[{' WHERE session_id = 's1'").run();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await getAgentSessionMessages('s1')).toEqual([]);
    expect(logged(error)).toContain('Failed to parse session messages:');
    sqlite.prepare("UPDATE agent_sessions SET overrides_json = 'nope' WHERE id = 's1'").run();
    await expect(getAgentSession('s1')).rejects.toThrow(SyntaxError);
  });

  it('delete one session, or all of an agent, with their message rows', async () => {
    const { sqlite } = await initialisedDatabase();
    for (const id of ['a', 'b', 'c']) await createAgentSession(session(id), messages(1));
    await createAgentSession(session('x', { agentId: 'frontend-dev' }), messages(1));
    await deleteAgentSession('a');
    expect(vi.mocked(console.log)).toHaveBeenCalledWith('Agent session a deleted successfully');
    await createAgentSession(session('d'), messages(1));
    expect(await deleteAgentSessions('default')).toBe(3);
    expect(vi.mocked(console.log)).toHaveBeenCalledWith('Deleted 3 sessions for agent default');
    expect(await deleteAgentSessions('default')).toBe(0);
    expect(sqlite.prepare('SELECT session_id FROM agent_session_messages').all()).toEqual([{ session_id: 'x' }]);
  });
});

describe('folders', () => {
  it('list by order, then creation time, only for their agent', async () => {
    const { sqlite } = await initialisedDatabase();
    await createSessionFolder({ id: 'late', agentId: 'default', name: 'Late', sortOrder: 1, isDefault: false });
    await createSessionFolder({ id: 'fav', agentId: 'default', name: 'Favorites', sortOrder: 0, isDefault: true });
    await createSessionFolder({ id: 'second', agentId: 'default', name: 'Second', sortOrder: 0, isDefault: false });
    await createSessionFolder({ id: 'theirs', agentId: 'frontend-dev', name: 'Theirs', sortOrder: 0, isDefault: false });
    sqlite.prepare("UPDATE session_folders SET created_at = '2020-01-01T00:00:00.000Z' WHERE id = 'fav'").run();
    // A folder from before folders belonged to agents.
    sqlite.prepare("INSERT INTO session_folders (id, name) VALUES ('orphan', 'Old')").run();
    const folders = await getSessionFolders('default');
    expect(ids(folders)).toEqual(['fav', 'second', 'late']);
    expect(folders[0]).toMatchObject({ isDefault: true, agentId: 'default', name: 'Favorites' });
    expect(ids(await getSessionFolders('frontend-dev'))).toEqual(['theirs']);
  });

  it('store only name and order on update, and return null for an unknown id', async () => {
    const { sqlite } = await initialisedDatabase();
    await createSessionFolder({ id: 'f', agentId: 'default', name: 'Work', sortOrder: 0, isDefault: false });
    const merged = await updateSessionFolder('f', { name: 'Projects', sortOrder: 2, isDefault: true });
    expect(merged).toMatchObject({ name: 'Projects', sortOrder: 2, isDefault: true });
    expect(sqlite.prepare("SELECT name, sort_order, is_default FROM session_folders WHERE id = 'f'").get()).toEqual({
      name: 'Projects',
      sort_order: 2,
      is_default: 0,
    });
    expect(await updateSessionFolder('ghost', { name: 'x' })).toBeNull();
  });

  it('take their sessions with them when deleted, and let a session leave its folder', async () => {
    const { sqlite } = await initialisedDatabase();
    await createSessionFolder({ id: 'f', agentId: 'default', name: 'Work', sortOrder: 0, isDefault: false });
    for (const id of ['in1', 'in2', 'out', 'left']) await createAgentSession(session(id), messages(1));
    await moveSessionToFolder('in1', 'f');
    await moveSessionToFolder('in2', 'f');
    await moveSessionToFolder('left', 'f');
    await moveSessionToFolder('left', null);
    expect((await getAgentSession('left'))!.folderId).toBeNull();
    expect((await getAgentSession('in1'))!.folderId).toBe('f');

    await deleteSessionFolder('f');
    expect(ids(await getAgentSessions('default')).sort()).toEqual(['left', 'out']);
    expect(sqlite.prepare('SELECT count(*) AS n FROM agent_session_messages').get()).toEqual({ n: 2 });
    expect(await getSessionFolders('default')).toEqual([]);
  });
});

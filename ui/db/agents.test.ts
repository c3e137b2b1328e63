import { describe, expect, it, vi } from 'vitest';
import {
  BUILTIN_AGENTS,
  DEFAULT_PARAMS,
  createAgent,
  createSessionSnapshot,
  deleteAgent,
  ensureDefaultAgent,
  getAgent,
  getAgents,
  isSessionOverridden,
  reorderAgents,
  resolveSessionConfig,
  updateAgent,
  type Agent,
  type SessionConfig,
  type SessionOverrides,
} from './agents';
import { createAgentSession, createSessionFolder, getAgentSessionMessages, getSessionFolder } from './sessions';
import { expectValuesMatchParameters, freshDatabase, initialisedDatabase } from './testing';

const ISO = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
const SQLITE_FORM = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/;

function agent(over: Partial<Agent> = {}): Agent {
  return {
    id: 'a1',
    name: 'Writer',
    icon: '✍️',
    defaultModelId: 'llama3:8b',
    systemPrompt: 'Write well.',
    params: { temperature: 0.7, top_p: 0.95, top_k: 50 },
    isDeletable: true,
    pinned: false,
    sortOrder: 3,
    createdAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
    ...over,
  };
}

describe('session configuration', () => {
  const snapshot: SessionConfig = { modelId: 'A', systemPrompt: 'P', params: { temperature: 0.5, top_p: 0.8, top_k: 20 } };
  const cases: [string, Partial<SessionConfig> | null, SessionOverrides, SessionConfig][] = [
    ['a parameter override on a snapshot', snapshot, { params: { top_k: 10 } }, { ...snapshot, params: { ...snapshot.params, top_k: 10 } }],
    ['an empty prompt and zero are real overrides', snapshot, { systemPrompt: '', params: { temperature: 0 } }, {
      ...snapshot,
      systemPrompt: '',
      params: { ...snapshot.params, temperature: 0 },
    }],
    ['null falls through to the snapshot', snapshot, { modelId: null, systemPrompt: null, params: null }, snapshot],
    ['a model override', snapshot, { modelId: 'B' }, { ...snapshot, modelId: 'B' }],
    ['no snapshot: the agent is the base', null, {}, createSessionSnapshot(agent())],
    ['a never-set snapshot ({}) counts as none', {}, { systemPrompt: 'X' }, { ...createSessionSnapshot(agent()), systemPrompt: 'X' }],
    ['a snapshot without a model stays without one', { ...snapshot, modelId: null }, {}, { ...snapshot, modelId: null }],
  ];
  it.each(cases)('%s', (_name, snap, overrides, expected) => {
    expect(resolveSessionConfig(agent(), snap, overrides)).toEqual(expected);
  });

  it('gives model null for an agent without a default model and no override', () => {
    expect(resolveSessionConfig(agent({ defaultModelId: null }), null, {}).modelId).toBeNull();
  });

  it('counts a configuration as overridden when any field differs from the agent', () => {
    const a = agent();
    const own = createSessionSnapshot(a);
    expect(isSessionOverridden(a, own)).toBe(false);
    own.params.top_k = 1; // a copy: the agent keeps its own parameters
    expect(a.params.top_k).toBe(50);
    expect(isSessionOverridden(a, own)).toBe(true);
    expect(isSessionOverridden(a, { ...createSessionSnapshot(a), systemPrompt: '' })).toBe(true);
    expect(isSessionOverridden(a, { ...createSessionSnapshot(a), modelId: null })).toBe(true);
  });
});

describe('agents in the database', () => {
  it('refuses every data function before the database is open', async () => {
    freshDatabase();
    for (const call of [getAgents, () => getAgent('a'), () => createAgent(agent()), () => reorderAgents(['a'])]) {
      await expect(call()).rejects.toThrow('Database not initialized');
    }
  });

  it('lists the default agent first and "frontend-dev" second', async () => {
    await initialisedDatabase();
    await createAgent(agent({ id: 'early', sortOrder: 0 }));
    const agents = await getAgents();
    expect(agents.map((a) => a.id)).toEqual(['default', 'early', 'frontend-dev']);
    const [def] = agents;
    expect(def).toMatchObject({ name: 'Kestrix', icon: '🤖', defaultModelId: null, systemPrompt: '', isDeletable: false, pinned: true });
    expect(def.params).toEqual(DEFAULT_PARAMS);
    expect(def.createdAt).toMatch(ISO);
    expect(agents[2].systemPrompt).toBe(BUILTIN_AGENTS[1].systemPrompt);
  });

  it('stores and reads back an agent, with empty texts as NULL and fresh ISO timestamps', async () => {
    const { platform, sqlite } = await initialisedDatabase();
    const stored = await createAgent(agent({ description: '', defaultModelId: '' as never }));
    expect(stored.createdAt).toMatch(ISO);
    expect(stored.createdAt).not.toBe('2024-01-01T00:00:00.000Z');
    const row = sqlite.prepare('SELECT description, default_model_id, params_json, pinned FROM agents WHERE id = ?').get('a1');
    expect(row).toEqual({ description: null, default_model_id: null, params_json: '{"temperature":0.7,"top_p":0.95,"top_k":50}', pinned: 0 });
    const read = await getAgent('a1');
    expect(read).not.toHaveProperty('description');
    expect(read).toMatchObject({ defaultModelId: null, params: { temperature: 0.7, top_p: 0.95, top_k: 50 }, isDeletable: true });

    const updated = await updateAgent('a1', { name: 'Editor', description: 'Edits' });
    expect(updated).toMatchObject({ name: 'Editor', description: 'Edits', systemPrompt: 'Write well.' });
    expect(await getAgent('a1')).toEqual(updated);
    expect(await updateAgent('nobody', { name: 'x' })).toBeNull();
    expectValuesMatchParameters(platform);
  });

  it('fails the read of an agent whose parameters are malformed', async () => {
    const { sqlite } = await initialisedDatabase();
    sqlite.prepare("UPDATE agents SET params_json = '{oops' WHERE id = 'frontend-dev'").run();
    await expect(getAgents()).rejects.toThrow(SyntaxError);
  });

  it('never deletes the default agent nor an agent marked not deletable', async () => {
    const { sqlite } = await initialisedDatabase();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    sqlite.prepare("UPDATE agents SET is_deletable = 1 WHERE id = 'default'").run();
    expect(await deleteAgent('default')).toBe(false);
    expect(warn).toHaveBeenCalledWith('Cannot delete default agent');
    await createAgent(agent({ id: 'fixed', isDeletable: false }));
    expect(await deleteAgent('fixed')).toBe(false);
    expect(await deleteAgent('nobody')).toBe(false);
    expect(sqlite.prepare('SELECT count(*) AS n FROM agents').get()).toEqual({ n: 3 });
  });

  it('deletes an agent with its sessions and their messages, and leaves its folders', async () => {
    const { sqlite } = await initialisedDatabase();
    await createAgent(agent());
    const msg = [{ id: 'm', role: 'user' as const, content: 'hi' }];
    for (const id of ['s1', 's2']) await createAgentSession({ id, agentId: 'a1', title: id, overrides: {}, snapshot: {} }, msg);
    await createAgentSession({ id: 'other', agentId: 'default', title: 'kept', overrides: {}, snapshot: {} }, msg);
    await createSessionFolder({ id: 'f1', agentId: 'a1', name: 'Work', sortOrder: 0, isDefault: false });

    expect(await deleteAgent('a1')).toBe(true);
    expect(sqlite.prepare('SELECT id FROM agent_sessions').all()).toEqual([{ id: 'other' }]);
    expect(sqlite.prepare('SELECT session_id FROM agent_session_messages').all()).toEqual([{ session_id: 'other' }]);
    expect(await getAgentSessionMessages('s1')).toEqual([]);
    expect(await getSessionFolder('f1')).not.toBeNull();
  });

  it('puts the default agent back when it is missing', async () => {
    const { sqlite } = await initialisedDatabase();
    expect((await ensureDefaultAgent()).createdAt).toBe((await getAgent('default'))!.createdAt);
    sqlite.prepare("DELETE FROM agents WHERE id = 'default'").run();
    const made = await ensureDefaultAgent();
    expect(made).toMatchObject({ id: 'default', isDeletable: false, pinned: true });
    expect(await getAgent('default')).toEqual(made);
  });

  it('numbers reordered agents from 1 and stamps them in SQLite form, read as UTC', async () => {
    const { sqlite } = await initialisedDatabase();
    await createAgent(agent({ id: 'a' }));
    await createAgent(agent({ id: 'b' }));
    await reorderAgents(['b', 'a']);
    const rows = sqlite.prepare("SELECT id, sort_order, updated_at FROM agents WHERE id IN ('a', 'b') ORDER BY id").all() as any[];
    expect(rows.map((r) => [r.id, r.sort_order])).toEqual([
      ['a', 2],
      ['b', 1],
    ]);
    expect(rows[0].updated_at).toMatch(SQLITE_FORM);
    const read = (await getAgent('a'))!;
    expect(read.updatedAt).toBe(rows[0].updated_at.replace(' ', 'T') + '.000Z');
    expect(Math.abs(Date.parse(read.updatedAt) - Date.now())).toBeLessThan(5000);
  });
});

// The agents hook over the real database (SQLite behind the platform double).
import { act, renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_PARAMS, createAgent, getAgent, getAgentSessions, type Agent } from '../db';
import { freshDatabase, initialisedDatabase, type TestDatabase } from '../db/testing';
import { logged } from '../test/harness';
import { useAgents, type AgentInput } from './useAgents';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const input = (over: Partial<AgentInput> = {}): AgentInput & { pinned: boolean; sortOrder: number } => ({
  name: 'Writer',
  icon: '✍️',
  defaultModelId: null,
  systemPrompt: 'Write well.',
  params: { ...DEFAULT_PARAMS },
  isDeletable: true,
  pinned: false,
  sortOrder: 0,
  ...over,
});

async function mounted() {
  const hook = renderHook(() => useAgents());
  await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
  return hook;
}

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('mount', () => {
  it('opens a fresh database, lists the built-in agents and selects the default one', async () => {
    freshDatabase();
    const { result } = await mounted();
    expect(result.current.agents.map((a) => a.id)).toEqual(['default', 'frontend-dev']);
    expect(result.current.selectedAgent?.id).toBe('default');
    expect(result.current.error).toBeNull();
    expect(result.current.currentSession).toBeNull();
  });

  it('recreates a missing default agent and loads its sessions', async () => {
    const { sqlite } = await initialisedDatabase();
    sqlite.prepare("DELETE FROM agents WHERE id = 'default'").run();
    // A session can only hang on an existing agent: recreate first, then add one.
    const { result: first } = await mounted();
    expect(first.current.agents[0].id).toBe('default');
    await act(() => first.current.addSession({ agentId: 'default', title: 'Hi', overrides: {}, snapshot: {} }));
    const { result } = await mounted();
    expect(result.current.sessions.map((s) => s.title)).toEqual(['Hi']);
  });

  it('reports a database that cannot be opened and ends loading', async () => {
    const { platform } = freshDatabase();
    platform.fail('plugin:sql|load', 'unable to open database file');
    const { result } = await mounted();
    expect(result.current).toMatchObject({ agents: [], selectedAgent: null, error: 'Failed to initialize agents' });
    expect(logged(errors)).toContain('Failed to initialize agents:');
  });
});

describe('agents', () => {
  beforeEach(async () => {
    await initialisedDatabase();
  });

  it('adds under a new UUID whatever id it is given, and refreshes the list', async () => {
    const { result } = await mounted();
    let created: Agent | undefined;
    await act(async () => {
      created = await result.current.addAgent(input({ id: 'chosen-by-caller' }));
    });
    expect(created!.id).toMatch(UUID_V4);
    expect(await getAgent('chosen-by-caller')).toBeNull();
    expect(result.current.agents.map((a) => a.id)).toContain(created!.id);
  });

  it('adds what the editor hands over for a new agent (no pinned flag or sort order) as unpinned, sort order 0', async () => {
    const { result } = await mounted();
    const { pinned: _p, sortOrder: _s, ...fromEditor } = input({ name: 'From the editor' });
    let created: Agent | undefined;
    await act(async () => {
      created = await result.current.addAgent(fromEditor);
    });
    expect(await getAgent(created!.id)).toMatchObject({ pinned: false, sortOrder: 0 });
    expect(created).toMatchObject({ pinned: false, sortOrder: 0 });
  });

  it('edits the selected agent and shows the new values through the selection at once', async () => {
    const { result } = await mounted();
    await act(() => result.current.editAgent('default', { name: 'Renamed', params: { temperature: 0.2, top_p: 0.5, top_k: 5 } }));
    expect(result.current.selectedAgent).toMatchObject({ name: 'Renamed', params: { temperature: 0.2, top_p: 0.5, top_k: 5 } });
    expect(result.current.agents[0].name).toBe('Renamed');
  });

  it('answers null for editing a missing agent and does not refresh', async () => {
    const { result } = await mounted();
    const before = result.current.agents;
    let answer: Agent | null = {} as Agent;
    await act(async () => {
      answer = await result.current.editAgent('missing', { name: 'x' });
    });
    expect(answer).toBeNull();
    expect(result.current.agents).toBe(before);
  });

  it.each([
    ['the default agent', 'default'],
    ['an agent that is not deletable', 'locked'],
    ['an unknown id', 'missing'],
  ])('refuses to remove %s without refreshing or changing the selection', async (_label, id) => {
    await createAgent({ ...input({ isDeletable: false }), id: 'locked' });
    const { result } = await mounted();
    await act(() => result.current.selectAgent('locked'));
    const before = result.current.agents;
    let answer = true;
    await act(async () => {
      answer = await result.current.removeAgent(id);
    });
    expect(answer).toBe(false);
    expect(result.current.agents).toBe(before);
    expect(result.current.selectedAgent?.id).toBe('locked');
  });

  it('falls back to the default agent when the selected agent is removed', async () => {
    const { result } = await mounted();
    await act(() => result.current.addSession({ agentId: 'default', title: 'Default chat', overrides: {}, snapshot: {} }));
    await act(() => result.current.selectAgent('frontend-dev'));
    await act(() => result.current.addSession({ agentId: 'frontend-dev', title: 'Dev chat', overrides: {}, snapshot: {} }));
    await act(async () => {
      const s = result.current.sessions[0];
      await result.current.loadSession(s.id);
    });
    expect(result.current.currentSession?.title).toBe('Dev chat');

    await act(() => result.current.removeAgent('frontend-dev'));
    expect(result.current.agents.map((a) => a.id)).toEqual(['default']);
    expect(result.current.selectedAgent?.id).toBe('default');
    expect(result.current.sessions.map((s) => s.title)).toEqual(['Default chat']);
    expect(result.current.currentSession).toBeNull();
  });

  it('keeps the selection when another agent is removed', async () => {
    const { result } = await mounted();
    await act(() => result.current.removeAgent('frontend-dev'));
    expect(result.current.selectedAgent?.id).toBe('default');
  });

  it('ignores an unknown id in selectAgent', async () => {
    const { result } = await mounted();
    const before = result.current;
    await act(() => result.current.selectAgent('nobody'));
    expect(result.current.selectedAgent).toBe(before.selectedAgent);
    expect(result.current.sessions).toBe(before.sessions);
    expect(errors).not.toHaveBeenCalled();
  });

  it('reorders and refreshes', async () => {
    const { result } = await mounted();
    const a = await createAgent({ ...input({ name: 'A' }), id: 'a' });
    await act(() => result.current.reorderAgents(['a', 'frontend-dev']));
    expect(result.current.agents.map((x) => x.id)).toEqual(['default', a.id, 'frontend-dev']);
  });

  it('sees an agent added through another instance only after its own refresh', async () => {
    const chat = await mounted();
    const store = await mounted();
    await act(async () => {
      await store.result.current.addAgent(input({ name: 'From the store' }));
    });
    expect(chat.result.current.agents.map((a) => a.name)).not.toContain('From the store');
    await act(() => chat.result.current.refreshAgents());
    expect(chat.result.current.agents.map((a) => a.name)).toContain('From the store');
  });

  it('keeps a vanished selected agent selected on refresh', async () => {
    const { result } = await mounted();
    await act(() => result.current.selectAgent('frontend-dev'));
    const other = await mounted();
    await act(() => other.result.current.removeAgent('frontend-dev'));
    await act(() => result.current.refreshAgents());
    expect(result.current.agents.map((a) => a.id)).toEqual(['default']);
    expect(result.current.selectedAgent?.id).toBe('frontend-dev');
  });
});

describe('failures', () => {
  let db: TestDatabase;
  beforeEach(async () => {
    db = await initialisedDatabase();
  });

  it('read-style operations log their failure and keep the state', async () => {
    const { result } = await mounted();
    const before = result.current;
    db.platform.fail('plugin:sql|select', 'disk I/O error');
    await act(async () => {
      await result.current.refreshAgents();
      await result.current.selectAgent('frontend-dev');
      await result.current.loadSessions('default');
      await result.current.loadSession('x');
    });
    db.platform.fail('plugin:sql|execute', 'disk I/O error');
    await act(() => result.current.reorderAgents(['frontend-dev']));
    for (const key of ['agents', 'selectedAgent', 'sessions', 'currentSession'] as const) {
      expect(result.current[key]).toBe(before[key]);
    }
    const text = logged(errors);
    for (const line of [
      'Failed to refresh agents:',
      'Failed to select agent:',
      'Failed to load sessions:',
      'Failed to load session:',
      'Failed to reorder agents:',
    ]) {
      expect(text).toContain(line);
    }
  });

  it('write-style operations pass the database error to the caller and change nothing', async () => {
    const { result } = await mounted();
    const before = result.current;
    db.platform.fail('plugin:sql|execute', 'database is locked');
    await expect(act(() => result.current.addAgent(input()))).rejects.toThrow('database is locked');
    await expect(act(() => result.current.removeAgent('frontend-dev'))).rejects.toThrow('database is locked');
    await expect(
      act(() => result.current.addSession({ agentId: 'default', title: 't', overrides: {}, snapshot: {} })),
    ).rejects.toThrow('database is locked');
    expect(result.current.agents).toBe(before.agents);
    expect(result.current.selectedAgent).toBe(before.selectedAgent);
  });
});

describe('sessions', () => {
  beforeEach(async () => {
    await initialisedDatabase();
  });

  const newSession = (title: string, agentId = 'default') => ({ agentId, title, overrides: {}, snapshot: {} });

  it('adds, loads, edits, saves messages of and removes the current session', async () => {
    const { result } = await mounted();
    let id = '';
    await act(async () => {
      id = (await result.current.addSession(newSession('First'), [{ id: 'm1', role: 'user', content: 'hello' }])).id;
    });
    expect(id).toMatch(UUID_V4);
    expect(result.current.sessions.map((s) => s.id)).toEqual([id]);

    await act(() => result.current.loadSession(id));
    expect(result.current.currentMessages.map((m) => m.content)).toEqual(['hello']);

    await act(() => result.current.editSession(id, { title: 'Renamed' }));
    expect(result.current.currentSession?.title).toBe('Renamed');
    expect(result.current.sessions[0].title).toBe('Renamed');

    const messages = [{ id: 'm1', role: 'user' as const, content: 'hello' }, { id: 'm2', role: 'assistant' as const, content: 'hi' }];
    await act(() => result.current.saveSessionMessages(id, messages));
    expect(result.current.currentMessages).toEqual(messages);

    await act(() => result.current.removeSession(id));
    expect(result.current.currentSession).toBeNull();
    expect(result.current.currentMessages).toEqual([]);
    expect(result.current.sessions).toEqual([]);
  });

  it('clears every session of an agent and lists that agent\'s (now empty) sessions', async () => {
    const { result } = await mounted();
    await act(async () => {
      await result.current.addSession(newSession('a'));
      const b = await result.current.addSession(newSession('b'));
      await result.current.loadSession(b.id);
    });
    let count = 0;
    await act(async () => {
      count = await result.current.clearAllSessions('default');
    });
    expect(count).toBe(2);
    expect(result.current.sessions).toEqual([]);
    expect(result.current.currentSession).toBeNull();
    expect(await getAgentSessions('default')).toEqual([]);
  });

  it('selecting an agent starts without a current session', async () => {
    const { result } = await mounted();
    await act(async () => {
      const s = await result.current.addSession(newSession('a'));
      await result.current.loadSession(s.id);
    });
    await act(() => result.current.selectAgent('default'));
    expect(result.current.currentSession).toBeNull();
    expect(result.current.sessions).toHaveLength(1);
  });
});

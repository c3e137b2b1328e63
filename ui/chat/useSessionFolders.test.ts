// The folder logic of the chat over the real database.
import { act, renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAgentSession, getAgent, getAgentSession, getSessionFolders, type Agent, type AgentSession } from '../db';
import { initialisedDatabase } from '../db/testing';
import { readAgentFolders, useSessionFolders } from './useSessionFolders';

let agent: Agent;
beforeEach(async () => {
  await initialisedDatabase();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  agent = (await getAgent('default'))!;
});

describe('session folders', () => {
  it('creates the default folder once, however many reads run at once', async () => {
    const lists = await Promise.all([readAgentFolders('default'), readAgentFolders('default'), readAgentFolders('default')]);
    expect(lists.map((l) => l.map((f) => f.name))).toEqual([['Favorites'], ['Favorites'], ['Favorites']]);
    expect(await getSessionFolders('default')).toHaveLength(1);
  });

  it('adds folders after the others, and a deleted folder takes its sessions and reports them', async () => {
    const deleted: Set<string>[] = [];
    const sessions: AgentSession[] = [];
    const refreshSessions = vi.fn(async () => {});
    const hook = renderHook(() =>
      useSessionFolders({
        agentRef: { current: agent },
        mounted: { current: true },
        sessionsRef: { current: sessions },
        refreshSessions,
        onSessionsDeleted: (ids) => deleted.push(ids),
      }),
    );
    await act(() => hook.result.current.refreshFolders());
    const work = await act(() => hook.result.current.addFolder('Work'));
    expect(work.sortOrder).toBe(1);
    await act(() => hook.result.current.renameFolder(work.id, 'Job'));
    expect(hook.result.current.folders.map((f) => f.name)).toEqual(['Favorites', 'Job']);

    const session = await createAgentSession({ id: 's1', agentId: 'default', title: 't', overrides: {}, snapshot: {} });
    await act(() => hook.result.current.moveSessionToFolder('s1', work.id));
    sessions.push({ ...session, folderId: work.id });
    await act(() => hook.result.current.removeFolder(work.id));
    expect(deleted).toEqual([new Set(['s1'])]);
    expect(await getAgentSession('s1')).toBeNull();
    await waitFor(() => expect(hook.result.current.folders.map((f) => f.name)).toEqual(['Favorites']));
    expect(refreshSessions).toHaveBeenCalled();
  });
});

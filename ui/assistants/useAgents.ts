// The page's way to read and change the agents in the local database, with a
// selected agent and that agent's sessions. Every component that calls the
// hook holds an instance of its own: instances share no state and do not
// tell one another about changes, so each sees another's change only after
// its own next refresh. The records and their rules belong to ui/db.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  DEFAULT_AGENT_ID,
  createAgent,
  createAgentSession,
  deleteAgent,
  deleteAgentSession,
  deleteAgentSessions,
  ensureDefaultAgent,
  getAgent,
  getAgentSession,
  getAgentSessionMessages,
  getAgentSessions,
  getAgents,
  initDatabase,
  reorderAgents as reorderStoredAgents,
  updateAgent,
  updateAgentSession,
  updateAgentSessionMessages,
  type Agent,
  type AgentSession,
  type ChatMessage,
  type NewAgentSession,
} from '../db';

/**
 * The fields of an agent to create; an `id` given here is replaced by a new
 * one. Without `pinned` and `sortOrder` the agent is not pinned and sorts 0.
 */
export type AgentInput = Omit<Agent, 'id' | 'createdAt' | 'updatedAt' | 'pinned' | 'sortOrder'> & {
  id?: string;
  pinned?: boolean;
  sortOrder?: number;
};

/** The fields of a session to create; id and timestamps are set on creation. */
export type SessionInput = Omit<NewAgentSession, 'id'>;

export interface UseAgentsResult {
  agents: Agent[];
  selectedAgent: Agent | null;
  isLoading: boolean;
  error: string | null;
  sessions: AgentSession[];
  currentSession: AgentSession | null;
  currentMessages: ChatMessage[];
  selectAgent: (agentId: string) => Promise<void>;
  addAgent: (agent: AgentInput) => Promise<Agent>;
  editAgent: (agentId: string, changes: Partial<Agent>) => Promise<Agent | null>;
  removeAgent: (agentId: string) => Promise<boolean>;
  reorderAgents: (agentIds: string[]) => Promise<void>;
  refreshAgents: () => Promise<void>;
  loadSessions: (agentId: string) => Promise<void>;
  loadSession: (sessionId: string) => Promise<void>;
  addSession: (session: SessionInput, messages?: ChatMessage[]) => Promise<AgentSession>;
  editSession: (sessionId: string, changes: Partial<AgentSession>) => Promise<AgentSession | null>;
  saveSessionMessages: (sessionId: string, messages: ChatMessage[]) => Promise<void>;
  removeSession: (sessionId: string) => Promise<void>;
  clearAllSessions: (agentId: string) => Promise<number>;
}

export function useAgents(): UseAgentsResult {
  const [agents, setAgents] = useState<Agent[]>([]);
  const [selectedAgent, setSelectedAgentState] = useState<Agent | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [sessions, setSessions] = useState<AgentSession[]>([]);
  const [currentSession, setCurrentSessionState] = useState<AgentSession | null>(null);
  const [currentMessages, setCurrentMessages] = useState<ChatMessage[]>([]);

  // The operations read the latest selection and current session through
  // these mirrors, so they stay the same functions for the instance's life.
  const selectedRef = useRef<Agent | null>(null);
  const currentSessionRef = useRef<AgentSession | null>(null);
  const setSelectedAgent = useCallback((agent: Agent | null) => {
    selectedRef.current = agent;
    setSelectedAgentState(agent);
  }, []);
  const setCurrentSession = useCallback((session: AgentSession | null) => {
    currentSessionRef.current = session;
    setCurrentSessionState(session);
  }, []);

  const refreshAgents = useCallback(async () => {
    try {
      const list = await getAgents();
      setAgents(list);
      const selected = selectedRef.current;
      if (selected) {
        // A selected agent that has vanished stays selected.
        const fresh = list.find((a) => a.id === selected.id);
        if (fresh) setSelectedAgent(fresh);
      }
    } catch (e) {
      console.error('Failed to refresh agents:', e);
    }
  }, [setSelectedAgent]);

  const selectAgent = useCallback(
    async (agentId: string) => {
      try {
        const agent = await getAgent(agentId);
        if (!agent) return;
        const list = await getAgentSessions(agentId);
        setSelectedAgent(agent);
        setSessions(list);
        setCurrentSession(null);
        setCurrentMessages([]);
      } catch (e) {
        console.error('Failed to select agent:', e);
      }
    },
    [setSelectedAgent, setCurrentSession],
  );

  const loadSessions = useCallback(async (agentId: string) => {
    try {
      setSessions(await getAgentSessions(agentId));
    } catch (e) {
      console.error('Failed to load sessions:', e);
    }
  }, []);

  const reloadSelectedSessions = useCallback(async () => {
    const selected = selectedRef.current;
    if (selected) await loadSessions(selected.id);
  }, [loadSessions]);

  const addAgent = useCallback(
    async (input: AgentInput) => {
      const created = await createAgent({ ...input, pinned: input.pinned ?? false, sortOrder: input.sortOrder ?? 0, id: crypto.randomUUID() });
      await refreshAgents();
      return created;
    },
    [refreshAgents],
  );

  const editAgent = useCallback(
    async (agentId: string, changes: Partial<Agent>) => {
      const updated = await updateAgent(agentId, changes);
      if (updated) await refreshAgents();
      return updated;
    },
    [refreshAgents],
  );

  const removeAgent = useCallback(
    async (agentId: string) => {
      const removed = await deleteAgent(agentId);
      if (removed) {
        await refreshAgents();
        if (selectedRef.current?.id === agentId) await selectAgent(DEFAULT_AGENT_ID);
      }
      return removed;
    },
    [refreshAgents, selectAgent],
  );

  const reorderAgents = useCallback(
    async (agentIds: string[]) => {
      try {
        await reorderStoredAgents(agentIds);
        await refreshAgents();
      } catch (e) {
        console.error('Failed to reorder agents:', e);
      }
    },
    [refreshAgents],
  );

  const loadSession = useCallback(
    async (sessionId: string) => {
      try {
        const session = await getAgentSession(sessionId);
        if (!session) return;
        const messages = await getAgentSessionMessages(sessionId);
        setCurrentSession(session);
        setCurrentMessages(messages);
      } catch (e) {
        console.error('Failed to load session:', e);
      }
    },
    [setCurrentSession],
  );

  const addSession = useCallback(
    async (input: SessionInput, messages: ChatMessage[] = []) => {
      const created = await createAgentSession({ ...input, id: crypto.randomUUID() }, messages);
      await reloadSelectedSessions();
      return created;
    },
    [reloadSelectedSessions],
  );

  const editSession = useCallback(
    async (sessionId: string, changes: Partial<AgentSession>) => {
      const updated = await updateAgentSession(sessionId, changes);
      if (updated) {
        if (currentSessionRef.current?.id === sessionId) setCurrentSession(updated);
        await reloadSelectedSessions();
      }
      return updated;
    },
    [reloadSelectedSessions, setCurrentSession],
  );

  const saveSessionMessages = useCallback(async (sessionId: string, messages: ChatMessage[]) => {
    await updateAgentSessionMessages(sessionId, messages);
    if (currentSessionRef.current?.id === sessionId) setCurrentMessages(messages);
  }, []);

  const removeSession = useCallback(
    async (sessionId: string) => {
      await deleteAgentSession(sessionId);
      if (currentSessionRef.current?.id === sessionId) {
        setCurrentSession(null);
        setCurrentMessages([]);
      }
      await reloadSelectedSessions();
    },
    [reloadSelectedSessions, setCurrentSession],
  );

  const clearAllSessions = useCallback(
    async (agentId: string) => {
      const count = await deleteAgentSessions(agentId);
      if (currentSessionRef.current?.agentId === agentId) {
        setCurrentSession(null);
        setCurrentMessages([]);
      }
      await loadSessions(agentId);
      return count;
    },
    [loadSessions, setCurrentSession],
  );

  // The mount sequence, once per instance (a development double mount keeps
  // the same instance and must not run it twice).
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      setIsLoading(true);
      setError(null);
      try {
        await initDatabase();
        await ensureDefaultAgent();
        const list = await getAgents();
        setAgents(list);
        const fallback = list.find((a) => a.id === DEFAULT_AGENT_ID);
        if (fallback) {
          setSelectedAgent(fallback);
          setSessions(await getAgentSessions(fallback.id));
        }
      } catch (e) {
        console.error('Failed to initialize agents:', e);
        setError('Failed to initialize agents');
      } finally {
        setIsLoading(false);
      }
    })();
  }, [setSelectedAgent]);

  return useMemo(
    () => ({
      agents,
      selectedAgent,
      isLoading,
      error,
      sessions,
      currentSession,
      currentMessages,
      selectAgent,
      addAgent,
      editAgent,
      removeAgent,
      reorderAgents,
      refreshAgents,
      loadSessions,
      loadSession,
      addSession,
      editSession,
      saveSessionMessages,
      removeSession,
      clearAllSessions,
    }),
    [
      agents,
      selectedAgent,
      isLoading,
      error,
      sessions,
      currentSession,
      currentMessages,
      selectAgent,
      addAgent,
      editAgent,
      removeAgent,
      reorderAgents,
      refreshAgents,
      loadSessions,
      loadSession,
      addSession,
      editSession,
      saveSessionMessages,
      removeSession,
      clearAllSessions,
    ],
  );
}

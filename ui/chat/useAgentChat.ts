// The chat session controller: the selected agent's sessions and folders,
// the visible conversation, and one run-time record per open conversation,
// so several replies stream at once and keep streaming while other sessions
// or views are shown. Streams write into their own record; only the visible
// record re-renders the page, at most once per animation frame for streamed
// text.
import { startTransition, useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import {
  createSessionSnapshot,
  deleteAgentSession,
  deleteAgentSessions,
  DEFAULT_PARAMS,
  getAgentSessionMessages,
  getAgentSessions,
  initDatabase,
  isSessionOverridden,
  resolveSessionConfig,
  updateAgent,
  updateAgentSession,
  type Agent,
  type AgentSession,
  type ChatMessage,
  type ModelParams,
  type SessionConfig,
  type SessionFolder,
  type SessionOverrides,
} from '../db';
import { isFallbackChatModel, supportsThinking } from '../models/modelPredicates';
import type { LocalModel, TokenStats } from '../ollama/types';
import { withFileAttachments, type FileAttachment } from './messageContent';
import { markUpdateRequested } from './renderTiming';
import {
  DRAFT_KEY,
  emptyRuntimeState,
  getSessionKey,
  newReply,
  requestHistory,
  SessionRuntimeMap,
  sessionTitle,
  type SessionRuntimeState,
  type UnsentEdit,
} from './sessionRuntime';
import { SessionStreams, type StatePatch } from './sessionStreams';
import { useSessionFolders } from './useSessionFolders';

const newId = () => crypto.randomUUID();

const nextFrame: (cb: () => void) => void =
  typeof requestAnimationFrame === 'function' ? (cb) => requestAnimationFrame(cb) : (cb) => setTimeout(cb, 16);

export interface UseAgentChat {
  messages: ChatMessage[];
  isLoading: boolean;
  error: string | null;
  /** The technical text behind `error`, when it says more. */
  errorDetail: string | null;
  tokenStats: TokenStats | null;
  /** An edited question whose send failed: its text, to open the edit again. */
  unsentEdit: UnsentEdit | null;
  sessions: AgentSession[];
  currentSessionId: string | null;
  isDraftSession: boolean;
  folders: SessionFolder[];
  sessionOverrides: SessionOverrides;
  isThinkingEnabled: boolean;
  loadingSessions: Set<string>;
  effectiveConfig: SessionConfig;
  hasUnsavedChanges: boolean;
  sendMessage: (text: string, images?: string[], files?: FileAttachment[]) => Promise<void>;
  stopChat: () => void;
  /** Stops every stream of one agent's conversations and drops their run-time records. */
  stopAgentStreams: (agentId: string) => void;
  regenerateMessage: (index: number) => Promise<void>;
  editAndResendMessage: (index: number, text: string, images?: string[], files?: FileAttachment[]) => Promise<void>;
  startNewChat: (overrides?: SessionOverrides) => void;
  loadSession: (sessionId: string) => Promise<void>;
  deleteSession: (sessionId: string) => Promise<void>;
  clearAllSessions: () => Promise<boolean>;
  clearAgentHistory: (agentId: string) => Promise<boolean>;
  refreshSessions: () => Promise<void>;
  refreshFolders: () => Promise<void>;
  addFolder: (name: string) => Promise<SessionFolder>;
  renameFolder: (folderId: string, name: string) => Promise<void>;
  removeFolder: (folderId: string) => Promise<void>;
  moveSessionToFolder: (sessionId: string, folderId: string | null) => Promise<void>;
  toggleSessionPin: (sessionId: string, pinned: boolean) => Promise<void>;
  setModelOverride: (modelId: string) => void;
  setSystemPromptOverride: (text: string) => void;
  setParamsOverride: (params: Partial<ModelParams>) => void;
  resetOverrides: () => void;
  saveCurrentSettingsToAgent: () => Promise<void>;
  setIsThinkingEnabled: (enabled: boolean) => void;
}

export function useAgentChat(selectedAgent: Agent | null, localModels: LocalModel[]): UseAgentChat {
  const [sessions, setSessions] = useState<AgentSession[]>([]);
  const [currentSessionId, setCurrentSessionId] = useState<string | null>(null);
  const [isDraftSession, setIsDraftSession] = useState(true);
  const [snapshot, setSnapshot] = useState<Partial<SessionConfig> | null>(null);
  const [sessionOverrides, setSessionOverrides] = useState<SessionOverrides>({});
  const [isThinkingEnabled, setIsThinkingEnabled] = useState(true);
  const [renderCount, bump] = useReducer((n: number) => n + 1, 0);

  const runtime = useRef(new SessionRuntimeMap()).current;
  // Synchronous mirrors: operations read these, so a switch takes effect
  // before the next render.
  const visibleId = useRef<string | null>(null);
  const draftFlag = useRef(true);
  const agentRef = useRef<Agent | null>(selectedAgent);
  agentRef.current = selectedAgent;
  const overridesRef = useRef<SessionOverrides>({});
  overridesRef.current = sessionOverrides;
  const frameQueued = useRef(false);
  const mounted = useRef(true);

  const visibleKey = () => getSessionKey(visibleId.current, draftFlag.current);
  const visibleState = () => runtime.ensure(visibleKey(), agentRef.current?.id ?? null);
  const isVisible = (state: SessionRuntimeState) => runtime.get(visibleKey()) === state;

  const renderNow = useCallback(() => {
    if (mounted.current) bump();
  }, []);
  const renderSoon = useCallback(() => {
    if (frameQueued.current) return;
    frameQueued.current = true;
    nextFrame(() => {
      frameQueued.current = false;
      if (!mounted.current) return;
      markUpdateRequested();
      // A streamed update renders in pieces that give way to input: a key
      // typed meanwhile is drawn first, the update after it.
      startTransition(() => bump());
    });
  }, []);

  /**
   * Merges a patch into the record itself. Streamed text re-renders the page
   * once per frame at most; a change of the loading flag re-renders at once,
   * for a background session too, so the loading set stays true.
   */
  const updateSessionState = useCallback(
    (state: SessionRuntimeState, patch: StatePatch) => {
      const loadingChanged = patch.isLoading !== undefined && patch.isLoading !== state.isLoading;
      Object.assign(state, patch);
      if (!runtime.holds(state)) return;
      if (loadingChanged || (isVisible(state) && ('error' in patch || 'abortController' in patch))) renderNow();
      else if (isVisible(state)) renderSoon();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  // ---- effective configuration ---------------------------------------------

  const effectiveConfig = useMemo<SessionConfig>(() => {
    if (!selectedAgent) return { modelId: null, systemPrompt: '', params: { ...DEFAULT_PARAMS } };
    const config = resolveSessionConfig(selectedAgent, snapshot, sessionOverrides);
    // A chosen model that is not installed stays unchosen until the user
    // picks one; only a conversation with no model at all falls back, and
    // never to a cloud or embedding model.
    let modelId = config.modelId;
    if (modelId) {
      if (!localModels.some((m) => m.model === modelId)) modelId = null;
    } else {
      modelId = localModels.find(isFallbackChatModel)?.model ?? null;
    }
    return { ...config, modelId };
  }, [selectedAgent, snapshot, sessionOverrides, localModels]);
  const configRef = useRef(effectiveConfig);
  configRef.current = effectiveConfig;
  const hasUnsavedChanges = selectedAgent ? isSessionOverridden(selectedAgent, effectiveConfig) : false;
  const modelsRef = useRef(localModels);
  modelsRef.current = localModels;

  // ---- storage -----------------------------------------------------------------

  const reloadSessions = useCallback(async (agentId: string) => {
    const list = await getAgentSessions(agentId);
    if (agentRef.current?.id === agentId && mounted.current) setSessions(list);
  }, []);

  const refreshSessions = useCallback(async () => {
    const agent = agentRef.current;
    if (!agent) return;
    try {
      await reloadSessions(agent.id);
    } catch (e) {
      console.error('Failed to load sessions:', e);
    }
  }, [reloadSessions]);

  const streams = useRef<SessionStreams | null>(null);
  streams.current ??= new SessionStreams({
    runtime,
    update: (state, patch) => updateSessionState(state, patch),
    selectedAgentId: () => agentRef.current?.id ?? null,
    reloadSessions: (agentId) => reloadSessions(agentId),
  });
  const stream = streams.current;
  const saveSession = useCallback(
    (state: SessionRuntimeState, overrides?: SessionOverrides) => stream.save(state, overrides),
    [stream],
  );

  /**
   * Turns the visible draft into a stored session: a new id, the mirrors
   * moved before any storage call so stream updates land under it, and the
   * record queued for creation.
   */
  const persistDraft = useCallback(
    (state: SessionRuntimeState) => {
      const agent = agentRef.current;
      if (!agent || state.key !== DRAFT_KEY) return;
      if (!state.messages.some((m) => m.role === 'user')) return;
      const id = newId();
      const config = configRef.current;
      const snap: SessionConfig = { modelId: config.modelId, systemPrompt: config.systemPrompt, params: { ...config.params } };
      state.pending = { agentId: agent.id, title: sessionTitle(state.messages), snapshot: snap, overrides: overridesRef.current };
      state.agentId = agent.id;
      runtime.move(state, id);
      runtime.set(emptyRuntimeState(DRAFT_KEY, agent.id));
      if (draftFlag.current && visibleId.current === null) {
        visibleId.current = id;
        draftFlag.current = false;
        setCurrentSessionId(id);
        setIsDraftSession(false);
        setSnapshot(snap);
      }
    },
    [runtime],
  );

  // ---- streaming ---------------------------------------------------------------

  const systemMessage = (config: SessionConfig): ChatMessage[] =>
    config.systemPrompt.trim() ? [{ id: 'system', role: 'system', content: config.systemPrompt }] : [];

  /** Streams a reply with the effective parameters and the overrides in effect now. */
  const runStream = useCallback(
    (plan: Omit<Parameters<SessionStreams['run']>[0], 'params' | 'overrides'>) =>
      stream.run({ ...plan, params: configRef.current.params, overrides: overridesRef.current }),
    [stream],
  );
  const startOperation = (state: SessionRuntimeState, messages: ChatMessage[], keep?: ChatMessage[]) =>
    stream.start(state, messages, keep);

  const sendMessage = useCallback(
    async (text: string, images?: string[], files?: FileAttachment[]) => {
      const agent = agentRef.current;
      const config = configRef.current;
      if (!agent) {
        updateSessionState(visibleState(), { error: 'No agent selected' });
        return;
      }
      if (!config.modelId) {
        updateSessionState(visibleState(), { error: 'No model selected. Please select a model before sending.' });
        return;
      }
      if (!text.trim()) return;
      const state = visibleState();
      state.agentId ??= agent.id;
      const history = state.messages;
      const user: ChatMessage = {
        id: newId(),
        role: 'user',
        content: withFileAttachments(text, files ?? []),
        ...(images && images.length > 0 ? { images } : {}),
      };
      const assistant = newReply(newId());
      const controller = startOperation(state, [...history, user, assistant]);
      persistDraft(state);
      // The question is stored as soon as it is sent.
      void saveSession(state, overridesRef.current);
      const model = modelsRef.current.find((m) => m.model === config.modelId) ?? null;
      await runStream({
        state,
        controller,
        modelId: config.modelId,
        request: [...systemMessage(config), ...requestHistory(history), user],
        think: supportsThinking(model) ? isThinkingEnabledRef.current : undefined,
        place: (messages, reply) => {
          const last = messages[messages.length - 1];
          if (last?.role !== 'assistant') return messages;
          return [...messages.slice(0, -1), { ...last, content: reply }];
        },
        failure: { log: 'Chat error:', fallback: 'Failed to send message' },
      });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [persistDraft, runStream, saveSession, updateSessionState],
  );

  const isThinkingEnabledRef = useRef(isThinkingEnabled);
  isThinkingEnabledRef.current = isThinkingEnabled;

  const stopChat = useCallback(() => {
    stream.stop(visibleState());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stream]);

  const regenerateMessage = useCallback(
    async (index: number) => {
      const config = configRef.current;
      const state = visibleState();
      const target = state.messages[index];
      if (!config.modelId || !target || target.role !== 'assistant') return;
      const kept = state.messages.slice(0, index);
      const controller = startOperation(state, kept, state.messages);
      const replyId = newId();
      await runStream({
        state,
        controller,
        modelId: config.modelId,
        request: [...systemMessage(config), ...requestHistory(kept)],
        think: undefined,
        place: (messages, reply) =>
          messages.length === index
            ? [...messages, newReply(replyId, reply)]
            : messages.map((m, i) => (i === index ? { ...m, content: reply } : m)),
        failure: { log: 'Regenerate error:', fallback: 'Failed to regenerate' },
      });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [runStream, saveSession, updateSessionState],
  );

  const editAndResendMessage = useCallback(
    async (index: number, text: string, images?: string[], files?: FileAttachment[]) => {
      const config = configRef.current;
      const state = visibleState();
      const target = state.messages[index];
      if (!config.modelId || !target || target.role !== 'user') return;
      const newImages = images ?? target.images;
      const edited: ChatMessage = {
        ...target,
        content: withFileAttachments(text, files ?? []),
        ...(newImages && newImages.length > 0 ? { images: newImages } : {}),
      };
      if (!newImages || newImages.length === 0) delete edited.images;
      const kept = [...state.messages.slice(0, index), edited];
      const controller = startOperation(state, kept, state.messages);
      const model = modelsRef.current.find((m) => m.model === config.modelId) ?? null;
      const replyId = newId();
      await runStream({
        state,
        controller,
        modelId: config.modelId,
        request: [...systemMessage(config), ...requestHistory(kept)],
        think: supportsThinking(model) ? isThinkingEnabledRef.current : undefined,
        place: (messages, reply, final) => {
          const at = index + 1;
          if (messages.length === at) {
            return final ? messages : [...messages, newReply(replyId, reply)];
          }
          return messages.map((m, i) => (i === at && m.role === 'assistant' ? { ...m, content: reply } : m));
        },
        failure: { log: 'Edit and resend error:', fallback: 'Failed to resend', unsent: { messageId: target.id, text } },
      });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [runStream, saveSession, updateSessionState],
  );

  // ---- switching sessions ------------------------------------------------------

  const startNewChat = useCallback(
    (overrides?: SessionOverrides) => {
      runtime.get(DRAFT_KEY)?.abortController?.abort();
      const agent = agentRef.current;
      runtime.set(emptyRuntimeState(DRAFT_KEY, agent?.id ?? null));
      visibleId.current = null;
      draftFlag.current = true;
      setCurrentSessionId(null);
      setIsDraftSession(true);
      setSessionOverrides(overrides ?? {});
      setSnapshot(agent ? createSessionSnapshot(agent) : null);
      renderNow();
    },
    [runtime, renderNow],
  );

  const loadSession = useCallback(
    async (sessionId: string) => {
      const session = sessionsRef.current.find((s) => s.id === sessionId);
      if (!session) {
        console.warn(`Session ${sessionId} not found`);
        return;
      }
      try {
        if (!runtime.get(sessionId)) {
          const stored = await getAgentSessionMessages(sessionId);
          const state = emptyRuntimeState(sessionId, session.agentId);
          state.messages = stored.map((m) => (m.id ? m : { ...m, id: newId() }));
          if (!runtime.get(sessionId)) runtime.set(state);
        }
        visibleId.current = sessionId;
        draftFlag.current = false;
        setCurrentSessionId(sessionId);
        setIsDraftSession(false);
        setSessionOverrides(session.overrides ?? {});
        setSnapshot(session.snapshot && Object.keys(session.snapshot).length > 0 ? session.snapshot : null);
        renderNow();
      } catch (e) {
        console.error('Failed to load session:', e);
      }
    },
    [runtime, renderNow],
  );
  const sessionsRef = useRef(sessions);
  sessionsRef.current = sessions;

  const deleteSession = useCallback(
    async (sessionId: string) => {
      try {
        const state = runtime.delete(sessionId);
        state?.abortController?.abort();
        if (state) state.abortController = null;
        // The loading set is read on render: a deleted stream leaves it now.
        renderNow();
        await deleteAgentSession(sessionId);
        if (visibleId.current === sessionId && !draftFlag.current) startNewChat();
        await refreshSessions();
      } catch (e) {
        console.error('Failed to delete session:', e);
      }
    },
    [runtime, startNewChat, refreshSessions, renderNow],
  );

  /**
   * Deletes one agent's history: only that agent's streams stop and only its
   * records go; other agents' replies keep streaming.
   */
  const stopAgentStreams = useCallback(
    (agentId: string) => {
      for (const state of runtime.values()) {
        if (state.agentId !== agentId && !(state.key === DRAFT_KEY && agentRef.current?.id === agentId)) continue;
        state.abortController?.abort();
        state.abortController = null;
        runtime.delete(state.key);
      }
      // The loading set is read on render.
      renderNow();
    },
    [runtime, renderNow],
  );

  const clearAgentHistory = useCallback(
    async (agentId: string) => {
      try {
        stopAgentStreams(agentId);
        await deleteAgentSessions(agentId);
        if (agentRef.current?.id === agentId) {
          startNewChat();
          await reloadSessions(agentId);
        }
        return true;
      } catch (e) {
        console.error('Failed to clear sessions:', e);
        return false;
      }
    },
    [stopAgentStreams, startNewChat, reloadSessions],
  );

  const clearAllSessions = useCallback(async () => {
    const agent = agentRef.current;
    if (!agent) return false;
    return clearAgentHistory(agent.id);
  }, [clearAgentHistory]);

  // ---- folders and pins ------------------------------------------------------------

  /**
   * When the open chat was in a deleted folder it becomes a draft with its
   * messages, so the next send stores it anew and nothing typed is lost.
   */
  const onSessionsDeleted = (ids: Set<string>) => {
    const openId = draftFlag.current ? null : visibleId.current;
    if (!openId || !ids.has(openId)) return;
    const state = runtime.get(openId);
    runtime.get(DRAFT_KEY)?.abortController?.abort();
    if (state) {
      state.pending = null;
      runtime.move(state, DRAFT_KEY);
    } else {
      runtime.set(emptyRuntimeState(DRAFT_KEY, agentRef.current?.id ?? null));
    }
    visibleId.current = null;
    draftFlag.current = true;
    setCurrentSessionId(null);
    setIsDraftSession(true);
    renderNow();
  };
  const { folders, refreshFolders, addFolder, renameFolder, removeFolder, moveSessionToFolder, toggleSessionPin } =
    useSessionFolders({ agentRef, mounted, sessionsRef, refreshSessions, onSessionsDeleted });

  // ---- overrides ------------------------------------------------------------------

  const setModelOverride = useCallback((modelId: string) => setSessionOverrides((o) => ({ ...o, modelId })), []);
  const setSystemPromptOverride = useCallback(
    (systemPrompt: string) => setSessionOverrides((o) => ({ ...o, systemPrompt })),
    [],
  );
  const setParamsOverride = useCallback(
    (params: Partial<ModelParams>) => setSessionOverrides((o) => ({ ...o, params: { ...(o.params ?? {}), ...params } })),
    [],
  );

  /** Stores the visible session's new snapshot and cleared overrides, so a reload shows the same. */
  const storeVisibleConfig = useCallback((snap: SessionConfig) => {
    const id = draftFlag.current ? null : visibleId.current;
    if (!id) return;
    const state = runtime.get(id);
    const write = async () => {
      if (state?.pending) {
        state.pending = { ...state.pending, snapshot: snap, overrides: {} };
        state.overridesToSave = {};
        return;
      }
      await updateAgentSession(id, { overrides: {}, snapshot: snap });
      if (state) state.overridesToSave = {};
    };
    const run = () => write().catch((e) => console.error('Failed to save session:', e));
    if (state) state.saveChain = state.saveChain.then(run);
    else void run();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const resetOverrides = useCallback(() => {
    const agent = agentRef.current;
    setSessionOverrides({});
    overridesRef.current = {};
    const snap = agent ? createSessionSnapshot(agent) : null;
    setSnapshot(snap);
    if (snap) storeVisibleConfig(snap);
  }, [storeVisibleConfig]);

  const saveCurrentSettingsToAgent = useCallback(async () => {
    const agent = agentRef.current;
    if (!agent) return;
    const config = configRef.current;
    try {
      await updateAgent(agent.id, { defaultModelId: config.modelId, systemPrompt: config.systemPrompt, params: { ...config.params } });
      const snap: SessionConfig = { modelId: config.modelId, systemPrompt: config.systemPrompt, params: { ...config.params } };
      setSessionOverrides({});
      overridesRef.current = {};
      setSnapshot(snap);
      storeVisibleConfig(snap);
      console.log('Settings saved to agent:', agent.id);
    } catch (e) {
      console.error('Failed to save settings to agent:', e);
    }
  }, [storeVisibleConfig]);

  // ---- lifecycle ----------------------------------------------------------------------

  useEffect(() => {
    mounted.current = true;
    initDatabase().catch((e) => console.error('Failed to initialize database:', e));
    return () => {
      mounted.current = false;
    };
  }, []);

  const agentId = selectedAgent?.id ?? null;
  useEffect(() => {
    if (!agentId) {
      setSessions([]);
      runtime.clear();
      visibleId.current = null;
      draftFlag.current = true;
      setCurrentSessionId(null);
      setIsDraftSession(true);
      return;
    }
    void refreshSessions();
    void refreshFolders();
    startNewChat();
  }, [agentId, runtime, refreshSessions, refreshFolders, startNewChat]);

  // ---- what the page reads ---------------------------------------------------------------

  const visible = runtime.get(visibleKey());
  // The same set while its members stay the same, so a streamed update does
  // not re-render the session list.
  const loadingRef = useRef<Set<string>>(new Set());
  const loadingSessions = useMemo(() => {
    const keys = runtime.loadingKeys();
    const before = loadingRef.current;
    if (keys.size === before.size && [...keys].every((k) => before.has(k))) return before;
    loadingRef.current = keys;
    return keys;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [runtime, renderCount, currentSessionId, isDraftSession]);

  return {
    messages: visible?.messages ?? EMPTY,
    isLoading: visible?.isLoading ?? false,
    error: visible?.error ?? null,
    errorDetail: visible?.errorDetail ?? null,
    tokenStats: visible?.tokenStats ?? null,
    unsentEdit: visible?.unsentEdit ?? null,
    sessions,
    currentSessionId,
    isDraftSession,
    folders,
    sessionOverrides,
    isThinkingEnabled,
    loadingSessions,
    effectiveConfig,
    hasUnsavedChanges,
    sendMessage,
    stopChat,
    stopAgentStreams,
    regenerateMessage,
    editAndResendMessage,
    startNewChat,
    loadSession,
    deleteSession,
    clearAllSessions,
    clearAgentHistory,
    refreshSessions,
    refreshFolders,
    addFolder,
    renameFolder,
    removeFolder,
    moveSessionToFolder,
    toggleSessionPin,
    setModelOverride,
    setSystemPromptOverride,
    setParamsOverride,
    resetOverrides,
    saveCurrentSettingsToAgent,
    setIsThinkingEnabled,
  };
}

const EMPTY: ChatMessage[] = [];

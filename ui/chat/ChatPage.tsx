// The chat view: the agents, the session controller and the chat pieces put
// together. The shell mounts it once for the page's life and only hides it,
// so replies keep streaming while other views are shown.
import { ArchiveX, Trash2 } from 'lucide-react';
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { AgentEditorFields } from '../assistants/AgentEditorModal';
import { useAgents } from '../assistants/useAgents';
import { countAgentSessions, DEFAULT_AGENT_ID, type Agent } from '../db';
import { Analytics } from '../foundation/analytics/Analytics';
import { useTranslation } from '../foundation/i18n';
import { useShortcutContext } from '../foundation/shortcuts/ShortcutProvider';
import { useShortcut } from '../foundation/shortcuts/useShortcut';
import { ConfirmDialog } from '../foundation/ui/ConfirmDialog';
import type { LocalModel } from '../ollama/types';
import { ChatComposer, type ViewedFile } from './ChatComposer';
import { ChatHeader } from './ChatHeader';
import { SessionSettingsPanel } from './SessionSettingsPanel';
import { ShareModal } from './ShareCard';
import { AgentSidebar } from './sidebar/AgentSidebar';
import { FileViewerModal } from './FileViewerModal';
import type { FileAttachment } from './messageContent';
import { MessageList } from './MessageList';
import { countRender, markRenderCommitted, markRenderStarted } from './renderTiming';
import { useAgentChat } from './useAgentChat';

const logFailure = (e: unknown) => console.error(e);

// The agent editor (with its emoji picker) loads the first time it opens.
const AgentEditorModal = lazy(() => import('../assistants/AgentEditorModal').then((m) => ({ default: m.AgentEditorModal })));

export interface ChatPageProps {
  localModels: LocalModel[];
  isActive?: boolean;
  onLoadingChange: (loading: boolean) => void;
  onMessageSent?: () => void;
  initialModelOverride: string | null;
  onClearInitialOverride: () => void;
}

export function ChatPage({
  localModels,
  isActive = true,
  onLoadingChange,
  onMessageSent,
  initialModelOverride,
  onClearInitialOverride,
}: ChatPageProps) {
  markRenderStarted();
  countRender('ChatPage');
  useLayoutEffect(markRenderCommitted);
  const { t } = useTranslation();
  const { agents, selectedAgent, selectAgent, refreshAgents, addAgent, editAgent, removeAgent, reorderAgents } = useAgents();
  const chat = useAgentChat(selectedAgent, localModels);
  const { setActiveScope } = useShortcutContext();

  const [showSidebar, setShowSidebar] = useState(true);
  const [showSettings, setShowSettings] = useState(false);
  const [showShare, setShowShare] = useState(false);
  const [editor, setEditor] = useState<{ agent: Agent | null } | null>(null);
  const [viewedFile, setViewedFile] = useState<ViewedFile | null>(null);
  const [clearTarget, setClearTarget] = useState<string | null>(null);
  // The agent about to be deleted, with how many conversations go with it.
  const [deleteTarget, setDeleteTarget] = useState<{ id: string; count: number } | null>(null);
  const composer = useRef<HTMLTextAreaElement | null>(null);
  const messagesEnd = useRef<HTMLDivElement | null>(null);

  const selectedModel = useMemo(
    () => localModels.find((m) => m.model === chat.effectiveConfig.modelId) ?? null,
    [localModels, chat.effectiveConfig.modelId],
  );

  // The controller's operations keep their identity across renders; the
  // pieces below depend on them and on the values they show, not on the
  // whole controller, so a streamed update re-renders only the header and
  // the message list.
  const {
    sendMessage,
    startNewChat,
    loadSession,
    deleteSession,
    moveSessionToFolder,
    toggleSessionPin,
    addFolder,
    renameFolder,
    removeFolder,
    clearAgentHistory,
    stopAgentStreams,
    setModelOverride,
    setSystemPromptOverride,
    setParamsOverride,
    resetOverrides,
    saveCurrentSettingsToAgent,
    setIsThinkingEnabled,
    stopChat,
  } = chat;
  const modelId = chat.effectiveConfig.modelId;
  const isLoading = chat.isLoading;

  const send = useCallback(
    (text: string, images: string[], files: FileAttachment[]) => {
      if (!selectedAgent || !modelId || isLoading) return;
      void sendMessage(text, images, files);
      void Analytics.trackMessageSendClicked(modelId);
    },
    [selectedAgent, modelId, isLoading, sendMessage],
  );

  const newChat = useCallback(() => {
    if (!selectedAgent) return;
    startNewChat();
    void Analytics.trackNewChatClicked(selectedAgent.name);
    setTimeout(() => composer.current?.focus(), 0);
  }, [selectedAgent, startNewChat]);
  useShortcut('new-chat', newChat, () => !!selectedAgent);

  useEffect(() => {
    if (isActive) setActiveScope('chat');
  }, [isActive, setActiveScope]);

  // A model chosen elsewhere starts a draft with it; the override is used once.
  useEffect(() => {
    if (!initialModelOverride || !selectedAgent) return;
    chat.startNewChat({ modelId: initialModelOverride });
    onClearInitialOverride();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [initialModelOverride, selectedAgent?.id]);

  // Agents are added and changed elsewhere too (the agent store): the list
  // is read again each time the chat is shown.
  useEffect(() => {
    if (isActive) void refreshAgents();
  }, [isActive, refreshAgents]);

  // An agent chosen elsewhere waits in session storage until the view is active.
  useEffect(() => {
    if (!isActive) return;
    const pending = sessionStorage.getItem('pendingAgentId');
    if (!pending) return;
    sessionStorage.removeItem('pendingAgentId');
    void refreshAgents().then(() => selectAgent(pending));
  }, [isActive, selectedAgent?.id, refreshAgents, selectAgent]);

  const anyLoading = chat.isLoading || chat.loadingSessions.size > 0;
  useEffect(() => onLoadingChange(anyLoading), [anyLoading, onLoadingChange]);

  const wasLoading = useRef(chat.isLoading);
  useEffect(() => {
    if (wasLoading.current && !chat.isLoading) onMessageSent?.();
    wasLoading.current = chat.isLoading;
  }, [chat.isLoading, onMessageSent]);

  const clearAgent = agents.find((a) => a.id === clearTarget) ?? null;

  // Deleting an agent deletes its conversations: ask first, saying how many.
  const requestDeleteAgent = useCallback((id: string) => {
    if (id === DEFAULT_AGENT_ID) return;
    countAgentSessions(id).then(
      (count) => setDeleteTarget({ id, count }),
      (e) => console.error('Failed to count the agent conversations:', e),
    );
  }, []);
  const deleteAgent = useCallback(
    (id: string) => {
      // Its replies stop first, so none is saved into a deleted session.
      stopAgentStreams(id);
      void removeAgent(id).catch((e) => console.error('Failed to delete agent:', e));
    },
    [stopAgentStreams, removeAgent],
  );
  const deleteAgentName = agents.find((a) => a.id === deleteTarget?.id)?.name ?? '';
  const conversationKey = chat.isDraftSession ? `draft:${selectedAgent?.id ?? ''}` : (chat.currentSessionId ?? '');

  const currentSessionId = chat.isDraftSession ? null : chat.currentSessionId;
  const { sessions, loadingSessions, folders } = chat;
  const sidebar = useMemo(
    () =>
      showSidebar && (
        <AgentSidebar
          agents={agents}
          selectedAgent={selectedAgent}
          sessions={sessions}
          currentSessionId={currentSessionId}
          loadingSessions={loadingSessions}
          folders={folders}
          width={260}
          onSelectAgent={(agent) => void selectAgent(agent.id)}
          onEditAgent={(agent) => setEditor({ agent })}
          onDeleteAgent={requestDeleteAgent}
          onCreateAgent={() => setEditor({ agent: null })}
          onRequestClearSessions={setClearTarget}
          onReorderAgents={(ids) => void reorderAgents(ids)}
          onLoadSession={(id) => void loadSession(id)}
          onDeleteSession={(id) => void deleteSession(id)}
          onNewChat={newChat}
          onMoveToFolder={(id, folderId) => void moveSessionToFolder(id, folderId).catch(logFailure)}
          onTogglePin={(id, pinned) => void toggleSessionPin(id, pinned).catch(logFailure)}
          onAddFolder={(name) => void addFolder(name).catch(logFailure)}
          onRenameFolder={(id, name) => void renameFolder(id, name).catch(logFailure)}
          onRemoveFolder={(id) => void removeFolder(id).catch(logFailure)}
        />
      ),
    [
      showSidebar,
      agents,
      selectedAgent,
      sessions,
      currentSessionId,
      loadingSessions,
      folders,
      selectAgent,
      requestDeleteAgent,
      reorderAgents,
      loadSession,
      deleteSession,
      newChat,
      moveSessionToFolder,
      toggleSessionPin,
      addFolder,
      renameFolder,
      removeFolder,
    ],
  );

  const { effectiveConfig, hasUnsavedChanges } = chat;
  // "Modified" speaks of what the panel shows: a model picked because the
  // agent names none is no change of the panel's.
  const panelChanged =
    !!selectedAgent &&
    (effectiveConfig.systemPrompt !== selectedAgent.systemPrompt ||
      effectiveConfig.params.temperature !== selectedAgent.params.temperature ||
      effectiveConfig.params.top_p !== selectedAgent.params.top_p ||
      effectiveConfig.params.top_k !== selectedAgent.params.top_k);
  const settingsPanel = useMemo(
    () => (
      <SessionSettingsPanel
        showPanel={showSettings}
        effectiveConfig={effectiveConfig}
        hasUnsavedChanges={hasUnsavedChanges}
        settingsChanged={panelChanged}
        onSystemPromptChange={setSystemPromptOverride}
        onTemperatureChange={(temperature) => setParamsOverride({ temperature })}
        onTopPChange={(top_p) => setParamsOverride({ top_p })}
        onTopKChange={(top_k) => setParamsOverride({ top_k })}
        onResetParams={resetOverrides}
        onSaveToAgent={() => void saveCurrentSettingsToAgent().then(refreshAgents)}
      />
    ),
    [
      showSettings,
      effectiveConfig,
      hasUnsavedChanges,
      panelChanged,
      setSystemPromptOverride,
      setParamsOverride,
      resetOverrides,
      saveCurrentSettingsToAgent,
      refreshAgents,
    ],
  );

  const { error, errorDetail, isThinkingEnabled } = chat;
  const composerElement = useMemo(
    () => (
      <ChatComposer
        ref={composer}
        selectedModel={selectedModel}
        isLoading={isLoading}
        error={error}
        errorDetail={errorDetail}
        isThinkingEnabled={isThinkingEnabled}
        onThinkingEnabledChange={setIsThinkingEnabled}
        onSend={send}
        onStop={stopChat}
        onViewFile={setViewedFile}
      />
    ),
    [selectedModel, isLoading, error, errorDetail, isThinkingEnabled, setIsThinkingEnabled, send, stopChat],
  );

  const clearAgentName = clearAgent?.name ?? '';
  const clearDialog = useMemo(
    () => (
      <ConfirmDialog
        isOpen={clearTarget !== null}
        onClose={() => setClearTarget(null)}
        onConfirm={() => {
          if (clearTarget) void clearAgentHistory(clearTarget);
        }}
        title={t('chat.clearHistory.title')}
        message={t('chat.clearHistory.message', { name: clearAgentName })}
        confirmText={t('chat.clearHistory.confirmText')}
        confirmVariant="warning"
        icon={ArchiveX}
      />
    ),
    [clearTarget, clearAgentHistory, clearAgentName, t],
  );

  const deleteDialog = (
    <ConfirmDialog
      isOpen={deleteTarget !== null}
      onClose={() => setDeleteTarget(null)}
      onConfirm={() => {
        if (deleteTarget) deleteAgent(deleteTarget.id);
      }}
      title={t('chat.deleteAgent.title')}
      message={t('chat.deleteAgent.message', { name: deleteAgentName, count: deleteTarget?.count ?? 0 })}
      confirmText={t('chat.deleteAgent.confirmText')}
      confirmVariant="danger"
      icon={Trash2}
    />
  );

  const selectModel = useCallback((model: LocalModel) => setModelOverride(model.model), [setModelOverride]);

  return (
    <div className="flex h-full min-h-0" data-testid="view-chat">
      {sidebar}
      <section className="flex min-w-0 flex-1 flex-col">
        <ChatHeader
          selectedModel={selectedModel}
          localModels={localModels}
          onSelectModel={selectModel}
          tokenStats={chat.tokenStats}
          onOpenShareModal={() => setShowShare(true)}
          showLeftSidebar={showSidebar}
          onToggleLeftSidebar={() => setShowSidebar((s) => !s)}
          showRightPanel={showSettings}
          onToggleRightPanel={() => setShowSettings((s) => !s)}
        />
        <div className="min-h-0 flex-1">
          <MessageList
            selectedModel={selectedModel}
            messages={chat.messages}
            isLoading={chat.isLoading}
            messagesEndRef={messagesEnd}
            onViewFile={setViewedFile}
            regenerateMessage={chat.regenerateMessage}
            editAndResendMessage={chat.editAndResendMessage}
            conversationKey={conversationKey}
            unsentEdit={chat.unsentEdit}
          />
        </div>
        {composerElement}
      </section>
      {settingsPanel}
      {showShare && chat.tokenStats && selectedModel && (
        <ShareModal isOpen onClose={() => setShowShare(false)} tokenStats={chat.tokenStats} modelName={selectedModel.name} />
      )}
      {editor && (
        <Suspense fallback={null}>
          <AgentEditorModal
            isOpen
            agent={editor.agent}
            localModels={localModels}
            onClose={() => setEditor(null)}
            onSave={async (fields: AgentEditorFields) => {
              if (editor.agent) await editAgent(editor.agent.id, fields);
              else await addAgent(fields);
              await refreshAgents();
            }}
          />
        </Suspense>
      )}
      {viewedFile && (
        <FileViewerModal
          isOpen
          onClose={() => setViewedFile(null)}
          fileName={viewedFile.fileName}
          fileType={viewedFile.fileType}
          fileContent={viewedFile.fileContent}
        />
      )}
      {clearDialog}
      {deleteDialog}
    </div>
  );
}

// The chat view: the agents, the session controller and the chat pieces put
// together. The shell mounts it once for the page's life and only hides it,
// so replies keep streaming while other views are shown.
import { ArchiveX } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAgents } from '../assistants/useAgents';
import { Analytics } from '../foundation/analytics/Analytics';
import { useTranslation } from '../foundation/i18n';
import { useShortcutContext } from '../foundation/shortcuts/ShortcutProvider';
import { useShortcut } from '../foundation/shortcuts/useShortcut';
import { ConfirmDialog } from '../foundation/ui/ConfirmDialog';
import type { LocalModel } from '../ollama/types';
import { ChatComposer, type ViewedFile } from './ChatComposer';
import { FileViewerModal } from './FileViewerModal';
import type { FileAttachment } from './messageContent';
import { MessageList } from './MessageList';
import { useAgentChat } from './useAgentChat';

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
  const { t } = useTranslation();
  const { agents, selectedAgent, selectAgent, refreshAgents } = useAgents();
  const chat = useAgentChat(selectedAgent, localModels);
  const { setActiveScope } = useShortcutContext();

  const [showSidebar, setShowSidebar] = useState(true);
  const [showSettings, setShowSettings] = useState(false);
  const [viewedFile, setViewedFile] = useState<ViewedFile | null>(null);
  const [clearTarget, setClearTarget] = useState<string | null>(null);
  const composer = useRef<HTMLTextAreaElement | null>(null);
  const messagesEnd = useRef<HTMLDivElement | null>(null);

  const selectedModel = useMemo(
    () => localModels.find((m) => m.model === chat.effectiveConfig.modelId) ?? null,
    [localModels, chat.effectiveConfig.modelId],
  );

  const send = useCallback(
    (text: string, images: string[], files: FileAttachment[]) => {
      if (!selectedAgent || !chat.effectiveConfig.modelId || chat.isLoading) return;
      void chat.sendMessage(text, images, files);
      void Analytics.trackMessageSendClicked(chat.effectiveConfig.modelId);
    },
    [selectedAgent, chat],
  );

  const newChat = useCallback(() => {
    if (!selectedAgent) return;
    chat.startNewChat();
    void Analytics.trackNewChatClicked(selectedAgent.name);
    setTimeout(() => composer.current?.focus(), 0);
  }, [selectedAgent, chat]);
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

  // Handed to the header and the sidebar slots when they arrive.
  void setShowSidebar;
  void setShowSettings;

  const clearAgent = agents.find((a) => a.id === clearTarget) ?? null;
  const conversationKey = chat.isDraftSession ? `draft:${selectedAgent?.id ?? ''}` : (chat.currentSessionId ?? '');

  return (
    <div className="flex h-full min-h-0" data-testid="view-chat">
      {showSidebar && (
        // Slot: the agent sidebar and session list (AgentSidebar) go here, 260 px wide.
        <aside className="w-[260px] shrink-0 border-r border-gray-200 dark:border-gray-800" data-slot="agent-sidebar" />
      )}
      <section className="flex min-w-0 flex-1 flex-col">
        {/* Slot: the chat header (ChatHeader) with the model selector and panel toggles goes here. */}
        <div data-slot="chat-header" />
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
          />
        </div>
        <ChatComposer
          ref={composer}
          selectedModel={selectedModel}
          isLoading={chat.isLoading}
          error={chat.error}
          isThinkingEnabled={chat.isThinkingEnabled}
          onThinkingEnabledChange={chat.setIsThinkingEnabled}
          onSend={send}
          onStop={chat.stopChat}
          onViewFile={setViewedFile}
        />
      </section>
      {showSettings && (
        // Slot: the session settings panel (model, system prompt, parameters, reset, save to agent) goes here.
        <aside data-slot="session-settings" />
      )}
      {/* Slot: the share card of the last answer's statistics goes here. */}
      {/* Slot: the agent editor (create and edit an agent) goes here. */}
      {viewedFile && (
        <FileViewerModal
          isOpen
          onClose={() => setViewedFile(null)}
          fileName={viewedFile.fileName}
          fileType={viewedFile.fileType}
          fileContent={viewedFile.fileContent}
        />
      )}
      <ConfirmDialog
        isOpen={clearTarget !== null}
        onClose={() => setClearTarget(null)}
        onConfirm={() => {
          if (clearTarget) void chat.clearAgentHistory(clearTarget);
        }}
        title={t('chat.clearHistory.title')}
        message={t('chat.clearHistory.message', { name: clearAgent?.name ?? '' })}
        confirmText={t('chat.clearHistory.confirmText')}
        confirmVariant="warning"
        icon={ArchiveX}
      />
    </div>
  );
}

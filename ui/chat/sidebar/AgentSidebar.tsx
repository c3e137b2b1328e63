// The chat page's left column: the selected agent and its sessions
// ("chats"), or every agent ("agents"), with one search box for both.
import { ArrowLeft, ChevronRight, Plus, Search } from 'lucide-react';
import { countRender } from '../renderTiming';
import { useMemo, useState } from 'react';
import { DEFAULT_AGENT_ID, type Agent, type AgentSession, type SessionFolder } from '../../db';
import { useTranslation } from '../../foundation/i18n';
import { Tooltip } from '../../foundation/ui/Tooltip';
import { AgentList } from './AgentList';
import { shownAgentDescription } from '../builtinNames';
import { matchesSearch, mergeReorder } from './sessionGroups';
import { SessionList } from './SessionList';

export interface AgentSidebarProps {
  agents: Agent[];
  selectedAgent: Agent | null;
  sessions: AgentSession[];
  currentSessionId: string | null;
  loadingSessions: Set<string>;
  folders: SessionFolder[];
  width: number;
  onSelectAgent: (agent: Agent) => void;
  onEditAgent: (agent: Agent) => void;
  onDeleteAgent: (agentId: string) => void;
  onCreateAgent: () => void;
  onRequestClearSessions: (agentId: string) => void;
  onReorderAgents: (agentIds: string[]) => void;
  onLoadSession: (sessionId: string) => void;
  onDeleteSession: (sessionId: string) => void;
  onNewChat: () => void;
  onMoveToFolder: (sessionId: string, folderId: string | null) => void;
  onTogglePin: (sessionId: string, pinned: boolean) => void;
  onAddFolder: (name: string) => void;
  onRenameFolder: (folderId: string, name: string) => void;
  onRemoveFolder: (folderId: string) => void;
}

type Mode = 'chats' | 'agents';

export function AgentSidebar(props: AgentSidebarProps) {
  countRender('AgentSidebar');
  const { agents, selectedAgent, sessions, width, onCreateAgent, onNewChat, onReorderAgents } = props;
  const { t } = useTranslation();
  const [mode, setMode] = useState<Mode>('chats');
  const [search, setSearch] = useState('');

  const switchMode = (next: Mode) => {
    setMode(next);
    setSearch('');
  };

  const filteredSessions = useMemo(() => sessions.filter((s) => matchesSearch(search, s.title)), [sessions, search]);
  const filteredAgents = useMemo(() => agents.filter((a) => matchesSearch(search, a.name, shownAgentDescription(a, t))), [agents, search, t]);

  // A drag orders only the listed agents; agents a search hides keep their places.
  const reorder = (listed: string[]) => {
    const all = agents.filter((a) => a.id !== DEFAULT_AGENT_ID).map((a) => a.id);
    onReorderAgents(mergeReorder(all, listed));
  };

  const newLabel = mode === 'chats' ? t('chat.sidebar.newChat') : t('chat.sidebar.newAgent');

  return (
    <aside
      data-testid="agent-sidebar"
      // Its size never depends on what it lists, so a search's change of the
      // list lays out and paints this column alone, not the chat beside it.
      style={{ width, contain: 'strict' }}
      className="flex h-full shrink-0 flex-col border-r border-gray-200 bg-gray-50/80 dark:border-gray-800 dark:bg-gray-900/60"
    >
      <div className="flex items-center gap-2 p-3">
        <label className="flex min-w-0 flex-1 items-center gap-1.5 rounded-lg border border-gray-200 bg-white px-2.5 py-1.5 focus-within:border-blue-400 dark:border-gray-700 dark:bg-gray-800">
          <Search aria-hidden className="h-3.5 w-3.5 shrink-0 text-gray-400" />
          <input
            data-testid="sidebar-search"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={mode === 'chats' ? t('chat.sidebar.searchChats') : t('chat.sidebar.searchAgents')}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            className="min-w-0 flex-1 bg-transparent text-sm text-gray-900 outline-none placeholder:text-gray-400 dark:text-gray-100"
          />
        </label>
        <Tooltip content={newLabel}>
          <button
            type="button"
            aria-label={newLabel}
            data-testid="sidebar-new"
            onClick={mode === 'chats' ? onNewChat : onCreateAgent}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-blue-600 text-white hover:bg-blue-700 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-blue-500"
          >
            <Plus aria-hidden className="h-4 w-4" />
          </button>
        </Tooltip>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto">
        {mode === 'chats' ? (
          <>
            {selectedAgent && (
              <button
                type="button"
                data-testid="selected-agent-card"
                onClick={() => switchMode('agents')}
                className="mx-2 mb-1 flex w-[calc(100%-1rem)] items-center gap-2.5 rounded-xl border border-gray-200 bg-white p-2 text-left hover:border-gray-300 focus-visible:outline-2 focus-visible:outline-blue-500 dark:border-gray-700 dark:bg-gray-800 dark:hover:border-gray-600"
              >
                <span aria-hidden className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-gray-100 text-xl dark:bg-gray-700">
                  {selectedAgent.icon}
                </span>
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-sm font-semibold text-gray-900 dark:text-gray-100">{selectedAgent.name}</span>
                  {selectedAgent.description && (
                    <span className="block truncate text-xs text-gray-500 dark:text-gray-400">{shownAgentDescription(selectedAgent, t)}</span>
                  )}
                </span>
                <ChevronRight aria-hidden className="h-4 w-4 shrink-0 text-gray-400" />
              </button>
            )}
            <SessionList
              sessions={filteredSessions}
              searching={search.trim() !== ''}
              currentSessionId={props.currentSessionId}
              loadingSessions={props.loadingSessions}
              folders={props.folders}
              onLoadSession={props.onLoadSession}
              onDeleteSession={props.onDeleteSession}
              onMoveToFolder={props.onMoveToFolder}
              onTogglePin={props.onTogglePin}
              onAddFolder={props.onAddFolder}
              onRenameFolder={props.onRenameFolder}
              onRemoveFolder={props.onRemoveFolder}
            />
          </>
        ) : (
          <>
            <button
              type="button"
              data-testid="back-to-chats"
              onClick={() => switchMode('chats')}
              className="mx-3 mb-2 flex items-center gap-1 text-xs font-medium text-blue-600 hover:text-blue-700 dark:text-blue-400"
            >
              <ArrowLeft aria-hidden className="h-3.5 w-3.5" />
              {t('chat.sidebar.backToChats')}
            </button>
            <AgentList
              agents={filteredAgents}
              selectedAgentId={selectedAgent?.id ?? null}
              onSelectAgent={(agent) => {
                props.onSelectAgent(agent);
                switchMode('chats');
              }}
              onEditAgent={props.onEditAgent}
              onDeleteAgent={props.onDeleteAgent}
              onRequestClearSessions={props.onRequestClearSessions}
              onReorderAgents={reorder}
            />
          </>
        )}
      </div>
    </aside>
  );
}

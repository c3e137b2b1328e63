// All agents: the default agent first and fixed, the others in a sortable
// list that the pointer (from a card's grip, after 8 px) or the keyboard
// reorders.
import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type DragEndEvent,
} from '@dnd-kit/core';
import { SortableContext, arrayMove, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { ArchiveX, GripVertical, Pencil, Trash2 } from 'lucide-react';
import type { KeyboardEvent, ReactNode } from 'react';
import { DEFAULT_AGENT_ID, type Agent } from '../../db';
import { useTranslation } from '../../foundation/i18n';
import { joinClassNames } from '../../foundation/ui/classNames';
import { shownAgentDescription } from '../builtinNames';
import { Tooltip } from '../../foundation/ui/Tooltip';

export interface AgentCardProps {
  agent: Agent;
  isSelected: boolean;
  onSelectAgent: (agent: Agent) => void;
  onEditAgent: (agent: Agent) => void;
  onDeleteAgent: (agentId: string) => void;
  onRequestClearSessions: (agentId: string) => void;
}

export interface AgentListProps {
  agents: Agent[];
  selectedAgentId: string | null;
  onSelectAgent: (agent: Agent) => void;
  onEditAgent: (agent: Agent) => void;
  onDeleteAgent: (agentId: string) => void;
  onRequestClearSessions: (agentId: string) => void;
  onReorderAgents: (agentIds: string[]) => void;
}

const actionButton =
  'rounded p-1 text-gray-400 hover:bg-gray-200 hover:text-gray-700 focus-visible:outline-2 focus-visible:outline-blue-500 dark:hover:bg-gray-700 dark:hover:text-gray-200';

interface CardFrameProps extends AgentCardProps {
  grip?: ReactNode;
  deletable: boolean;
  badge?: ReactNode;
  dragging?: boolean;
}

function CardFrame({ agent, isSelected, onSelectAgent, onEditAgent, onDeleteAgent, onRequestClearSessions, grip, deletable, badge, dragging }: CardFrameProps) {
  const { t } = useTranslation();
  const subtitle = shownAgentDescription(agent, t) || agent.defaultModelId || '';
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onSelectAgent(agent);
    }
  };
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="agent-card"
      data-agent-id={agent.id}
      aria-pressed={isSelected}
      onClick={() => onSelectAgent(agent)}
      onKeyDown={onKeyDown}
      className={joinClassNames(
        'group relative flex cursor-pointer items-center gap-2.5 rounded-xl border bg-white py-2 pr-2 pl-4 outline-none focus-visible:ring-2 focus-visible:ring-blue-500 dark:bg-gray-800/60',
        isSelected
          ? 'border-blue-500 ring-1 ring-blue-500 dark:border-blue-400 dark:ring-blue-400'
          : 'border-gray-200 hover:border-gray-300 dark:border-gray-700 dark:hover:border-gray-600',
        dragging && 'z-10 opacity-50 shadow-lg',
      )}
    >
      {grip}
      <span aria-hidden className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-gray-100 text-lg dark:bg-gray-700">
        {agent.icon}
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <span className="truncate text-sm font-medium text-gray-900 dark:text-gray-100">{agent.name}</span>
          {badge}
        </div>
        {subtitle && <p className="truncate text-xs text-gray-500 dark:text-gray-400">{subtitle}</p>}
      </div>
      <div className="flex shrink-0 items-center opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">
        <Tooltip content={t('chat.agents.clearChats')}>
          <button
            type="button"
            aria-label="Clear agent chats"
            className={actionButton}
            onClick={(e) => {
              e.stopPropagation();
              onRequestClearSessions(agent.id);
            }}
          >
            <ArchiveX aria-hidden className="h-3.5 w-3.5" />
          </button>
        </Tooltip>
        <Tooltip content={t('chat.agents.edit')}>
          <button
            type="button"
            aria-label="Edit agent"
            className={actionButton}
            onClick={(e) => {
              e.stopPropagation();
              onEditAgent(agent);
            }}
          >
            <Pencil aria-hidden className="h-3.5 w-3.5" />
          </button>
        </Tooltip>
        {deletable && (
          <Tooltip content={t('chat.agents.delete')}>
            <button
              type="button"
              aria-label="Delete agent"
              className={joinClassNames(actionButton, 'hover:text-red-600 dark:hover:text-red-400')}
              onClick={(e) => {
                e.stopPropagation();
                onDeleteAgent(agent.id);
              }}
            >
              <Trash2 aria-hidden className="h-3.5 w-3.5" />
            </button>
          </Tooltip>
        )}
      </div>
    </div>
  );
}

export function AgentCard(props: AgentCardProps) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: props.agent.id,
  });
  return (
    <div ref={setNodeRef} style={{ transform: CSS.Transform.toString(transform), transition }} className="relative">
      <CardFrame
        {...props}
        deletable={props.agent.isDeletable}
        dragging={isDragging}
        grip={
          <button
            type="button"
            ref={setActivatorNodeRef}
            {...attributes}
            {...listeners}
            aria-label={`Reorder ${props.agent.name}`}
            data-testid="agent-grip"
            onClick={(e) => e.stopPropagation()}
            className="absolute top-1/2 left-0 flex h-8 w-4 -translate-y-1/2 cursor-grab touch-none items-center justify-center text-gray-400 opacity-0 group-hover:opacity-100 focus-visible:opacity-100 active:cursor-grabbing"
          >
            <GripVertical aria-hidden className="h-3.5 w-3.5" />
          </button>
        }
      />
    </div>
  );
}

export function DefaultAgentCard(props: AgentCardProps) {
  const { t } = useTranslation();
  return (
    <CardFrame
      {...props}
      deletable={false}
      badge={
        <span className="shrink-0 rounded bg-gray-100 px-1.5 py-0.5 text-[10px] font-medium text-gray-500 dark:bg-gray-700 dark:text-gray-300">
          {t('chat.sidebar.default')}
        </span>
      }
    />
  );
}

export function AgentList({ agents, selectedAgentId, onSelectAgent, onEditAgent, onDeleteAgent, onRequestClearSessions, onReorderAgents }: AgentListProps) {
  const { t } = useTranslation();
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 8 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const defaultAgent = agents.find((a) => a.id === DEFAULT_AGENT_ID);
  const others = agents.filter((a) => a.id !== DEFAULT_AGENT_ID);
  const ids = others.map((a) => a.id);

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    const from = ids.indexOf(String(active.id));
    const to = ids.indexOf(String(over.id));
    if (from < 0 || to < 0) return;
    onReorderAgents(arrayMove(ids, from, to));
  };

  if (agents.length === 0) {
    return <p className="px-4 py-8 text-center text-sm text-gray-400 dark:text-gray-500">{t('chat.agents.noAgentsFound')}</p>;
  }

  const callbacks = { onSelectAgent, onEditAgent, onDeleteAgent, onRequestClearSessions };
  return (
    <div data-testid="agent-list" className="space-y-1.5 px-2 pb-3">
      {defaultAgent && <DefaultAgentCard agent={defaultAgent} isSelected={defaultAgent.id === selectedAgentId} {...callbacks} />}
      <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
        <SortableContext items={ids} strategy={verticalListSortingStrategy}>
          {others.map((a) => (
            <AgentCard key={a.id} agent={a} isSelected={a.id === selectedAgentId} {...callbacks} />
          ))}
        </SortableContext>
      </DndContext>
    </div>
  );
}

// One preset of the agent store: icon, title, two lines of description and
// one action, "Add" or, once the preset is an agent, "Chat". The two button
// words are the same in every interface language.
import { MessageSquare, Plus } from 'lucide-react';
import { memo } from 'react';
import { useTranslation } from '../foundation/i18n';
import { EMOJI_FONT_CLASS } from './emojiFont';
import type { AgentPreset } from './presets';

export interface AgentPresetCardProps {
  agent: AgentPreset;
  isInstalled: boolean;
  onAdd: (agent: AgentPreset) => void;
  onChat: (agent: AgentPreset) => void;
}

export const AgentPresetCard = memo(function AgentPresetCard({ agent, isInstalled, onAdd, onChat }: AgentPresetCardProps) {
  const { t } = useTranslation();
  return (
    <article
      data-testid="agent-preset-card"
      data-identifier={agent.identifier}
      // Cards out of sight are neither laid out nor painted until scrolled to.
      style={{ contentVisibility: 'auto', containIntrinsicSize: 'auto 136px' }}
      className="agent-preset-card flex flex-col gap-3 rounded-xl border border-gray-200 bg-white p-4 transition-shadow hover:shadow-md dark:border-gray-800 dark:bg-[#1c1c1f]"
    >
      <div className="flex min-w-0 items-start gap-3">
        <div
          aria-hidden
          className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-gray-100 text-xl dark:bg-gray-800 ${EMOJI_FONT_CLASS}`}
        >
          {agent.icon}
        </div>
        <div className="min-w-0 flex-1">
          <h3 className="truncate text-sm font-semibold text-gray-900 dark:text-gray-100" title={agent.title}>
            {agent.title}
          </h3>
          <p className="mt-0.5 line-clamp-2 text-xs leading-relaxed text-gray-500 dark:text-gray-400">{agent.description}</p>
        </div>
      </div>
      <div className="mt-auto flex justify-end">
        {isInstalled ? (
          <button
            type="button"
            data-testid="preset-chat"
            onClick={() => onChat(agent)}
            className="flex items-center gap-1.5 rounded-lg bg-blue-600 px-3 py-1.5 text-xs font-medium text-white hover:bg-blue-700"
          >
            <MessageSquare aria-hidden className="h-3.5 w-3.5" />
            {t('agentStore.chat')}
          </button>
        ) : (
          <button
            type="button"
            data-testid="preset-add"
            onClick={() => onAdd(agent)}
            className="flex items-center gap-1.5 rounded-lg border border-gray-200 px-3 py-1.5 text-xs font-medium text-gray-700 hover:bg-gray-50 dark:border-gray-700 dark:text-gray-200 dark:hover:bg-gray-800"
          >
            <Plus aria-hidden className="h-3.5 w-3.5" />
            {t('agentStore.add')}
          </button>
        )}
      </div>
    </article>
  );
});

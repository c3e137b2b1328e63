// The right-hand panel: the visible session's system prompt and sampling
// parameters, changed as in-memory overrides of that session, with reset and
// "Save to Agent". Hidden, it takes no space and none of its controls can be
// reached.
import { RotateCcw, Save } from 'lucide-react';
import { countRender } from './renderTiming';
import type { ReactNode } from 'react';
import type { SessionConfig } from '../db';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';

export interface SessionSettingsPanelProps {
  showPanel: boolean;
  effectiveConfig: SessionConfig;
  hasUnsavedChanges: boolean;
  /** The prompt or a parameter differs from the agent's: the "Modified" badge. */
  settingsChanged?: boolean;
  onSystemPromptChange: (text: string) => void;
  onTemperatureChange: (value: number) => void;
  onTopPChange: (value: number) => void;
  onTopKChange: (value: number) => void;
  onResetParams: () => void;
  onSaveToAgent: () => void;
}

function Field({ label, value, description, htmlFor, children }: { label: string; value?: string; description: string; htmlFor: string; children: ReactNode }) {
  return (
    <div className="space-y-1.5">
      <div className="flex items-center justify-between">
        <label htmlFor={htmlFor} className="text-xs font-semibold text-gray-700 dark:text-gray-300">
          {label}
        </label>
        {value !== undefined && <span className="font-mono text-xs text-gray-500 tabular-nums dark:text-gray-400">{value}</span>}
      </div>
      {children}
      <p className="text-[11px] leading-snug text-gray-400 dark:text-gray-500">{description}</p>
    </div>
  );
}

const slider = 'w-full accent-blue-600';
const divider = <hr className="border-gray-200 dark:border-gray-800" />;

export function SessionSettingsPanel({
  showPanel,
  effectiveConfig,
  hasUnsavedChanges,
  settingsChanged = hasUnsavedChanges,
  onSystemPromptChange,
  onTemperatureChange,
  onTopPChange,
  onTopKChange,
  onResetParams,
  onSaveToAgent,
}: SessionSettingsPanelProps) {
  countRender('SessionSettingsPanel');
  const { t } = useTranslation();
  const { params } = effectiveConfig;
  return (
    <aside
      data-testid="session-settings-panel"
      aria-hidden={!showPanel}
      inert={!showPanel}
      className={joinClassNames(
        'flex h-full shrink-0 flex-col overflow-hidden border-gray-200 bg-gray-50/80 transition-all duration-300 dark:border-gray-800 dark:bg-gray-900/60',
        showPanel ? 'visible w-[240px] border-l opacity-100' : 'invisible w-0 border-l-0 opacity-0',
      )}
    >
      <div className="flex w-[240px] flex-1 flex-col overflow-hidden">
        <div data-drag-region="" className="flex h-[52px] shrink-0 items-center gap-2 border-b border-gray-200 px-4 dark:border-gray-800">
          <h2 className="truncate text-sm font-semibold text-gray-900 dark:text-gray-100">{t('chat.sidePanel.sessionSettings.title')}</h2>
          {settingsChanged && (
            <span data-testid="modified-badge" className="shrink-0 rounded-full bg-amber-100 px-2 py-0.5 text-[10px] font-medium text-amber-700 dark:bg-amber-900/40 dark:text-amber-300">
              {t('chat.sidePanel.sessionSettings.modified')}
            </span>
          )}
        </div>
        <div className="flex-1 space-y-4 overflow-y-auto p-4">
          <Field htmlFor="session-system-prompt" label={t('chat.sidePanel.systemPrompt.label')} description={t('chat.sidePanel.systemPrompt.description')}>
            <textarea
              id="session-system-prompt"
              value={effectiveConfig.systemPrompt}
              onChange={(e) => onSystemPromptChange(e.target.value)}
              placeholder={t('chat.sidePanel.systemPrompt.placeholder')}
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              className="h-20 w-full resize-none rounded-lg border border-gray-200 bg-white px-2.5 py-2 text-xs text-gray-900 outline-none focus:border-blue-400 dark:border-gray-700 dark:bg-gray-800 dark:text-gray-100"
            />
          </Field>
          {divider}
          <Field
            htmlFor="session-temperature"
            label={t('chat.sidePanel.temperature.label')}
            value={params.temperature.toFixed(1)}
            description={t('chat.sidePanel.temperature.description')}
          >
            <input
              id="session-temperature"
              type="range"
              min={0}
              max={2}
              step={0.1}
              value={params.temperature}
              onChange={(e) => onTemperatureChange(parseFloat(e.target.value))}
              className={slider}
            />
          </Field>
          <Field htmlFor="session-top-p" label={t('chat.sidePanel.topP.label')} value={params.top_p.toFixed(2)} description={t('chat.sidePanel.topP.description')}>
            <input
              id="session-top-p"
              type="range"
              min={0}
              max={1}
              step={0.05}
              value={params.top_p}
              onChange={(e) => onTopPChange(parseFloat(e.target.value))}
              className={slider}
            />
          </Field>
          <Field htmlFor="session-top-k" label={t('chat.sidePanel.topK.label')} value={String(params.top_k)} description={t('chat.sidePanel.topK.description')}>
            <input
              id="session-top-k"
              type="range"
              min={1}
              max={100}
              step={1}
              value={params.top_k}
              onChange={(e) => onTopKChange(parseInt(e.target.value, 10))}
              className={slider}
            />
          </Field>
          {divider}
          <div className="space-y-2">
            <p className="text-xs font-semibold text-gray-700 dark:text-gray-300">{t('chat.sidePanel.actions.label')}</p>
            <button
              type="button"
              onClick={onResetParams}
              className="flex w-full items-center justify-center gap-1.5 rounded-lg border border-gray-200 bg-white px-3 py-1.5 text-xs text-gray-700 hover:bg-gray-50 dark:border-gray-700 dark:bg-gray-800 dark:text-gray-200 dark:hover:bg-gray-700"
            >
              <RotateCcw aria-hidden className="h-3.5 w-3.5" />
              {t('chat.sidePanel.actions.resetToAgentDefaults')}
            </button>
            {hasUnsavedChanges && (
              <button
                type="button"
                onClick={onSaveToAgent}
                className="flex w-full items-center justify-center gap-1.5 rounded-lg bg-blue-600 px-3 py-1.5 text-xs font-medium text-white hover:bg-blue-700"
              >
                <Save aria-hidden className="h-3.5 w-3.5" />
                {t('chat.sidePanel.actions.saveToAgent')}
              </button>
            )}
          </div>
        </div>
      </div>
    </aside>
  );
}

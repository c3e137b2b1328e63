// The shortcuts page: every enabled keyboard shortcut, grouped by scope,
// "global" first and the others in alphabetical order.
import { Keyboard } from 'lucide-react';
import { Fragment } from 'react';
import { useTranslation } from '../foundation/i18n';
import { useShortcutContext } from '../foundation/shortcuts/ShortcutProvider';
import type { ShortcutCommand } from '../foundation/shortcuts/ShortcutService';
import { formatShortcut } from '../foundation/shortcuts/shortcutStrings';
import { SettingsSection } from './settingsUi';

const SCOPE_TITLES: Record<string, string> = {
  global: 'shortcuts.global',
  chat: 'shortcuts.chat',
  settings: 'shortcuts.settings',
  dashboard: 'shortcuts.dashboard',
  models: 'shortcuts.models',
};

const PREDEFINED_LABELS: Record<string, string> = {
  'open-settings': 'predefinedShortcuts.openSettings',
  'show-shortcuts': 'predefinedShortcuts.showShortcuts',
  'new-chat': 'predefinedShortcuts.newChat',
  'search-models': 'predefinedShortcuts.searchModels',
  'hide-window': 'predefinedShortcuts.hideToTray',
};

/** Enabled commands grouped by scope: "global" first, then the others alphabetically. */
export function groupShortcuts(commands: ShortcutCommand[]): [string, ShortcutCommand[]][] {
  const groups = new Map<string, ShortcutCommand[]>();
  for (const command of commands) {
    if (command.enabled === false) continue;
    const scope = command.scope || 'global';
    if (!groups.has(scope)) groups.set(scope, []);
    groups.get(scope)!.push(command);
  }
  return [...groups.entries()].sort(([a], [b]) => (a === 'global' ? -1 : b === 'global' ? 1 : a.localeCompare(b)));
}

/**
 * The first two key combinations as displayed. A command that names the
 * macOS and the other platforms' keys ("cmd+n", "ctrl+n") shows the same
 * text twice off macOS: it is shown once.
 */
export function shownKeys(keys: string[]): string[] {
  return [...new Set(keys.slice(0, 2).map((k) => formatShortcut(k)))];
}

export function ShortcutSettings() {
  const { t } = useTranslation();
  const { manager } = useShortcutContext();
  const groups = groupShortcuts(manager.getAll());
  const scopeTitle = (scope: string) =>
    SCOPE_TITLES[scope] ? t(SCOPE_TITLES[scope]) : scope.charAt(0).toUpperCase() + scope.slice(1);
  const label = (command: ShortcutCommand) =>
    PREDEFINED_LABELS[command.id] ? t(PREDEFINED_LABELS[command.id]) : (command.description ?? command.id);

  return (
    <div data-testid="shortcut-settings" className="space-y-4">
      <div>
        <h2 className="text-base font-semibold text-gray-900 dark:text-gray-100">{t('shortcuts.title')}</h2>
        <p className="mt-0.5 text-xs text-gray-500 dark:text-gray-400">{t('shortcuts.description')}</p>
      </div>
      {groups.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-12 text-sm text-gray-500 dark:text-gray-400">
          <Keyboard aria-hidden className="h-8 w-8 text-gray-300 dark:text-gray-600" />
          {t('shortcuts.noShortcuts')}
        </div>
      ) : (
        groups.map(([scope, commands]) => (
          <SettingsSection key={scope} title={scopeTitle(scope)} testId={`shortcut-group-${scope}`}>
            <ul className="divide-y divide-gray-100 dark:divide-gray-800">
              {commands.map((command) => (
                <li key={command.id} className="flex items-center justify-between gap-4 py-2">
                  <div className="min-w-0">
                    <p className="text-sm text-gray-900 dark:text-gray-100">{label(command)}</p>
                    {command.condition && <p className="text-xs text-gray-500 dark:text-gray-400">{t('shortcuts.conditional')}</p>}
                  </div>
                  <div className="flex shrink-0 items-center gap-1.5 text-xs text-gray-500 dark:text-gray-400">
                    {shownKeys(command.keys).map((keys, i) => (
                      <Fragment key={keys}>
                        {i > 0 && <span>{t('shortcuts.or')}</span>}
                        <kbd className="rounded-md border border-gray-200 bg-gray-50 px-1.5 py-0.5 font-mono text-[11px] text-gray-700 dark:border-gray-700 dark:bg-gray-800 dark:text-gray-200">
                          {keys}
                        </kbd>
                      </Fragment>
                    ))}
                  </div>
                </li>
              ))}
            </ul>
          </SettingsSection>
        ))
      )}
    </div>
  );
}

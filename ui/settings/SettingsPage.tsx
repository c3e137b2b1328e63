// The settings page: a navigation of the four categories and the page of
// the chosen one. The shell hands the server list and its handlers, the
// category to open, and can switch the category through the page's handle
// while the page is open.
import { Info, Keyboard, Server, Settings as SettingsIcon, type LucideIcon } from 'lucide-react';
import { useCallback, useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react';
import { useConfig } from '../foundation/config/ConfigProvider';
import { useTranslation } from '../foundation/i18n';
import { useShortcutScope } from '../foundation/shortcuts/useShortcut';
import type { ServerRecord } from '../foundation/servers/servers';
import { joinClassNames } from '../foundation/ui/classNames';
import type { ConnectionTestResult } from '../ollama/serverHealth';
import { AboutSettings } from './AboutSettings';
import { GeneralSettings } from './GeneralSettings';
import { ServerSettings, type ServerChanges } from './ServerSettings';
import { ShortcutSettings } from './ShortcutSettings';

export type SettingsCategory = 'general' | 'servers' | 'shortcuts' | 'about';

const CATEGORIES: { id: SettingsCategory; icon: LucideIcon }[] = [
  { id: 'general', icon: SettingsIcon },
  { id: 'servers', icon: Server },
  { id: 'shortcuts', icon: Keyboard },
  { id: 'about', icon: Info },
];

export interface SettingsPageHandle {
  setCategory: (category: string) => void;
}

export interface SettingsPageProps {
  servers: ServerRecord[];
  onAddServer: (name: string, url: string, username?: string, password?: string) => void | Promise<void>;
  onRemoveServer: (id: string) => void | Promise<void>;
  onUpdateServer: (id: string, changes: Partial<ServerRecord>) => void | Promise<void>;
  onTestConnection?: (url: string, username?: string, password?: string) => Promise<ConnectionTestResult>;
  initialCategory?: string;
  onCategoryChange?: (category: string) => void;
  ref?: Ref<SettingsPageHandle>;
}

const known = (category: string): category is SettingsCategory => CATEGORIES.some((c) => c.id === category);

export function SettingsPage({
  servers,
  onAddServer,
  onRemoveServer,
  onUpdateServer,
  onTestConnection,
  initialCategory = 'general',
  onCategoryChange,
  ref,
}: SettingsPageProps) {
  const { t } = useTranslation();
  const { config } = useConfig();
  useShortcutScope('settings');
  const [category, setCategoryState] = useState<string>(initialCategory || 'general');
  const onChange = useRef(onCategoryChange);
  onChange.current = onCategoryChange;

  const setCategory = useCallback((next: string) => {
    setCategoryState(next);
    onChange.current?.(next);
  }, []);
  useImperativeHandle(ref, () => ({ setCategory }), [setCategory]);

  useEffect(() => {
    if (initialCategory) setCategory(initialCategory);
  }, [initialCategory, setCategory]);

  const shown: SettingsCategory = known(category) ? category : 'general';

  // An edit always names both credentials: a field left empty removes the
  // stored credential (and its secret store entry) instead of keeping it.
  const updateServer = useCallback(
    (id: string, changes: ServerChanges) => onUpdateServer(id, { username: undefined, password: undefined, ...changes }),
    [onUpdateServer],
  );

  return (
    <section data-testid="view-settings" className="flex h-full flex-col">
      <header data-drag-region className="flex h-[60px] shrink-0 items-center px-6">
        <h1 className="text-lg font-semibold text-gray-900 dark:text-gray-100">{t('nav.settings')}</h1>
      </header>
      <div className="flex min-h-0 flex-1">
        <nav className="w-[208px] shrink-0 space-y-1 px-3">
          {CATEGORIES.map(({ id, icon: Icon }) => {
            const current = id === shown;
            return (
              <button
                key={id}
                type="button"
                aria-current={current ? 'page' : undefined}
                data-testid={current ? 'settings-category' : undefined}
                onClick={() => setCategory(id)}
                className={joinClassNames(
                  'flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-sm',
                  current
                    ? 'bg-white font-medium text-gray-900 shadow-sm dark:bg-gray-800 dark:text-gray-100'
                    : 'text-gray-600 hover:bg-white/60 dark:text-gray-400 dark:hover:bg-gray-800/60',
                )}
              >
                <Icon aria-hidden className="h-4 w-4" />
                {t(`settings.categories.${id}`)}
              </button>
            );
          })}
        </nav>
        <div className="min-w-0 flex-1 overflow-y-auto px-6 pb-6">
          <div className="max-w-[576px]">
            {/* The pages show settings: nothing until the settings have loaded. */}
            {config !== undefined &&
              (shown === 'servers' ? (
                <ServerSettings
                  servers={servers}
                  onAddServer={onAddServer}
                  onRemoveServer={onRemoveServer}
                  onUpdateServer={updateServer}
                  onTestConnection={onTestConnection}
                />
              ) : shown === 'shortcuts' ? (
                <ShortcutSettings />
              ) : shown === 'about' ? (
                <AboutSettings />
              ) : (
                <GeneralSettings />
              ))}
          </div>
        </div>
      </div>
    </section>
  );
}

// The settings page (its categories come with the settings work). The shell
// hands it the server list and its handlers, and the category to open.
import type { Ref } from 'react';
import { useTranslation } from '../foundation/i18n';
import type { ServerRecord } from '../foundation/servers/servers';
import { ViewPlaceholder } from '../foundation/ui/ViewPlaceholder';

export type SettingsCategory = 'general' | 'servers' | 'shortcuts' | 'about';

export interface SettingsPageHandle {
  setCategory: (category: string) => void;
}

export interface SettingsPageProps {
  servers: ServerRecord[];
  onAddServer: (name: string, url: string, username?: string, password?: string) => void;
  onRemoveServer: (id: string) => void;
  onUpdateServer: (id: string, changes: Partial<ServerRecord>) => void;
  initialCategory: string;
  onCategoryChange: (category: string) => void;
  ref?: Ref<SettingsPageHandle>;
}

export function SettingsPage({ initialCategory }: SettingsPageProps) {
  const { t } = useTranslation();
  const category = (['general', 'servers', 'shortcuts', 'about'] as const).includes(initialCategory as SettingsCategory)
    ? initialCategory
    : 'general';
  return (
    <ViewPlaceholder testId="view-settings" title={t('nav.settings')}>
      <p data-testid="settings-category" className="text-sm text-gray-500 dark:text-gray-400">
        {t(`settings.categories.${category}`)}
      </p>
    </ViewPlaceholder>
  );
}

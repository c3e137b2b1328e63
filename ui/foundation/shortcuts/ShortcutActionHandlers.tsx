// Binds the three application-wide shortcuts.
import { invoke } from '../../platform';
import { useShortcut } from './useShortcut';

export function ShortcutActionHandlers({ onOpenSettings }: { onOpenSettings: (category?: string) => void }) {
  useShortcut('open-settings', () => onOpenSettings('general'));
  useShortcut('show-shortcuts', () => onOpenSettings('shortcuts'));
  useShortcut('hide-window', async () => {
    try {
      await invoke('hide_window');
    } catch (e) {
      console.error('Failed to hide window:', e);
    }
  });
  return null;
}

// One click flips between light and dark; from "system" it picks the
// opposite of the current look.
import { Moon, Sun } from 'lucide-react';
import { useTranslation } from '../i18n';
import { useTheme } from '../theme/ThemeProvider';

export function ThemeToggle() {
  const { t } = useTranslation();
  const { theme, setTheme, isDarkMode } = useTheme();
  const next = theme === 'system' ? (isDarkMode ? 'light' : 'dark') : theme === 'dark' ? 'light' : 'dark';
  const title = isDarkMode ? t('theme.switchToLight') : t('theme.switchToDark');
  return (
    <button
      type="button"
      data-testid="theme-toggle"
      title={title}
      aria-label={title}
      onClick={() => void setTheme(next)}
      className="rounded-lg p-2 text-gray-500 hover:bg-black/5 hover:text-gray-900 dark:text-gray-400 dark:hover:bg-white/10 dark:hover:text-white"
    >
      {isDarkMode ? <Sun size={16} /> : <Moon size={16} />}
    </button>
  );
}

// The light or dark look: the class "dark" on the document's root element.
// The index page's inline script sets it before the first frame from the
// copy of the setting in local storage; this provider owns it afterwards.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { getConfigItem, setConfigItem } from '../config/ConfigService';
import type { ThemeMode } from '../config/types';

export interface ThemeContextValue {
  theme: ThemeMode;
  setTheme: (mode: ThemeMode) => Promise<void>;
  isDarkMode: boolean;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';
/** Local storage key read by the index page's inline script. */
export const THEME_STORAGE_KEY = 'theme';

const ThemeContext = createContext<ThemeContextValue | null>(null);

/** A stored value as a theme; anything else (a hand-edited file, say) is "system". */
export function toThemeMode(value: unknown): ThemeMode {
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'system';
}

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

function applyDarkClass(dark: boolean): void {
  const root = document.documentElement;
  if (dark) {
    console.log('Adding dark class to HTML element');
    root.classList.add('dark');
  } else {
    console.log('Removing dark class from HTML element');
    root.classList.remove('dark');
  }
}

/**
 * The mode the inline script applied (its local storage copy), so the first
 * render keeps the first frame's look instead of flashing the OS look until
 * the setting has been read.
 */
function initialMode(): ThemeMode {
  try {
    const copy = localStorage.getItem(THEME_STORAGE_KEY);
    if (copy !== null) return toThemeMode(copy);
  } catch {
    // No local storage: start from "system" like the inline script.
  }
  return 'system';
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<ThemeMode>(initialMode);
  const [isDarkMode, setIsDarkMode] = useState(() => theme === 'dark' || (theme === 'system' && systemPrefersDark()));
  // A choice made before the start-up read ends is newer than what it reads.
  const chosen = useRef(false);

  useEffect(() => {
    let cancelled = false;
    (async () => {
      try {
        const stored = await getConfigItem('theme');
        console.log('Loaded theme from storage:', stored);
        if (stored !== undefined && !cancelled && !chosen.current) setThemeState(toThemeMode(stored));
      } catch (e) {
        console.error('Error loading theme from store:', e);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, []);

  useEffect(() => {
    const dark = theme === 'dark' || (theme === 'system' && systemPrefersDark());
    console.log('Current theme:', theme, 'Using dark mode:', dark);
    setIsDarkMode(dark);
    applyDarkClass(dark);
    if (theme !== 'system' || typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = (event: { matches: boolean }) => {
      console.log('System theme changed, is dark mode:', event.matches);
      setIsDarkMode(event.matches);
      applyDarkClass(event.matches);
    };
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, [theme]);

  const setTheme = useCallback(async (mode: ThemeMode) => {
    console.log('Setting theme to:', mode);
    chosen.current = true;
    setThemeState(mode);
    try {
      await setConfigItem('theme', mode);
      console.log('Theme saved to storage:', mode);
      localStorage.setItem(THEME_STORAGE_KEY, mode);
    } catch (e) {
      console.error('Error saving theme to store:', e);
    }
  }, []);

  const value = useMemo(() => ({ theme, setTheme, isDarkMode }), [theme, setTheme, isDarkMode]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within a ThemeProvider');
  return value;
}

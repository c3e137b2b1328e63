// The language setting ("auto", "en" or "zh") and the language in use.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { getConfigItem, setConfigItem } from '../config/ConfigService';
import type { LanguageSetting } from '../config/types';
import i18n, { rememberLanguage, setDocumentLanguage, type InterfaceLanguage } from './index';
import { detectSystemLanguage } from './locale';

export interface I18nContextValue {
  /** The setting. */
  language: LanguageSetting;
  /** The language in use. */
  currentLanguage: InterfaceLanguage;
  setLanguage: (language: LanguageSetting) => Promise<void>;
}

const I18nContext = createContext<I18nContextValue | null>(null);

/** A stored value as a language setting; anything else (a hand-edited "fr", say) is "auto". */
export function toLanguageSetting(value: unknown): LanguageSetting {
  return value === 'en' || value === 'zh' || value === 'auto' ? value : 'auto';
}

async function resolve(language: LanguageSetting): Promise<InterfaceLanguage> {
  return language === 'auto' ? detectSystemLanguage() : language;
}

export function I18nProvider({ children }: { children: ReactNode }) {
  const [language, setLanguageState] = useState<LanguageSetting>('auto');
  // The language the translation set-up started with: the one remembered from
  // the last run, so a Chinese interface is Chinese from the first frame.
  const [currentLanguage, setCurrentLanguage] = useState<InterfaceLanguage>(() => (i18n.language === 'zh' ? 'zh' : 'en'));
  // A choice made before the start-up read ends is newer than what it reads.
  const chosen = useRef(false);

  const apply = useCallback(async (next: InterfaceLanguage) => {
    console.log('Applying language:', next);
    setCurrentLanguage(next);
    setDocumentLanguage(next);
    rememberLanguage(next);
    await i18n.changeLanguage(next);
  }, []);

  useEffect(() => {
    let cancelled = false;
    (async () => {
      try {
        const stored = await getConfigItem('language');
        console.log('Loaded language from storage:', stored);
        const setting = toLanguageSetting(stored);
        const next = await resolve(setting);
        if (cancelled || chosen.current) return;
        setLanguageState(setting);
        await apply(next);
      } catch (e) {
        console.error('Error loading language from store:', e);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [apply]);

  const setLanguage = useCallback(
    async (next: LanguageSetting) => {
      console.log('Setting language to:', next);
      chosen.current = true;
      setLanguageState(next);
      try {
        await setConfigItem('language', next);
        console.log('Language saved to storage:', next);
        await apply(await resolve(next));
      } catch (e) {
        console.error('Error saving language to store:', e);
      }
    },
    [apply],
  );

  const value = useMemo(() => ({ language, currentLanguage, setLanguage }), [language, currentLanguage, setLanguage]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nContextValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error('useI18n must be used within an I18nProvider');
  return value;
}

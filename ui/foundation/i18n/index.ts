// The translation library's set-up, done once when the script loads: both
// dictionaries under the default namespace, English first and as fallback,
// values inserted without HTML escaping, and no waiting for resources.
import i18n, { type PostProcessorModule } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { readLocalCopy, writeLocalCopy } from '../localCopy';
import { enTranslation } from './en';
import { zhTranslation } from './zh';

export { enTranslation, zhTranslation };
export type InterfaceLanguage = 'en' | 'zh';

/**
 * Counted lookups of keys that have a sibling ending "_plural": the sibling
 * for any count but 1, the key itself for 1, whatever the language's plural
 * rule. (Keys ending "_one" / "_other" follow the language's rule, which the
 * library handles itself.)
 */
const pluralSibling: PostProcessorModule = {
  type: 'postProcessor',
  name: 'pluralSibling',
  process(value, key, options, translator) {
    const count = (options as { count?: unknown }).count;
    if (typeof count !== 'number' || count === 1) return value;
    const base = Array.isArray(key) ? key[0] : key;
    const sibling = `${base}_plural`;
    if (!translator.exists(sibling, options)) return value;
    return translator.translate(sibling, { ...options, postProcess: [] });
  },
};

/** Where the language last applied is remembered, so the next start shows it from the first frame. */
const REMEMBERED_LANGUAGE_KEY = 'language';

const rememberedLanguage = (): InterfaceLanguage => (readLocalCopy(REMEMBERED_LANGUAGE_KEY) === 'zh' ? 'zh' : 'en');

/** Keeps the language in use for the next start; the settings file stays the source of truth. */
export function rememberLanguage(language: InterfaceLanguage): void {
  writeLocalCopy(REMEMBERED_LANGUAGE_KEY, language);
}

/** The document language picks the right CJK glyphs for Chinese text. */
export function setDocumentLanguage(language: InterfaceLanguage): void {
  document.documentElement.lang = language === 'zh' ? 'zh-CN' : 'en';
}

const startLanguage = rememberedLanguage();
if (typeof document !== 'undefined') setDocumentLanguage(startLanguage);

i18n
  .use(pluralSibling)
  .use(initReactI18next)
  .init({
    resources: {
      en: { translation: enTranslation },
      zh: { translation: zhTranslation },
    },
    lng: startLanguage,
    fallbackLng: 'en',
    postProcess: ['pluralSibling'],
    interpolation: { escapeValue: false },
    initAsync: false,
    react: { useSuspense: false },
  });

export default i18n;

// Components take their texts from here, which guarantees the set-up above
// has run before the first lookup.
export { useTranslation, Trans } from 'react-i18next';

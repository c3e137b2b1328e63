// The translation library's set-up, done once when the script loads: both
// dictionaries under the default namespace, English first and as fallback,
// values inserted without HTML escaping, and no waiting for resources.
import i18n, { type PostProcessorModule } from 'i18next';
import { initReactI18next } from 'react-i18next';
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

i18n
  .use(pluralSibling)
  .use(initReactI18next)
  .init({
    resources: {
      en: { translation: enTranslation },
      zh: { translation: zhTranslation },
    },
    lng: 'en',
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

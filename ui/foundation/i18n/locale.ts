// The interface language that "auto" stands for, from the desktop's locale.
import { os } from '../../platform';
import type { InterfaceLanguage } from './index';

/** The OS locale, such as "en-US" or "zh-CN", or null. Rejects when the shell fails. */
export function getOsLocale(): Promise<string | null> {
  return os.locale();
}

function languageOf(locale: string | null | undefined): InterfaceLanguage {
  return locale && locale.toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

/** "zh" for a Chinese OS locale, else "en"; the browser's language when the shell cannot say. */
export async function detectSystemLanguage(): Promise<InterfaceLanguage> {
  try {
    const locale = await getOsLocale();
    console.log('Detected system locale:', locale);
    return languageOf(locale);
  } catch (e) {
    console.warn('Failed to detect system locale, falling back to browser:', e);
    return languageOf(typeof navigator !== 'undefined' ? navigator.language : null);
  }
}

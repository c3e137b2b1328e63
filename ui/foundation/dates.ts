// Date texts in the interface language, on date-fns with its English (United
// States) and Chinese (China) locales.
import { format, formatDistanceToNow, type Locale } from 'date-fns';
import { enUS, zhCN } from 'date-fns/locale';

export const DATE_LOCALES: Record<'en' | 'zh', Locale> = { en: enUS, zh: zhCN };

export function getDateLocale(language: string): Locale {
  return DATE_LOCALES[language as 'en' | 'zh'] ?? enUS;
}

function toDate(date: Date | string | number): Date {
  return date instanceof Date ? date : new Date(date);
}

function asText(date: unknown): string {
  return date instanceof Date ? date.toString() : String(date);
}

/** The date in a date-fns pattern (default "PPP", the long date); the input as text on failure. */
export function formatDate(date: Date | string | number, language: string, pattern = 'PPP'): string {
  try {
    return format(toDate(date), pattern, { locale: getDateLocale(language) });
  } catch (e) {
    console.warn('Error formatting date:', e);
    return asText(date);
  }
}

export function formatShortDate(date: Date | string | number, language: string): string {
  return formatDate(date, language, 'PP');
}

/**
 * The distance from the date to now in words ("2 hours ago", "大约 2 小时前"),
 * without a leading "about " or "almost ".
 */
export function formatRelativeTime(
  date: Date | string | number,
  language: string,
  options: { addSuffix?: boolean } = {},
): string {
  try {
    const text = formatDistanceToNow(toDate(date), {
      addSuffix: options.addSuffix ?? true,
      locale: getDateLocale(language),
    });
    return text.replace(/^(about|almost) /, '');
  } catch (e) {
    console.warn('Error formatting relative time:', e);
    return asText(date);
  }
}

/** Today as a full date with the weekday. */
export function formatTodayLong(language: string): string {
  try {
    return format(new Date(), 'PPPP', { locale: getDateLocale(language) });
  } catch (e) {
    console.warn('Error formatting current date:', e);
    return new Date().toDateString();
  }
}

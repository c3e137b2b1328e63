import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatDate, formatRelativeTime, formatShortDate, formatTodayLong, getDateLocale } from './dates';
import { enUS } from 'date-fns/locale';

describe('date formatters', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 2, 14, 15, 0, 0)); // Friday, March 14th 2025
  });
  afterEach(() => vi.useRealTimers());

  it('write dates in the language', () => {
    const d = new Date(2025, 0, 2);
    expect(formatDate(d, 'en')).toBe('January 2nd, 2025');
    expect(formatDate(d, 'zh')).toBe('2025年1月2日');
    expect(formatShortDate('2025-01-02T10:00:00', 'en')).toBe('Jan 2, 2025');
    expect(formatShortDate(d, 'zh')).toBe('2025-01-02');
    expect(formatTodayLong('en')).toBe('Friday, March 14th, 2025');
    expect(formatTodayLong('zh')).toBe('2025年3月14日 星期五');
    expect(getDateLocale('fr')).toBe(enUS);
  });

  it('write distances without a leading "about" in English only', () => {
    const twoHoursAgo = new Date(Date.now() - 2 * 3600_000);
    expect(formatRelativeTime(twoHoursAgo, 'en')).toBe('2 hours ago');
    expect(formatRelativeTime(twoHoursAgo, 'zh')).toBe('大约 2 小时前');
    expect(formatRelativeTime(new Date(Date.now() + 3 * 86400_000), 'en')).toBe('in 3 days');
    expect(formatRelativeTime(twoHoursAgo, 'en', { addSuffix: false })).toBe('2 hours');
  });

  it('give back an unparseable input as text, with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(formatDate('not a date', 'en')).toBe('not a date');
    expect(formatRelativeTime('yesterday-ish', 'zh')).toBe('yesterday-ish');
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['Error formatting date:', 'Error formatting relative time:']);
  });
});

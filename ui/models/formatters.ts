// Texts for sizes, speeds, expiry times and dates, shared by every view
// that shows a model or a download.
import { formatDistanceToNow, parseISO } from 'date-fns';
import type { TFunction } from 'i18next';
import { formatRelativeTime } from '../foundation/dates';

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];
const MODEL_SIZE_UNITS = ['Bytes', 'KB', 'MB', 'GB', 'TB'];

function scaled(bytes: number, decimals: number, units: string[]): string {
  const places = decimals < 0 ? 0 : decimals;
  // Sizes outside the unit table stay in its first or last unit.
  const i = Math.min(units.length - 1, Math.max(0, Math.floor(Math.log(Math.abs(bytes)) / Math.log(1024))));
  const value = parseFloat((bytes / Math.pow(1024, i)).toFixed(places));
  return `${value} ${units[i]}`;
}

/** A byte count in binary units, trailing zeros dropped: 1536 → "1.5 KB". */
export function formatBytes(bytes: number, decimals = 1): string {
  if (!bytes || !Number.isFinite(bytes)) return '0 B';
  return scaled(bytes, decimals, BYTE_UNITS);
}

/** The installed-models table's size column: 4,661,224,676 → "4.34 GB". */
export function formatModelSize(bytes: number, decimals = 2): string {
  if (!bytes || !Number.isFinite(bytes)) return '0 Bytes';
  return scaled(bytes, decimals, MODEL_SIZE_UNITS);
}

/**
 * What a list shows as a model's size: a cloud model runs elsewhere and its
 * reported size (a few hundred bytes) means nothing, so it says `cloud`.
 */
export function modelSizeText(model: { size: number; remote_model?: unknown }, cloud: string, format: (bytes: number) => string = formatModelSize): string {
  return model.remote_model ? cloud : format(model.size);
}

/** A transfer rate with one decimal kept: 2048 → "2.0 KB/s". */
export function formatSpeed(bytesPerSecond: number): string {
  if (!bytesPerSecond || !Number.isFinite(bytesPerSecond)) return '0 B/s';
  if (bytesPerSecond < 1024) return `${Math.round(bytesPerSecond)} B/s`;
  if (bytesPerSecond < 1024 * 1024) return `${(bytesPerSecond / 1024).toFixed(1)} KB/s`;
  return `${(bytesPerSecond / (1024 * 1024)).toFixed(1)} MB/s`;
}

const STAYS_LOADED_AFTER_MS = 100 * 365 * 24 * 3600 * 1000;

/**
 * How long until a loaded model leaves memory, in the date library's English
 * wording ("about 1 hour", "5 minutes"); "Expired" once the time has passed.
 */
export function formatExpiry(expiresAt: string, t: TFunction | ((key: string) => string)): string {
  try {
    const when = parseISO(expiresAt);
    if (when.getTime() <= Date.now()) return t('dashboard.runningModels.status.expired');
    // A model kept loaded forever is reported to leave memory in some 292 years.
    if (when.getTime() - Date.now() > STAYS_LOADED_AFTER_MS) return t('dashboard.runningModels.status.staysLoaded');
    return formatDistanceToNow(when);
  } catch (e) {
    console.error('Error formatting expiry time:', e);
    return t('dashboard.runningModels.status.unknown');
  }
}

/** The distance from a date to now with its suffix, in the interface language. */
export function safeFormatDate(date: string | Date, language: string): string {
  try {
    return formatRelativeTime(date, language);
  } catch (e) {
    console.error('Error formatting date:', e);
    return typeof date === 'string' ? date : String(date);
  }
}

// Characters that reorder text around them: embeddings, overrides, isolates and marks.
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const BIDI_CONTROL = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/;
// Right-to-left letters (Hebrew, Arabic and their neighbours), which reorder the text around them too.
const STRONG_RTL = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]/;

/**
 * A model name as shown to the user: every bidirectional control made
 * visible as its code ("[U+202E]"), so none can disguise the name (a
 * "\u202eexe.evil\u202c" read as "live.exe"), and such a name, or one with
 * right-to-left letters, isolated (first-strong isolate … pop) so it cannot
 * reorder the text around it either. Other names come back as they are.
 */
export function displayModelName(name: string): string {
  if (!BIDI_CONTROL.test(name) && !STRONG_RTL.test(name)) return name;
  const shown = name.replace(BIDI_CONTROLS, (c) => `[U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}]`);
  return `\u2068${shown}\u2069`;
}

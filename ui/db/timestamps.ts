// Timestamps of "chat.db". Two forms share the same columns: ISO 8601 with
// milliseconds and "Z", written by the page, and SQLite's "YYYY-MM-DD
// HH:MM:SS", written by datetime('now') and CURRENT_TIMESTAMP. SQLite's form
// carries no zone but is always UTC; a JavaScript Date would read it as local
// time, so every record leaves this module with its timestamps in ISO form.

const SQLITE_FORM = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2})(\.\d{1,3})?$/;

/** Now, as the page writes it: ISO 8601 with milliseconds and "Z". */
export function nowIso(): string {
  return new Date().toISOString();
}

/**
 * A stored timestamp as an unambiguous text: SQLite's form becomes the same
 * instant in ISO form (read as UTC); any other text is returned unchanged.
 */
export function normalizeTimestamp<T extends string | null | undefined>(value: T): T {
  if (typeof value !== 'string') return value;
  const m = SQLITE_FORM.exec(value);
  if (!m) return value;
  const fraction = (m[3] ?? '.000').padEnd(4, '0');
  return `${m[1]}T${m[2]}${fraction}Z` as T;
}

/** A stored timestamp of either form as a Date; SQLite's form counts as UTC. */
export function parseDbTimestamp(value: string): Date {
  return new Date(normalizeTimestamp(value));
}

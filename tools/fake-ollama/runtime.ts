// Which models are "loaded in memory", for how long, and what a request's
// keep_alive asks for. Expiry is checked lazily whenever the list is read,
// so no timers outlive the server.

import type { ModelRecord } from './models.ts';

/** keep_alive when a request does not give one: five minutes. */
export const DEFAULT_KEEP_ALIVE_MS = 5 * 60 * 1000;

/** What a negative keep_alive means: the largest duration Go can hold, about 292 years. */
export const FOREVER_MS = 9_223_372_036_854;

const UNIT_NS: Record<string, number> = { ns: 1, us: 1e3, 'µs': 1e3, 'μs': 1e3, ms: 1e6, s: 1e9, m: 60e9, h: 3600e9 };

/** Go's time.ParseDuration, in milliseconds; throws with Go's error text. */
export function parseGoDuration(text: string): number {
  const quoted = JSON.stringify(text);
  let rest = text;
  let sign = 1;
  if (rest.startsWith('-') || rest.startsWith('+')) {
    sign = rest.startsWith('-') ? -1 : 1;
    rest = rest.slice(1);
  }
  if (rest === '0') return 0;
  if (rest === '') throw new Error(`time: invalid duration ${quoted}`);
  let ns = 0;
  const part = /^(\d*\.?\d*)([^0-9.]*)/;
  while (rest !== '') {
    const m = part.exec(rest) as RegExpExecArray;
    const [whole, num, unit] = m;
    if (num === '' || num === '.') throw new Error(`time: invalid duration ${quoted}`);
    if (unit === '') throw new Error(`time: missing unit in duration ${quoted}`);
    if (!(unit in UNIT_NS)) throw new Error(`time: unknown unit ${JSON.stringify(unit)} in duration ${quoted}`);
    ns += Number(num) * UNIT_NS[unit];
    rest = rest.slice(whole.length);
  }
  return (sign * ns) / 1e6;
}

/**
 * Reads a request's keep_alive: a number of seconds or a Go duration text.
 * Negative means forever. Returns undefined when absent; throws with the
 * real server's error text when unreadable.
 */
export function parseKeepAlive(value: unknown): number | undefined {
  if (value === undefined || value === null) return undefined;
  let ms: number;
  if (typeof value === 'number') ms = Math.trunc(value) * 1000;
  else if (typeof value === 'string') ms = parseGoDuration(value);
  else throw new Error(`Unsupported type: '${Array.isArray(value) ? '[]interface {}' : typeof value}'`);
  return ms < 0 ? FOREVER_MS : ms;
}

export interface LoadedModel {
  record: ModelRecord;
  expiresAt: number;
  contextLength: number;
  /** Requests using the model right now; a busy model does not expire. */
  busy: number;
}

export class LoadedModels {
  private entries = new Map<string, LoadedModel>();

  private live(key: string, now: number): LoadedModel | undefined {
    const entry = this.entries.get(key);
    if (entry && entry.busy === 0 && entry.expiresAt <= now) {
      this.entries.delete(key);
      return undefined;
    }
    return entry;
  }

  /** Loads a model for one request; returns whether it was already loaded. */
  acquire(record: ModelRecord, keepAliveMs: number, contextLength: number, now = Date.now()): boolean {
    const key = record.name.toLowerCase();
    const entry = this.live(key, now);
    const expiresAt = now + keepAliveMs;
    if (entry) {
      entry.busy += 1;
      entry.record = record;
      entry.expiresAt = expiresAt;
      entry.contextLength = contextLength;
      return true;
    }
    this.entries.set(key, { record, expiresAt, contextLength, busy: 1 });
    return false;
  }

  /** Ends a request: the model stays for keep_alive from now, or leaves at once for 0. */
  release(record: ModelRecord, keepAliveMs: number, now = Date.now()): void {
    const key = record.name.toLowerCase();
    const entry = this.entries.get(key);
    if (!entry) return;
    entry.busy = Math.max(entry.busy - 1, 0);
    entry.expiresAt = now + keepAliveMs;
    this.live(key, now);
  }

  /** Loads a model with no request holding it (a load-only chat or generate). */
  preload(record: ModelRecord, keepAliveMs: number, contextLength: number, now = Date.now()): void {
    this.acquire(record, keepAliveMs, contextLength, now);
    this.release(record, keepAliveMs, now);
  }

  unload(name: string): void {
    this.entries.delete(name.toLowerCase());
  }

  clear(): void {
    this.entries.clear();
  }

  /** The loaded models, the one expiring last first. */
  list(now = Date.now()): LoadedModel[] {
    for (const key of [...this.entries.keys()]) this.live(key, now);
    return [...this.entries.values()].sort((a, b) => b.expiresAt - a.expiresAt);
  }
}

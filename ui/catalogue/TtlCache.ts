// A small map whose entries expire `ttl` milliseconds after they were stored
// and which holds at most `maxItems` entries, pushing out the oldest stored.
interface Entry<T> {
  data: T;
  expiry: number;
}

export class TtlCache<T = unknown> {
  private entries = new Map<string, Entry<T>>();
  readonly ttl: number;
  readonly maxItems: number;

  constructor(ttl: number, maxItems?: number) {
    this.ttl = ttl;
    this.maxItems = maxItems || 100;
  }

  set(key: string, data: T): void {
    if (this.entries.size >= this.maxItems) {
      const oldest = this.entries.keys().next();
      if (!oldest.done) this.entries.delete(oldest.value);
    }
    // Map keeps a present key's place when it is set again.
    this.entries.set(key, { data, expiry: Date.now() + this.ttl });
  }

  get(key: string): T | null {
    const entry = this.entries.get(key);
    if (!entry) return null;
    if (entry.expiry < Date.now()) {
      this.entries.delete(key);
      return null;
    }
    return entry.data;
  }

  has(key: string): boolean {
    const entry = this.entries.get(key);
    return entry !== undefined && entry.expiry >= Date.now();
  }

  delete(key: string): void {
    this.entries.delete(key);
  }

  clear(): void {
    this.entries.clear();
  }

  get size(): number {
    return this.entries.size;
  }
}

// The configured Ollama servers: the record, the default entry and the
// normalisation applied to a stored list.

export interface ServerRecord {
  /** "local" for the default server, otherwise a random UUID. */
  id: string;
  name: string;
  /** Base address: scheme, host and port. */
  url: string;
  username?: string;
  /** A secret: kept in the desktop's secret store, never in config.json or a log. */
  password?: string;
  /** The selected server is the first one in list order with this flag set. */
  active: boolean;
  isConnected: boolean;
  /** Round-trip time of the last successful check, whole milliseconds. */
  latency?: number;
  version?: string;
  /** The project's demo server (made-up models), as its last check said. */
  isDemo?: boolean;
  /** Milliseconds since the epoch; 0 means never checked. */
  lastChecked: number;
  /**
   * Set at load when the secret store could not give this server's password:
   * a write of the list then keeps the stored entry. Never written to the file.
   */
  passwordUnreadable?: boolean;
}

/** What the status dot shows: no answer yet, answering, or not answering. */
export type ServerStatus = 'unknown' | 'connected' | 'failed';

export function serverStatus(server: Pick<ServerRecord, 'isConnected' | 'lastChecked'>): ServerStatus {
  if (server.isConnected) return 'connected';
  return server.lastChecked ? 'failed' : 'unknown';
}

/** Health values merged into a record after a check. */
export type ServerHealthUpdate = Partial<Pick<ServerRecord, 'isConnected' | 'latency' | 'version' | 'isDemo' | 'lastChecked'>>;

export const DEFAULT_LOCAL_SERVER: Readonly<ServerRecord> = Object.freeze({
  id: 'local',
  name: 'Local Server',
  url: 'http://localhost:11434',
  active: true,
  isConnected: false,
  lastChecked: 0,
});

function isEmpty(value: unknown): boolean {
  return value === undefined || value === null || value === '';
}

/**
 * Copies a stored list for display: missing status fields get their
 * defaults, and exactly one record is active: the first active one, or the
 * first record when none is. Status values older than `freshSince`
 * (milliseconds since the epoch) come from an earlier run and are dropped,
 * so the server shows as not checked until it answers again.
 * Returns null for anything that is not a non-empty list.
 */
export function normalizeServers(stored: unknown, freshSince = 0): ServerRecord[] | null {
  if (!Array.isArray(stored) || stored.length === 0) return null;
  const list = stored.map((raw) => {
    const record = { ...(raw as ServerRecord) };
    if (isEmpty(record.active)) record.active = false;
    if (isEmpty(record.isConnected)) record.isConnected = false;
    if (isEmpty(record.lastChecked)) record.lastChecked = 0;
    if (record.lastChecked < freshSince) {
      record.isConnected = false;
      record.lastChecked = 0;
      delete record.latency;
      delete record.version;
      delete record.isDemo;
    }
    return record;
  });
  return withOneActive(list);
}

/** The list with only its first active record active (the first record when none is). */
export function withOneActive(list: ServerRecord[]): ServerRecord[] {
  if (list.length === 0) return list;
  const first = Math.max(0, list.findIndex((s) => s.active));
  return list.map((s, i) => (s.active === (i === first) ? s : { ...s, active: i === first }));
}

/** The selected server: the first active record, or null. */
export function selectedServer(list: ServerRecord[]): ServerRecord | null {
  return list.find((s) => s.active) ?? null;
}

/** A copy of a server list with every password left out, for logs. */
export function withoutPasswords<T>(value: T): T {
  if (!Array.isArray(value)) return value;
  return value.map((s) => {
    if (s === null || typeof s !== 'object' || !('password' in s)) return s;
    const { password: _password, ...rest } = s as Record<string, unknown>;
    return rest;
  }) as T;
}

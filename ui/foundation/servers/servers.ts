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
  /** Milliseconds since the epoch; 0 means never checked. */
  lastChecked: number;
}

/** Health values merged into a record after a check. */
export type ServerHealthUpdate = Partial<Pick<ServerRecord, 'isConnected' | 'latency' | 'version' | 'lastChecked'>>;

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
 * defaults, and when no record is active the first one becomes active.
 * Returns null for anything that is not a non-empty list.
 */
export function normalizeServers(stored: unknown): ServerRecord[] | null {
  if (!Array.isArray(stored) || stored.length === 0) return null;
  const list = stored.map((raw) => {
    const record = { ...(raw as ServerRecord) };
    if (isEmpty(record.active)) record.active = false;
    if (isEmpty(record.isConnected)) record.isConnected = false;
    if (isEmpty(record.lastChecked)) record.lastChecked = 0;
    return record;
  });
  if (!list.some((s) => s.active)) list[0] = { ...list[0], active: true };
  return list;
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

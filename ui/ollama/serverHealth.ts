// Whether a configured server answers, how fast and with which Ollama
// version: the connection test behind the servers page's Test buttons, and
// the health check the shell runs over the whole list.
import type { ServerHealthUpdate, ServerRecord } from '../foundation/servers/servers';
import { errorText } from '../platform';
import { OllamaClient, OllamaHttpError } from './OllamaClient';

export type ApplyServerHealth = (id: string, health: ServerHealthUpdate) => void;

export interface ConnectionTestResult {
  /** Whole milliseconds over the whole road: bridge, relay and server. */
  latency: number;
  /** Absent when the reply was not JSON (a proxy's page answering 200, say). */
  version?: string;
  /** The project's demo server, whose models are made up. */
  demo?: boolean;
}

/** Why a connection test failed, for the servers form to say. */
export type ConnectionFailure =
  | { kind: 'unauthorized' }
  | { kind: 'refused' }
  | { kind: 'timeout' }
  | { kind: 'other'; detail: string };

/** A failed connection test: "Failed to connect to server: " and the cause, with the reason sorted out. */
export class ConnectionTestError extends Error {
  constructor(
    message: string,
    readonly reason: ConnectionFailure,
  ) {
    super(message);
    this.name = 'ConnectionTestError';
  }
}

/** Requests a health check times per server; the quickest counts. */
const HEALTH_SAMPLES = 2;

/** The relay gives up a one-shot request after 30 s; a failure that late is a server that did not answer. */
const NO_ANSWER_AFTER_MS = 29_000;

function sortFailure(e: unknown, elapsedMs: number): ConnectionFailure {
  if (e instanceof OllamaHttpError) {
    if (e.status === 401) return { kind: 'unauthorized' };
    return { kind: 'other', detail: `${e.status} ${e.statusText}${e.body ? `: ${e.body}` : ''}` };
  }
  const text = errorText(e);
  if (text.startsWith('Fetch failed: ')) {
    if (elapsedMs >= NO_ANSWER_AFTER_MS) return { kind: 'timeout' };
    if (text.includes('error sending request')) return { kind: 'refused' };
  }
  return { kind: 'other', detail: text || 'Unknown error' };
}

/**
 * Resolves when the page has a moment free. A request timed while the page
 * is busy (starting up, say) counts the page's own work as the server's:
 * its reply waits in the page's queue.
 */
function pageIdle(): Promise<void> {
  return new Promise((resolve) => {
    const whenIdle = (globalThis as { requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => number }).requestIdleCallback;
    if (typeof whenIdle === 'function') whenIdle(() => resolve(), { timeout: 1000 });
    else setTimeout(resolve, 0);
  });
}

/**
 * Asks the server at `url` for its version with a client of its own (the
 * service's client is not touched). Raises a `ConnectionTestError`
 * ("Failed to connect to server: " and the cause) on any failure. With
 * `samples` above 1, the latency is the quickest of that many requests,
 * each begun when the page is free, so that it measures the road to the
 * server rather than the page's own work.
 */
export async function testConnection(url: string, username?: string, password?: string, samples = 1): Promise<ConnectionTestResult> {
  const started = performance.now();
  try {
    const client = new OllamaClient({ host: url, username, password });
    const reply = await client.version();
    let latency = Math.round(performance.now() - started);
    for (let i = 1; i < samples; i++) {
      await pageIdle();
      const again = performance.now();
      await client.version();
      latency = Math.min(latency, Math.round(performance.now() - again));
    }
    const version = typeof reply === 'object' && reply !== null && typeof reply.version === 'string' ? reply.version : undefined;
    console.log('Test connection finished, url:', url, 'version:', version, 'latency:', latency);
    // The project's demo server says so; a real Ollama never does.
    const demo = typeof reply === 'object' && reply !== null && (reply as { demo?: unknown }).demo === true;
    const result: ConnectionTestResult = version === undefined ? { latency } : { latency, version };
    return demo ? { ...result, demo } : result;
  } catch (e) {
    const reason = sortFailure(e, performance.now() - started);
    const cause = e instanceof Error || typeof e === 'string' ? errorText(e) : '';
    throw new ConnectionTestError(`Failed to connect to server: ${cause || 'Unknown error'}`, reason);
  }
}

/**
 * Tests every server, one after the other, and reports through `onUpdate`
 * only what changed: a server that answers with a new state, latency or
 * version, and a server that stopped answering or was never checked (once).
 * Never raises.
 */
export async function checkServersHealth(servers: ServerRecord[], onUpdate: ApplyServerHealth): Promise<void> {
  console.log('执行服务器健康检查...');
  for (const server of servers) {
    try {
      await pageIdle();
      const { latency, version, demo } = await testConnection(server.url, server.username, server.password, HEALTH_SAMPLES);
      if (!server.isConnected || server.latency !== latency || server.version !== version || !!server.isDemo !== !!demo) {
        onUpdate(server.id, { isConnected: true, latency, version, isDemo: demo === true ? true : undefined, lastChecked: Date.now() });
      }
    } catch {
      // A server already known to be down (checked and not connected) is not reported again.
      if (!(server.isConnected === false && server.lastChecked)) {
        onUpdate(server.id, { isConnected: false, latency: undefined, version: undefined, isDemo: undefined, lastChecked: Date.now() });
      }
    }
  }
}

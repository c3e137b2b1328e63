// The client of one Ollama server: one method per operation of the Ollama
// HTTP interface, over the program's HTTP relay. One-shot calls return the
// decoded reply; streamed calls (pull, push, create, generate, chat) yield
// the parsed lines of the server's line-delimited JSON as they arrive.
import { backendFetch, backendFetchStream, errorText } from '../platform';

export interface OllamaClientOptions {
  host?: string;
  username?: string;
  password?: string;
}

export const DEFAULT_OLLAMA_HOST = 'http://127.0.0.1:11434';

type Json = Record<string, unknown>;
type StreamBody = Json & { stream?: boolean };

export interface StreamOptions {
  /** Stops the stream: the sequence ends with an "AbortError". */
  signal?: AbortSignal;
}

/**
 * An `{"error": ...}` answer with a success status: Ollama reports a wrong
 * model name or a failed generation this way inside a stream, and a proxy
 * or an older server may answer a plain request so. Its message is the
 * server's text.
 */
export class OllamaServerError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'OllamaServerError';
  }
}

/** A reply with a status other than 2xx; the message carries the server's body. */
export class OllamaHttpError extends Error {
  constructor(
    readonly status: number,
    readonly statusText: string,
    readonly body: string,
  ) {
    super(`Ollama API request failed (${status} ${statusText}): ${body}`);
    this.name = 'OllamaHttpError';
  }
}

/** An `{"error": ...}` line inside a successful stream. */
export class OllamaStreamError extends OllamaServerError {
  constructor(message: string) {
    super(message);
    this.name = 'OllamaStreamError';
  }
}

function abortError(): Error {
  return new DOMException('The stream was stopped', 'AbortError');
}

function errorField(value: unknown): string | undefined {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const error = (value as Json).error;
  if (error === undefined || error === null || error === '') return undefined;
  return typeof error === 'string' ? error : JSON.stringify(error);
}

/**
 * Waits for `promise`, failing when `signal` fires. The promise itself is
 * left to settle on its own.
 */
function untilAborted<T>(promise: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return promise;
  return new Promise<T>((resolve, reject) => {
    if (signal.aborted) return reject(abortError());
    const onAbort = () => reject(abortError());
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

/**
 * Ends a stream's reads when the signal fires, however long the server has
 * been silent: the reader is cancelled, so the waiting read ends, and
 * `check` throws the "AbortError".
 */
class AbortWatch {
  private reason: Error | null = null;
  private readonly onAbort = () => this.end(abortError());

  constructor(
    private readonly reader: ReadableStreamDefaultReader<Uint8Array>,
    private readonly signal?: AbortSignal,
  ) {
    if (signal?.aborted) this.end(abortError());
    else signal?.addEventListener('abort', this.onAbort, { once: true });
  }

  /** Throws the reason the reads were ended, if they were. */
  check(): void {
    if (this.reason) throw this.reason;
  }

  stop(): void {
    this.signal?.removeEventListener('abort', this.onAbort);
  }

  private end(reason: Error): void {
    if (this.reason) return;
    this.reason = reason;
    this.stop();
    this.reader.cancel(reason).catch(() => undefined);
  }
}

/**
 * The items of whole lines, blank ones skipped, up to the first line that
 * carries an `error` field, whose text comes apart.
 */
function parseLines<T>(lines: string[], parse: (line: string, final: boolean) => T | undefined): { items: T[]; error?: string } {
  const items: T[] = [];
  for (const line of lines) {
    if (!line.trim()) continue;
    const item = parse(line, false);
    if (item === undefined) continue;
    const error = errorField(item);
    if (error !== undefined) return { items, error };
    items.push(item);
  }
  return { items };
}

/** "Basic " and the Base64 of the UTF-8 bytes of "user:password", as servers decode it (RFC 7617). */
export function basicAuthorization(username: string, password: string): string {
  const bytes = new TextEncoder().encode(`${username}:${password}`);
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `Basic ${btoa(binary)}`;
}

export class OllamaClient {
  readonly host: string;
  readonly username?: string;
  readonly password?: string;

  constructor(options: OllamaClientOptions = {}) {
    const host = options.host || DEFAULT_OLLAMA_HOST;
    this.host = host.endsWith('/') ? host.slice(0, -1) : host;
    this.username = options.username;
    this.password = options.password;
  }

  private url(path: string): string {
    return `${this.host}/api${path}`;
  }

  /** The Basic authentication header when both credentials are set. */
  private headers(): Record<string, string> {
    if (!this.username || !this.password) return {};
    return { Authorization: basicAuthorization(this.username, this.password) };
  }

  /** One request with one JSON (or text) reply. A non-2xx status fails with the server's error body. */
  async request<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const url = this.url(path);
    try {
      const response = await backendFetch(url, {
        method,
        headers: this.headers(),
        ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
      });
      console.log('[OllamaClient] Request response, url:', url, 'status:', response.status, 'ok:', response.ok);
      if (!response.ok) {
        let text = '';
        try {
          text = await response.text();
        } catch (e) {
          console.warn(`[OllamaClient] Failed to read error response body for ${url}: ${errorText(e)}`);
        }
        throw new OllamaHttpError(response.status, response.statusText, text);
      }
      const upper = method.toUpperCase();
      if (upper === 'HEAD' || upper === 'DELETE' || response.status === 204) return {} as T;
      if ((response.headers.get('content-type') ?? '').includes('application/json')) {
        const reply = await response.json();
        // A success status carrying the server's error (a proxy, or an older server).
        const error = errorField(reply);
        if (error !== undefined) throw new OllamaServerError(error);
        return reply as T;
      }
      return (await response.text()) as T;
    } catch (e) {
      const message = errorText(e);
      console.error(`[OllamaClient] Request error, url: ${url}, error: ${message}`);
      if (message.includes('Body is disturbed') || message.includes('locked')) {
        console.error(
          "[OllamaClient] This 'Body is disturbed or locked' error means a response body was read twice; read it once and keep the result.",
        );
      }
      throw e;
    }
  }

  /**
   * A streamed request, started when the first item is asked for. Yields each
   * line of the reply parsed as JSON; malformed lines are logged and skipped.
   * A line carrying an `error` field ends the sequence with that text. A
   * server may stay silent for as long as it keeps the connection open (a
   * model evaluating a long prompt, a pull verifying a large download); the
   * relay finds a peer that is gone. The signal ends the sequence at once
   * with an "AbortError", even while nothing arrives, and the request ends
   * with it.
   */
  async *requestStream<T = Json>(path: string, body: unknown, options: StreamOptions = {}): AsyncGenerator<T, void, undefined> {
    for await (const batch of this.requestStreamBatches<T>(path, body, options)) yield* batch;
  }

  /**
   * The same sequence as `requestStream`, in the batches of lines that
   * arrived together: a fast server sends hundreds of lines at once, and a
   * caller that updates a view per batch does that work once, not per line.
   * Each batch holds at least one item; the items before an error line come
   * as a batch of their own before the error.
   */
  async *requestStreamBatches<T = Json>(path: string, body: unknown, options: StreamOptions = {}): AsyncGenerator<T[], void, undefined> {
    const url = this.url(path);
    const { signal } = options;
    const parse = (line: string, final: boolean): T | undefined => {
      try {
        return JSON.parse(line) as T;
      } catch (e) {
        if (final) console.error(`[OllamaClient] Error parsing final JSON chunk: ${errorText(e)}, buffer: ${line}`);
        else console.error(`[OllamaClient] Error parsing JSON chunk: ${errorText(e)}, line: ${line}`);
        return undefined;
      }
    };
    let reader: ReadableStreamDefaultReader<Uint8Array> | undefined;
    let watch: AbortWatch | undefined;
    try {
      const started = backendFetchStream(url, {
        method: 'POST',
        headers: this.headers(),
        body: JSON.stringify(body),
        signal,
      });
      started.catch(() => undefined); // given up on: its late failure has no reader
      const stream = await untilAborted(started, signal);
      reader = stream.getReader();
      watch = new AbortWatch(reader, signal);
      const decoder = new TextDecoder('utf-8');
      let buffer = '';
      for (;;) {
        const { done, value } = await reader.read();
        if (done) {
          // The signal may have ended the reads.
          watch.check();
          break;
        }
        buffer += decoder.decode(value, { stream: true });
        const lines = buffer.split('\n');
        buffer = lines.pop() ?? '';
        const batch = parseLines(lines, parse);
        if (batch.items.length > 0) yield batch.items;
        if (batch.error !== undefined) throw new OllamaStreamError(batch.error);
      }
      buffer += decoder.decode();
      if (buffer.trim()) {
        const item = parse(buffer, true);
        if (item !== undefined) {
          const error = errorField(item);
          if (error !== undefined) throw new OllamaStreamError(error);
          yield [item];
        }
      }
    } catch (e) {
      console.error(`[OllamaClient] Stream request error, url: ${url}, error: ${errorText(e)}`);
      throw e;
    } finally {
      watch?.stop();
      // Lines still coming are not wanted any more.
      reader?.cancel().catch(() => undefined);
    }
  }

  /** The streaming operations: one reply when `stream` is exactly false, a stream of lines otherwise. */
  private streamOrReply<T>(path: string, body: StreamBody, options?: StreamOptions): AsyncGenerator<T, void, undefined> | Promise<T> {
    if (body.stream === false) return this.request<T>('POST', path, { ...body, stream: false });
    return this.requestStream<T>(path, { ...body, stream: true }, options);
  }

  list<T = { models: unknown[] }>(): Promise<T> {
    return this.request<T>('GET', '/tags');
  }

  show<T = Json>(body: Json): Promise<T> {
    return this.request<T>('POST', '/show', body);
  }

  async copy(body: { source: string; destination: string }): Promise<void> {
    await this.request('POST', '/copy', body);
  }

  async delete(body: { model: string }): Promise<void> {
    await this.request('DELETE', '/delete', body);
  }

  pull<T = Json>(body: StreamBody & { stream: false }): Promise<T>;
  pull<T = Json>(body: StreamBody, options?: StreamOptions): AsyncGenerator<T, void, undefined>;
  pull<T = Json>(body: StreamBody, options?: StreamOptions) {
    return this.streamOrReply<T>('/pull', body, options);
  }

  push<T = Json>(body: StreamBody & { stream: false }): Promise<T>;
  push<T = Json>(body: StreamBody, options?: StreamOptions): AsyncGenerator<T, void, undefined>;
  push<T = Json>(body: StreamBody, options?: StreamOptions) {
    return this.streamOrReply<T>('/push', body, options);
  }

  create<T = Json>(body: StreamBody & { stream: false }): Promise<T>;
  create<T = Json>(body: StreamBody, options?: StreamOptions): AsyncGenerator<T, void, undefined>;
  create<T = Json>(body: StreamBody, options?: StreamOptions) {
    return this.streamOrReply<T>('/create', body, options);
  }

  generate<T = Json>(body: StreamBody & { stream: false }): Promise<T>;
  generate<T = Json>(body: StreamBody, options?: StreamOptions): AsyncGenerator<T, void, undefined>;
  generate<T = Json>(body: StreamBody, options?: StreamOptions) {
    return this.streamOrReply<T>('/generate', body, options);
  }

  chat<T = Json>(body: StreamBody & { stream: false }): Promise<T>;
  chat<T = Json>(body: StreamBody, options?: StreamOptions): AsyncGenerator<T, void, undefined>;
  chat<T = Json>(body: StreamBody, options?: StreamOptions) {
    return this.streamOrReply<T>('/chat', body, options);
  }

  /** A streamed chat in the batches of lines that arrived together. */
  chatBatches<T = Json>(body: StreamBody, options?: StreamOptions): AsyncGenerator<T[], void, undefined> {
    return this.requestStreamBatches<T>('/chat', { ...body, stream: true }, options);
  }

  embeddings<T = Json>(body: Json): Promise<T> {
    return this.request<T>('POST', '/embed', body);
  }

  oldEmbeddings<T = Json>(body: Json): Promise<T> {
    console.warn('[OllamaClient] `/api/embeddings` is deprecated. Use `/api/embed` via the `embeddings()` method instead.');
    return this.request<T>('POST', '/embeddings', body);
  }

  ps<T = { models: unknown[] }>(): Promise<T> {
    return this.request<T>('GET', '/ps');
  }

  version(): Promise<{ version?: string }> {
    return this.request<{ version?: string }>('GET', '/version');
  }

  /** Whether the server answers, and, given a model name, whether it has that model. */
  async healthCheck(model?: string): Promise<{ alive: boolean; modelExists?: boolean }> {
    try {
      await this.request('HEAD', '/version');
    } catch (e) {
      console.error(`[OllamaClient] Health check failed: ${errorText(e)}`);
      return { alive: false };
    }
    if (!model) return { alive: true };
    try {
      await this.request('HEAD', '/show', { model });
      return { alive: true, modelExists: true };
    } catch (e) {
      const message = errorText(e);
      if (!message.includes('404')) console.error(`[OllamaClient] Health check model check failed: ${message}`);
      return { alive: true, modelExists: false };
    }
  }
}

// The client of one Ollama server: one method per operation of the Ollama
// HTTP interface, over the program's HTTP relay. One-shot calls return the
// decoded reply; streamed calls (pull, push, create, generate, chat) yield
// the parsed lines of the server's line-delimited JSON as they arrive.
import { backendFetch, backendFetchStream } from '../platform';

export interface OllamaClientOptions {
  host?: string;
  username?: string;
  password?: string;
}

export const DEFAULT_OLLAMA_HOST = 'http://127.0.0.1:11434';

type Json = Record<string, unknown>;
type StreamBody = Json & { stream?: boolean };

/**
 * An `{"error": ...}` line inside a successful stream: Ollama reports a
 * wrong model name or a failed generation this way, after the status line
 * has already said 200. Its message is the server's text.
 */
export class OllamaStreamError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'OllamaStreamError';
  }
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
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

  /**
   * The Basic authentication header when both credentials are set. Each
   * character is one byte (Latin-1); `btoa` refuses any other character, so
   * such a call fails before anything is sent.
   */
  private headers(): Record<string, string> {
    if (!this.username || !this.password) return {};
    return { Authorization: `Basic ${btoa(`${this.username}:${this.password}`)}` };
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
          console.warn(`[OllamaClient] Failed to read error response body for ${url}: ${messageOf(e)}`);
        }
        throw new Error(`Ollama API request failed (${response.status} ${response.statusText}): ${text}`);
      }
      const upper = method.toUpperCase();
      if (upper === 'HEAD' || upper === 'DELETE' || response.status === 204) return {} as T;
      if ((response.headers.get('content-type') ?? '').includes('application/json')) return (await response.json()) as T;
      return (await response.text()) as T;
    } catch (e) {
      const message = messageOf(e);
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
   * A line carrying an `error` field ends the sequence with that text.
   */
  async *requestStream<T = Json>(path: string, body: unknown): AsyncGenerator<T, void, undefined> {
    const url = this.url(path);
    const parse = (line: string, final: boolean): T | undefined => {
      try {
        return JSON.parse(line) as T;
      } catch (e) {
        if (final) console.error(`[OllamaClient] Error parsing final JSON chunk: ${messageOf(e)}, buffer: ${line}`);
        else console.error(`[OllamaClient] Error parsing JSON chunk: ${messageOf(e)}, line: ${line}`);
        return undefined;
      }
    };
    const checked = (item: T): T => {
      const error = (item as Json | null)?.error;
      if (error !== undefined && error !== null) throw new OllamaStreamError(typeof error === 'string' ? error : JSON.stringify(error));
      return item;
    };
    try {
      const stream = await backendFetchStream(url, {
        method: 'POST',
        headers: this.headers(),
        body: JSON.stringify(body),
      });
      const reader = stream.getReader();
      const decoder = new TextDecoder('utf-8');
      let buffer = '';
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        const lines = buffer.split('\n');
        buffer = lines.pop() ?? '';
        for (const line of lines) {
          if (!line.trim()) continue;
          const item = parse(line, false);
          if (item !== undefined) yield checked(item);
        }
      }
      buffer += decoder.decode();
      if (buffer.trim()) {
        const item = parse(buffer, true);
        if (item !== undefined) yield checked(item);
      }
    } catch (e) {
      console.error(`[OllamaClient] Stream request error, url: ${url}, error: ${messageOf(e)}`);
      throw e;
    }
  }

  /** The streaming operations: one reply when `stream` is exactly false, a stream of lines otherwise. */
  private streamOrReply<T>(path: string, body: StreamBody): AsyncGenerator<T, void, undefined> | Promise<T> {
    if (body.stream === false) return this.request<T>('POST', path, { ...body, stream: false });
    return this.requestStream<T>(path, { ...body, stream: true });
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
  pull<T = Json>(body: StreamBody): AsyncGenerator<T, void, undefined>;
  pull<T = Json>(body: StreamBody) {
    return this.streamOrReply<T>('/pull', body);
  }

  push<T = Json>(body: StreamBody & { stream: false }): Promise<T>;
  push<T = Json>(body: StreamBody): AsyncGenerator<T, void, undefined>;
  push<T = Json>(body: StreamBody) {
    return this.streamOrReply<T>('/push', body);
  }

  create<T = Json>(body: StreamBody & { stream: false }): Promise<T>;
  create<T = Json>(body: StreamBody): AsyncGenerator<T, void, undefined>;
  create<T = Json>(body: StreamBody) {
    return this.streamOrReply<T>('/create', body);
  }

  generate<T = Json>(body: StreamBody & { stream: false }): Promise<T>;
  generate<T = Json>(body: StreamBody): AsyncGenerator<T, void, undefined>;
  generate<T = Json>(body: StreamBody) {
    return this.streamOrReply<T>('/generate', body);
  }

  chat<T = Json>(body: StreamBody & { stream: false }): Promise<T>;
  chat<T = Json>(body: StreamBody): AsyncGenerator<T, void, undefined>;
  chat<T = Json>(body: StreamBody) {
    return this.streamOrReply<T>('/chat', body);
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
      console.error(`[OllamaClient] Health check failed: ${messageOf(e)}`);
      return { alive: false };
    }
    if (!model) return { alive: true };
    try {
      await this.request('HEAD', '/show', { model });
      return { alive: true, modelExists: true };
    } catch (e) {
      const message = messageOf(e);
      if (!message.includes('404')) console.error(`[OllamaClient] Health check model check failed: ${message}`);
      return { alive: true, modelExists: false };
    }
  }
}

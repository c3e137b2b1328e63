// HTTP through the program's relay. The page opens no connection of its own
// to an Ollama server or the model library: a one-shot request goes out as
// the command `fetch_request` and comes back as a response object, and a
// streamed one as `fetch_stream_request`, whose events (start, data with the
// lines that arrived together, end, error) are turned back into a readable
// byte stream of lines.
import { invoke, listen, type UnlistenFn } from './core';
import { errorText } from './errorText';

export type HeadersInput = Headers | BridgedHeaders | [string, string][] | Record<string, string>;

export interface BackendFetchOptions {
  method?: string;
  headers?: HeadersInput;
  body?: unknown;
  /** Streams only: ends the relay's request, so the server sees it end. */
  signal?: AbortSignal;
  /**
   * One-shot only: the most body bytes the caller reads. A longer body is
   * refused before it is decoded, with "response too large" naming the address.
   */
  maxBytes?: number;
}

/** The relay's reply record. The relay sends the body as base64 text; a list of bytes is read too. */
export interface FetchResponseRecord {
  status: number;
  status_text: string;
  ok: boolean;
  headers: Record<string, string> | [string, string][];
  body: string | Uint8Array | number[];
  url: string;
  redirected: boolean;
}

const ONE_SHOT_TIMEOUT_MS = 30_000;
const LOGGED_BODY_LIMIT = 200;
const MASK = '[REDACTED]';

/** The bytes of base64 text, without a copy per character beyond the decoder's own. */
export function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/** A header map whose names are compared without regard to case. */
export class BridgedHeaders implements Iterable<[string, string]> {
  private map = new Map<string, string>();

  constructor(init?: HeadersInput | null) {
    if (!init) return;
    const pairs: Iterable<[string, string]> =
      Array.isArray(init) || typeof (init as Iterable<unknown>)[Symbol.iterator] === 'function'
        ? (init as Iterable<[string, string]>)
        : Object.entries(init as Record<string, string>);
    for (const [name, value] of pairs) this.map.set(name.toLowerCase(), String(value));
  }

  get(name: string): string | null {
    return this.map.get(name.toLowerCase()) ?? null;
  }
  has(name: string): boolean {
    return this.map.has(name.toLowerCase());
  }
  set(name: string, value: string): void {
    this.map.set(name.toLowerCase(), String(value));
  }
  append(name: string, value: string): void {
    const key = name.toLowerCase();
    const old = this.map.get(key);
    this.map.set(key, old === undefined ? String(value) : `${old}, ${value}`);
  }
  delete(name: string): void {
    this.map.delete(name.toLowerCase());
  }
  forEach(callback: (value: string, name: string, headers: BridgedHeaders) => void): void {
    for (const [name, value] of this.map) callback(value, name, this);
  }
  entries(): IterableIterator<[string, string]> {
    return this.map.entries();
  }
  keys(): IterableIterator<string> {
    return this.map.keys();
  }
  values(): IterableIterator<string> {
    return this.map.values();
  }
  [Symbol.iterator](): IterableIterator<[string, string]> {
    return this.map.entries();
  }
  getSetCookie(): string[] {
    return [];
  }
}

/** The page's view of one relay reply, read like an ordinary HTTP response. */
export class BridgedResponse {
  readonly status: number;
  readonly statusText: string;
  readonly ok: boolean;
  readonly headers: BridgedHeaders;
  readonly url: string;
  readonly redirected: boolean;
  readonly type = 'basic' as const;
  readonly body = null;
  private bytesOfBody: Uint8Array;
  private used = false;

  constructor(record: FetchResponseRecord) {
    this.status = record.status;
    this.statusText = record.status_text;
    this.ok = record.ok;
    this.headers = new BridgedHeaders(record.headers);
    this.url = record.url;
    this.redirected = record.redirected;
    const body = record.body ?? '';
    this.bytesOfBody = typeof body === 'string' ? decodeBase64(body) : Uint8Array.from(body);
  }

  get bodyUsed(): boolean {
    return this.used;
  }

  private consume(): Uint8Array {
    if (this.used) throw new TypeError('Body has already been consumed');
    this.used = true;
    return this.bytesOfBody;
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    return this.consume().slice().buffer;
  }
  async bytes(): Promise<Uint8Array> {
    return this.consume().slice();
  }
  async blob(): Promise<Blob> {
    return new Blob([this.consume().slice()]);
  }
  async text(): Promise<string> {
    // The decoder drops a leading byte-order mark and replaces bad sequences.
    return new TextDecoder('utf-8').decode(this.consume());
  }
  async json<T = unknown>(): Promise<T> {
    return JSON.parse(await this.text()) as T;
  }
  async formData(): Promise<never> {
    throw new Error('FormData parsing not implemented');
  }

  clone(): BridgedResponse {
    if (this.used) throw new TypeError('Body has already been consumed');
    return new BridgedResponse({
      status: this.status,
      status_text: this.statusText,
      ok: this.ok,
      headers: [...this.headers.entries()],
      body: this.bytesOfBody.slice(),
      url: this.url,
      redirected: this.redirected,
    });
  }
}

/** Headers in any of the usual forms as the plain object the relay takes. */
export function toPlainHeaders(headers: HeadersInput | undefined | null): Record<string, string> | undefined {
  if (!headers) return undefined;
  if (Array.isArray(headers)) return Object.fromEntries(headers);
  if (headers instanceof BridgedHeaders || (typeof Headers !== 'undefined' && headers instanceof Headers)) {
    return Object.fromEntries(headers.entries());
  }
  return headers as Record<string, string>;
}

/** A request body as the text the relay sends; undefined for none. */
export function serializeRequestBody(body: unknown): string | undefined {
  if (body === undefined || body === null || body === '') return undefined;
  if (typeof body === 'string') return body;
  if (typeof FormData !== 'undefined' && body instanceof FormData) {
    const params = new URLSearchParams();
    for (const [name, value] of body.entries()) if (typeof value === 'string') params.append(name, value);
    return params.toString();
  }
  if (body instanceof ArrayBuffer) return new TextDecoder().decode(body);
  if (ArrayBuffer.isView(body)) return new TextDecoder().decode(body);
  return String(body);
}

/** Headers fit for a log line: an Authorization value is masked. */
function loggedHeaders(headers: Record<string, string> | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers ?? {})) out[name] = name.toLowerCase() === 'authorization' ? MASK : value;
  return out;
}

function loggedBody(body: string | undefined): string | undefined {
  if (body === undefined || body.length <= LOGGED_BODY_LIMIT) return body;
  return `${body.slice(0, LOGGED_BODY_LIMIT)}...`;
}

/**
 * One request through the relay. Any HTTP status completes it; only a failed
 * relay command (no connection, a time-out, a refused method) fails it, with
 * "Fetch failed: " and the relay's text.
 */
export async function backendFetch(input: string | URL, options: BackendFetchOptions = {}): Promise<BridgedResponse> {
  const url = typeof input === 'string' ? input : input.toString();
  const method = options.method || 'GET';
  const headers = toPlainHeaders(options.headers);
  const body = serializeRequestBody(options.body);
  const line = `[HTTP] ${method} ${url}`;
  console.log(line, loggedHeaders(headers), loggedBody(body) ?? '');
  const started = performance.now();
  try {
    const record = await invoke<FetchResponseRecord>('fetch_request', {
      request: {
        url,
        method,
        ...(headers ? { headers } : {}),
        ...(body !== undefined ? { body } : {}),
        timeout: ONE_SHOT_TIMEOUT_MS,
        // The relay stops reading past it, so an oversized body never reaches the page.
        ...(options.maxBytes !== undefined ? { maxBytes: options.maxBytes } : {}),
      },
    });
    const elapsed = Math.round(performance.now() - started);
    console.log(`${line} - ${record.status} ${record.status_text} (${elapsed}ms)`);
    const size = bodySize(record.body);
    if (options.maxBytes !== undefined && size > options.maxBytes) {
      throw new Error(`response too large: ${url} sent ${size} bytes (${mebibytes(size)} MiB); at most ${mebibytes(options.maxBytes)} MiB is read`);
    }
    return new BridgedResponse(record);
  } catch (e) {
    console.error(`${line} - Failed:`, e);
    throw new Error(`Fetch failed: ${errorText(e)}`);
  }
}

/** The byte count of a relay body without decoding it (base64 text: three bytes per four characters, less the padding). */
function bodySize(body: FetchResponseRecord['body'] | undefined): number {
  if (body === undefined || body === null) return 0;
  if (typeof body !== 'string') return body.length;
  const padding = body.endsWith('==') ? 2 : body.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((body.length * 3) / 4) - padding);
}

const mebibytes = (bytes: number) => String(Math.round((bytes / 1024 / 1024) * 10) / 10);

/** A stream id: "stream_", the time in milliseconds, "_" and up to 9 base-36 characters. */
export function createStreamId(): string {
  return `stream_${Date.now()}_${Math.random().toString(36).slice(2, 11)}`;
}

/**
 * A streamed request through the relay. Resolves with a byte stream of the
 * response's lines, each ending in "\n", once the response head has arrived.
 * Rejects with "Stream error: " and the relay's text when the request fails
 * before that, or "Failed to start stream: " when the command itself fails.
 * Cancelling the stream does not stop the relay's request; the signal of
 * the options does: the relay then closes the connection.
 */
export async function backendFetchStream(url: string, options: BackendFetchOptions = {}): Promise<ReadableStream<Uint8Array>> {
  const streamId = createStreamId();
  const headers = toPlainHeaders(options.headers);
  const body = options.body === undefined || options.body === null ? undefined : String(options.body);
  const request = {
    url,
    ...(options.method ? { method: options.method } : {}),
    ...(headers ? { headers } : {}),
    ...(body !== undefined ? { body } : {}),
    stream_id: streamId,
  };
  const line = `[HTTP Stream] ${options.method ?? 'POST'} ${url} (ID: ${streamId})`;
  console.log(line, loggedHeaders(headers), loggedBody(body) ?? '');

  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const stream = new ReadableStream<Uint8Array>({
    start(c) {
      controller = c;
    },
  });
  const encoder = new TextEncoder();

  return new Promise<ReadableStream<Uint8Array>>((resolve, reject) => {
    let started = false;
    let finished = false;
    let invoked: Promise<unknown> | null = null;
    const unlistens: UnlistenFn[] = [];
    const { signal } = options;
    const onAbort = () => {
      if (finished) return;
      // The relay knows the stream once the command has answered.
      if (invoked) void invoked.then(() => invoke('cancel_stream_request', { streamId })).catch(() => undefined);
      else {
        finish();
        reject(new DOMException('The stream was cancelled', 'AbortError'));
      }
    };
    const finish = () => {
      finished = true;
      signal?.removeEventListener('abort', onAbort);
      for (const off of unlistens.splice(0)) off();
    };
    if (signal?.aborted) {
      finish();
      reject(new DOMException('The stream was cancelled', 'AbortError'));
      return;
    }
    signal?.addEventListener('abort', onAbort, { once: true });

    const subscriptions = [
      listen<unknown>(`stream-start-${streamId}`, () => {
        console.log(`${line} - Stream started`);
        started = true;
        resolve(stream);
      }),
      listen<unknown>(`stream-data-${streamId}`, ({ payload }) => {
        if (typeof payload !== 'string' || payload === '') return;
        try {
          controller.enqueue(encoder.encode(`${payload}\n`));
        } catch {
          // The stream is already closed or errored; the line has no reader.
        }
      }),
      listen<unknown>(`stream-end-${streamId}`, () => {
        console.log(`${line} - Stream completed`);
        finish();
        try {
          controller.close();
        } catch {
          // Already errored.
        }
        // An end before any start (not sent by the relay) still ends the call.
        if (!started) resolve(stream);
      }),
      listen<unknown>(`stream-error-${streamId}`, ({ payload }) => {
        console.error(`${line} - Stream error:`, payload);
        // The relay's own stream errors already carry the prefix.
        const text = errorText(payload);
        const error = new Error(text.startsWith('Stream error: ') ? text : `Stream error: ${text}`);
        finish();
        if (started) controller.error(error);
        else reject(error);
      }),
    ];

    void Promise.all(subscriptions).then(
      (offs) => {
        if (finished) {
          for (const off of offs) off();
          return;
        }
        unlistens.push(...offs);
        invoked = invoke('fetch_stream_request', { request });
        invoked.catch((e) => {
          console.error(`${line} - Failed to start stream:`, e);
          if (started) return;
          finish();
          reject(new Error(`Failed to start stream: ${errorText(e)}`));
        });
      },
      (e) => reject(new Error(`Failed to start stream: ${errorText(e)}`)),
    );
  });
}

export type ConnectionErrorType = 'connection' | 'decode' | 'timeout' | 'unknown';

export interface ConnectionErrorInfo {
  type: ConnectionErrorType;
  message: string;
  recoverable: boolean;
}

/** Sorts a relay error text by whether trying again may help. */
export function classifyConnectionError(text: string): ConnectionErrorInfo {
  const lower = text.toLowerCase();
  if (lower.includes('failed to connect') || lower.includes('connection refused')) {
    return { type: 'connection', message: text, recoverable: true };
  }
  if (lower.includes('decoding') || lower.includes('incomplete')) return { type: 'decode', message: text, recoverable: true };
  if (lower.includes('timeout')) return { type: 'timeout', message: text, recoverable: true };
  return { type: 'unknown', message: text, recoverable: false };
}

// The program's HTTP relay for front-end tests: `fetch_request` and
// `fetch_stream_request` performed with real HTTP from Node, so the page's
// bridge and Ollama client are tested against a real server (the fake Ollama
// server) rather than against mocks of themselves.
//
// It follows the native relay where the page can tell: the request and
// reply records, the error texts ("error sending request for url (...)",
// "Failed to connect: ", "HTTP error 404 Not Found: ...", "Stream error: error
// decoding response body"), one data event per trimmed non-empty line, and
// no event before the response head. Only loopback addresses are reached:
// any other host fails at once as an unreachable one would, so a test never
// sends traffic off the machine.
import { request as httpRequest, STATUS_CODES, type IncomingMessage } from 'node:http';

type Emit = (event: string, payload: unknown) => void;

const ONE_SHOT_METHODS = ['GET', 'POST', 'PUT', 'DELETE', 'PATCH', 'HEAD', 'OPTIONS'];
const STREAM_METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'];
const MAX_REDIRECTS = 10;
const DEFAULT_TIMEOUT_MS = 30_000;

interface RelayRequestRecord {
  url: string;
  method?: string | null;
  headers?: Record<string, string> | null;
  body?: string | null;
  timeout?: number | null;
  stream_id?: string;
}

class RelayError extends Error {}

const sendingError = (url: string) => new RelayError(`error sending request for url (${url})`);
const DECODING_ERROR = 'error decoding response body';

function isLoopback(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, '');
  return h === 'localhost' || h === '::1' || /^127(\.\d{1,3}){3}$/.test(h);
}

function parseTarget(url: string): URL {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new RelayError('builder error');
  }
  if (parsed.protocol !== 'http:' || !parsed.hostname) throw new RelayError(`builder error for url (${parsed.href})`);
  return parsed;
}

/** Response headers as the relay hands them on: lower-case names, visible ASCII only, last value wins. */
function filterHeaders(raw: string[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (let i = 0; i + 1 < raw.length; i += 2) {
    if (/^[\x20-\x7e\t]*$/.test(raw[i + 1])) out[raw[i].toLowerCase()] = raw[i + 1];
  }
  return out;
}

interface Head {
  res: IncomingMessage;
  url: string;
}

/** Sends the request and waits for the final response head, following redirects. */
function sendRequest(record: RelayRequestRecord, method: string, deadline: AbortSignal | null): Promise<Head> {
  const send = (target: URL, hops: number, sendMethod: string, body: string | null, sameOrigin: boolean): Promise<Head> =>
    new Promise((resolve, reject) => {
      if (!isLoopback(target.hostname)) return reject(sendingError(target.href));
      const headers: Record<string, string> = {};
      for (const [name, value] of Object.entries(record.headers ?? {})) {
        if (!sameOrigin && /^(authorization|cookie2?|proxy-authorization|www-authenticate)$/i.test(name)) continue;
        headers[name] = value;
      }
      if (!Object.keys(headers).some((h) => h.toLowerCase() === 'accept')) headers.Accept = '*/*';
      if (body !== null) headers['Content-Length'] = String(Buffer.byteLength(body));
      const req = httpRequest(target, { method: sendMethod, headers, signal: deadline ?? undefined }, (res) => {
        const status = res.statusCode ?? 0;
        const location = res.headers.location;
        if ([301, 302, 303, 307, 308].includes(status) && location) {
          res.resume();
          if (hops >= MAX_REDIRECTS) return reject(new RelayError(`error following redirect for url (${target.href})`));
          const next = new URL(location, target);
          const keepBody = status === 307 || status === 308;
          const nextMethod = keepBody ? sendMethod : sendMethod === 'HEAD' ? 'HEAD' : 'GET';
          send(next, hops + 1, nextMethod, keepBody ? body : null, sameOrigin && next.host === target.host).then(resolve, reject);
          return;
        }
        resolve({ res, url: target.href });
      });
      req.on('error', () => reject(sendingError(target.href)));
      if (body !== null) req.write(body);
      req.end();
    });
  return send(parseTarget(record.url), 0, method, record.body ?? null, true);
}

function readBody(res: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const parts: Buffer[] = [];
    res.on('data', (d: Buffer) => parts.push(d));
    res.on('end', () => (res.complete ? resolve(Buffer.concat(parts)) : reject(new RelayError(DECODING_ERROR))));
    res.on('aborted', () => reject(new RelayError(DECODING_ERROR)));
    res.on('error', () => reject(new RelayError(DECODING_ERROR)));
  });
}

/** `fetch_request`: one complete exchange, answered with a FetchResponse record or an error text. */
export async function relayFetchRequest({ request }: { request: RelayRequestRecord }): Promise<unknown> {
  const method = request.method ?? 'GET';
  if (!ONE_SHOT_METHODS.includes(method.toUpperCase())) throw `Unsupported HTTP method: ${method}`;
  const timeout = request.timeout ?? DEFAULT_TIMEOUT_MS;
  const deadline = AbortSignal.timeout(Math.max(timeout, 1));
  try {
    const { res, url } = await sendRequest(request, method.toUpperCase(), deadline);
    const body = await readBody(res).catch(() => {
      throw new RelayError(DECODING_ERROR);
    });
    const status = res.statusCode ?? 0;
    return {
      status,
      status_text: STATUS_CODES[status] ?? '',
      ok: status >= 200 && status <= 299,
      headers: filterHeaders(res.rawHeaders),
      body: body.toString('base64'),
      url,
      redirected: url !== request.url,
    };
  } catch (e) {
    throw e instanceof RelayError ? e.message : sendingError(request.url).message;
  }
}

/** Splits a streamed body into trimmed, non-empty lines as the native relay does. */
class LineSplitter {
  private decoder = new TextDecoder('utf-8');
  private buffer = '';

  push(chunk: Buffer, emit: (line: string) => void): void {
    this.buffer += this.decoder.decode(chunk, { stream: true });
    let at: number;
    while ((at = this.buffer.indexOf('\n')) >= 0) {
      const line = this.buffer.slice(0, at).trim();
      this.buffer = this.buffer.slice(at + 1);
      if (line) emit(line);
    }
  }

  finish(emit: (line: string) => void): void {
    const rest = (this.buffer + this.decoder.decode()).trim();
    this.buffer = '';
    if (rest) emit(rest);
  }
}

/**
 * `fetch_stream_request`: answers null at once; the exchange then runs on
 * its own and reports as events through `emit`.
 */
export function relayFetchStreamRequest({ request }: { request: RelayRequestRecord }, emit: Emit): null {
  if (typeof request?.stream_id !== 'string') {
    throw 'invalid args `request` for command `fetch_stream_request`: missing field `stream_id`';
  }
  const id = request.stream_id;
  const method = request.method ?? 'POST';
  if (!STREAM_METHODS.includes(method.toUpperCase())) {
    console.error(`Stream request error: Unsupported HTTP method for streaming: ${method}`);
    return null;
  }
  const cancel = new AbortController();
  runningStreams.set(id, cancel);
  const cancelled = () => {
    if (runningStreams.get(id) === cancel) runningStreams.delete(id);
    emit(`stream-error-${id}`, 'Stream error: cancelled');
  };
  void (async () => {
    let head: Head;
    try {
      head = await sendRequest(request, method.toUpperCase(), cancel.signal);
    } catch (e) {
      if (cancel.signal.aborted) return cancelled();
      runningStreams.delete(id);
      emit(`stream-error-${id}`, `Failed to connect: ${e instanceof RelayError ? e.message : sendingError(request.url).message}`);
      return;
    }
    const { res, url } = head;
    const status = res.statusCode ?? 0;
    if (status < 200 || status > 299) {
      const text = await readBody(res).then((b) => b.toString('utf8'), () => '');
      emit(`stream-error-${id}`, `HTTP error ${status} ${STATUS_CODES[status] ?? '<unknown status code>'}: ${text}`);
      return;
    }
    const headers = filterHeaders(res.rawHeaders);
    const sorted = Object.fromEntries(Object.entries(headers).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
    emit(`stream-start-${id}`, { headers: sorted, status, url });
    const splitter = new LineSplitter();
    const data = (line: string) => emit(`stream-data-${id}`, line);
    let failed = false;
    const fail = () => {
      if (failed) return;
      failed = true;
      if (cancel.signal.aborted) return cancelled();
      runningStreams.delete(id);
      emit(`stream-error-${id}`, `Stream error: ${DECODING_ERROR}`);
    };
    cancel.signal.addEventListener('abort', () => res.destroy(), { once: true });
    res.on('data', (chunk: Buffer) => {
      if (!failed) splitter.push(chunk, data);
    });
    res.on('aborted', fail);
    res.on('error', fail);
    res.on('close', () => {
      if (!res.complete) fail();
    });
    res.on('end', () => {
      if (failed) return;
      if (!res.complete) return fail();
      runningStreams.delete(id);
      splitter.finish(data);
      emit(`stream-end-${id}`, null);
    });
  })();
  return null;
}

const runningStreams = new Map<string, AbortController>();

/** `cancel_stream_request`: ends the running stream `streamId`; answers whether it was running. */
export function relayCancelStreamRequest({ streamId }: { streamId: string }): boolean {
  const running = runningStreams.get(streamId);
  running?.abort();
  return running !== undefined;
}

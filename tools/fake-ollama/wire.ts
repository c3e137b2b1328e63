// HTTP plumbing: request bodies, JSON encoded the way the real server's Go
// encoder writes it, one-shot replies and NDJSON streams, and the queued
// line faults (cut, error line, garbage line, CRLF) applied while writing.

import type { IncomingMessage, ServerResponse } from 'node:http';
import type { ArmedFault } from './switches.ts';

export const JSON_TYPE = 'application/json; charset=utf-8';
export const NDJSON_TYPE = 'application/x-ndjson';
export const TEXT_TYPE = 'text/plain; charset=utf-8';

/** The text of a garbage line: not JSON, not blank. */
export const GARBAGE_LINE = '<<garbage>> this line is not JSON {';

/** JSON as Go's encoder writes it: compact, with <, > and & escaped. */
export function goJson(value: unknown): string {
  return JSON.stringify(value)
    .replace(/</g, '\\u003c')
    .replace(/>/g, '\\u003e')
    .replace(/&/g, '\\u0026')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

/** Drops zero, empty-text and undefined fields, as Go's `omitempty` does for numbers and texts. */
export function omitEmpty<T extends Record<string, unknown>>(value: T): Partial<T> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) {
    if (v === undefined || v === 0 || v === '') continue;
    out[k] = v;
  }
  return out as Partial<T>;
}

export function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

export type BodyResult = { ok: true; value: Record<string, unknown> } | { ok: false; message: string };

/**
 * Decodes a request body whatever its Content-Type, with the error texts the
 * real server gives: an empty body is "missing request body", and a JSON
 * value that is not an object cannot be decoded into the request type.
 */
export function parseBody(text: string, typeName: string): BodyResult {
  const trimmed = text.trim();
  if (trimmed === '') return { ok: false, message: 'missing request body' };
  let value: unknown;
  try {
    value = JSON.parse(trimmed);
  } catch (e) {
    const first = trimmed[0];
    if (!'{["-0123456789tfn'.includes(first)) {
      return { ok: false, message: `invalid character '${first}' looking for beginning of value` };
    }
    const msg = e instanceof Error ? e.message : String(e);
    return { ok: false, message: /end of (JSON|data)/i.test(msg) ? 'unexpected EOF' : `invalid JSON: ${msg}` };
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    const kind = Array.isArray(value) ? 'array' : value === null ? 'null' : typeof value;
    if (kind === 'null') return { ok: true, value: {} };
    return { ok: false, message: `json: cannot unmarshal ${kind} into Go value of type api.${typeName}` };
  }
  return { ok: true, value: value as Record<string, unknown> };
}

function untilClosedOr(res: ServerResponse, write: (done: () => void) => void): Promise<void> {
  return new Promise((resolve) => {
    if (res.destroyed || res.writableEnded) return resolve();
    const done = () => {
      res.off('close', done);
      resolve();
    };
    res.once('close', done);
    write(done);
  });
}

/** Writes one reply, one-shot or streamed, applying the request's armed fault if any. */
export class Reply {
  private gone = false;

  constructor(
    readonly res: ServerResponse,
    private readonly fault?: ArmedFault,
  ) {
    res.on('close', () => {
      this.gone = true;
    });
  }

  /** True once the client went away or the reply was ended or cut. */
  get closed(): boolean {
    return this.gone || this.res.destroyed || this.res.writableEnded;
  }

  get started(): boolean {
    return this.res.headersSent;
  }

  /** A one-shot JSON reply. */
  json(status: number, value: unknown): Promise<void> {
    return this.oneShot(status, JSON_TYPE, goJson(value));
  }

  /** The real server's error object, `{"error": message}`. */
  error(status: number, message: string): Promise<void> {
    return this.json(status, { error: message });
  }

  text(status: number, body: string): Promise<void> {
    return this.oneShot(status, TEXT_TYPE, body);
  }

  /** A 200 reply with an empty body and no content type (copy, delete). */
  empty(): Promise<void> {
    return this.oneShot(200, undefined, '');
  }

  /** Starts an NDJSON stream; headers go out with the first line. */
  stream(): LineStream {
    return new LineStream(this, this.fault);
  }

  /** Writes raw bytes, resolving once they are handed to the socket (or the socket is gone). */
  write(data: string | Buffer): Promise<void> {
    return untilClosedOr(this.res, (done) => this.res.write(data, () => done()));
  }

  /** Closes the connection without finishing the reply. */
  cut(): void {
    this.gone = true;
    this.res.socket?.destroy();
  }

  end(): Promise<void> {
    return untilClosedOr(this.res, (done) => this.res.end(() => done()));
  }

  private async oneShot(status: number, type: string | undefined, body: string): Promise<void> {
    if (this.closed) return;
    const headers: Record<string, string> = {};
    if (type) headers['Content-Type'] = type;
    const fault = this.fault;
    // A line fault treats the whole body as one line without a terminator.
    if (!fault || fault.mode === 'refuse' || fault.mode === 'status' || fault.mode === 'pause') {
      headers['Content-Length'] = String(Buffer.byteLength(body));
      this.res.writeHead(status, headers);
      this.res.end(body);
      return;
    }
    switch (fault.mode) {
      case 'errorLine':
        return this.oneShotPlain(200, goJson({ error: fault.message }), headers);
      case 'garbage':
        return this.oneShotPlain(status, GARBAGE_LINE, headers);
      case 'crlf':
        return this.oneShotPlain(status, `${body}\r\n`, headers);
      case 'hang':
        // The head, then silence with the connection open.
        this.res.writeHead(status, headers);
        this.res.flushHeaders();
        return;
      case 'cut': {
        // Chunked, so a cut is visible to the client as a broken body.
        this.res.writeHead(status, headers);
        this.res.flushHeaders();
        const bytes = Buffer.from(body);
        if (fault.afterLines > 0) await this.write(bytes);
        else if (fault.midLine && bytes.length > 1) await this.write(bytes.subarray(0, Math.floor(bytes.length / 2)));
        this.cut();
      }
    }
  }

  private oneShotPlain(status: number, body: string, headers: Record<string, string>): void {
    headers['Content-Type'] ??= JSON_TYPE;
    headers['Content-Length'] = String(Buffer.byteLength(body));
    this.res.writeHead(status, headers);
    this.res.end(body);
  }
}

/** An NDJSON stream of one reply; `send` returns false once nothing more should be sent. */
export class LineStream {
  private lines = 0;
  private faultFired = false;
  private finished = false;

  constructor(
    private readonly reply: Reply,
    private readonly fault?: ArmedFault,
  ) {}

  private get eol(): string {
    return this.fault?.mode === 'crlf' ? '\r\n' : '\n';
  }

  get linesSent(): number {
    return this.lines;
  }

  get open(): boolean {
    return !this.finished && !this.reply.closed;
  }

  private startHeaders(): void {
    const res = this.reply.res;
    if (!res.headersSent) res.writeHead(200, { 'Content-Type': NDJSON_TYPE });
  }

  async send(value: unknown): Promise<boolean> {
    if (!this.open) return false;
    this.startHeaders();
    const line = goJson(value);
    if (!(await this.maybeFire(line))) return false;
    await this.reply.write(line + this.eol);
    this.lines += 1;
    return this.open;
  }

  /** Ends the stream with an `{"error": ...}` line, as the real server does mid-stream. */
  async fail(message: string): Promise<void> {
    if (!this.open) return;
    await this.send({ error: message });
    await this.end();
  }

  async end(): Promise<void> {
    if (!this.open) return;
    this.startHeaders();
    // A fault whose line count was never reached fires at the end instead.
    if (!(await this.maybeFire(null))) return;
    this.finished = true;
    await this.reply.end();
  }

  /** Applies the fault when its line comes up; false when the stream is over. */
  private async maybeFire(line: string | null): Promise<boolean> {
    const fault = this.fault;
    if (!fault || this.faultFired) return true;
    if (line !== null && this.lines < fault.afterLines) return true;
    this.faultFired = true;
    switch (fault.mode) {
      case 'cut': {
        if (fault.midLine && line !== null) {
          const bytes = Buffer.from(line);
          await this.reply.write(bytes.subarray(0, Math.max(1, Math.floor(bytes.length / 2))));
        }
        this.finished = true;
        this.reply.cut();
        return false;
      }
      case 'hang':
        // Silence from here on; the connection stays open.
        this.finished = true;
        return false;
      case 'pause':
        // Silence for a while, then the rest of the reply. A pause before
        // the first line was kept before the head was sent.
        if (fault.afterLines > 0) await sleep(fault.pauseMs);
        return this.open;
      case 'errorLine':
        await this.reply.write(goJson({ error: fault.message }) + this.eol);
        this.finished = true;
        await this.reply.end();
        return false;
      case 'garbage':
        await this.reply.write(GARBAGE_LINE + this.eol);
        return true;
      default:
        return true;
    }
  }
}

export function sleep(ms: number): Promise<void> {
  return ms > 0 ? new Promise((r) => setTimeout(r, ms)) : Promise.resolve();
}

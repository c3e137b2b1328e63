// The fake server itself: routing, Basic authentication, start delay, queued
// faults and the control endpoint. `startFakeOllama` runs one in-process on
// loopback, for tests; main.ts runs one from the command line.

import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import * as models from './api-models.ts';
import * as inference from './api-generate.ts';
import type { Handler } from './context.ts';
import { Control } from './control.ts';
import { FakeLibrary } from './library.ts';
import type { PresetName } from './models.ts';
import { DEFAULT_SWITCHES, mergeSwitches, parseControlUpdate, SwitchError, type FaultRule, type Switches } from './switches.ts';
import { goJson, JSON_TYPE, readBody, Reply, sleep, TEXT_TYPE } from './wire.ts';

export { Control } from './control.ts';
export type { ControlState } from './control.ts';
export type { FaultRule, FaultMode, Switches, ControlUpdate } from './switches.ts';

/** The version the fake reports at /api/version. */
export const OLLAMA_VERSION = '0.12.6';

/** The control endpoint; it sits outside /api and needs no authentication. */
export const CONTROL_PATH = '/__control';

export interface FakeOllamaOptions extends Partial<Switches> {
  /** Port on 127.0.0.1; 0 (the default here) picks a free one. */
  port?: number;
  preset?: PresetName;
  faults?: FaultRule[];
  version?: string;
  /** A demo server (what `make run` starts): /api/version adds "demo": true. */
  demo?: boolean;
}

export interface FakeOllama {
  port: number;
  /** Base address, e.g. "http://127.0.0.1:40123" (the API is under "/api"). */
  url: string;
  control: Control;
  close(): Promise<void>;
}

const ROUTES: Record<string, Record<string, Handler>> = {
  '/': { GET: models.root, HEAD: models.root },
  '/api/version': { GET: models.version, HEAD: models.version },
  '/api/tags': { GET: models.tags, HEAD: models.tags },
  '/api/ps': { GET: models.ps },
  '/api/show': { POST: models.show },
  '/api/pull': { POST: models.pull },
  '/api/push': { POST: models.push },
  '/api/create': { POST: models.create },
  '/api/copy': { POST: models.copy },
  '/api/delete': { DELETE: models.remove },
  '/api/chat': { POST: inference.chat },
  '/api/generate': { POST: inference.generate },
  '/api/embed': { POST: inference.embed },
  '/api/embeddings': { POST: inference.embeddings },
};

/** Compares Basic credentials, decoded as UTF-8 as servers and proxies do (RFC 7617). */
function authorized(req: IncomingMessage, auth: string | null): boolean {
  if (auth === null) return true;
  const match = /^Basic\s+(\S+)\s*$/i.exec(req.headers.authorization ?? '');
  return match !== null && Buffer.from(match[1], 'base64').toString('utf8') === auth;
}

function sendJson(res: ServerResponse, status: number, value: unknown, headers: Record<string, string> = {}): void {
  const body = goJson(value);
  res.writeHead(status, { ...headers, 'Content-Type': JSON_TYPE, 'Content-Length': String(Buffer.byteLength(body)) });
  res.end(body);
}

function handleControl(method: string, rawBody: string, res: ServerResponse, control: Control): void {
  if (method === 'GET') return sendJson(res, 200, control.state());
  if (method !== 'POST') {
    res.writeHead(404, { 'Content-Type': TEXT_TYPE });
    res.end('404 page not found');
    return;
  }
  try {
    control.apply(parseControlUpdate(rawBody.trim() === '' ? {} : JSON.parse(rawBody)));
    sendJson(res, 200, control.state());
  } catch (e) {
    const message = e instanceof SwitchError || e instanceof SyntaxError ? e.message : String(e);
    sendJson(res, 400, { error: message });
  }
}

async function handle(
  req: IncomingMessage,
  res: ServerResponse,
  control: Control,
  version: string,
  library: FakeLibrary,
  demo = false,
): Promise<void> {
  const url = new URL(req.url ?? '/', 'http://127.0.0.1');
  const path = url.pathname;
  const method = req.method ?? 'GET';
  const rawBody = await readBody(req);
  if (path === CONTROL_PATH) return handleControl(method, rawBody, res, control);
  // The model library's web pages (library.ts) share the port.
  if (library.handles(path)) return library.serve(method, url, rawBody, res);
  control.countRequest(path);
  const closed = control.openRequest(path);
  res.on('close', closed);

  await sleep(control.switches.startDelayMs);
  if (!authorized(req, control.switches.auth)) {
    return sendJson(res, 401, { error: 'unauthorized' }, { 'WWW-Authenticate': 'Basic realm="ollama"' });
  }
  const fault = control.faults.take(path);
  if (fault?.mode === 'refuse') {
    req.socket.resetAndDestroy();
    return;
  }
  // A server that accepted the request and never answers: nothing is sent
  // until the client gives up or the server closes.
  if (fault?.mode === 'hang' && fault.afterLines === 0) return;
  // A server that thinks before it answers at all: no status line either.
  if (fault?.mode === 'pause' && fault.afterLines === 0) {
    await sleep(fault.pauseMs);
    if (res.destroyed || res.writableEnded) return;
  }
  const reply = new Reply(res, fault);
  if (fault?.mode === 'status') return reply.error(fault.status, fault.message);
  const handler = ROUTES[path]?.[method];
  if (!handler) return reply.text(404, '404 page not found');
  await handler({ method, path, rawBody, reply, control, version, demo });
}

export async function startFakeOllama(options: FakeOllamaOptions = {}): Promise<FakeOllama> {
  const { port = 0, preset = 'default', faults = [], version = OLLAMA_VERSION, demo = false, ...switches } = options;
  const control = new Control({ switches: mergeSwitches(DEFAULT_SWITCHES, switches), preset, faults });
  const library = new FakeLibrary();
  const server = createServer((req, res) => {
    handle(req, res, control, version, library, demo).catch((error: unknown) => {
      if (res.headersSent) res.destroy();
      else sendJson(res, 500, { error: error instanceof Error ? error.message : String(error) });
    });
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  const actual = (server.address() as AddressInfo).port;
  return {
    port: actual,
    url: `http://127.0.0.1:${actual}`,
    control,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

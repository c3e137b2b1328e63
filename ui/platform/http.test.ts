// The page's side of the HTTP relay, run through the platform double, which
// performs real HTTP against a fake Ollama server.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { freshPlatform, logged, settle } from '../test/harness';
import type { PlatformDouble } from '../test/platform-double';
import { BridgedResponse, backendFetch, backendFetchStream, classifyConnectionError, createStreamId } from './http';

let fake: FakeOllama;
let p: PlatformDouble;
beforeAll(async () => {
  fake = await startFakeOllama({ tokenRate: 5000, pullStepMs: 0 });
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.control.reset();
  p = freshPlatform();
});

async function readAll(stream: ReadableStream<Uint8Array>): Promise<string> {
  const reader = stream.getReader();
  const decoder = new TextDecoder();
  let text = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return text + decoder.decode();
    text += decoder.decode(value, { stream: true });
  }
}

/** A closed port on loopback: connections to it are refused. */
async function refusedUrl(): Promise<string> {
  const gone = await startFakeOllama();
  await gone.close();
  return gone.url;
}

describe('BridgedResponse', () => {
  it('reads the relay\'s base64 body as the exact bytes, and as UTF-8 text', async () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    const record = { status: 200, status_text: 'OK', ok: true, headers: {}, url: 'http://h/', redirected: false };
    const binary = new BridgedResponse({ ...record, body: Buffer.from(bytes).toString('base64') });
    expect(await binary.bytes()).toEqual(bytes);
    const text = new BridgedResponse({ ...record, body: Buffer.from('{"name":"你好"}').toString('base64') });
    expect(await text.clone().json()).toEqual({ name: '你好' });
    expect(await text.text()).toBe('{"name":"你好"}');
    expect(await new BridgedResponse({ ...record, body: '' }).text()).toBe('');
  });
});

describe('backendFetch', () => {
  it('completes with any status; the body reads once, a clone reads on its own', async () => {
    const ok = await backendFetch(`${fake.url}/api/version`);
    expect([ok.status, ok.statusText, ok.ok, ok.type, ok.body]).toEqual([200, 'OK', true, 'basic', null]);
    expect(ok.headers.get('Content-Type')).toBe('application/json; charset=utf-8');
    const copy = ok.clone();
    expect(await ok.json()).toEqual({ version: '0.12.6' });
    expect(ok.bodyUsed).toBe(true);
    await expect(ok.json()).rejects.toThrow(new TypeError('Body has already been consumed'));
    expect(() => ok.clone()).toThrow('Body has already been consumed');
    expect(await copy.text()).toBe('{"version":"0.12.6"}');

    const missing = await backendFetch(new URL(`${fake.url}/api/show`), { method: 'POST', body: '{"model":"nope"}' });
    expect([missing.status, missing.statusText, missing.ok]).toEqual([404, 'Not Found', false]);
    expect(await missing.text()).toBe(`{"error":"model 'nope' not found"}`);
    await expect(missing.formData()).rejects.toThrow('FormData parsing not implemented');
  });

  it('builds the relay request from the usual forms of method, headers and body', async () => {
    const form = new FormData();
    form.append('file', new Blob(['x']), 'x.txt');
    form.append('q', 'a b&c');
    await backendFetch(`${fake.url}/`, { headers: [['X-A', '1'], ['X-A', '2']], body: form, method: '' });
    await backendFetch(`${fake.url}/`, { method: 'post', body: new TextEncoder().encode('bytes'), headers: new Headers({ 'X-B': 'b' }) });
    await backendFetch(`${fake.url}/`, { body: '' });
    const [first, second, third] = p.callsOf('fetch_request').map((a) => a.request);
    expect(first).toEqual({ url: `${fake.url}/`, method: 'GET', headers: { 'X-A': '2' }, body: 'q=a+b%26c', timeout: 30000 });
    expect(second).toMatchObject({ method: 'post', body: 'bytes', headers: { 'x-b': 'b' } });
    expect(third).toEqual({ url: `${fake.url}/`, method: 'GET', timeout: 30000 });
  });

  it('fails only when the relay fails, and never logs a credential', async () => {
    const log = vi.spyOn(console, 'log');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const url = await refusedUrl();
    await expect(backendFetch(`${url}/api/tags`, { headers: { authorization: 'Basic YW5uOnNlY3JldA==' } })).rejects.toThrow(
      `Fetch failed: error sending request for url (${url}/api/tags)`,
    );
    await expect(backendFetch(`${fake.url}/`, { method: 'TRACE' })).rejects.toThrow('Fetch failed: Unsupported HTTP method: TRACE');
    expect(p.callsOf('fetch_request')[0].request.headers.authorization).toBe('Basic YW5uOnNlY3JldA==');
    const lines = logged(log) + logged(error);
    expect(lines).toContain(`[HTTP] GET ${url}/api/tags`);
    expect(lines).toContain('[REDACTED]');
    expect(lines).not.toContain('YW5uOnNlY3JldA');
  });
});

describe('backendFetchStream', () => {
  /** Starts a stream whose events the test sends itself; resolves to its id. */
  async function manualStream(options = {}) {
    p.handle('fetch_stream_request', () => null);
    const result = backendFetchStream('http://127.0.0.1:9/api/chat', options);
    await settle();
    const { request } = p.callsOf('fetch_stream_request').at(-1);
    return { result, id: request.stream_id as string, request };
  }

  it('delivers each line of a real stream, whole, and ends', async () => {
    const stream = await backendFetchStream(`${fake.url}/api/chat`, {
      body: JSON.stringify({ model: 'llama3.2', messages: [{ role: 'user', content: '你好' }] }),
    });
    const lines = (await readAll(stream)).split('\n');
    expect(lines.at(-1)).toBe('');
    const chunks = lines.slice(0, -1).map((l) => JSON.parse(l));
    expect(chunks.at(-1).done).toBe(true);
    expect(chunks.map((c) => c.message.content).join('')).toContain('You said: "你好"');
    const { request } = p.callsOf('fetch_stream_request')[0];
    expect(request).not.toHaveProperty('method');
    expect(request).not.toHaveProperty('timeout');
    expect(request.stream_id).toMatch(/^stream_\d+_[0-9a-z]{1,9}$/);
  });

  it('turns a refused connection or an HTTP error into a failed call', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const url = await refusedUrl();
    await expect(backendFetchStream(`${url}/api/pull`, { body: '{}' })).rejects.toThrow(
      `Stream error: Failed to connect: error sending request for url (${url}/api/pull)`,
    );
    await expect(backendFetchStream(`${fake.url}/api/chat`, { body: '{"model":"nope","messages":[]}' })).rejects.toThrow(
      `Stream error: HTTP error 404 Not Found: {"error":"model 'nope' not found"}`,
    );
  });

  it('queues one line per non-empty data event; an error after start fails the next read', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result, id } = await manualStream();
    p.emit(`stream-start-${id}`, { status: 200, headers: {}, url: '' });
    const reader = (await result).getReader();
    p.emit(`stream-data-${id}`, 'a');
    p.emit(`stream-data-${id}`, '');
    p.emit(`stream-data-${id}`, 'b');
    const decoder = new TextDecoder();
    expect(decoder.decode((await reader.read()).value)).toBe('a\n');
    expect(decoder.decode((await reader.read()).value)).toBe('b\n');
    p.emit(`stream-data-${id}`, 'c');
    p.emit(`stream-error-${id}`, 'error decoding response body');
    await expect(reader.read()).rejects.toThrow('Stream error: error decoding response body');
  });

  it('drops all four subscriptions at the end, and when the command itself fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result, id } = await manualStream();
    p.emit(`stream-start-${id}`, { status: 200, headers: {}, url: '' });
    p.emit(`stream-end-${id}`, null);
    expect(await readAll(await result)).toBe('');
    p.emit(`stream-error-${id}`, 'late');
    expect(logged(error)).not.toContain('late');

    p.fail('fetch_stream_request', 'invalid args');
    const failing = backendFetchStream('http://127.0.0.1:9/api/chat');
    await expect(failing).rejects.toThrow('Failed to start stream: invalid args');
    const failedId = p.callsOf('fetch_stream_request').at(-1).request.stream_id;
    error.mockClear();
    p.emit(`stream-error-${failedId}`, 'late');
    p.emit(`stream-start-${failedId}`, {});
    expect(logged(error)).toBe('');
  });

  it('masks the Authorization header in its log line', async () => {
    const log = vi.spyOn(console, 'log');
    const { request } = await manualStream({ method: 'POST', headers: { Authorization: 'Basic c2VjcmV0' }, body: 'x'.repeat(300) });
    expect(request.headers.Authorization).toBe('Basic c2VjcmV0');
    const line = logged(log);
    expect(line).toContain(`[HTTP Stream] POST http://127.0.0.1:9/api/chat (ID: ${request.stream_id})`);
    expect(line).toContain(`${'x'.repeat(200)}...`);
    expect(line).not.toContain('c2VjcmV0');
  });
});

describe('classifyConnectionError', () => {
  it.each([
    ['Stream error: Failed to connect: error sending request for url (http://h/)', 'connection', true],
    ['ECONNREFUSED: Connection refused', 'connection', true],
    ['Stream error: error decoding response body', 'decode', true],
    ['IncompleteMessage', 'decode', true],
    ['operation Timeout', 'timeout', true],
    ['Stream error: HTTP error 404 Not Found: model missing', 'unknown', false],
    ["model 'x' not found", 'unknown', false],
  ])('%s → %s', (text, type, recoverable) => {
    expect(classifyConnectionError(text)).toEqual({ type, message: text, recoverable });
  });

  it('stream ids differ and keep to the characters event names allow', () => {
    const ids = new Set(Array.from({ length: 50 }, createStreamId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^stream_\d+_[0-9a-z]{1,9}$/);
  });
});

// The Ollama client against the fake Ollama server, through the real relay
// path of the platform double.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { freshPlatform, logged } from '../test/harness';
import type { PlatformDouble } from '../test/platform-double';
import { OllamaClient, OllamaStreamError } from './OllamaClient';

let fake: FakeOllama;
let p: PlatformDouble;
beforeAll(async () => {
  fake = await startFakeOllama({ tokenRate: 5000, pullStepMs: 0 });
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.control.reset();
  p = freshPlatform();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

async function collect<T>(items: AsyncIterable<T>): Promise<T[]> {
  const out: T[] = [];
  for await (const item of items) out.push(item);
  return out;
}

const sentUrls = () => [...p.callsOf('fetch_request'), ...p.callsOf('fetch_stream_request')].map((a) => a.request.url);
const sentHeaders = () => [...p.callsOf('fetch_request'), ...p.callsOf('fetch_stream_request')].map((a) => a.request.headers);

describe('OllamaClient', () => {
  it('builds URLs from the host: default, one trailing slash removed, a second kept', async () => {
    p.handle('fetch_request', () => ({ status: 200, status_text: 'OK', ok: true, headers: {}, body: [], url: '', redirected: false }));
    await new OllamaClient().version();
    await new OllamaClient({ host: 'http://h:1/' }).version();
    await new OllamaClient({ host: 'http://h:1/prefix//' }).version();
    expect(sentUrls()).toEqual(['http://127.0.0.1:11434/api/version', 'http://h:1/api/version', 'http://h:1/prefix//api/version']);
  });

  it('authenticates with Basic only when both credentials are set, on one-shot and streamed calls', async () => {
    fake.control.set({ auth: 'ann:pässword' });
    const right = new OllamaClient({ host: fake.url, username: 'ann', password: 'pässword' });
    expect((await right.list()).models.length).toBeGreaterThan(5);
    expect((await collect(right.pull({ model: 'all-minilm' }))).at(-1)).toEqual({ status: 'success' });
    await expect(new OllamaClient({ host: fake.url, username: 'ann', password: 'wrong' }).list()).rejects.toThrow(
      'Ollama API request failed (401 Unauthorized): {"error":"unauthorized"}',
    );
    await expect(new OllamaClient({ host: fake.url, username: 'ann' }).list()).rejects.toThrow('(401 Unauthorized)');
    // UTF-8 before Base64, as servers and proxies decode it.
    const expected = `Basic ${Buffer.from('ann:pässword', 'utf8').toString('base64')}`;
    expect(sentHeaders()).toEqual([
      { Authorization: expected },
      { Authorization: 'Basic YW5uOndyb25n' },
      {},
      { Authorization: expected },
    ]);
  });

  it('authenticates with a password outside Latin-1', async () => {
    fake.control.set({ auth: '安:密码' });
    const client = new OllamaClient({ host: fake.url, username: '安', password: '密码' });
    expect(await client.version()).toEqual({ version: '0.12.6' });
    expect((await collect(client.chat({ model: 'llama3.2:latest', messages: [] }))).at(-1)).toMatchObject({ done: true });
  });

  it('fails a success status that carries the server\'s error with its text', async () => {
    fake.control.fail({ path: '/api/tags', mode: 'status', status: 200, message: 'the proxy says no' });
    await expect(new OllamaClient({ host: fake.url }).list()).rejects.toThrow(/^the proxy says no$/);
  });

  it('decodes replies by status, method and content type', async () => {
    const client = new OllamaClient({ host: fake.url });
    expect(await client.version()).toEqual({ version: '0.12.6' });
    await expect(client.show({ model: 'nope' })).rejects.toThrow(`Ollama API request failed (404 Not Found): {"error":"model 'nope' not found"}`);
    expect(await client.delete({ model: 'phi3:mini' })).toBeUndefined();
    expect(await client.request('DELETE', '/delete', { model: 'tinyllama:1.1b-chat-v1-fp16' })).toEqual({});
    expect(await client.request('HEAD', '/tags')).toEqual({});
    expect(p.callsOf('fetch_request')[2].request).toMatchObject({ method: 'DELETE', body: '{"model":"phi3:mini"}' });

    const reply = (status: number, type: string, body: string) =>
      p.handle('fetch_request', () => ({
        status,
        status_text: status === 204 ? 'No Content' : 'OK',
        ok: true,
        headers: { 'content-type': type },
        body: [...new TextEncoder().encode(body)],
        url: '',
        redirected: false,
      }));
    reply(200, 'text/plain; charset=utf-8', 'Ollama is running');
    expect(await client.request('GET', '/')).toBe('Ollama is running');
    reply(204, 'application/json', '');
    expect(await client.request('POST', '/copy', {})).toEqual({});
  });

  it('streams parsed lines; skips a garbage line; ends on an error line with the server text', async () => {
    const client = new OllamaClient({ host: fake.url });
    fake.control.fail({ path: '/api/pull', mode: 'garbage', afterLines: 1 });
    const lines = await collect(client.pull({ model: 'all-minilm' }));
    expect(lines[0]).toEqual({ status: 'pulling manifest' });
    expect(lines.at(-1)).toEqual({ status: 'success' });
    expect(logged(console.error as never)).toMatch(/\[OllamaClient\] Error parsing JSON chunk: .*, line: /);

    const seen: unknown[] = [];
    const failing = (async () => {
      for await (const line of client.pull({ model: 'no-such-model' })) seen.push(line);
    })();
    await expect(failing).rejects.toEqual(new OllamaStreamError('pull model manifest: file does not exist'));
    expect(seen).toEqual([{ status: 'pulling manifest' }]);
    expect(p.callsOf('fetch_stream_request').at(-1).request).toMatchObject({
      method: 'POST',
      body: '{"model":"no-such-model","stream":true}',
    });
  });

  it('raises a broken stream to its consumer after the lines that arrived', async () => {
    const client = new OllamaClient({ host: fake.url });
    fake.control.fail({ path: '/api/chat', mode: 'cut', afterLines: 2, midLine: true });
    const seen: unknown[] = [];
    const run = (async () => {
      for await (const line of client.chat({ model: 'llama3.2:latest', messages: [{ role: 'user', content: 'hi' }] })) seen.push(line);
    })();
    await expect(run).rejects.toThrow('Stream error: error decoding response body');
    expect(seen).toHaveLength(2);
  });

  it('sends stream:false operations as one request with one reply', async () => {
    const client = new OllamaClient({ host: fake.url });
    expect(await client.pull({ model: 'all-minilm', stream: false })).toEqual({ status: 'success' });
    expect(p.callsOf('fetch_request')[0].request).toMatchObject({ url: `${fake.url}/api/pull`, method: 'POST', body: '{"model":"all-minilm","stream":false}' });
    expect(p.callsOf('fetch_stream_request')).toEqual([]);
  });

  it('reports health: alive, model missing, dead', async () => {
    const client = new OllamaClient({ host: fake.url });
    expect(await client.healthCheck()).toEqual({ alive: true });
    expect(p.callsOf('fetch_request')[0].request).toMatchObject({ method: 'HEAD', url: `${fake.url}/api/version` });
    expect(await client.healthCheck('nope')).toEqual({ alive: true, modelExists: false });
    const gone = await startFakeOllama();
    await gone.close();
    expect(await new OllamaClient({ host: gone.url }).healthCheck()).toEqual({ alive: false });
  });
});

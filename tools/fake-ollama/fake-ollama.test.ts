// The fake checked against the Ollama interface as documented: line
// sequences, final chat statistics, error objects, authentication and the
// fault switches, all over real HTTP on loopback.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { replyText, thinkingText } from './replies.ts';
import { startFakeOllama, type FakeOllama } from './server.ts';
import { GARBAGE_LINE } from './wire.ts';

const RATE = 5000;
let fake: FakeOllama;

beforeAll(async () => {
  fake = await startFakeOllama({ tokenRate: RATE, pullStepMs: 0 });
});
afterAll(() => fake.close());
beforeEach(() => fake.control.reset());

/** A request whose body carries no Content-Type, as some clients send it. */
function api(method: string, path: string, body?: unknown, headers: Record<string, string> = {}): Promise<Response> {
  return fetch(`${fake.url}${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : new TextEncoder().encode(JSON.stringify(body)),
  });
}

async function lines(res: Response): Promise<Array<Record<string, unknown>>> {
  const text = await res.text();
  return text.split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l));
}

const chatBody = (content: string, extra: Record<string, unknown> = {}) => ({
  model: 'llama3.2',
  messages: [{ role: 'user', content }],
  ...extra,
});

describe('pull', () => {
  it('streams the documented line sequence and installs the model', async () => {
    const res = await api('POST', '/api/pull', { model: 'smollm2:135m' });
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe('application/x-ndjson');
    const got = await lines(res);
    const statuses = got.map((l) => l.status);
    expect(statuses[0]).toBe('pulling manifest');
    expect(statuses.slice(-3)).toEqual(['verifying sha256 digest', 'writing manifest', 'success']);

    const layers = got.slice(1, -3);
    const seen = new Map<string, number>();
    for (const line of layers) {
      const digest = line.digest as string;
      expect(digest).toMatch(/^sha256:[0-9a-f]{64}$/);
      expect(line.status).toBe(`pulling ${digest.slice(7, 19)}`);
      expect(typeof line.total).toBe('number');
      if (!seen.has(digest)) {
        // The first line of a layer has no byte count yet: 0 is left out.
        expect(line).not.toHaveProperty('completed');
        seen.set(digest, 0);
        continue;
      }
      const completed = line.completed as number;
      expect(completed).toBeGreaterThanOrEqual(seen.get(digest) as number);
      expect(completed).toBeLessThanOrEqual(line.total as number);
      seen.set(digest, completed);
    }
    expect(seen.size).toBeGreaterThan(1);
    // Every layer arrives in full.
    for (const [digest, completed] of seen) {
      expect(completed).toBe(layers.find((l) => l.digest === digest)?.total);
    }

    const tags = (await (await api('GET', '/api/tags')).json()) as { models: Array<{ name: string }> };
    expect(tags.models.map((m) => m.name)).toContain('smollm2:135m');
  });

  it.each([
    ['streamed', true, 200, [{ status: 'pulling manifest' }, { error: 'pull model manifest: file does not exist' }]],
    ['one-shot', false, 500, [{ error: 'pull model manifest: file does not exist' }]],
  ])('of an unknown name fails like the real server (%s)', async (_, stream, status, expected) => {
    const res = await api('POST', '/api/pull', { model: 'no-such-model:1b', stream });
    expect(res.status).toBe(status);
    expect(await lines(res)).toEqual(expected);
  });

  it('with stream false answers the last status alone', async () => {
    const res = await api('POST', '/api/pull', { model: 'all-minilm', stream: false });
    expect(res.headers.get('content-type')).toMatch(/^application\/json/);
    expect(await res.json()).toEqual({ status: 'success' });
  });
});

describe('chat', () => {
  it('streams thinking, then content, then a final chunk with statistics matching the rate', async () => {
    const prompt = 'Hello <world> & 你好';
    const res = await api('POST', '/api/chat', {
      model: 'qwen3:8b',
      messages: [{ role: 'user', content: prompt }],
      think: true,
    });
    expect(res.headers.get('content-type')).toBe('application/x-ndjson');
    const chunks = await lines(res);
    const final = chunks.pop() as Record<string, unknown>;
    type Msg = { role: string; content: string; thinking?: string };
    const messages = chunks.map((c) => c.message as Msg);

    for (const c of chunks) {
      expect(c).toMatchObject({ model: 'qwen3:8b', done: false });
      expect(c).not.toHaveProperty('done_reason');
      expect(Date.parse(c.created_at as string)).not.toBeNaN();
    }
    const firstContent = messages.findIndex((m) => m.content !== '');
    expect(messages.slice(0, firstContent).every((m) => m.thinking)).toBe(true);
    expect(messages.slice(firstContent).every((m) => !m.thinking && m.content)).toBe(true);
    expect(messages.map((m) => m.thinking ?? '').join('')).toBe(thinkingText(prompt));
    expect(messages.map((m) => m.content).join('')).toBe(replyText(prompt));

    expect(final).toMatchObject({ done: true, done_reason: 'stop', message: { role: 'assistant', content: '' } });
    const n = (key: string) => final[key] as number;
    for (const key of ['total_duration', 'load_duration', 'prompt_eval_count', 'prompt_eval_duration', 'eval_count', 'eval_duration']) {
      expect(Number.isInteger(n(key)) && n(key) > 0, key).toBe(true);
    }
    expect(n('eval_count')).toBe(chunks.length);
    expect(n('eval_duration')).toBe(Math.round((n('eval_count') * 1e9) / RATE));
    expect(n('total_duration')).toBeGreaterThanOrEqual(n('load_duration') + n('prompt_eval_duration') + n('eval_duration'));
  });

  it('with stream false gives the same text in one object', async () => {
    const res = await api('POST', '/api/chat', chatBody('Same?', { stream: false }));
    expect(res.headers.get('content-type')).toMatch(/^application\/json/);
    const body = (await res.json()) as Record<string, unknown>;
    expect(body).toMatchObject({ done: true, done_reason: 'stop', message: { role: 'assistant', content: replyText('Same?') } });
  });

  it('loads with no messages, unloads with keep_alive 0, and lists loaded models newest expiry first', async () => {
    const ps = async () => ((await (await api('GET', '/api/ps')).json()) as { models: Array<Record<string, unknown>> }).models;

    const load = (await (await api('POST', '/api/chat', { model: 'phi3:mini', messages: [] })).json()) as Record<string, unknown>;
    expect(load).toMatchObject({ done: true, done_reason: 'load', message: { role: 'assistant', content: '' } });
    await api('POST', '/api/chat', chatBody('hi', { keep_alive: '1h' })).then((r) => r.text());
    const loaded = await ps();
    expect(loaded.map((m) => m.name)).toEqual(['llama3.2:latest', 'phi3:mini']);
    expect(loaded[0]).toMatchObject({ size_vram: expect.any(Number), context_length: 4096, details: { family: 'llama' } });

    const unload = (await (await api('POST', '/api/chat', { model: 'phi3:mini', messages: [], keep_alive: 0 })).json()) as Record<string, unknown>;
    expect(unload.done_reason).toBe('unload');
    // The app unloads with one empty user message: the model leaves once the reply is done.
    await api('POST', '/api/chat', chatBody('', { keep_alive: 0, stream: false })).then((r) => r.text());
    expect(await ps()).toEqual([]);
  });
});

describe('error objects', () => {
  const imageChat = { model: 'llama3.2', messages: [{ role: 'user', content: 'look', images: ['aGk='] }] };
  it.each([
    ['POST', '/api/show', 404, "model 'ghost' not found", { model: 'ghost' }],
    ['DELETE', '/api/delete', 404, "model 'ghost' not found", { model: 'ghost' }],
    ['POST', '/api/copy', 404, 'model "ghost" not found', { source: 'ghost', destination: 'other' }],
    ['POST', '/api/chat', 404, "model 'ghost' not found", { model: 'ghost', messages: [] }],
    ['POST', '/api/chat', 400, '"llama3.2" does not support thinking', chatBody('hi', { think: true })],
    ['POST', '/api/chat', 500, 'this model is missing data required for image input', imageChat],
    ['POST', '/api/chat', 400, 'time: unknown unit " minutes" in duration "5 minutes"', chatBody('hi', { keep_alive: '5 minutes' })],
    ['POST', '/api/chat', 400, 'missing request body', undefined],
    ['POST', '/api/chat', 500, 'option "temperature" must be of type float32', chatBody('hi', { options: { temperature: 'x' } })],
    ['POST', '/api/chat', 500, 'option "top_k" must be of type integer', chatBody('hi', { options: { top_k: '40' }, stream: false })],
    ['POST', '/api/generate', 500, 'option "stop" must be of an array of strings', { model: 'llama3.2', prompt: 'hi', options: { stop: [1] } }],
    ['POST', '/api/embed', 500, 'option "use_mmap" must be of type boolean', { model: 'nomic-embed-text', input: 'hi', options: { use_mmap: 1 } }],
    // The model is checked first; unknown options and null values are ignored.
    ['POST', '/api/chat', 404, "model 'ghost' not found", { model: 'ghost', messages: [], options: { temperature: 'x' } }],
  ])('%s %s → %i %s', async (method, path, status, message, body) => {
    const res = await api(method, path, body);
    expect(res.status).toBe(status);
    expect(res.headers.get('content-type')).toMatch(/^application\/json/);
    expect(await res.json()).toEqual({ error: message });
  });

  it('takes options of the right type, numbers for integers, and ignores unknown names and null values', async () => {
    const res = await api('POST', '/api/chat', chatBody('hi', { stream: false, options: { temperature: 1, top_k: 40.0, seed: null, colour: 'blue', stop: ['x'] } }));
    expect(res.status).toBe(200);
  });

  it('copy and delete answer 200 with an empty body', async () => {
    const copied = await api('POST', '/api/copy', { source: 'llama3.2', destination: 'mine:v1' });
    expect([copied.status, await copied.text()]).toEqual([200, '']);
    const deleted = await api('DELETE', '/api/delete', { model: 'mine:v1' });
    expect([deleted.status, await deleted.text()]).toEqual([200, '']);
  });
});

describe('create and push', () => {
  it('creates a model whose system prompt and parameters show, and pushes it only under a namespace', async () => {
    const created = await lines(
      await api('POST', '/api/create', { model: 'ann/terse', from: 'llama3.2', system: 'Be terse.', parameters: { temperature: 0.2 } }),
    );
    expect(created.slice(-2)).toEqual([{ status: 'writing manifest' }, { status: 'success' }]);
    const shown = (await (await api('POST', '/api/show', { model: 'ann/terse' })).json()) as Record<string, string>;
    expect(shown.system).toBe('Be terse.');
    expect(shown.parameters).toMatch(/^temperature +0\.2$/m);

    const pushed = await lines(await api('POST', '/api/push', { model: 'ann/terse' }));
    expect(pushed[0]).toEqual({ status: 'retrieving manifest' });
    expect(pushed.some((l) => /^pushing [0-9a-f]{12}$/.test(l.status as string) && (l.completed as number) > 0)).toBe(true);
    expect(pushed.slice(-2)).toEqual([{ status: 'pushing manifest' }, { status: 'success' }]);

    await api('POST', '/api/copy', { source: 'ann/terse', destination: 'terse' });
    const refused = await lines(await api('POST', '/api/push', { model: 'terse' }));
    expect(refused).toEqual([{ status: 'retrieving manifest' }, { error: 'unauthorized: access denied' }]);
  });

  it('fails a create from an unknown base with an error line', async () => {
    const got = await lines(await api('POST', '/api/create', { model: 'x', from: 'ghost:1b' }));
    expect(got.at(-1)).toEqual({ error: 'pull model manifest: file does not exist' });
  });
});

describe('switches', () => {
  it('requires Basic authentication on the API but not on the control endpoint', async () => {
    fake.control.set({ auth: 'ann:pä55密码' });
    const basic = (text: string, encoding: BufferEncoding = 'utf8') => ({
      Authorization: `Basic ${Buffer.from(text, encoding).toString('base64')}`,
    });
    const none = await api('GET', '/api/version');
    expect(none.status).toBe(401);
    expect(none.headers.get('www-authenticate')).toMatch(/^Basic /);
    expect((await api('GET', '/api/version', undefined, basic('ann:wrong'))).status).toBe(401);
    // Decoded as UTF-8, as real servers do: a Latin-1 encoding of the same text is refused.
    fake.control.set({ auth: 'ann:pä55' });
    expect((await api('GET', '/api/version', undefined, basic('ann:pä55', 'latin1'))).status).toBe(401);
    expect((await api('GET', '/api/version', undefined, basic('ann:pä55'))).status).toBe(200);
    fake.control.set({ auth: 'ann:pä55密码' });
    expect(await (await api('GET', '/api/version', undefined, basic('ann:pä55密码'))).json()).toEqual({ version: expect.any(String) });
    expect((await fetch(`${fake.url}/__control`)).status).toBe(200);
  });

  it.each([
    ['errorLine', (text: string) => {
      const got = text.trim().split('\n').map((l) => JSON.parse(l));
      expect(got).toHaveLength(3);
      expect(got[2]).toEqual({ error: expect.any(String) });
    }],
    ['garbage', (text: string) => {
      const raw = text.trim().split('\n');
      expect(raw[2]).toBe(GARBAGE_LINE);
      expect(JSON.parse(raw.at(-1) as string)).toMatchObject({ done: true });
    }],
    ['crlf', (text: string) => {
      expect(text.endsWith('}\r\n')).toBe(true);
      expect(text.split('\n').slice(0, -1).every((l) => l.endsWith('\r'))).toBe(true);
    }],
  ] as const)('%s changes the stream as asked, once', async (mode, check) => {
    fake.control.fail({ path: '/api/chat', mode, afterLines: 2 });
    const res = await api('POST', '/api/chat', chatBody('fault'));
    expect(res.status).toBe(200);
    check(await res.text());
    const clean = await lines(await api('POST', '/api/chat', chatBody('fault')));
    expect(clean.at(-1)).toMatchObject({ done: true });
  });

  it('cuts the connection in the middle of a line', async () => {
    fake.control.fail({ path: '/api/chat', mode: 'cut', afterLines: 2, midLine: true });
    const res = await api('POST', '/api/chat', chatBody('cut'));
    const reader = (res.body as ReadableStream<Uint8Array>).getReader();
    let received = '';
    const decoder = new TextDecoder();
    await expect(
      (async () => {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return;
          received += decoder.decode(value, { stream: true });
        }
      })(),
    ).rejects.toThrow();
    const parts = received.split('\n');
    expect(parts).toHaveLength(3);
    expect(parts.slice(0, 2).map((l) => JSON.parse(l).done)).toEqual([false, false]);
    expect(parts[2].length).toBeGreaterThan(0);
    expect(() => JSON.parse(parts[2])).toThrow();
  });

  it('hangs: silent after some lines with the connection open, or never answering at all', async () => {
    fake.control.fail({ path: '/api/chat', mode: 'hang', afterLines: 2 }, { path: '/api/tags', mode: 'hang' });
    const res = await api('POST', '/api/chat', chatBody('hang'));
    const reader = (res.body as ReadableStream<Uint8Array>).getReader();
    let received = '';
    while (received.split('\n').length < 3) received += new TextDecoder().decode((await reader.read()).value);
    const next = await Promise.race([reader.read().then(() => 'data'), new Promise((r) => setTimeout(() => r('silent'), 300))]);
    expect([received.split('\n').length, next]).toEqual([3, 'silent']);
    // The open request is counted until the client ends it.
    expect(fake.control.state().open).toEqual({ '/api/chat': 1 });
    await reader.cancel();
    await vi.waitFor(() => expect(fake.control.state().open).toEqual({}));
    const tags = await Promise.race([api('GET', '/api/tags').then(() => 'answered'), new Promise((r) => setTimeout(() => r('silent'), 300))]);
    expect(tags).toBe('silent');
  });

  it('pauses: silent for a while after some lines, or before the status line, then the whole reply', async () => {
    fake.control.fail(
      { path: '/api/chat', mode: 'pause', afterLines: 2, pauseMs: 400 },
      { path: '/api/chat', mode: 'pause', pauseMs: 400 },
    );
    const lines = async (res: Response) => (await res.text()).trim().split('\n').map((l) => JSON.parse(l));
    const started = Date.now();
    const res = await api('POST', '/api/chat', chatBody('pause'));
    const reader = (res.body as ReadableStream<Uint8Array>).getReader();
    let received = '';
    while (received.split('\n').length < 3) received += new TextDecoder().decode((await reader.read()).value);
    const pending = reader.read();
    const next = await Promise.race([pending.then(() => 'data'), new Promise((r) => setTimeout(() => r('silent'), 200))]);
    expect(next).toBe('silent');
    received += new TextDecoder().decode((await pending).value);
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      received += new TextDecoder().decode(value);
    }
    expect(JSON.parse(received.trim().split('\n').at(-1)!).done).toBe(true);
    // Before the head: nothing at all for the pause, then an ordinary reply.
    const before = Date.now();
    const second = await api('POST', '/api/chat', chatBody('pause'));
    expect(Date.now() - before).toBeGreaterThanOrEqual(380);
    const whole = await lines(second);
    expect(whole.at(-1).done).toBe(true);
    expect(before - started).toBeGreaterThanOrEqual(380);
  });

  it('refuses or answers an error status for the next requests to a path only', async () => {
    fake.control.fail({ path: '/api/tags', mode: 'refuse' }, { path: '/api/tags', mode: 'status', message: 'busy' });
    await expect(api('GET', '/api/tags')).rejects.toThrow();
    const failed = await api('GET', '/api/tags');
    expect([failed.status, await failed.json()]).toEqual([500, { error: 'busy' }]);
    expect((await api('GET', '/api/tags')).status).toBe(200);
  });

  it('changes switches over the control endpoint and rejects unknown fields', async () => {
    const post = (body: unknown) => fetch(`${fake.url}/__control`, { method: 'POST', body: JSON.stringify(body) });
    expect((await post({ preset: 'empty', replyTokens: 120 })).status).toBe(200);
    expect(await (await api('GET', '/api/tags')).json()).toEqual({ models: [] });
    const bad = await post({ tokenrate: 5 });
    expect([bad.status, await bad.json()]).toEqual([400, { error: 'unknown control field "tokenrate"' }]);
  });
});

describe('long replies', () => {
  it('have exactly the requested number of chunks and carry Markdown, code and CJK text', async () => {
    fake.control.set({ replyTokens: 300 });
    const chunks = await lines(await api('POST', '/api/chat', chatBody('write a lot')));
    const final = chunks.pop() as Record<string, unknown>;
    expect(chunks).toHaveLength(300);
    expect(final.eval_count).toBe(300);
    const text = chunks.map((c) => (c.message as { content: string }).content).join('');
    expect(text).toBe(replyText('write a lot', { replyTokens: 300 }));
    expect(text).toMatch(/^## /);
    expect(text).toContain('```ts\n');
    expect(text).toMatch(/[\u4e00-\u9fff]/);
  });
});

describe('scripted replies', () => {
  it('answer the next chat requests in order, one each, then the usual reply returns', async () => {
    const post = (body: unknown) => fetch(`${fake.url}/__control`, { method: 'POST', body: JSON.stringify(body) });
    expect((await post({ replies: ['> > > deep', '```\ncode\n'] })).status).toBe(200);
    expect((await post({ replies: 'not a list' })).status).toBe(400);
    const answer = async (prompt: string) =>
      (await lines(await api('POST', '/api/chat', chatBody(prompt))))
        .map((c) => (c.message as { content: string }).content)
        .join('');
    expect(await answer('one')).toBe('> > > deep');
    expect(await answer('two')).toBe('```\ncode\n');
    expect(await answer('three')).toBe(replyText('three'));
  });
});

describe('command line', () => {
  it('prints one line with the chosen port and serves on it', async () => {
    const main = fileURLToPath(new URL('./main.ts', import.meta.url));
    const child = spawn(process.execPath, ['--import', 'tsx', main, '--port', '0'], {
      cwd: fileURLToPath(new URL('../..', import.meta.url)),
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    try {
      const [chunk] = (await once(child.stdout, 'data')) as [Buffer];
      const port = /port (\d+)/.exec(chunk.toString())?.[1];
      expect(port).toBeDefined();
      const res = await fetch(`http://127.0.0.1:${port}/api/version`);
      expect(await res.json()).toEqual({ version: expect.any(String) });
    } finally {
      child.kill();
    }
  }, 20_000);
});

describe('many-models preset and request counts', () => {
  it('installs N distinct local models, newest first, counts requests by path, and refuses a bad count', async () => {
    const fake = await startFakeOllama({ preset: 'many:1000' });
    try {
      const tags = (await (await fetch(`${fake.url}/api/tags`)).json()) as { models: { name: string; modified_at: string; remote_model?: string }[] };
      expect(tags.models).toHaveLength(1000);
      expect(new Set(tags.models.map((m) => m.name)).size).toBe(1000);
      expect(tags.models[0].name).toBe('gpt-oss-1:20b');
      expect(tags.models.some((m) => m.remote_model)).toBe(false);
      await fetch(`${fake.url}/api/ps`);
      expect(fake.control.state().requests).toEqual({ '/api/tags': 1, '/api/ps': 1 });
      const bad = await fetch(`${fake.url}/__control`, { method: 'POST', body: JSON.stringify({ preset: 'many:0' }) });
      expect(bad.status).toBe(400);
    } finally {
      await fake.close();
    }
  });
});

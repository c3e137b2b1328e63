// The Ollama service's model operations against the fake Ollama server:
// lists with the capability cache, delete, copy, create, push, the loaded
// models and unloading.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { freshPlatform } from '../test/harness';
import type { PlatformDouble } from '../test/platform-double';
import { setCapabilityCache, type CapabilityCache } from './capabilityCache';
import { OllamaService } from './OllamaService';
import type { ModelCapability } from './types';

let fake: FakeOllama;
let p: PlatformDouble;
const service = OllamaService.getInstance();

beforeAll(async () => {
  fake = await startFakeOllama({ tokenRate: 5000, pullStepMs: 0 });
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.control.reset();
  p = freshPlatform();
  service.updateHost(fake.url);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => setCapabilityCache(null));

const showCalls = () => p.callsOf('fetch_request').filter((a) => a.request.url.endsWith('/api/show')).map((a) => JSON.parse(a.request.body).model);

/** A cache that behaves as the database's: rows by name, counted only when the digest matches. */
function memoryCache(): CapabilityCache & { rows: Map<string, { digest: string; capabilities: ModelCapability[] | null }> } {
  const rows = new Map<string, { digest: string; capabilities: ModelCapability[] | null }>();
  return {
    rows,
    async getBatchCachedModelCapabilities(models) {
      const found = new Map<string, ModelCapability[] | null>();
      for (const { name, digest } of models) {
        const row = rows.get(name);
        if (row && digest && row.digest === digest) found.set(name, row.capabilities);
      }
      return found;
    },
    async setCachedModelCapabilities(name, digest, capabilities) {
      rows.set(name, { digest, capabilities: capabilities ?? null });
    },
  };
}

describe('OllamaService models', () => {
  it('lists the installed models with capabilities, asking the server once per digest', async () => {
    fake.control.usePreset('empty');
    for (const name of ['llama3.2', 'qwen3:8b', 'gemma3:4b']) await service.getClient().pull({ model: name, stream: false });
    const cache = memoryCache();
    setCapabilityCache(cache);

    const first = await service.getLocalModels();
    expect(first.map((m) => [m.name, m.capabilities])).toEqual([
      ['gemma3:4b', ['completion', 'vision']],
      ['qwen3:8b', ['completion', 'tools', 'thinking']],
      ['llama3.2:latest', ['completion', 'tools']],
    ]);
    expect(first.every((m) => Array.isArray(m.details.families))).toBe(true);
    expect(showCalls().sort()).toEqual(['gemma3:4b', 'llama3.2:latest', 'qwen3:8b']);

    // One row went stale (another digest), one says "none known": only the stale one is asked again.
    cache.rows.set('qwen3:8b', { digest: 'sha256:old', capabilities: ['completion'] });
    cache.rows.set('gemma3:4b', { ...cache.rows.get('gemma3:4b')!, capabilities: null });
    p.calls.length = 0;
    const second = await service.getLocalModels();
    expect(showCalls()).toEqual(['qwen3:8b']);
    expect(second.map((m) => m.capabilities)).toEqual([undefined, ['completion', 'tools', 'thinking'], ['completion', 'tools']]);
    expect(second[0]).not.toHaveProperty('capabilities');
    expect(cache.rows.get('qwen3:8b')!.digest).toBe(first[1].digest);
  });

  it('lists without capabilities when show fails, and asks again next time; the empty cache asks every time', async () => {
    fake.control.usePreset('empty');
    await service.getClient().pull({ model: 'llama3.2', stream: false });
    fake.control.fail({ path: '/api/show', mode: 'status', status: 500, message: 'boom' });
    expect((await service.getLocalModels())[0].capabilities).toBeUndefined();
    expect((await service.getLocalModels())[0].capabilities).toEqual(['completion', 'tools']);
    expect((await service.getLocalModels())[0].capabilities).toEqual(['completion', 'tools']);
    expect(showCalls()).toHaveLength(3);
  });

  it('fails a listing when the server fails, with its error text', async () => {
    fake.control.fail({ path: '/api/tags', mode: 'status', status: 500, message: 'disk full' });
    await expect(service.getLocalModels()).rejects.toThrow('Ollama API request failed (500 Internal Server Error): {"error":"disk full"}');
  });

  it('copies, creates, deletes and pushes models', async () => {
    await service.copyModel('llama3.2:latest', 'ann/llama:latest');
    const statuses: string[] = [];
    await service.createModel('pirate', 'llama3.2:latest', { system: 'Talk like a pirate.', parameters: { temperature: 0.3 } }, (s) =>
      statuses.push(s),
    );
    expect(statuses.at(-1)).toBe('success');
    expect(JSON.parse(p.callsOf('fetch_stream_request')[0].request.body)).toEqual({
      model: 'pirate',
      from: 'llama3.2:latest',
      system: 'Talk like a pirate.',
      parameters: { temperature: 0.3 },
      stream: true,
    });
    const shown = await service.showModel('pirate');
    expect(shown.system).toBe('Talk like a pirate.');

    const progress: { status?: string; total?: number }[] = [];
    await service.pushModel('ann/llama:latest', (x) => progress.push(x));
    expect(progress.at(-1)).toEqual({ status: 'success', completed: undefined, total: undefined });
    expect(progress.some((x) => x.total! > 0)).toBe(true);

    await service.deleteModel('pirate');
    const names = (await service.getLocalModels()).map((m) => m.name);
    expect(names).toContain('ann/llama:latest');
    expect(names).not.toContain('pirate:latest');
    await expect(service.deleteModel('pirate')).rejects.toThrow('404 Not Found');
  });

  it('fails a push or create with the server text of an error line', async () => {
    await expect(service.pushModel('llama3.2:latest')).rejects.toThrow("Model name must be in format 'username/modelname' to push to registry");
    expect(p.calls.filter((c) => c.cmd.startsWith('fetch'))).toEqual([]);
    await expect(service.pushModel('ann/missing')).rejects.toThrow('open ');
    fake.control.fail({ path: '/api/create', mode: 'errorLine', afterLines: 1, message: 'no space left on device' });
    await expect(service.createModel('x', 'llama3.2:latest')).rejects.toThrow('no space left on device');
  });

  it('lists the loaded models and unloads with an empty message list and keep_alive 0', async () => {
    await service.getClient().chat({ model: 'llama3.2:latest', messages: [{ role: 'user', content: 'hi' }], stream: false });
    expect((await service.getRunningModels()).map((m) => m.name)).toEqual(['llama3.2:latest']);
    await service.unloadModel('llama3.2:latest');
    expect(JSON.parse(p.callsOf('fetch_request').at(-1).request.body)).toEqual({
      model: 'llama3.2:latest',
      messages: [],
      keep_alive: 0,
      stream: false,
    });
    expect(await service.getRunningModels()).toEqual([]);
  });

  it('updateHost swaps the client', async () => {
    const done = vi.fn();
    service.updateHost('http://127.0.0.1:1/', 'ann', 'pw', done);
    expect(done).toHaveBeenCalledOnce();
    expect(service.getClient().host).toBe('http://127.0.0.1:1');
    expect(service.getClient()).toMatchObject({ username: 'ann', password: 'pw' });
    await expect(service.getRunningModels()).rejects.toThrow('Fetch failed: error sending request');
  });
});

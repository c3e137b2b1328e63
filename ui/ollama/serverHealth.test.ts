// Connection tests and health checks against the fake Ollama server.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import type { ServerRecord } from '../foundation/servers/servers';
import { freshPlatform, logged } from '../test/harness';
import type { PlatformDouble } from '../test/platform-double';
import { checkServersHealth, testConnection } from './serverHealth';

let fake: FakeOllama;
let goneUrl: string;
let p: PlatformDouble;
beforeAll(async () => {
  fake = await startFakeOllama();
  const gone = await startFakeOllama();
  await gone.close();
  goneUrl = gone.url;
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.control.reset();
  p = freshPlatform();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

const server = (id: string, url: string, extra: Partial<ServerRecord> = {}): ServerRecord => ({
  id,
  name: id,
  url,
  active: false,
  isConnected: false,
  lastChecked: 0,
  ...extra,
});

describe('testConnection', () => {
  it('gives latency and version, with the credentials, never logging the password', async () => {
    fake.control.set({ auth: 'ann:s3cret-pw' });
    const log = vi.spyOn(console, 'log');
    const result = await testConnection(fake.url, 'ann', 's3cret-pw');
    expect(result.version).toBe('0.12.6');
    expect(Number.isInteger(result.latency)).toBe(true);
    await expect(testConnection(fake.url, 'ann', 'wrong')).rejects.toThrow(
      'Failed to connect to server: Ollama API request failed (401 Unauthorized): {"error":"unauthorized"}',
    );
    await expect(testConnection(goneUrl)).rejects.toThrow(`Failed to connect to server: Fetch failed: error sending request for url (${goneUrl}/api/version)`);
    const lines = logged(log) + logged(console.error as never);
    expect(lines).not.toContain('s3cret-pw');
    expect(lines).not.toContain(btoa('ann:s3cret-pw'));
  });

  it('succeeds without a version when the reply is not JSON', async () => {
    p.handle('fetch_request', () => ({ status: 200, status_text: 'OK', ok: true, headers: { 'content-type': 'text/html' }, body: [60, 98, 62], url: '', redirected: false }));
    expect(await testConnection('http://127.0.0.1:9')).toEqual({ latency: expect.any(Number) });
  });
});

describe('the demo server', () => {
  it('is told apart from a real server, and the health check records it', async () => {
    const demo = await startFakeOllama({ demo: true });
    try {
      expect(await testConnection(demo.url)).toEqual({ latency: expect.any(Number), version: '0.12.6', demo: true });
      expect((await testConnection(fake.url)).demo).toBeUndefined();
      const onUpdate = vi.fn();
      await checkServersHealth([server('demo', demo.url), server('real', fake.url)], onUpdate);
      expect(onUpdate.mock.calls.map(([id, update]) => [id, update.isDemo])).toEqual([
        ['demo', true],
        ['real', undefined],
      ]);
    } finally {
      await demo.close();
    }
  });
});

describe('checkServersHealth', () => {
  it('reports only changes, one server after another', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1234);
    const onUpdate = vi.fn();
    await checkServersHealth(
      [
        server('up', fake.url),
        server('down-was-up', goneUrl, { isConnected: true, latency: 3, version: '0.1.0' }),
        server('down-already', goneUrl, { lastChecked: 1 }),
        server('never-checked', goneUrl),
      ],
      onUpdate,
    );
    expect(onUpdate.mock.calls).toEqual([
      ['up', { isConnected: true, latency: expect.any(Number), version: '0.12.6', lastChecked: 1234 }],
      ['down-was-up', { isConnected: false, latency: undefined, version: undefined, lastChecked: 1234 }],
      // Never checked: its first failure is news, so the dot stops showing "unknown".
      ['never-checked', { isConnected: false, latency: undefined, version: undefined, lastChecked: 1234 }],
    ]);
    // A live server is timed twice; the quicker counts.
    expect(p.callsOf('fetch_request').map((a) => a.request.url)).toEqual([
      `${fake.url}/api/version`,
      `${fake.url}/api/version`,
      `${goneUrl}/api/version`,
      `${goneUrl}/api/version`,
      `${goneUrl}/api/version`,
    ]);

    const { latency } = onUpdate.mock.calls[0][1];
    onUpdate.mockClear();
    // Unchanged figures are not reported; the latency varies, so pin it.
    p.handle('fetch_request', () => ({
      status: 200,
      status_text: 'OK',
      ok: true,
      headers: { 'content-type': 'application/json' },
      body: [...new TextEncoder().encode('{"version":"0.12.6"}')],
      url: '',
      redirected: false,
    }));
    vi.spyOn(performance, 'now').mockReturnValue(0);
    await checkServersHealth([server('up', 'http://127.0.0.1:9', { isConnected: true, latency: 0, version: '0.12.6' })], onUpdate);
    expect(onUpdate).not.toHaveBeenCalled();
    expect(latency).toBeGreaterThanOrEqual(0);
    await checkServersHealth([], onUpdate);
    expect(onUpdate).not.toHaveBeenCalled();
  });

  it('times the request, not the page: work that holds the page while the reply waits does not count', async () => {
    // The page starts up while the check runs: 400 ms of work, begun as the
    // first request is on its way.
    fake.control.set({ startDelayMs: 20 });
    const busy = () => {
      const until = performance.now() + 400;
      while (performance.now() < until);
    };
    setTimeout(busy, 5);
    const onUpdate = vi.fn();
    await checkServersHealth([server('up', fake.url)], onUpdate);
    const { latency } = onUpdate.mock.calls[0][1];
    expect(latency).toBeGreaterThanOrEqual(20);
    expect(latency).toBeLessThan(400);
  });
});

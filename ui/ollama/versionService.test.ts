// The latest-release check: version order, the one-hour cache, the shared
// request, and the address setting pointing at a local release record.
import { createServer, type Server } from 'node:http';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPlatform, serveReleaseRecordFrom } from '../test/harness';
import {
  checkServerVersion,
  compareVersions,
  getLatestOllamaVersion,
  LATEST_VERSION_STORAGE_KEY,
  parseVersion,
} from './versionService';

let server: Server;
let base: string;
let requests = 0;
let seen: ReturnType<typeof serveReleaseRecordFrom>;
let reply: { status: number; body: unknown } = { status: 200, body: { tag_name: 'v0.13.0' } };

beforeAll(async () => {
  server = createServer((_req, res) => {
    requests++;
    setTimeout(() => {
      res.writeHead(reply.status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
      res.end(JSON.stringify(reply.body));
    }, 20);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as { port: number }).port}/repos/ollama/ollama/releases/latest`;
});
afterAll(() => new Promise((r) => server.close(r)));
beforeEach(() => {
  requests = 0;
  reply = { status: 200, body: { tag_name: 'v0.13.0' } };
  freshPlatform();
  seen = serveReleaseRecordFrom(base);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('compareVersions', () => {
  it.each([
    ['v0.6.0', '0.5.12', 1],
    ['0.5.7', '0.5.7', 0],
    ['1.0', '1.0.0', 0],
    ['1.0.0-rc.1', '1.0.0', -1],
    ['1.0.0-rc.2', '1.0.0-rc.10', -1],
    ['1.0.0-1', '1.0.0-alpha', -1],
    ['1.0.0-rc.1', '1.0.0-rc.1.1', -1],
    ['1.0.0+x', '1.0.0', 0],
    ['1.0.0-rc-1', '1.0.0-rc', 0],
    ['dev', '0.5.1', 1],
    ['V1.0.0', 'v1.0.0', 1],
  ])('%s vs %s → %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
    expect(compareVersions(b, a)).toBe(-expected || 0);
  });

  it('parses what is a version and refuses what is not', () => {
    expect(parseVersion(' v1.2.3-beta.4+build ')).toEqual({ core: [1, 2, 3], prerelease: ['beta', 4] });
    for (const bad of ['', 'v', '1.x', '1..2', 'V1.0']) expect(parseVersion(bad)).toBeNull();
  });
});

describe('latest release', () => {
  it('shares one request between callers and caches the tag for an hour', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const results = await Promise.all([checkServerVersion('0.12.6'), checkServerVersion('v0.13.0'), checkServerVersion('0.14.0')]);
    expect(requests).toBe(1);
    // The public record, asked the way its interface wants.
    expect(seen).toEqual([{ url: 'https://api.github.com/repos/ollama/ollama/releases/latest', accept: 'application/vnd.github.v3+json' }]);
    expect(results.map((r) => [r.latestVersion, r.hasUpdate, r.error])).toEqual([
      ['v0.13.0', true, false],
      ['v0.13.0', false, false],
      ['v0.13.0', false, false],
    ]);
    expect(JSON.parse(localStorage.getItem(LATEST_VERSION_STORAGE_KEY)!)).toEqual({ version: 'v0.13.0', timestamp: Date.now() });

    vi.advanceTimersByTime(59 * 60_000);
    reply = { status: 200, body: { tag_name: 'v0.14.0' } };
    expect(await getLatestOllamaVersion()).toBe('v0.13.0');
    expect(requests).toBe(1);
    vi.advanceTimersByTime(2 * 60_000);
    expect(await getLatestOllamaVersion()).toBe('v0.14.0');
    expect(requests).toBe(2);
  });

  it('gives error results on a refused request or a reply without a tag, writing nothing', async () => {
    reply = { status: 403, body: { message: 'API rate limit exceeded' } };
    expect(await checkServerVersion('0.12.6')).toEqual({ currentVersion: '0.12.6', latestVersion: null, hasUpdate: false, isLoading: false, error: true });
    reply = { status: 200, body: { name: 'no tag' } };
    expect((await checkServerVersion('0.12.6')).error).toBe(true);
    expect(requests).toBe(2);
    expect(localStorage.getItem(LATEST_VERSION_STORAGE_KEY)).toBeNull();
    localStorage.setItem(LATEST_VERSION_STORAGE_KEY, '{not json');
    reply = { status: 200, body: { tag_name: 'v1.0.0' } };
    expect((await checkServerVersion('0.12.6')).latestVersion).toBe('v1.0.0');
    expect(await checkServerVersion('')).toMatchObject({ error: true, latestVersion: null });
  });
});

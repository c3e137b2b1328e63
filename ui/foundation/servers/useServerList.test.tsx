import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { freshPlatform, serviceTarget, settle } from '../../test/harness';
import { ConfigProvider, useConfig } from '../config/ConfigProvider';
import { startFakeOllama } from '../../../tools/fake-ollama/server';
import { normalizeServers, serverStatus } from './servers';
import { useServerList } from './useServerList';

const wrapper = ({ children }: { children: ReactNode }) => <ConfigProvider>{children}</ConfigProvider>;
const host = serviceTarget;

async function mountList() {
  const hook = renderHook(() => useServerList(), { wrapper });
  await act(() => settle(10));
  return hook;
}

const stored = (p: ReturnType<typeof freshPlatform>) =>
  (p.readStoreFile('config.json')!.config as { servers: Record<string, unknown>[] }).servers;

describe('normalizeServers', () => {
  it('fills missing status fields, keeps stored ones, and activates the first when none is active', () => {
    expect(
      normalizeServers([
        { id: 'a', name: 'A', url: 'u', active: null, latency: 12, version: '0.9' },
        { id: 'b', name: 'B', url: 'v', isConnected: true, lastChecked: 5 },
      ]),
    ).toEqual([
      { id: 'a', name: 'A', url: 'u', active: true, isConnected: false, lastChecked: 0, latency: 12, version: '0.9' },
      { id: 'b', name: 'B', url: 'v', active: false, isConnected: true, lastChecked: 5 },
    ]);
    expect(normalizeServers([])).toBeNull();
    expect(normalizeServers(undefined)).toBeNull();
  });
});

describe('server status', () => {
  it('is unknown for status stored by an earlier run, until the start-up check answers', async () => {
    const stale = { id: 'a', name: 'A', url: 'u', active: true, isConnected: true, latency: 4, version: '0.1', lastChecked: 5 };
    const [shown] = normalizeServers([stale], 10)!;
    expect(shown).toEqual({ id: 'a', name: 'A', url: 'u', active: true, isConnected: false, lastChecked: 0 });
    expect([serverStatus(shown), serverStatus({ isConnected: false, lastChecked: 9 }), serverStatus(stale)]).toEqual([
      'unknown',
      'failed',
      'connected',
    ]);

    const fake = await startFakeOllama();
    try {
      const other = { id: 'z', name: 'Z', url: 'http://127.0.0.1:9', active: false };
      const p = freshPlatform({ files: { 'config.json': { config: { servers: [other, { ...stale, url: fake.url, isConnected: false }] } } } });
      const { result } = await mountList();
      await vi.waitFor(() => expect(serverStatus(result.current.servers[1])).toBe('connected'));
      await vi.waitFor(() => expect(serverStatus(result.current.servers[0])).toBe('failed'));
      // The selected server is asked first (and timed twice, as it answers).
      expect(p.callsOf('fetch_request').map((a) => a.request.url)).toEqual([
        `${fake.url}/api/version`,
        `${fake.url}/api/version`,
        'http://127.0.0.1:9/api/version',
      ]);
    } finally {
      await fake.close();
    }
  });
});

describe('the server list', () => {
  it('after a failed settings load shows "Local Server" and never writes the list, even once the file reads again', async () => {
    const servers = [{ id: 'a', name: 'A', url: 'http://a', active: true, isConnected: false, lastChecked: 0 }];
    const p = freshPlatform({ files: { 'config.json': { config: { servers } } }, secrets: { a: 'pa' } });
    p.fail('plugin:store|get', 'the store is busy', 1);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { result } = await mountList();
    expect(result.current.servers.map((s) => s.name)).toEqual(['Local Server']);
    await act(() => result.current.selectServer('local'));
    await act(() => result.current.addServer('New', 'http://new'));
    await act(() => settle());
    expect(stored(p)).toEqual(servers);
    expect(p.secrets.get('a')).toBe('pa');
  });

  it('never saves two active servers', async () => {
    const p = freshPlatform({
      files: {
        'config.json': {
          config: {
            servers: [
              { id: 'a', name: 'A', url: 'http://a', active: true },
              { id: 'b', name: 'B', url: 'http://b', active: true },
            ],
          },
        },
      },
    });
    const { result } = await mountList();
    expect(result.current.servers.map((s) => s.active)).toEqual([true, false]);
    await act(() => result.current.addServer('C', 'http://c'));
    await act(() => settle());
    expect(stored(p).map((s) => s.active)).toEqual([true, false, false]);
    await act(() => result.current.removeServer(result.current.servers[0].id));
    expect(stored(p).map((s) => s.active)).toEqual([true, false]);
  });

  it('adding a server puts it first, selects it, points the service at it and keeps its password out of the file', async () => {
    const p = freshPlatform();
    const { result } = await mountList();
    await act(() => result.current.addServer('Remote', 'http://remote:11434', 'ada', 'pw'));
    await act(() => settle());
    expect(result.current.servers.map((s) => s.name)).toEqual(['Remote', 'Local Server']);
    expect(result.current.selectedServerId).toBe(result.current.servers[0].id);
    expect(host()).toEqual({ url: 'http://remote:11434', username: 'ada', password: 'pw' });
    const id = result.current.servers[0].id;
    expect(p.secrets.get(id)).toBe('pw');
    expect(p.files.get('config.json')).not.toContain('"pw"');
  });

  it('removing servers selects the next active one, and the last brings back "Local Server"', async () => {
    const p = freshPlatform({
      files: {
        'config.json': {
          config: {
            servers: [
              { id: 'a', name: 'A', url: 'http://a', active: true, isConnected: false, lastChecked: 0 },
              { id: 'b', name: 'B', url: 'http://b', active: false, isConnected: false, lastChecked: 0 },
            ],
          },
        },
      },
    });
    const { result } = await mountList();
    await act(() => result.current.removeServer('a'));
    await act(() => settle());
    expect(result.current.selectedServerId).toBe('b');
    expect(host()?.url).toBe('http://b');
    await act(() => result.current.removeServer('b'));
    await act(() => settle(10));
    expect(result.current.servers.map((s) => s.id)).toEqual(['local']);
    expect(stored(p).map((s) => s.id)).toEqual(['local']);
  });

  it('editing the selected server re-points the service without a new selection', async () => {
    freshPlatform();
    const { result } = await mountList();
    await act(() => result.current.updateServer('local', { url: 'http://127.0.0.1:9999' }));
    await act(() => settle());
    expect(result.current.selectedServerId).toBe('local');
    expect(host()?.url).toBe('http://127.0.0.1:9999');
  });

  it('selecting an unknown id only warns', async () => {
    const p = freshPlatform();
    const { result } = await mountList();
    const writes = p.callsOf('plugin:store|set').length;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await act(() => result.current.selectServer('nope'));
    expect(warn).toHaveBeenCalledWith('Server with id nope not found');
    expect(p.callsOf('plugin:store|set')).toHaveLength(writes);
  });

  it('a new latency alone is shown without a new settings object, and kept when the settings change', async () => {
    freshPlatform();
    const seen: unknown[] = [];
    const hook = renderHook(
      () => {
        const list = useServerList();
        const { config } = useConfig();
        if (seen.at(-1) !== config) seen.push(config);
        return list;
      },
      { wrapper },
    );
    await act(() => settle(10));
    const { result } = hook;
    // The start-up check of the local address (nothing answers there) comes
    // first, however slowly, so that its answer cannot land after the ones below.
    await vi.waitFor(() => expect(serverStatus(result.current.servers[0])).toBe('failed'), { timeout: 60_000 });
    act(() => result.current.applyServerHealth('local', { isConnected: true, latency: 7, version: '0.12.0', lastChecked: Date.now() }));
    const objects = seen.length;
    act(() => result.current.applyServerHealth('local', { latency: 9, lastChecked: Date.now() }));
    expect(result.current.servers[0].latency).toBe(9);
    expect(seen).toHaveLength(objects);
    // A settings change (before the check that follows an added server).
    await act(() => result.current.addServer('Second', 'http://127.0.0.1:9'));
    expect(result.current.servers).toHaveLength(2);
    expect(result.current.servers.find((s) => s.id === 'local')).toMatchObject({ isConnected: true, latency: 9 });
  });

  it('keeps health results in memory only', async () => {
    const p = freshPlatform();
    const { result } = await mountList();
    const before = p.files.get('config.json');
    act(() => result.current.applyServerHealth('local', { isConnected: true, latency: 7, version: '0.12.0', lastChecked: Date.now() }));
    expect(result.current.servers[0]).toMatchObject({ isConnected: true, latency: 7, version: '0.12.0' });
    expect(p.files.get('config.json')).toBe(before);
  });
});

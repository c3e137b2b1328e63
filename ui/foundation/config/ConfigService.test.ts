import { describe, expect, it, vi } from 'vitest';
import { freshPlatform, logged } from '../../test/harness';
import {
  getConfigItem,
  loadStoredConfig,
  setConfigItem,
  updateStoredConfig,
  withoutVersion,
} from './ConfigService';
import { DEFAULT_CONFIG } from './types';

const server = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: id,
  url: `http://${id}:11434`,
  active: false,
  isConnected: false,
  lastChecked: 0,
  ...extra,
});

describe('loading the settings', () => {
  it('gives the defaults with the shell version for an empty store, and writes nothing', async () => {
    const p = freshPlatform({ version: '2.9.1' });
    const config = await loadStoredConfig();
    expect(config).toEqual({ ...DEFAULT_CONFIG, appVersion: '2.9.1' });
    expect(p.files.has('config.json')).toBe(false);
    expect(p.callsOf('plugin:store|set')).toEqual([]);
  });

  it('overlays the stored object on the defaults, one level deep for "chat", ignoring a stored version', async () => {
    freshPlatform({
      version: '2.9.1',
      files: {
        'config.json': {
          config: {
            theme: 'dark',
            appVersion: '0.0.1',
            futureKey: { kept: true },
            chat: { temperature: { global: 0.2 } },
          },
        },
      },
    });
    const config = await loadStoredConfig();
    expect(config.theme).toBe('dark');
    expect(config.appVersion).toBe('2.9.1');
    expect(config.futureKey).toEqual({ kept: true });
    // A stored member replaces the whole default member; missing members come from the defaults.
    expect(config.chat.temperature).toEqual({ global: 0.2 });
    expect(config.chat.top_k).toEqual({ global: 40, perModel: {} });
    expect(config.language).toBe('auto');
  });

  it('falls back to "0.1.0" when the shell cannot tell the version', async () => {
    const p = freshPlatform();
    p.fail('plugin:app|version');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect((await loadStoredConfig()).appVersion).toBe('0.1.0');
    expect(logged(error)).toContain('Failed to get app version:');
  });

  it('returns defaults when the file cannot be read', async () => {
    freshPlatform({ files: { 'config.json': '{ not json' } });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const config = await loadStoredConfig();
    expect(config.theme).toBe('system');
    expect(logged(error)).toContain('Failed to load config:');
  });
});

describe('updating the settings', () => {
  it('writes every key merged over the file, keeps unknown keys and never writes the version', async () => {
    const p = freshPlatform({ files: { 'config.json': { config: { futureKey: 1, appVersion: '9.9.9' } } } });
    await updateStoredConfig({ sidebarWidth: 250, appVersion: '1.2.3' });
    const written = p.readStoreFile('config.json')!.config as Record<string, unknown>;
    expect(written).toEqual({ ...withoutVersion(DEFAULT_CONFIG), sidebarWidth: 250, futureKey: 1 });
    expect(written).not.toHaveProperty('appVersion');
  });

  it('refuses to set the version through setConfigItem', async () => {
    const p = freshPlatform();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await setConfigItem('appVersion', '5.0.0');
    expect(p.callsOf('plugin:store|set')).toEqual([]);
    expect(warn).toHaveBeenCalledOnce();
  });

  it('fails instead of writing defaults over a file it could not read', async () => {
    const original = '{"config": {"theme": "dark"'; // cut short
    const p = freshPlatform({ files: { 'config.json': original } });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(updateStoredConfig({ sidebarWidth: 300 })).rejects.toBeDefined();
    await expect(setConfigItem('theme', 'light')).rejects.toBeDefined();
    expect(p.files.get('config.json')).toBe(original);
  });

  it('applies quick updates one after another, so none undoes another', async () => {
    const p = freshPlatform();
    await Promise.all([
      updateStoredConfig({ sidebarWidth: 300 }),
      setConfigItem('theme', 'dark'),
      updateStoredConfig({ servers: [server('a')] }),
      setConfigItem('language', 'zh'),
    ]);
    const written = p.readStoreFile('config.json')!.config as Record<string, unknown>;
    expect(written).toMatchObject({ sidebarWidth: 300, theme: 'dark', language: 'zh', servers: [server('a')] });
  });

  it('getConfigItem reads the merged value', async () => {
    freshPlatform({ files: { 'config.json': { config: { theme: 'light' } } } });
    expect(await getConfigItem('theme')).toBe('light');
    expect(await getConfigItem('enableTelemetry')).toBe(true);
  });
});

describe('server passwords', () => {
  it('go to the secret store, never to the file or a log line, and come back at load', async () => {
    const p = freshPlatform();
    const log = console.log as unknown as { mock: { calls: unknown[][] } };
    await updateStoredConfig({ servers: [server('a', { username: 'ada', password: 's3cret' })] });
    expect(p.secrets.get('a')).toBe('s3cret');
    expect(p.files.get('config.json')).not.toContain('s3cret');
    const loaded = await loadStoredConfig();
    expect(loaded.servers[0]).toMatchObject({ id: 'a', username: 'ada', password: 's3cret' });
    await getConfigItem('servers');
    expect(logged(log)).not.toContain('s3cret');
  });

  it('are taken from an older file at once and moved to the secret store at the next write', async () => {
    const p = freshPlatform({
      files: { 'config.json': { config: { servers: [server('old', { username: 'u', password: 'legacy' })] } } },
    });
    expect((await loadStoredConfig()).servers[0].password).toBe('legacy');
    await updateStoredConfig({ theme: 'dark' });
    expect(p.secrets.get('old')).toBe('legacy');
    expect(p.files.get('config.json')).not.toContain('legacy');
    expect((await loadStoredConfig()).servers[0].password).toBe('legacy');
  });

  it('are removed with their server, or when the record no longer has one', async () => {
    const p = freshPlatform({ secrets: { a: 'pa', b: 'pb' } });
    await updateStoredConfig({ servers: [server('a', { password: 'pa' }), server('b', { password: 'pb' })] });
    await updateStoredConfig({ servers: [server('a')] });
    expect([...p.secrets.keys()]).toEqual([]);
  });

  it('are never deleted because they could not be read', async () => {
    const p = freshPlatform({
      files: { 'config.json': { config: { servers: [server('a', { username: 'u' })] } } },
      secrets: { a: 'kept' },
    });
    p.fail('plugin:secrets|get', 'the keyring is locked');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const loaded = await loadStoredConfig();
    expect(loaded.servers[0].password).toBeUndefined();
    await updateStoredConfig({ servers: loaded.servers, theme: 'dark' });
    expect(p.secrets.get('a')).toBe('kept');
    expect(p.callsOf('plugin:secrets|delete')).toEqual([]);
  });
});

describe('a password that could not be read', () => {
  it('is kept when a later write of the list reads fine, and the mark never reaches the file', async () => {
    const p = freshPlatform({
      files: { 'config.json': { config: { servers: [server('a', { username: 'u' }), server('b')] } } },
      secrets: { a: 'kept' },
    });
    p.fail('plugin:secrets|get', 'the keyring is locked', 1);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const loaded = await loadStoredConfig();
    const a = loaded.servers.find((s) => s.id === 'a')!;
    expect(a.password).toBeUndefined();
    expect(a.passwordUnreadable).toBe(true);
    // Selecting b writes the page's list; the keyring answers again by now.
    await updateStoredConfig({ servers: loaded.servers.map((s) => ({ ...s, active: s.id === 'b' })) });
    expect(p.secrets.get('a')).toBe('kept');
    expect(p.callsOf('plugin:secrets|delete')).toEqual([]);
    expect(p.files.get('config.json')).not.toContain('passwordUnreadable');
    expect((await loadStoredConfig()).servers[0]).toMatchObject({ id: 'a', password: 'kept' });
  });
});

describe('a failed save', () => {
  it('leaves the store holding the previous object, so neither autosave nor the next update writes it', async () => {
    const p = freshPlatform({ files: { 'config.json': { config: { theme: 'dark', servers: [server('a')] } } } });
    p.fail('plugin:store|save', 'disk full', 1);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(updateStoredConfig({ theme: 'light', servers: [] })).rejects.toBe('disk full');
    await new Promise((r) => setTimeout(r, 250)); // past the store's automatic save
    expect(p.readStoreFile('config.json')!.config).toMatchObject({ theme: 'dark', servers: [server('a')] });
    await updateStoredConfig({ sidebarWidth: 300 });
    expect(p.readStoreFile('config.json')!.config).toMatchObject({ theme: 'dark', sidebarWidth: 300, servers: [server('a')] });
  });

  it('deletes no password: entries of removed servers go only after the save', async () => {
    const p = freshPlatform({ files: { 'config.json': { config: { servers: [server('a')] } } }, secrets: { a: 'pa' } });
    await loadStoredConfig();
    p.fail('plugin:store|save', 'disk full', 1);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(updateStoredConfig({ servers: [] })).rejects.toBe('disk full');
    expect(p.secrets.get('a')).toBe('pa');
    await updateStoredConfig({ servers: [] });
    expect(p.secrets.has('a')).toBe(false);
  });
});

describe('single keys', () => {
  it('are read without asking the secret store, except the server list', async () => {
    const p = freshPlatform({
      files: { 'config.json': { config: { theme: 'dark', servers: [server('a'), server('b')] } } },
      secrets: { a: 'pa' },
    });
    expect(await getConfigItem('theme')).toBe('dark');
    expect(await getConfigItem('language')).toBe('auto');
    expect(p.callsOf('plugin:secrets|get')).toEqual([]);
    expect((await getConfigItem('servers'))?.[0].password).toBe('pa');
    expect(p.callsOf('plugin:secrets|get')).toHaveLength(2);
  });

  it('writes of other keys leave the secret store alone', async () => {
    const p = freshPlatform({ files: { 'config.json': { config: { servers: [server('a')] } } }, secrets: { a: 'pa' } });
    await setConfigItem('theme', 'dark');
    expect(p.callsOf('plugin:secrets|get')).toEqual([]);
    expect(p.callsOf('plugin:secrets|delete')).toEqual([]);
    expect(p.secrets.get('a')).toBe('pa');
  });
});

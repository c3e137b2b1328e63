import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { freshPlatform, settle } from '../../test/harness';
import { ConfigProvider, useConfig } from './ConfigProvider';

const wrapper = ({ children }: { children: ReactNode }) => <ConfigProvider>{children}</ConfigProvider>;

describe('ConfigProvider', () => {
  it('refuses updates before the first load has finished', async () => {
    const p = freshPlatform();
    let release!: () => void;
    p.handle('plugin:app|version', () => new Promise((r) => (release = () => r('2.9.1'))));
    const { result } = renderHook(() => useConfig(), { wrapper });
    await act(() => settle()); // the load now waits for the version
    expect(result.current.loading).toBe(true);
    expect(result.current.config).toBeUndefined();
    expect(await result.current.updateConfig({ theme: 'dark' })).toBe(false);
    expect(result.current.updateConfigInMemory({ theme: 'dark' })).toBe(false);
    await act(async () => release());
    await act(() => settle());
    expect(result.current.loading).toBe(false);
    expect(result.current.config?.appVersion).toBe('2.9.1');
    expect(p.callsOf('plugin:store|set')).toEqual([]);
  });

  it('merges successful updates into a new object, and keeps the error of a failed one', async () => {
    const p = freshPlatform();
    const { result } = renderHook(() => useConfig(), { wrapper });
    await act(() => settle());
    const first = result.current.config;
    let ok = false;
    await act(async () => {
      ok = await result.current.updateConfig({ sidebarWidth: 300 });
    });
    expect(ok).toBe(true);
    expect(result.current.config).not.toBe(first);
    expect(result.current.config?.sidebarWidth).toBe(300);

    p.fail('plugin:store|save', 'disk full');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => {
      ok = await result.current.updateConfig({ sidebarWidth: 350 });
    });
    expect(ok).toBe(false);
    expect(result.current.config?.sidebarWidth).toBe(300);
    expect(result.current.error).toBe('disk full');

    act(() => void result.current.updateConfigInMemory({ enableVibrancy: true }));
    expect(result.current.config?.enableVibrancy).toBe(true);
    expect(p.readStoreFile('config.json')).toMatchObject({ config: { enableVibrancy: false } });
  });

  it('useConfig outside its provider says so', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useConfig())).toThrow('useConfigContext must be used within a ConfigProvider');
  });
});

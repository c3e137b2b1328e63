// The model hooks against the fake Ollama server over the real relay double,
// with usage times from a real SQLite.
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { initialisedDatabase, reloadPage } from '../db/testing';
import { initDatabase } from '../db/migrations';
import { OllamaService } from '../ollama/OllamaService';
import { DownloadTaskRegistry } from '../ollama/downloadTasks';
import type { LocalModel } from '../ollama/types';
import { Analytics } from '../foundation/analytics/Analytics';
import type { PlatformDouble } from '../test/platform-double';
import { LOAD_MODELS_ERROR, reuseUnchanged, sortByLastUse, useLocalModels } from './useLocalModels';
import { RUNNING_MODELS_POLL_MS, useRunningModels } from './useRunningModels';


let fake: FakeOllama;
let platform: PlatformDouble;
let sqlite: Awaited<ReturnType<typeof initialisedDatabase>>['sqlite'];
const service = OllamaService.getInstance();

beforeAll(async () => {
  fake = await startFakeOllama({ tokenRate: 5000, pullStepMs: 0 });
});
afterAll(() => fake.close());
beforeEach(async () => {
  fake.control.reset();
  ({ platform, sqlite } = await initialisedDatabase());
  service.updateHost(fake.url);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(service, 'sleep').mockResolvedValue();
  const registry = DownloadTaskRegistry.getInstance();
  for (const t of registry.getTasks()) registry.removeTask(t.id);
});

const names = (list: LocalModel[]) => list.map((m) => m.name);
const apiCalls = (path: string) =>
  [...platform.callsOf('fetch_request'), ...platform.callsOf('fetch_stream_request')].filter((a) =>
    String(a.url ?? (a as { request?: { url?: string } }).request?.url ?? JSON.stringify(a)).includes(path),
  );

async function loaded(enabled = true) {
  const hook = renderHook(({ on }) => useLocalModels(on), { initialProps: { on: enabled } });
  if (enabled) await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
  return hook;
}

describe('sortByLastUse', () => {
  const m = (name: string, modified: string) =>
    ({ name, model: name, modified_at: modified, size: 0, digest: '', details: { families: [] } }) as LocalModel;
  it('puts used models first, latest use first, then the rest by latest change; SQLite times count as UTC', () => {
    const list = [m('a', '2025-01-05T00:00:00Z'), m('b', '2025-01-09T00:00:00Z'), m('c', '2025-01-01T00:00:00Z'), m('d', '2025-01-02T00:00:00Z')];
    // 10:30 in SQLite's form is UTC, so it is later than 12:00+02:00 (10:00 UTC).
    const usage = { c: '2025-02-01 10:30:00', d: '2025-02-01T12:00:00+02:00' };
    expect(names(sortByLastUse(list, usage))).toEqual(['c', 'd', 'b', 'a']);
  });
});

describe('reuseUnchanged', () => {
  const rec = (name: string, digest = 'd') => ({ name, model: name, modified_at: '', size: 1, digest, details: { families: [] } }) as LocalModel;
  it('keeps the previous list when nothing changed, and unchanged records otherwise', () => {
    const before = [rec('a'), rec('b')];
    expect(reuseUnchanged(before, [rec('a'), rec('b')])).toBe(before);
    const after = reuseUnchanged(before, [rec('b'), rec('a', 'new'), rec('c')]);
    expect(after[0]).toBe(before[1]);
    expect(after[1]).not.toBe(before[0]);
    expect(names(after)).toEqual(['b', 'a', 'c']);
    expect(names(reuseUnchanged(before, [rec('a')]))).toEqual(['a']);
  });
});

describe('useLocalModels', () => {
  it('makes no request and stays loading while not enabled; loads once enabled, ordered by last use', async () => {
    sqlite.prepare("INSERT INTO model_usage (model_id, last_used_at) VALUES ('phi3:mini', datetime('now', '-1 hour')), ('llava:7b', datetime('now'))").run();
    const hook = await loaded(false);
    await act(async () => {});
    expect(hook.result.current.isLoading).toBe(true);
    expect(apiCalls('/api/tags')).toHaveLength(0);
    hook.rerender({ on: true });
    await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
    const { localModels, sortedLocalModels } = hook.result.current;
    expect(localModels).toHaveLength(13);
    expect(names(sortedLocalModels).slice(0, 3)).toEqual(['llava:7b', 'phi3:mini', 'gpt-oss:120b-cloud']);
    expect(localModels.find((x) => x.name === 'gemma3:4b')!.capabilities).toEqual(['completion', 'vision']);
  });

  it('orders by last use once the database opens, when the first list came before it', async () => {
    sqlite.prepare("INSERT INTO model_usage (model_id, last_used_at) VALUES ('phi3:mini', datetime('now'))").run();
    // A page start: the list is asked before the database is open.
    reloadPage();
    const hook = await loaded();
    expect(hook.result.current.sortedLocalModels[0].name).not.toBe('phi3:mini');
    await act(() => initDatabase());
    await waitFor(() => expect(hook.result.current.sortedLocalModels[0].name).toBe('phi3:mini'));
  });

  it('a failed visible reload empties the list with its error; a failed silent one keeps both; a good one clears the error', async () => {
    const hook = await loaded();
    fake.control.fail({ path: '/api/tags', mode: 'status', status: 500, message: 'boom' });
    let ok: boolean | undefined;
    await act(async () => void (ok = await hook.result.current.silentRefreshModels()));
    expect(ok).toBe(false);
    expect(hook.result.current.localModels).toHaveLength(13);
    expect(hook.result.current.error).toBeNull();
    fake.control.fail({ path: '/api/tags', mode: 'refuse' });
    await act(() => hook.result.current.refreshModels());
    expect(hook.result.current.localModels).toEqual([]);
    expect(hook.result.current.error).toBe('Failed to fetch models from Ollama. Please check your connection and try again.');
    // The notice names the server that did not answer.
    expect(hook.result.current.errorServer).toMatchObject({ url: fake.url, answered: false });
    await act(async () => void (ok = await hook.result.current.silentRefreshModels()));
    expect(ok).toBe(true);
    expect(hook.result.current.error).toBeNull();
    expect(hook.result.current.errorServer).toBeNull();
  });

  it('select all takes the rows given (the visible ones) and a second press clears; single toggles keep order', async () => {
    const hook = await loaded();
    const r = () => hook.result.current;
    act(() => r().toggleSelection('qwen3:8b'));
    act(() => r().toggleSelection('phi3:mini'));
    act(() => r().toggleSelection('qwen3:8b'));
    act(() => r().toggleSelection('llava:7b'));
    expect(r().selectedModels).toEqual(['phi3:mini', 'llava:7b']);
    act(() => r().toggleSelectAll(['phi3:mini', 'gemma3:4b']));
    expect(r().selectedModels).toEqual(['phi3:mini', 'gemma3:4b']);
    act(() => r().toggleSelectAll(['phi3:mini', 'gemma3:4b']));
    expect(r().selectedModels).toEqual([]);
    act(() => r().toggleSelectAll());
    expect(r().selectedModels).toHaveLength(13);
    act(() => r().clearSelection());
    expect(r().selectedModels).toEqual([]);
  });

  it('deletes three selected models where one fails: counts, error text, empty selection, reloaded list', async () => {
    const hook = await loaded();
    const r = () => hook.result.current;
    let counts;
    await act(async () => void (counts = await r().deleteSelectedModels()));
    expect(counts).toEqual({ success: 0, failed: 0, total: 0 });
    expect(apiCalls('/api/delete')).toHaveLength(0);

    for (const id of ['phi3:mini', 'llava:7b', 'gemma3:4b']) act(() => r().toggleSelection(id));
    fake.control.fail({ path: '/api/delete', mode: 'status', status: 500, message: 'disk busy' });
    await act(async () => void (counts = await r().deleteSelectedModels()));
    expect(counts).toEqual({ success: 2, failed: 1, total: 3 });
    // The failed model is named with the server's reason; the message stays until dismissed or a later reload succeeds.
    expect(r().actionError).toMatch(/^Deleted 2 models successfully, 1 failed\. (phi3:mini|llava:7b|gemma3:4b): 500 Internal Server Error: disk busy$/);
    expect(r().selectedModels).toEqual([]);
    expect(r().deletingModels).toEqual([]);
    expect(r().localModels).toHaveLength(11);
    act(() => r().dismissActionError());
    expect(r().actionError).toBeNull();
  });

  it('bulk delete limited to the shown rows leaves a hidden selected model alone', async () => {
    const hook = await loaded();
    const r = () => hook.result.current;
    act(() => r().toggleSelection('phi3:mini'));
    act(() => r().toggleSelection('llava:7b'));
    let counts;
    await act(async () => void (counts = await r().deleteSelectedModels(['llava:7b'])));
    expect(counts).toEqual({ success: 1, failed: 0, total: 1 });
    expect(names(r().localModels)).toContain('phi3:mini');
    expect(names(r().localModels)).not.toContain('llava:7b');
  });

  it('deletes one model, or reports which one failed', async () => {
    const hook = await loaded();
    const r = () => hook.result.current;
    let ok;
    await act(async () => void (ok = await r().deleteModel('phi3:mini')));
    expect(ok).toBe(true);
    expect(names(r().localModels)).not.toContain('phi3:mini');
    await act(async () => void (ok = await r().deleteModel('no-such:model')));
    expect(ok).toBe(false);
    expect(r().actionError).toBe("Failed to delete model no-such:model: 404 Not Found: model 'no-such:model' not found");
  });

  it('a pull resolves true and reloads the list; a failed pull resolves false with its error and an error task', async () => {
    const hook = await loaded();
    const r = () => hook.result.current;
    let ok;
    await act(async () => void (ok = await r().pullModel('smollm2:135m')));
    expect(ok).toBe(true);
    await waitFor(() => expect(names(r().localModels)).toContain('smollm2:135m'));
    await act(async () => void (ok = await r().pullModel('no-such-model')));
    expect(ok).toBe(false);
    expect(r().actionError).toBe('Failed to pull model no-such-model: pull model manifest: file does not exist');
    const failed = DownloadTaskRegistry.getInstance().getTasks().find((t) => t.modelName === 'no-such-model');
    expect(failed).toMatchObject({ status: 'error', error: 'pull model manifest: file does not exist' });
    // The failure goes with the next reload that succeeds, silent or visible.
    await act(async () => void (await r().silentRefreshModels()));
    expect(r().actionError).toBeNull();
  });

  it('a retried pull goes through the pull handler: the list reloads and the old task is replaced', async () => {
    const hook = await loaded();
    const r = () => hook.result.current;
    const tracked = vi.spyOn(Analytics, 'trackModelPulled');
    fake.control.fail({ path: '/api/pull', mode: 'status', status: 500, message: 'registry down', count: 10 });
    await act(async () => void (await r().pullModel('smollm2:135m')));
    const registry = DownloadTaskRegistry.getInstance();
    const failed = registry.getTasks().find((t) => t.modelName === 'smollm2:135m')!;
    expect(failed.status).toBe('error');
    fake.control.reset();
    let ok;
    await act(async () => void (ok = await r().pullModel('smollm2:135m', failed.id)));
    expect(ok).toBe(true);
    expect(registry.getTask(failed.id)).toBeUndefined();
    expect(registry.getTasks().find((t) => t.modelName === 'smollm2:135m')?.status).toBe('completed');
    await waitFor(() => expect(names(r().localModels)).toContain('smollm2:135m'), { timeout: 10_000 });
    expect(tracked).toHaveBeenLastCalledWith('smollm2:135m', true);
    // The reload after the good pull took the old failure away as well.
    expect(r().actionError).toBeNull();
  });
});

describe('answers and servers', () => {
  let other: FakeOllama;
  beforeAll(async () => {
    other = await startFakeOllama({ tokenRate: 5000, pullStepMs: 0, preset: 'many:3' });
  });
  afterAll(() => other.close());
  beforeEach(() => {
    other.control.reset();
    other.control.usePreset('many:3');
  });
  const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

  it('a late answer of a server the user left, success or failure, changes nothing of the current lists', async () => {
    await service.streamChat('qwen3:8b', [{ id: 'm1', role: 'user', content: 'hi' }], () => {}, { temperature: 0.7, top_p: 0.9, top_k: 40 });
    const local = await loaded();
    const running = renderHook(() => useRunningModels(true, true, 'a'));
    await waitFor(() => expect(running.result.current.runningModels.map((m) => m.name)).toEqual(['qwen3:8b']));
    other.control.set({ startDelayMs: 1200 });
    for (const fault of [false, true]) {
      if (fault) {
        other.control.fail({ path: '/api/tags', mode: 'status', status: 500, message: 'late failure' });
        other.control.fail({ path: '/api/ps', mode: 'status', status: 500, message: 'late failure' });
      }
      const asked = other.control.state().requests['/api/tags'] ?? 0;
      act(() => service.updateHost(other.url));
      await waitFor(() => expect(other.control.state().requests['/api/tags'] ?? 0).toBe(asked + 1));
      act(() => service.updateHost(fake.url));
      await waitFor(() => expect(local.result.current.localModels).toHaveLength(13));
      await waitFor(() => expect(running.result.current.runningModels).toHaveLength(1));
      await act(() => sleep(1800));
      expect(local.result.current.localModels).toHaveLength(13);
      expect([local.result.current.error, local.result.current.isLoading]).toEqual([null, false]);
      expect(running.result.current.runningModels.map((m) => m.name)).toEqual(['qwen3:8b']);
      expect(running.result.current.error).toBeNull();
    }
    running.unmount();
  });

  it('pointing the service at another server empties the lists and loads that server at once; nothing is asked before enabled', async () => {
    const local = await loaded();
    const selected = local.result.current.localModels[0].model;
    act(() => local.result.current.toggleSelection(selected));
    const idle = renderHook(() => useRunningModels(false, true, 'a'));
    let ok: boolean | undefined;
    await act(async () => void (ok = await idle.result.current.silentRefreshRunningModels()));
    expect(ok).toBe(false);
    expect(apiCalls('/api/ps')).toHaveLength(0);
    idle.unmount();

    act(() => service.updateHost(other.url));
    expect(local.result.current.localModels).toEqual([]);
    expect(local.result.current.selectedModels).toEqual([]);
    await waitFor(() => expect(local.result.current.localModels).toHaveLength(3));
    // The same address and credentials again are no change.
    const asked = other.control.state().requests['/api/tags'];
    act(() => service.updateHost(other.url, undefined, undefined, undefined, 'renamed'));
    await act(() => sleep(100));
    expect(other.control.state().requests['/api/tags']).toBe(asked);
  });

  it('says what the server answered, and keeps the connection hint for no answer', async () => {
    other.control.set({ auth: 'ann:pw' });
    act(() => service.updateHost(other.url));
    const local = await loaded();
    expect(local.result.current.error).toBe('401 Unauthorized: unauthorized');
    other.control.fail({ path: '/api/tags', mode: 'refuse' });
    act(() => service.updateHost(other.url, 'ann', 'pw'));
    await waitFor(() => expect(local.result.current.error).toBe(LOAD_MODELS_ERROR));
  });

  it('drops models that left the list from the selection', async () => {
    const local = await loaded();
    act(() => local.result.current.toggleSelection('phi3:mini'));
    act(() => local.result.current.toggleSelection('llava:7b'));
    await fetch(`${fake.url}/api/delete`, { method: 'DELETE', body: JSON.stringify({ model: 'phi3:mini' }) });
    await act(() => local.result.current.silentRefreshModels());
    expect(local.result.current.selectedModels).toEqual(['llava:7b']);
  });
});

describe('useRunningModels', () => {
  it('loads visibly on first activation and after a server change, silently on return, and polls only while active', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await service.streamChat('qwen3:8b', [{ id: 'm1', role: 'user', content: 'hi' }], () => {}, { temperature: 0.7, top_p: 0.9, top_k: 40 });
      const hook = renderHook(({ enabled, active, server }) => useRunningModels(enabled, active, server), {
        initialProps: { enabled: false, active: true, server: 'a' },
      });
      await act(async () => {});
      expect(hook.result.current.isLoading).toBe(true);
      expect(apiCalls('/api/ps')).toHaveLength(0);

      hook.rerender({ enabled: true, active: true, server: 'a' });
      await waitFor(() => expect(hook.result.current.runningModels.map((m) => m.name)).toEqual(['qwen3:8b']));
      const before = apiCalls('/api/ps').length;
      await act(() => vi.advanceTimersByTimeAsync(RUNNING_MODELS_POLL_MS));
      expect(apiCalls('/api/ps').length).toBe(before + 1);

      hook.rerender({ enabled: true, active: false, server: 'a' });
      const stopped = apiCalls('/api/ps').length;
      await act(() => vi.advanceTimersByTimeAsync(RUNNING_MODELS_POLL_MS * 2));
      expect(apiCalls('/api/ps').length).toBe(stopped);

      const loading: boolean[] = [];
      hook.rerender({ enabled: true, active: true, server: 'a' });
      loading.push(hook.result.current.isLoading);
      await waitFor(() => expect(apiCalls('/api/ps').length).toBe(stopped + 1));
      hook.rerender({ enabled: true, active: true, server: 'b' });
      loading.push(hook.result.current.isLoading);
      expect(loading).toEqual([false, true]);
      await waitFor(() => expect(hook.result.current.isLoading).toBe(false));

      let ok;
      await act(async () => void (ok = await hook.result.current.unloadModel('qwen3:8b')));
      expect(ok).toBe(true);
      expect(hook.result.current.runningModels).toEqual([]);
      hook.unmount();
    } finally {
      vi.useRealTimers();
    }
  });

  it('reports a failed visible load and a failed unload', async () => {
    fake.control.fail({ path: '/api/ps', mode: 'refuse' });
    const hook = renderHook(() => useRunningModels(true, true, 'a'));
    await waitFor(() => expect(hook.result.current.error).toBe('Failed to fetch running models from Ollama. Please check your connection and try again.'));
    let ok;
    await act(async () => void (ok = await hook.result.current.unloadModel('nope:1b')));
    expect(ok).toBe(false);
    expect(hook.result.current.error).toBe("Failed to unload model nope:1b: 404 Not Found: model 'nope:1b' not found");
    hook.unmount();
  });
});

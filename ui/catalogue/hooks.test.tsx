import { act, renderHook, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPlatform, logged } from '../test/harness';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { initModelCatalog, ModelCatalogService, resetCatalogForTests } from './catalog';
import { LIBRARY_SETTING_ERROR, LIBRARY_STATUS_ERROR, LIST_FETCH_ERROR, MODEL_NOT_IN_LIBRARY_ERROR } from './errors';
import { useModelDetail } from './useModelDetail';
import { useOnlineModels } from './useOnlineModels';
import type { OnlineModelPage } from './types';


let fake: FakeOllama;
let double: ReturnType<typeof freshPlatform>;

const library = (update: object) => fetch(`${fake.url}/__library`, { method: 'POST', body: JSON.stringify(update) });
const searches = () =>
  double
    .callsOf('fetch_request')
    .map((a) => new URL(a.request.url))
    .filter((u) => u.pathname === '/search')
    .map((u) => u.search);

beforeAll(async () => {
  fake = await startFakeOllama();
});
afterAll(() => fake.close());
beforeEach(() => {
  resetCatalogForTests();
  double = freshPlatform({ files: { 'config.json': { config: { modelLibraryUrl: fake.url } } } });
});
afterEach(async () => {
  vi.useRealTimers();
  await library({ reset: true });
});

async function mounted() {
  const hook = renderHook(() => useOnlineModels());
  await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
  return hook;
}

describe('useOnlineModels', () => {
  it('loads the popular list at mount, features its first item and appends the next page once', async () => {
    const { result } = await mounted();
    expect(result.current.onlineModels).toHaveLength(12);
    expect(result.current.featuredModel?.id).toBe('llama3.1');
    expect(result.current.hasMore).toBe(true);
    expect(Object.keys(result.current.onlineModels[0]).sort()).toEqual(['date', 'description', 'downloads', 'id', 'name', 'tags']);

    await act(() => result.current.loadMoreModels());
    expect(result.current.onlineModels).toHaveLength(24);
    expect(new Set(result.current.onlineModels.map((m) => m.id)).size).toBe(24);
    expect(result.current.hasMore).toBe(false);
    await act(() => result.current.loadMoreModels());
    expect(searches()).toEqual(['?o=popular', '?o=popular&page=2']);
  });

  it('waits for a pause in typing and asks once for the last text', async () => {
    const { result } = await mounted();
    act(() => {
      result.current.searchModels('l');
      result.current.searchModels('ll');
      result.current.searchModels('lla');
    });
    expect(result.current.searchQuery).toBe('lla');
    await waitFor(() => expect(result.current.onlineModels.map((m) => m.id)).toEqual(['llama3.1', 'llama3.2', 'llava', 'tinyllama']));
    expect(searches()).toEqual(['?o=popular', '?q=lla&o=popular']);
  });

  it('drops an answer that arrives after a newer search, sort or category request', async () => {
    await library({ delays: { slow: 600, gemma: 600 } });
    const { result } = await mounted();
    act(() => result.current.searchModels('slow'));
    await waitFor(() => expect(searches()).toContain('?q=slow&o=popular'));
    act(() => result.current.searchModels('qwen'));
    await waitFor(() => expect(result.current.isRefreshing).toBe(false));
    await new Promise((r) => setTimeout(r, 700)); // the slow answer has come and gone
    expect(result.current.searchQuery).toBe('qwen');
    expect(result.current.onlineModels.map((m) => m.id)).toEqual(['qwen2.5-coder', 'qwen3', 'qwen3-coder', 'qwen2.5vl']);

    act(() => result.current.searchModels('gemma'));
    await waitFor(() => expect(searches()).toContain('?q=gemma&o=popular'));
    act(() => result.current.setRemoteCategory('cloud'));
    await waitFor(() => expect(result.current.isRefreshing).toBe(false));
    await new Promise((r) => setTimeout(r, 700)); // the slow answer has come and gone
    expect(result.current.remoteCategory).toBe('cloud');
    expect(result.current.isRefreshing).toBe(false);
    expect(searches()).toContain('?q=gemma&o=popular&c=cloud');
    expect(result.current.onlineModels).toEqual([]);
  });

  it('ignores a sort that is already chosen', async () => {
    const { result } = await mounted();
    act(() => result.current.setSortOrder('popular'));
    act(() => result.current.setSortOrder('newest'));
    act(() => result.current.setSortOrder('newest'));
    await waitFor(() => expect(result.current.onlineModels[0]?.id).toBe('glm-4.6'));
    expect(searches()).toEqual(['?o=popular', '?o=newest']);
    expect(result.current.featuredModel?.id).toBe('llama3.1'); // set only by a popular first page
  });

  it('retries twice after 1 s and 2 s, then shows the fixed error with an empty list; entering the view retries', async () => {
    await initModelCatalog();
    const service = ModelCatalogService.getInstance();
    const source = service.factory.getDataSource('ollama');
    const page: OnlineModelPage = { items: [{ id: 'a', name: 'a', description: '', tags: [], downloads: '', date: '' }], nextPage: null };
    const down = new Error('Fetch failed: error sending request for url (https://lib.example/search)');
    const list = vi.spyOn(source, 'getModelList').mockRejectedValue(down);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.useFakeTimers();
    const { result } = renderHook(() => useOnlineModels());
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(list).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(list).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(list).toHaveBeenCalledTimes(3);
    expect(logged(warn)).toBe(
      'Retry attempt 1/3 for fetching online models...\nRetry attempt 2/3 for fetching online models...',
    );
    expect(result.current).toMatchObject({
      error: LIST_FETCH_ERROR,
      errorDetail: 'error sending request for url (https://lib.example/search)',
      onlineModels: [],
      isLoading: false,
      hasMore: false,
    });

    list.mockRejectedValueOnce(new Error('still down')).mockResolvedValue(page);
    act(() => result.current.setActive(true));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(result.current).toMatchObject({ error: null, onlineModels: page.items, isLoading: false });
  });

  it('says what failed with the reason: an error status after its retries, a wrong setting at once', async () => {
    await library({ status: 503 });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const hook = renderHook(() => useOnlineModels());
    await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
    expect(hook.result.current).toMatchObject({ error: LIBRARY_STATUS_ERROR, errorDetail: 'HTTP 503', onlineModels: [] });
    expect(searches()).toHaveLength(3);
    hook.unmount();

    resetCatalogForTests();
    warn.mockClear();
    double = freshPlatform({ files: { 'config.json': { config: { modelLibraryUrl: 'library.example' } } } });
    const { result } = renderHook(() => useOnlineModels());
    await waitFor(() => expect(result.current.error).toBe(LIBRARY_SETTING_ERROR));
    expect(result.current.errorDetail).toBe('library.example');
    expect(double.callsOf('fetch_request')).toEqual([]); // no site asked, none retried
    expect(warn).not.toHaveBeenCalled();
  });

  it('lists all 2,000 entries of a long page, and loads again on retry', async () => {
    await library({ entries: 2000 });
    const { result } = renderHook(() => useOnlineModels());
    await waitFor(() => expect(result.current.isLoading).toBe(false), { timeout: 90_000 });
    expect(result.current).toMatchObject({ onlineModels: { length: 2000 }, droppedEntries: 0, hasMore: true });
    await library({ reset: true });
    ModelCatalogService.getInstance().refreshCache();
    await act(() => result.current.refreshModels());
    expect(result.current).toMatchObject({ onlineModels: { length: 12 }, droppedEntries: 0 });
  }, 120_000);

  it('clears a query left in the search box when the view is entered again', async () => {
    const { result } = await mounted();
    act(() => result.current.searchModels('gemma'));
    await waitFor(() => expect(result.current.onlineModels.map((m) => m.id)).toEqual(['gemma3', 'embeddinggemma']));
    act(() => result.current.setActive(false));
    act(() => result.current.setActive(true));
    expect(result.current.searchQuery).toBe('');
    await waitFor(() => expect(result.current.onlineModels).toHaveLength(12));
  });
});

describe('useModelDetail', () => {
  it('loads nothing without an id, and a model page for an id', async () => {
    const { result, rerender } = renderHook(({ id }) => useModelDetail(id), { initialProps: { id: null as string | null } });
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(result.current.modelDetail).toBeNull();
    expect(double.callsOf('fetch_request')).toEqual([]);
    rerender({ id: 'gemma3' });
    await waitFor(() => expect(result.current.modelDetail?.name).toBe('gemma3'));
    expect(result.current.modelDetail?.versions.find((v) => v.id === 'gemma3:4b')).toEqual({ id: 'gemma3:4b', name: 'gemma3:4b', size: '3.3GB', params: '128K' });
  });

  it('reports loading from the first render of an id, never an empty detail', async () => {
    const { result, rerender } = renderHook(({ id }) => useModelDetail(id), { initialProps: { id: 'qwen3' as string | null } });
    expect(result.current).toMatchObject({ isLoading: true, modelDetail: null, error: null });
    await waitFor(() => expect(result.current.modelDetail?.name).toBe('qwen3'));
    rerender({ id: null });
    rerender({ id: 'qwen3' });
    expect(result.current.isLoading).toBe(true);
    await waitFor(() => expect(result.current.isLoading).toBe(false));
  });

  it('gives the placeholder with the error for a failing id', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => useModelDetail('no-such-model'));
    await waitFor(() => expect(result.current.error).toBe(MODEL_NOT_IN_LIBRARY_ERROR));
    expect(result.current.modelDetail).toMatchObject({ id: 'no-such-model', name: 'Model information unavailable', tags: ['error'], versions: [] });
    expect(result.current.isLoading).toBe(false);
  });

  it('drops the answer for a model the user has already left', async () => {
    await library({ delays: { qwen3: 500 } });
    const { result, rerender } = renderHook(({ id }) => useModelDetail(id), { initialProps: { id: 'qwen3' as string | null } });
    await waitFor(() => expect(double.callsOf('fetch_request').some((a) => a.request.url.endsWith('/library/qwen3'))).toBe(true));
    rerender({ id: 'phi4' });
    await waitFor(() => expect(result.current.modelDetail?.name).toBe('phi4'));
    await new Promise((r) => setTimeout(r, 600));
    expect(result.current.modelDetail?.name).toBe('phi4');
    expect(result.current.isLoading).toBe(false);
  });
});

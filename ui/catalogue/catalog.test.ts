import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPlatform, logged } from '../test/harness';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { DataSourceFactory, initModelCatalog, ModelCatalogService, resetCatalogForTests } from './catalog';
import { TtlCache } from './TtlCache';
import { DataSourceError, DataSourceErrorType, type ModelDataSource, type OnlineModelPage } from './types';

function stubSource(id: string, overrides: Partial<ModelDataSource> = {}): ModelDataSource & { list: ReturnType<typeof vi.fn> } {
  const list = vi.fn(async (): Promise<OnlineModelPage> => ({ items: [], nextPage: null }));
  return {
    getSourceId: () => id,
    getSourceName: () => id,
    getModelList: list,
    getModelDetail: vi.fn(async (m: string) => ({ id: m, name: m, description: '', tags: [], lastUpdate: '', versions: [], source: id })),
    isAvailable: async () => true,
    list,
    ...overrides,
  };
}

beforeEach(() => resetCatalogForTests());
afterEach(() => vi.useRealTimers());

describe('TtlCache', () => {
  it('expires after its time, counting the exact expiry as valid', () => {
    vi.useFakeTimers({ now: 1_000 });
    const cache = new TtlCache<string>(100);
    cache.set('a', 'x');
    vi.setSystemTime(1_100);
    expect(cache.has('a')).toBe(true);
    expect(cache.get('a')).toBe('x');
    vi.setSystemTime(1_101);
    expect(cache.has('a')).toBe(false);
    expect(cache.get('a')).toBeNull();
  });

  it('at its limit pushes out the entry stored first, even when younger ones expired', () => {
    vi.useFakeTimers({ now: 0 });
    const cache = new TtlCache<number>(1_000, 3);
    cache.set('old', 1);
    cache.set('b', 2);
    cache.set('c', 3);
    cache.set('b', 22); // keeps its place
    cache.set('d', 4);
    expect(cache.get('old')).toBeNull();
    expect([cache.get('b'), cache.get('c'), cache.get('d')]).toEqual([22, 3, 4]);
    cache.set('e', 5);
    expect(cache.get('b')).toBeNull();
    expect(new TtlCache(1).maxItems).toBe(100);
  });
});

describe('DataSourceFactory and ModelCatalogService', () => {
  it('registers sources once and names unknown ones', () => {
    const factory = DataSourceFactory.getInstance();
    factory.registerDataSource(stubSource('ollama'));
    expect(() => factory.registerDataSource(stubSource('ollama'))).toThrow(
      expect.objectContaining({ message: '数据源 "ollama" 已经注册', type: 'unknown_error', name: 'DataSourceError' }),
    );
    expect(() => factory.getDataSource('x')).toThrow(expect.objectContaining({ message: '数据源 "x" 未注册', type: 'not_found' }));
    expect(() => factory.removeDataSource('x')).toThrow('数据源 "x" 未注册');
  });

  it('takes the first registered source as default, and fails without any', () => {
    const service = ModelCatalogService.getInstance();
    expect(() => service.getDefaultDataSource()).toThrow(
      expect.objectContaining({ message: '没有可用的数据源', type: 'not_found', sourceId: 'unknown' }),
    );
    service.factory.registerDataSource(stubSource('first'));
    service.factory.registerDataSource(stubSource('second'));
    expect(service.getDefaultDataSource()).toBe('first');
    expect(service.defaultSourceId).toBe('first');
  });

  it('serves a repeated list request from the cache for ten minutes, and again after a refresh', async () => {
    vi.useFakeTimers({ now: 0, toFake: ['Date'] });
    const service = ModelCatalogService.getInstance();
    const a = stubSource('ollama');
    const b = stubSource('other');
    service.factory.registerDataSource(a);
    service.factory.registerDataSource(b);
    await service.getModelList('ollama', 'llama', 'popular', 'all', 1);
    await service.getModelList('ollama', 'llama', 'popular', 'all', 1);
    await service.getModelList('ollama', 'llama ', 'popular', 'all', 1); // not trimmed: another key
    expect(a.list).toHaveBeenCalledTimes(2);
    vi.setSystemTime(600_001);
    await service.getModelList('ollama', 'llama', 'popular', 'all', 1);
    expect(a.list).toHaveBeenCalledTimes(3);
    await service.getModelList('other');
    service.refreshCache('ollama');
    await service.getModelList('ollama', 'llama', 'popular', 'all', 1);
    await service.getModelList('other');
    expect(a.list).toHaveBeenCalledTimes(4);
    expect(b.list).toHaveBeenCalledTimes(1);
    expect(service.cacheKeyPrefix.get('other')).toEqual(['list:other:::all:1']);
  });

  it('wraps plain failures, passes its own unchanged, and caches neither', async () => {
    const service = ModelCatalogService.getInstance();
    const failing = stubSource('ollama', {
      getModelList: vi.fn().mockRejectedValueOnce(new Error('boom')).mockResolvedValue({ items: [], nextPage: null }),
    });
    service.factory.registerDataSource(failing);
    await expect(service.getModelList('ollama')).rejects.toMatchObject({
      message: '获取模型列表时出错: boom',
      type: DataSourceErrorType.UNKNOWN_ERROR,
      sourceId: 'ollama',
    });
    await expect(service.getModelList('ollama')).resolves.toEqual({ items: [], nextPage: null });
    await expect(service.getModelDetail('nowhere', 'x')).rejects.toMatchObject({ message: '数据源 "nowhere" 未注册', type: 'not_found' });
    const own = new DataSourceError('未找到模型: x', DataSourceErrorType.NOT_FOUND, 'ollama');
    vi.mocked(failing.getModelDetail).mockRejectedValueOnce(own);
    await expect(service.getModelDetail('ollama', 'x')).rejects.toBe(own);
  });

  it('appends the cause to the stack', () => {
    const cause = new Error('underneath');
    const error = new DataSourceError('on top', DataSourceErrorType.UNKNOWN_ERROR, 's', cause);
    expect(error.stack).toContain(`\nCaused by: ${cause.stack}`);
    expect(error.originalError).toBe(cause);
  });
});

describe('initModelCatalog', () => {
  let fake: FakeOllama;
  beforeEach(async () => {
    fake = await startFakeOllama();
  });
  afterEach(() => fake.close());

  it('asks the library once for concurrent callers, and again after a failure', async () => {
    const double = freshPlatform({ files: { 'config.json': { config: { modelLibraryUrl: `${fake.url}/` } } } });
    const availability = () => double.callsOf('fetch_request').filter((a) => a.request.url === fake.url).length;
    double.fail('fetch_request', 'error sending request for url (x)', 1);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(initModelCatalog()).rejects.toThrow('数据源不可用');
    expect(logged(error)).toContain('初始化模型数据服务出错:');

    const log = vi.spyOn(console, 'log');
    await Promise.all([initModelCatalog(), initModelCatalog()]);
    expect(availability()).toBe(2); // the failed attempt, then one for both callers
    expect(logged(log)).toContain('数据源 "ollama" 已存在，跳过注册');
    expect(logged(log)).toContain('模型数据服务初始化完成');
    await initModelCatalog();
    expect(availability()).toBe(2);
    expect(ModelCatalogService.getInstance().getDefaultDataSource()).toBe('ollama');
  });
});

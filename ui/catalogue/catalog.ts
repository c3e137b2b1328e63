// The catalogue's registry of sources, the service the hooks call (with its
// ten-minute cache) and the catalogue's one-time start-up.
import { createLibrarySource } from './OllamaLibrarySource';
import { TtlCache } from './TtlCache';
import {
  DataSourceError,
  DataSourceErrorType,
  messageOf,
  type ModelDataSource,
  type OnlineModelDetail,
  type OnlineModelPage,
} from './types';

export class DataSourceFactory {
  private static instance: DataSourceFactory | null = null;
  private sources = new Map<string, ModelDataSource>();

  static getInstance(): DataSourceFactory {
    DataSourceFactory.instance ??= new DataSourceFactory();
    return DataSourceFactory.instance;
  }

  registerDataSource(source: ModelDataSource): void {
    const id = source.getSourceId();
    if (this.sources.has(id)) {
      throw new DataSourceError(`数据源 "${id}" 已经注册`, DataSourceErrorType.UNKNOWN_ERROR, id);
    }
    this.sources.set(id, source);
  }

  getDataSource(id: string): ModelDataSource {
    const source = this.sources.get(id);
    if (!source) throw new DataSourceError(`数据源 "${id}" 未注册`, DataSourceErrorType.NOT_FOUND, id);
    return source;
  }

  hasDataSource(id: string): boolean {
    return this.sources.has(id);
  }

  getAllDataSources(): ModelDataSource[] {
    return [...this.sources.values()];
  }

  /** The sources that say they are available, in the order their answers arrived. */
  async getAvailableDataSources(): Promise<ModelDataSource[]> {
    const available: ModelDataSource[] = [];
    await Promise.all(
      this.getAllDataSources().map(async (source) => {
        try {
          if (await source.isAvailable()) available.push(source);
        } catch (e) {
          console.error(`检查数据源 "${source.getSourceId()}" 可用性时出错:`, e);
        }
      }),
    );
    return available;
  }

  removeDataSource(id: string): void {
    if (!this.sources.delete(id)) {
      throw new DataSourceError(`数据源 "${id}" 未注册`, DataSourceErrorType.NOT_FOUND, id);
    }
  }
}

const CACHE_TTL_MS = 10 * 60 * 1000;
const CACHE_MAX_ITEMS = 200;

export class ModelCatalogService {
  private static instance: ModelCatalogService | null = null;
  readonly factory = DataSourceFactory.getInstance();
  readonly cache = new TtlCache<OnlineModelPage | OnlineModelDetail>(CACHE_TTL_MS, CACHE_MAX_ITEMS);
  defaultSourceId: string | null = null;
  readonly cacheKeyPrefix = new Map<string, string[]>();

  static getInstance(): ModelCatalogService {
    ModelCatalogService.instance ??= new ModelCatalogService();
    return ModelCatalogService.instance;
  }

  setDefaultDataSource(id: string): void {
    this.factory.getDataSource(id);
    this.defaultSourceId = id;
  }

  getDefaultDataSource(): string {
    if (this.defaultSourceId === null) {
      const first = this.factory.getAllDataSources()[0];
      if (!first) throw new DataSourceError('没有可用的数据源', DataSourceErrorType.NOT_FOUND, 'unknown');
      this.defaultSourceId = first.getSourceId();
    }
    return this.defaultSourceId;
  }

  recordCacheKey(sourceId: string, key: string): void {
    const keys = this.cacheKeyPrefix.get(sourceId) ?? [];
    if (!keys.includes(key)) keys.push(key);
    this.cacheKeyPrefix.set(sourceId, keys);
  }

  async getModelList(sourceId?: string | null, query = '', sort = '', category = 'all', page = 1): Promise<OnlineModelPage> {
    const source = sourceId || this.getDefaultDataSource();
    const key = `list:${source}:${query}:${sort}:${category}:${page}`;
    return this.cached(source, key, '获取模型列表时出错', () =>
      this.factory.getDataSource(source).getModelList(query, sort, category, page),
    );
  }

  async getModelDetail(sourceId: string, modelId: string): Promise<OnlineModelDetail> {
    const key = `detail:${sourceId}:${modelId}`;
    return this.cached(sourceId, key, '获取模型详情时出错', () => this.factory.getDataSource(sourceId).getModelDetail(modelId));
  }

  private async cached<T extends OnlineModelPage | OnlineModelDetail>(
    sourceId: string,
    key: string,
    failure: string,
    load: () => Promise<T>,
  ): Promise<T> {
    this.recordCacheKey(sourceId, key);
    const hit = this.cache.get(key);
    if (hit !== null) return hit as T;
    try {
      const value = await load();
      this.cache.set(key, value);
      return value;
    } catch (e) {
      if (e instanceof DataSourceError) throw e;
      throw new DataSourceError(`${failure}: ${messageOf(e)}`, DataSourceErrorType.UNKNOWN_ERROR, sourceId, e);
    }
  }

  async getAvailableDataSources(): Promise<{ id: string; name: string }[]> {
    try {
      const sources = await this.factory.getAvailableDataSources();
      return sources.map((s) => ({ id: s.getSourceId(), name: s.getSourceName() }));
    } catch (e) {
      throw new DataSourceError(`获取可用数据源列表时出错: ${messageOf(e)}`, DataSourceErrorType.UNKNOWN_ERROR, 'unknown', e);
    }
  }

  refreshCache(sourceId?: string): void {
    if (sourceId === undefined) {
      this.cache.clear();
      this.cacheKeyPrefix.clear();
      return;
    }
    for (const key of this.cacheKeyPrefix.get(sourceId) ?? []) this.cache.delete(key);
    this.cacheKeyPrefix.set(sourceId, []);
  }
}

let initialized = false;
let starting: Promise<void> | null = null;

/** Prepares the catalogue once; callers that arrive while it runs wait for the same attempt. */
export function initModelCatalog(): Promise<void> {
  if (starting) return starting;
  if (initialized) {
    console.log('模型数据服务已经初始化，跳过重复初始化');
    return Promise.resolve();
  }
  starting = (async () => {
    try {
      const factory = DataSourceFactory.getInstance();
      const source = await createLibrarySource();
      const id = source.getSourceId();
      if (factory.hasDataSource(id)) {
        console.log(`数据源 "${id}" 已存在，跳过注册`);
      } else {
        factory.registerDataSource(source);
        console.log(`数据源 "${id}" 注册成功`);
      }
      if (!(await source.isAvailable())) throw new Error('数据源不可用', { cause: source.unavailableReason ?? undefined });
      ModelCatalogService.getInstance().setDefaultDataSource('ollama');
      initialized = true;
      console.log('模型数据服务初始化完成');
    } catch (e) {
      console.error('初始化模型数据服务出错:', e);
      throw e;
    } finally {
      starting = null;
    }
  })();
  return starting;
}

/** For tests: a fresh registry, service and start-up state. */
export function resetCatalogForTests(): void {
  (DataSourceFactory as unknown as { instance: null }).instance = null;
  (ModelCatalogService as unknown as { instance: null }).instance = null;
  initialized = false;
  starting = null;
}

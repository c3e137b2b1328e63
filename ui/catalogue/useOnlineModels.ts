// The online model list: query, sort order, category, the pages loaded so
// far, the featured model, loading flags and the error, with retries and a
// typing delay. The application shell holds one for the page's lifetime.
//
// The list always matches what the controls show: every search, sort,
// category or reload request starts a new generation, and an answer that
// arrives for an older generation is dropped (its flags are left to the
// newer load).
import { useCallback, useEffect, useRef, useState } from 'react';
import { explainCatalogueError, listErrorText } from './errors';
import type { OnlineModel } from './types';

// The catalogue's sources and parsers are fetched with the first request, not
// at start-up.
const loadCatalog = () => import('./catalog');

export const SEARCH_DELAY_MS = 300;
const MAX_ATTEMPTS = 3;

export type SortOrder = 'popular' | 'newest' | (string & {});
export type RemoteCategory = 'all' | 'cloud' | (string & {});

export interface UseOnlineModels {
  onlineModels: OnlineModel[];
  featuredModel: OnlineModel | null;
  isLoading: boolean;
  isRefreshing: boolean;
  isLoadingMore: boolean;
  error: string | null;
  /** The underlying words of the error (the relay's text, the status, the setting's value), or null. */
  errorDetail: string | null;
  /** Entries the library sent beyond what the list keeps per page, over the pages now listed. */
  droppedEntries: number;
  searchQuery: string;
  sortOrder: SortOrder;
  remoteCategory: RemoteCategory;
  hasMore: boolean;
  searchModels(query: string): void;
  setSortOrder(sort: SortOrder): void;
  setRemoteCategory(category: RemoteCategory): void;
  refreshModels(query?: string): Promise<void>;
  loadMoreModels(): Promise<void>;
  setActive(active: boolean): void;
}

interface LoadOptions {
  page?: number;
  append?: boolean;
  keepItems?: boolean;
}

const copyModel = (m: OnlineModel): OnlineModel => ({
  id: m.id,
  name: m.name,
  description: m.description,
  tags: [...m.tags],
  downloads: m.downloads,
  date: m.date,
});

/** The list followed by the items whose id it does not hold yet (repeats within the page dropped too). */
function appendNew(list: OnlineModel[], items: OnlineModel[]): OnlineModel[] {
  const ids = new Set(list.map((m) => m.id));
  const added = items.filter((m) => !ids.has(m.id) && (ids.add(m.id), true));
  return [...list, ...added];
}

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function useOnlineModels(): UseOnlineModels {
  const [onlineModels, setOnlineModels] = useState<OnlineModel[]>([]);
  const [featuredModel, setFeaturedModel] = useState<OnlineModel | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [isRefreshing, setIsRefreshing] = useState(false);
  const [isLoadingMore, setIsLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [errorDetail, setErrorDetail] = useState<string | null>(null);
  const [droppedEntries, setDroppedEntries] = useState(0);
  const [searchQuery, setSearchQuery] = useState('');
  const [sortOrder, setSortOrderState] = useState<SortOrder>('popular');
  const [remoteCategory, setRemoteCategoryState] = useState<RemoteCategory>('all');
  const [hasMore, setHasMore] = useState(false);

  // Synchronous copies for the operations, which may run twice before a render.
  const live = useRef({ query: '', sort: 'popular' as SortOrder, category: 'all' as RemoteCategory, error: null as string | null, hasMore: false });
  const lastPage = useRef(1);
  const generation = useRef(0);
  const mainLoad = useRef(false);
  const moreLoad = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const load = useCallback(async (query: string, sort: SortOrder, category: RemoteCategory, options: LoadOptions = {}) => {
    const { page = 1, append = false, keepItems = false } = options;
    const gen = append ? generation.current : ++generation.current;
    const isCurrent = () => mounted.current && generation.current === gen;
    if (append) {
      moreLoad.current = true;
      setIsLoadingMore(true);
    } else {
      mainLoad.current = true;
      moreLoad.current = false; // an append still running belongs to the old list
      setIsLoadingMore(false);
      if (keepItems) {
        setIsRefreshing(true);
      } else {
        setIsRefreshing(false);
        setIsLoading(true);
      }
      live.current.error = null;
      setError(null);
      setErrorDetail(null);
    }

    for (let attempt = 1; attempt <= MAX_ATTEMPTS; attempt++) {
      try {
        const { initModelCatalog, ModelCatalogService } = await loadCatalog();
        await initModelCatalog();
        const result = await ModelCatalogService.getInstance().getModelList('ollama', query, sort, category, page);
        if (!isCurrent()) return;
        const items = result.items.map(copyModel);
        if (sort === 'popular' && page === 1) setFeaturedModel(items[0] ?? null);
        setOnlineModels((current) => (append ? appendNew(current, items) : items));
        const dropped = result.dropped ?? 0;
        setDroppedEntries((current) => (append ? current + dropped : dropped));
        lastPage.current = page;
        live.current.hasMore = result.nextPage !== null;
        setHasMore(result.nextPage !== null);
        break;
      } catch (e) {
        if (!isCurrent()) return;
        const failure = explainCatalogueError(e);
        // A wrong setting stays wrong a second later: no retries.
        if (attempt < MAX_ATTEMPTS && failure.kind !== 'setting') {
          console.warn(`Retry attempt ${attempt}/${MAX_ATTEMPTS} for fetching online models...`);
          await wait(attempt * 1000);
          if (!isCurrent()) return;
          continue;
        }
        console.error('Error fetching online models after retries:', e);
        if (!append) {
          const text = listErrorText(failure.kind);
          live.current.error = text;
          setError(text);
          setErrorDetail(failure.detail || null);
          setOnlineModels([]);
          setDroppedEntries(0);
        }
        live.current.hasMore = false;
        setHasMore(false);
        break;
      }
    }
    if (append) {
      moreLoad.current = false;
      setIsLoadingMore(false);
    } else {
      mainLoad.current = false;
      setIsLoading(false);
      setIsRefreshing(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void load('', 'popular', 'all');
    return () => {
      mounted.current = false;
      cancelTimer();
    };
  }, [load]);

  const searchModels = useCallback(
    (query: string) => {
      live.current.query = query;
      setSearchQuery(query);
      // What is on its way no longer matches the search box.
      generation.current++;
      cancelTimer();
      const { sort, category } = live.current;
      timer.current = setTimeout(() => {
        timer.current = null;
        void load(query, sort, category, { keepItems: true });
      }, SEARCH_DELAY_MS);
    },
    [load],
  );

  const setSortOrder = useCallback(
    (sort: SortOrder) => {
      if (sort === live.current.sort) return;
      cancelTimer();
      live.current.sort = sort;
      setSortOrderState(sort);
      void load(live.current.query, sort, live.current.category, { keepItems: true });
    },
    [load],
  );

  const setRemoteCategory = useCallback(
    (category: RemoteCategory) => {
      if (category === live.current.category) return;
      cancelTimer();
      live.current.category = category;
      setRemoteCategoryState(category);
      void load(live.current.query, live.current.sort, category, { keepItems: true });
    },
    [load],
  );

  const refreshModels = useCallback(
    (query?: string) => load(query ?? live.current.query, live.current.sort, live.current.category),
    [load],
  );

  const loadMoreModels = useCallback(async () => {
    if (mainLoad.current || moreLoad.current || !live.current.hasMore) return;
    const { query, sort, category } = live.current;
    await load(query, sort, category, { page: lastPage.current + 1, append: true });
  }, [load]);

  const setActive = useCallback(
    (active: boolean) => {
      if (!active) return;
      if (live.current.query !== '') {
        console.log('Online models page activated with search query, resetting to show all models...');
        cancelTimer();
        live.current.query = '';
        setSearchQuery('');
        void load('', live.current.sort, live.current.category);
      } else if (live.current.error) {
        console.log('Online models page activated with error state, retrying fetch...');
        void load('', live.current.sort, live.current.category);
      }
    },
    [load],
  );

  return {
    onlineModels,
    featuredModel,
    isLoading,
    isRefreshing,
    isLoadingMore,
    error,
    errorDetail,
    droppedEntries,
    searchQuery,
    sortOrder,
    remoteCategory,
    hasMore,
    searchModels,
    setSortOrder,
    setRemoteCategory,
    refreshModels,
    loadMoreModels,
    setActive,
  };
}

// The detail of the catalogue model the user opened. An answer for an id
// that is no longer the one asked for is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { DETAIL_FETCH_ERROR, isUnreadablePage, UNREADABLE_PAGE_ERROR } from './errors';
import type { OnlineModelDetail } from './types';

// The catalogue's sources and parsers are fetched with the first request, not
// at start-up.
const loadCatalog = () => import('./catalog');

export interface UseModelDetail {
  modelDetail: OnlineModelDetail | null;
  isLoading: boolean;
  error: string | null;
  refreshModelDetail(): Promise<void>;
}

function placeholder(id: string): OnlineModelDetail {
  return {
    id,
    name: 'Model information unavailable',
    description: 'Could not load model information at this time.',
    tags: ['error'],
    lastUpdate: '',
    versions: [],
    source: '',
  };
}

export function useModelDetail(modelId: string | null | undefined): UseModelDetail {
  const [modelDetail, setModelDetail] = useState<OnlineModelDetail | null>(null);
  const [isLoading, setIsLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const request = useRef(0);
  const currentId = useRef(modelId);
  currentId.current = modelId;

  const load = useCallback(async (id: string) => {
    const n = ++request.current;
    setIsLoading(true);
    setError(null);
    try {
      const { initModelCatalog, ModelCatalogService } = await loadCatalog();
      await initModelCatalog();
      const service = ModelCatalogService.getInstance();
      const detail = await service.getModelDetail(service.getDefaultDataSource(), id);
      if (n === request.current) setModelDetail(detail);
    } catch (e) {
      if (n !== request.current) return;
      console.error('Error fetching model detail:', e);
      setError(isUnreadablePage(e) ? UNREADABLE_PAGE_ERROR : DETAIL_FETCH_ERROR);
      setModelDetail(placeholder(id));
    } finally {
      if (n === request.current) setIsLoading(false);
    }
  }, []);

  useEffect(() => {
    if (modelId) {
      void load(modelId);
    } else {
      request.current++; // whatever is on its way is for another model
      setModelDetail(null);
      setIsLoading(false);
    }
  }, [modelId, load]);

  useEffect(
    () => () => {
      request.current++;
    },
    [],
  );

  const refreshModelDetail = useCallback(async () => {
    if (currentId.current) await load(currentId.current);
  }, [load]);

  return { modelDetail, isLoading, error, refreshModelDetail };
}

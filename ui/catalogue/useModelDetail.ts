// The detail of the catalogue model the user opened. An answer for an id
// that is no longer the one asked for is dropped. From the moment an id is
// given until its answer is in, the hook reports loading, so the view never
// shows an empty or earlier model's state in between.
import { useCallback, useEffect, useRef, useState } from 'react';
import { detailErrorText, explainCatalogueError } from './errors';
import type { OnlineModelDetail } from './types';

// The catalogue's sources and parsers are fetched with the first request, not
// at start-up.
const loadCatalog = () => import('./catalog');

export interface UseModelDetail {
  modelDetail: OnlineModelDetail | null;
  isLoading: boolean;
  error: string | null;
  /** The underlying words of the error (the relay's text, the status), or null. */
  errorDetail: string | null;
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
  const [errorDetail, setErrorDetail] = useState<string | null>(null);
  // The id the current detail or error belongs to.
  const [answeredFor, setAnsweredFor] = useState<string | null>(null);
  const request = useRef(0);
  const currentId = useRef(modelId);
  currentId.current = modelId;

  const load = useCallback(async (id: string) => {
    const n = ++request.current;
    setIsLoading(true);
    setError(null);
    setErrorDetail(null);
    try {
      const { initModelCatalog, ModelCatalogService } = await loadCatalog();
      await initModelCatalog();
      const service = ModelCatalogService.getInstance();
      const detail = await service.getModelDetail(service.getDefaultDataSource(), id);
      if (n === request.current) setModelDetail(detail);
    } catch (e) {
      if (n !== request.current) return;
      console.error('Error fetching model detail:', e);
      const failure = explainCatalogueError(e);
      setError(detailErrorText(failure.kind));
      setErrorDetail(failure.detail || null);
      setModelDetail(placeholder(id));
    } finally {
      if (n === request.current) {
        setIsLoading(false);
        setAnsweredFor(id);
      }
    }
  }, []);

  useEffect(() => {
    if (modelId) {
      void load(modelId);
    } else {
      request.current++; // whatever is on its way is for another model
      setModelDetail(null);
      setIsLoading(false);
      setAnsweredFor(null);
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

  // Until the answer for this id is in, it is loading (the effect that
  // starts the request runs only after the first render with the new id).
  const pending = !!modelId && answeredFor !== modelId;
  return { modelDetail, isLoading: isLoading || pending, error: pending ? null : error, errorDetail: pending ? null : errorDetail, refreshModelDetail };
}

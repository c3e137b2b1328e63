// The installed models of the active server, held once by the application
// shell for the whole page: the list, its last-use order, the installed
// view's selection, and the delete and pull operations. Nothing here throws
// to its caller: failures become the error text, false results or counts.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getAllModelUsageTimes } from '../db/modelCache';
import { parseDbTimestamp } from '../db/timestamps';
import { Analytics } from '../foundation/analytics/Analytics';
import { OllamaService } from '../ollama/OllamaService';
import type { LocalModel } from '../ollama/types';

export const LOAD_MODELS_ERROR = 'Failed to fetch models from Ollama. Please check your connection and try again.';

export interface DeleteCounts {
  success: number;
  failed: number;
  total: number;
}

export interface LocalModelsState {
  localModels: LocalModel[];
  sortedLocalModels: LocalModel[];
  isLoading: boolean;
  error: string | null;
  deletingModels: string[];
  selectedModels: string[];
  refreshModels: () => Promise<void>;
  silentRefreshModels: () => Promise<boolean>;
  refreshModelUsageTimes: () => Promise<void>;
  deleteModel: (model: string) => Promise<boolean>;
  pullModel: (name: string) => Promise<boolean>;
  toggleSelection: (model: string) => void;
  /**
   * Selects the given identifiers (the rows the view shows; every installed
   * model when none are given), or clears the selection when all of them
   * are selected already.
   */
  toggleSelectAll: (visible?: string[]) => void;
  clearSelection: () => void;
  /** Deletes the selected models; with `only`, just those of them the view still shows. */
  deleteSelectedModels: (only?: string[]) => Promise<DeleteCounts>;
}

/** A usage time as a number; SQLite's zone-less form counts as UTC. */
function usageMillis(text: string | undefined): number | undefined {
  if (!text) return undefined;
  const ms = parseDbTimestamp(text).getTime();
  return Number.isNaN(ms) ? undefined : ms;
}

function modifiedMillis(text: string): number {
  const ms = new Date(text).getTime();
  return Number.isNaN(ms) ? 0 : ms;
}

/** Used models first (latest use first), then the rest by latest change. */
export function sortByLastUse(models: LocalModel[], usage: Record<string, string>): LocalModel[] {
  const keyed = models.map((m) => ({ m, used: usageMillis(usage[m.model]), modified: modifiedMillis(m.modified_at) }));
  keyed.sort((a, b) => {
    if (a.used !== undefined && b.used !== undefined) return b.used - a.used;
    if (a.used !== undefined) return -1;
    if (b.used !== undefined) return 1;
    return b.modified - a.modified;
  });
  return keyed.map((k) => k.m);
}

function sameModel(a: LocalModel, b: LocalModel): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * The new list, reusing the previous record of every model that did not
 * change, and the previous list itself when nothing changed: the periodic
 * reloads then re-render nothing for an unchanged server.
 */
export function reuseUnchanged(previous: LocalModel[], next: LocalModel[]): LocalModel[] {
  const old = new Map(previous.map((m) => [m.model, m]));
  let changed = previous.length !== next.length;
  const merged = next.map((m, i) => {
    const before = old.get(m.model);
    if (before && sameModel(before, m)) {
      if (previous[i] !== before) changed = true;
      return before;
    }
    changed = true;
    return m;
  });
  return changed ? merged : previous;
}

const sameTimes = (a: Record<string, string>, b: Record<string, string>) => {
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => a[k] === b[k]);
};

const without = (list: string[], remove: Iterable<string>) => {
  const gone = new Set(remove);
  return list.filter((x) => !gone.has(x));
};

export function useLocalModels(enabled = false): LocalModelsState {
  const [localModels, setLocalModels] = useState<LocalModel[]>([]);
  const [usageTimes, setUsageTimes] = useState<Record<string, string>>({});
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [deletingModels, setDeletingModels] = useState<string[]>([]);
  const [selectedModels, setSelectedModels] = useState<string[]>([]);
  const selectedRef = useRef(selectedModels);
  selectedRef.current = selectedModels;
  const modelsRef = useRef(localModels);
  modelsRef.current = localModels;

  const refreshModels = useCallback(async () => {
    setIsLoading(true);
    setError(null);
    try {
      const [models, times] = await Promise.all([OllamaService.getInstance().getLocalModels(), getAllModelUsageTimes()]);
      setUsageTimes((old) => (sameTimes(old, times) ? old : times));
      setLocalModels((old) => reuseUnchanged(old, models));
    } catch (e) {
      console.error('Error fetching local models:', e);
      setError(LOAD_MODELS_ERROR);
      setLocalModels([]);
    } finally {
      setIsLoading(false);
    }
  }, []);

  const silentRefreshModels = useCallback(async () => {
    try {
      const [models, times] = await Promise.all([OllamaService.getInstance().getLocalModels(), getAllModelUsageTimes()]);
      setUsageTimes((old) => (sameTimes(old, times) ? old : times));
      setLocalModels((old) => reuseUnchanged(old, models));
      setError((e) => (e === null ? e : null));
      return true;
    } catch (e) {
      console.error('Error silently fetching local models:', e);
      return false;
    }
  }, []);

  const refreshModelUsageTimes = useCallback(async () => {
    try {
      const times = await getAllModelUsageTimes();
      setUsageTimes((old) => (sameTimes(old, times) ? old : times));
    } catch (e) {
      console.error('Error fetching model usage times:', e);
    }
  }, []);

  useEffect(() => {
    if (enabled) void refreshModels();
  }, [enabled, refreshModels]);

  const deleteModel = useCallback(
    async (model: string) => {
      setDeletingModels((list) => [...list, model]);
      try {
        await OllamaService.getInstance().deleteModel(model);
        void Analytics.trackModelDeleted(model);
        await refreshModels();
        return true;
      } catch (e) {
        console.error(`Error deleting model ${model}:`, e);
        setError(`Failed to delete model: ${model}`);
        return false;
      } finally {
        setDeletingModels((list) => without(list, [model]));
      }
    },
    [refreshModels],
  );

  const pullModel = useCallback(
    async (name: string) => {
      try {
        await OllamaService.getInstance().pullModel(name);
        void Analytics.trackModelPulled(name, true);
        void refreshModels();
        return true;
      } catch (e) {
        console.error(`Error pulling model ${name}:`, e);
        setError(`Failed to pull model: ${name}`);
        void Analytics.trackModelPulled(name, false);
        return false;
      }
    },
    [refreshModels],
  );

  const toggleSelection = useCallback((model: string) => {
    setSelectedModels((list) => (list.includes(model) ? list.filter((m) => m !== model) : [...list, model]));
  }, []);

  const toggleSelectAll = useCallback((visible?: string[]) => {
    const ids = visible ?? modelsRef.current.map((m) => m.model);
    setSelectedModels((list) => {
      const chosen = new Set(list);
      const allChosen = ids.length > 0 && ids.every((id) => chosen.has(id));
      return allChosen ? [] : [...ids];
    });
  }, []);

  const clearSelection = useCallback(() => setSelectedModels((list) => (list.length === 0 ? list : [])), []);

  const deleteSelectedModels = useCallback(
    async (only?: string[]): Promise<DeleteCounts> => {
      const allowed = only ? new Set(only) : null;
      const ids = selectedRef.current.filter((id) => !allowed || allowed.has(id));
      if (ids.length === 0) return { success: 0, failed: 0, total: 0 };
      setDeletingModels((list) => [...list, ...ids]);
      const service = OllamaService.getInstance();
      const outcomes = await Promise.allSettled(ids.map((id) => service.deleteModel(id)));
      let success = 0;
      let failed = 0;
      outcomes.forEach((outcome, i) => {
        if (outcome.status === 'fulfilled') {
          success++;
          void Analytics.trackModelDeleted(ids[i]);
        } else {
          failed++;
          console.error(`Failed to delete model ${ids[i]}:`, outcome.reason);
        }
      });
      setSelectedModels([]);
      setDeletingModels((list) => without(list, ids));
      await refreshModels();
      if (failed > 0) setError(`Deleted ${success} models successfully, ${failed} failed.`);
      return { success, failed, total: ids.length };
    },
    [refreshModels],
  );

  const sortedLocalModels = useMemo(() => sortByLastUse(localModels, usageTimes), [localModels, usageTimes]);

  return {
    localModels,
    sortedLocalModels,
    isLoading,
    error,
    deletingModels,
    selectedModels,
    refreshModels,
    silentRefreshModels,
    refreshModelUsageTimes,
    deleteModel,
    pullModel,
    toggleSelection,
    toggleSelectAll,
    clearSelection,
    deleteSelectedModels,
  };
}

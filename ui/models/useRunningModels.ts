// The models the active server holds in memory, held once by the application
// shell: a visible load on first showing the dashboard and after a server
// switch, a silent poll every 15 s while the dashboard is shown, and unload.
import { useCallback, useEffect, useRef, useState } from 'react';
import { OllamaService } from '../ollama/OllamaService';
import type { RunningModel } from '../ollama/types';

export const RUNNING_MODELS_POLL_MS = 15_000;
export const LOAD_RUNNING_ERROR = 'Failed to fetch running models from Ollama. Please check your connection and try again.';

export interface RunningModelsState {
  runningModels: RunningModel[];
  isLoading: boolean;
  error: string | null;
  unloadingModels: string[];
  refreshRunningModels: () => Promise<void>;
  silentRefreshRunningModels: () => Promise<boolean>;
  unloadModel: (model: string) => Promise<boolean>;
  startAutoRefresh: () => void;
  stopAutoRefresh: () => void;
}

export function useRunningModels(enabled = false, active = false, serverId?: string): RunningModelsState {
  const [runningModels, setRunningModels] = useState<RunningModel[]>([]);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [unloadingModels, setUnloadingModels] = useState<string[]>([]);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const fetchedOnce = useRef(false);
  const lastServerId = useRef<string | undefined>(undefined);

  const refreshRunningModels = useCallback(async () => {
    setIsLoading(true);
    setError(null);
    try {
      setRunningModels(await OllamaService.getInstance().getRunningModels());
    } catch (e) {
      console.error('Error fetching running models:', e);
      setError(LOAD_RUNNING_ERROR);
      setRunningModels([]);
    } finally {
      setIsLoading(false);
    }
  }, []);

  const silentRefreshRunningModels = useCallback(async () => {
    try {
      setRunningModels(await OllamaService.getInstance().getRunningModels());
      setError((e) => (e === null ? e : null));
      return true;
    } catch (e) {
      console.error('Error silently fetching running models:', e);
      return false;
    }
  }, []);

  const stopAutoRefresh = useCallback(() => {
    if (poll.current !== null) clearInterval(poll.current);
    poll.current = null;
  }, []);

  const startAutoRefresh = useCallback(() => {
    stopAutoRefresh();
    poll.current = setInterval(() => void silentRefreshRunningModels(), RUNNING_MODELS_POLL_MS);
  }, [stopAutoRefresh, silentRefreshRunningModels]);

  useEffect(() => {
    if (enabled && active) {
      stopAutoRefresh();
      if (!fetchedOnce.current || serverId !== lastServerId.current) {
        void refreshRunningModels();
        fetchedOnce.current = true;
        lastServerId.current = serverId;
      } else {
        void silentRefreshRunningModels();
      }
      startAutoRefresh();
    } else {
      stopAutoRefresh();
    }
  }, [enabled, active, serverId, refreshRunningModels, silentRefreshRunningModels, startAutoRefresh, stopAutoRefresh]);

  useEffect(() => stopAutoRefresh, [stopAutoRefresh]);

  const unloadModel = useCallback(
    async (model: string) => {
      setUnloadingModels((list) => [...list, model]);
      try {
        await OllamaService.getInstance().unloadModel(model);
        await silentRefreshRunningModels();
        return true;
      } catch (e) {
        console.error(`Error unloading model ${model}:`, e);
        setError(`Failed to unload model: ${model}`);
        return false;
      } finally {
        setUnloadingModels((list) => list.filter((m) => m !== model));
      }
    },
    [silentRefreshRunningModels],
  );

  return {
    runningModels,
    isLoading,
    error,
    unloadingModels,
    refreshRunningModels,
    silentRefreshRunningModels,
    unloadModel,
    startAutoRefresh,
    stopAutoRefresh,
  };
}

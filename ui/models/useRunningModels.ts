// The models the active server holds in memory, held once by the application
// shell: a visible load on first showing the dashboard and after a server
// switch, a silent poll every 15 s while the dashboard is shown, and unload.
import { useCallback, useEffect, useRef, useState } from 'react';
import { OllamaService } from '../ollama/OllamaService';
import type { RunningModel } from '../ollama/types';
import { failedServer, failureReason, loadErrorText, type FailedServer } from './useLocalModels';

export const RUNNING_MODELS_POLL_MS = 15_000;
export const LOAD_RUNNING_ERROR = 'Failed to fetch running models from Ollama. Please check your connection and try again.';

export interface RunningModelsState {
  runningModels: RunningModel[];
  isLoading: boolean;
  error: string | null;
  /** Which server the failed load was asked of; null while `error` is null. */
  errorServer: FailedServer | null;
  unloadingModels: string[];
  refreshRunningModels: () => Promise<void>;
  silentRefreshRunningModels: () => Promise<boolean>;
  unloadModel: (model: string) => Promise<boolean>;
  startAutoRefresh: () => void;
  stopAutoRefresh: () => void;
}

/**
 * Nothing is asked before `enabled` (the settings have named the server).
 * An answer is applied only while the service still points at the server it
 * came from, and only when no later answer was applied; another server
 * empties the list and, while the dashboard is shown, loads it again.
 */
export function useRunningModels(enabled = false, active = false, serverId?: string): RunningModelsState {
  const service = OllamaService.getInstance();
  const [hostKey, setHostKey] = useState(() => service.getHostKey());
  const [runningModels, setRunningModels] = useState<RunningModel[]>([]);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [errorServer, setErrorServer] = useState<FailedServer | null>(null);
  const [unloadingModels, setUnloadingModels] = useState<string[]>([]);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const fetchedOnce = useRef(false);
  const lastServer = useRef<string | undefined>(undefined);
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;
  const asked = useRef(0);
  const applied = useRef(0);
  const lastLoad = useRef(0);

  /** Runs one request; `apply` gets its outcome only when it still belongs to the current server and is the newest. */
  const fetchRunning = useCallback(async (apply: (outcome: { models: RunningModel[] } | { error: unknown }) => void) => {
    const svc = OllamaService.getInstance();
    const key = svc.getHostKey();
    const number = ++asked.current;
    let outcome: { models: RunningModel[] } | { error: unknown };
    try {
      outcome = { models: await svc.getRunningModels() };
    } catch (e) {
      outcome = { error: e };
    }
    if (key !== svc.getHostKey() || number < applied.current) return;
    applied.current = number;
    apply(outcome);
  }, []);

  const refreshRunningModels = useCallback(async () => {
    if (!enabledRef.current) return;
    const load = ++lastLoad.current;
    setIsLoading(true);
    setError(null);
    await fetchRunning((outcome) => {
      if ('error' in outcome) {
        console.error('Error fetching running models:', outcome.error);
        setError(loadErrorText(outcome.error, LOAD_RUNNING_ERROR));
        setErrorServer(failedServer(outcome.error));
        setRunningModels([]);
      } else {
        setRunningModels(outcome.models);
        setErrorServer(null);
      }
    });
    if (load === lastLoad.current) setIsLoading(false);
  }, [fetchRunning]);

  const silentRefreshRunningModels = useCallback(async () => {
    if (!enabledRef.current) return false;
    let ok = false;
    await fetchRunning((outcome) => {
      if ('error' in outcome) {
        console.error('Error silently fetching running models:', outcome.error);
        return;
      }
      ok = true;
      setRunningModels(outcome.models);
      setError((e) => (e === null ? e : null));
      setErrorServer((e) => (e === null ? e : null));
    });
    return ok;
  }, [fetchRunning]);

  useEffect(
    () =>
      service.onHostChange((key) => {
        setHostKey(key);
        setRunningModels([]);
      }),
    [service],
  );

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
      const server = `${serverId ?? ''}\n${hostKey}`;
      if (!fetchedOnce.current || server !== lastServer.current) {
        void refreshRunningModels();
        fetchedOnce.current = true;
        lastServer.current = server;
      } else {
        void silentRefreshRunningModels();
      }
      startAutoRefresh();
    } else {
      stopAutoRefresh();
    }
  }, [enabled, active, serverId, hostKey, refreshRunningModels, silentRefreshRunningModels, startAutoRefresh, stopAutoRefresh]);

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
        setError(`Failed to unload model ${model}: ${failureReason(e)}`);
        setErrorServer(null);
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
    errorServer,
    unloadingModels,
    refreshRunningModels,
    silentRefreshRunningModels,
    unloadModel,
    startAutoRefresh,
    stopAutoRefresh,
  };
}

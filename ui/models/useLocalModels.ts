// The installed models of the active server, held once by the application
// shell for the whole page: the list, its last-use order, the installed
// view's selection, and the delete and pull operations. Nothing here throws
// to its caller: failures become the error text, false results or counts.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getConnectionSync, whenTablesReady } from '../db/connection';
import { getAllModelUsageTimes } from '../db/modelCache';
import { parseDbTimestamp } from '../db/timestamps';
import { Analytics } from '../foundation/analytics/Analytics';
import { OllamaHttpError, OllamaServerError } from '../ollama/OllamaClient';
import { DownloadTaskRegistry } from '../ollama/downloadTasks';
import { OllamaService } from '../ollama/OllamaService';
import type { LocalModel } from '../ollama/types';
import { errorText } from '../platform';

export const LOAD_MODELS_ERROR = 'Failed to fetch models from Ollama. Please check your connection and try again.';

const MAX_REASON = 300;

/**
 * What the server said, when it answered: the status and the `error` text of
 * its body (or the body itself), or the error line of a stream. Null when no
 * answer came (the server could not be reached, or went silent).
 */
export function serverAnswer(e: unknown): string | null {
  if (e instanceof OllamaHttpError) {
    let text = e.body.trim();
    try {
      const parsed = JSON.parse(text) as { error?: unknown };
      if (parsed && typeof parsed.error === 'string') text = parsed.error;
    } catch {
      // A body that is no JSON is shown as it is.
    }
    if (text.length > MAX_REASON) text = `${text.slice(0, MAX_REASON)}…`;
    const status = `${e.status}${e.statusText ? ` ${e.statusText}` : ''}`;
    return text ? `${status}: ${text}` : status;
  }
  if (e instanceof OllamaServerError) return e.message;
  return null;
}

/** The reason for a failed call: the server's answer, else the error's own text. */
export function failureReason(e: unknown): string {
  return serverAnswer(e) ?? errorText(e);
}

/** The error text for a failed load: the server's answer, or the connection hint when none came. */
export function loadErrorText(e: unknown, connectionHint: string): string {
  return serverAnswer(e) ?? connectionHint;
}

interface Listing {
  models: LocalModel[];
  /** Null when the database was not open yet. */
  times: Record<string, string> | null;
}

export interface DeleteCounts {
  success: number;
  failed: number;
  total: number;
}

/** The server a failed load was asked of, and the reason the call gave. */
export interface FailedServer {
  name: string;
  url: string;
  /** The error's own text: the server's answer, or why none came. */
  reason: string;
  /** True when the server answered (with an error); false when no answer came. */
  answered: boolean;
}

/** The server the service points at now, named for an error notice. */
export function failedServer(e: unknown): FailedServer {
  const host = OllamaService.getInstance().getHost();
  return { name: host.name || host.url, url: host.url, reason: failureReason(e), answered: serverAnswer(e) !== null };
}

export interface LocalModelsState {
  localModels: LocalModel[];
  sortedLocalModels: LocalModel[];
  isLoading: boolean;
  error: string | null;
  /** Which server the failed load was asked of; null while `error` is null. */
  errorServer: FailedServer | null;
  /** The outcome of a failed delete or pull; stays until dismissed or until a later reload succeeds. */
  actionError: string | null;
  dismissActionError: () => void;
  deletingModels: string[];
  selectedModels: string[];
  refreshModels: () => Promise<void>;
  silentRefreshModels: () => Promise<boolean>;
  refreshModelUsageTimes: () => Promise<void>;
  deleteModel: (model: string) => Promise<boolean>;
  /**
   * Pulls a model by name on the current server; with `retryOf`, the pull of
   * that download task again on the server it ran on.
   */
  pullModel: (name: string, retryOf?: string) => Promise<boolean>;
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

/**
 * The installed models of the server the Ollama service points at. Every
 * answer is applied only while the service still points at the server it
 * came from, and only when no later answer was applied: a slow server the
 * user has left can neither replace nor empty the current list. When the
 * service is pointed at another server (a selection, or an edit, addition
 * or removal of the active server), the list is emptied and loaded again.
 */
export function useLocalModels(enabled = false): LocalModelsState {
  const service = OllamaService.getInstance();
  const [hostKey, setHostKey] = useState(() => service.getHostKey());
  const [localModels, setLocalModels] = useState<LocalModel[]>([]);
  const [usageTimes, setUsageTimes] = useState<Record<string, string>>({});
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [errorServer, setErrorServer] = useState<FailedServer | null>(null);
  const [actionError, setActionErrorText] = useState<string | null>(null);
  const [deletingModels, setDeletingModels] = useState<string[]>([]);
  const [selectedModels, setSelectedModels] = useState<string[]>([]);
  const selectedRef = useRef(selectedModels);
  selectedRef.current = selectedModels;
  const modelsRef = useRef(localModels);
  modelsRef.current = localModels;
  // Answers are numbered as asked; an answer older than the last applied one is dropped.
  const asked = useRef(0);
  const applied = useRef(0);
  const lastLoad = useRef(0);
  // The listing number current when the action error was set: a reload asked
  // after it that succeeds clears it, one asked before does not.
  const actionErrorAt = useRef(0);
  const setActionError = useCallback((text: string | null) => {
    actionErrorAt.current = asked.current;
    setActionErrorText(text);
  }, []);

  /** Runs one listing; `apply` gets its outcome only when it still belongs to the current server and is the newest. */
  const fetchModels = useCallback(async (apply: (outcome: Listing | { error: unknown }) => void) => {
    const svc = OllamaService.getInstance();
    const key = svc.getHostKey();
    const number = ++asked.current;
    // Before the database is open the usage times read as none: such a
    // reading must not replace times read since (the tables' readiness
    // reloads them).
    const timesReadable = getConnectionSync() !== null;
    let outcome: Listing | { error: unknown };
    try {
      const [models, times] = await Promise.all([svc.getLocalModels(), getAllModelUsageTimes()]);
      outcome = { models, times: timesReadable ? times : null };
    } catch (e) {
      outcome = { error: e };
    }
    if (key !== svc.getHostKey()) {
      console.log('Dropped an answer of a server that is no longer selected');
      return false;
    }
    if (number < applied.current) return false;
    applied.current = number;
    apply(outcome);
    if (!('error' in outcome) && number > actionErrorAt.current) setActionErrorText((e) => (e === null ? e : null));
    return true;
  }, []);

  const storeListing = useCallback((listing: Listing) => {
    const times = listing.times;
    if (times) setUsageTimes((old) => (sameTimes(old, times) ? old : times));
    setLocalModels((old) => reuseUnchanged(old, listing.models));
  }, []);

  const refreshModels = useCallback(async () => {
    const load = ++lastLoad.current;
    setIsLoading(true);
    setError(null);
    await fetchModels((outcome) => {
      if ('error' in outcome) {
        console.error('Error fetching local models:', outcome.error);
        setError(loadErrorText(outcome.error, LOAD_MODELS_ERROR));
        setErrorServer(failedServer(outcome.error));
        setLocalModels([]);
        return;
      }
      storeListing(outcome);
      setErrorServer(null);
    });
    if (load === lastLoad.current) setIsLoading(false);
  }, [fetchModels, storeListing]);

  const silentRefreshModels = useCallback(async () => {
    let ok = false;
    await fetchModels((outcome) => {
      if ('error' in outcome) {
        console.error('Error silently fetching local models:', outcome.error);
        return;
      }
      ok = true;
      storeListing(outcome);
      setError((e) => (e === null ? e : null));
      setErrorServer((e) => (e === null ? e : null));
    });
    return ok;
  }, [fetchModels, storeListing]);

  const refreshModelUsageTimes = useCallback(async () => {
    try {
      const times = await getAllModelUsageTimes();
      setUsageTimes((old) => (sameTimes(old, times) ? old : times));
    } catch (e) {
      console.error('Error fetching model usage times:', e);
    }
  }, []);

  // The first listing may come before the database is open, without usage
  // times: read them as soon as the tables are ready, so the last-use order
  // (and the chat's first model) holds from the start.
  useEffect(() => whenTablesReady(() => void refreshModelUsageTimes()), [refreshModelUsageTimes]);

  // Another server: its list replaces nothing of the old one's, it is loaded afresh.
  useEffect(
    () =>
      service.onHostChange((key) => {
        setHostKey(key);
        setLocalModels([]);
        setSelectedModels([]);
      }),
    [service],
  );

  useEffect(() => {
    if (enabled) void refreshModels();
  }, [enabled, hostKey, refreshModels]);

  // A model that left the list leaves the selection: a model pulled again later comes back unselected.
  useEffect(() => {
    setSelectedModels((list) => {
      if (list.length === 0) return list;
      const listed = new Set(localModels.map((m) => m.model));
      const kept = list.filter((id) => listed.has(id));
      return kept.length === list.length ? list : kept;
    });
  }, [localModels]);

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
        setActionError(`Failed to delete model ${model}: ${failureReason(e)}`);
        return false;
      } finally {
        setDeletingModels((list) => without(list, [model]));
      }
    },
    [refreshModels, setActionError],
  );

  const pullModel = useCallback(
    async (name: string, retryOf?: string) => {
      try {
        const svc = OllamaService.getInstance();
        // A retried task runs again where it ran; a task the service no longer knows is pulled here.
        const again = retryOf !== undefined ? svc.retryPull(retryOf) : null;
        if (retryOf !== undefined && !again) DownloadTaskRegistry.getInstance().removeTask(retryOf);
        await (again ?? svc.pullModel(name));
        void Analytics.trackModelPulled(name, true);
        void refreshModels();
        return true;
      } catch (e) {
        // A pull the user stopped is no failure to report.
        if ((e as { name?: string } | null)?.name === 'AbortError') return false;
        console.error(`Error pulling model ${name}:`, e);
        setActionError(`Failed to pull model ${name}: ${failureReason(e)}`);
        void Analytics.trackModelPulled(name, false);
        return false;
      }
    },
    [refreshModels, setActionError],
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
      const svc = OllamaService.getInstance();
      const outcomes = await Promise.allSettled(ids.map((id) => svc.deleteModel(id)));
      let success = 0;
      let failed = 0;
      const reasons: string[] = [];
      outcomes.forEach((outcome, i) => {
        if (outcome.status === 'fulfilled') {
          success++;
          void Analytics.trackModelDeleted(ids[i]);
        } else {
          failed++;
          reasons.push(`${ids[i]}: ${failureReason(outcome.reason)}`);
          console.error(`Failed to delete model ${ids[i]}:`, outcome.reason);
        }
      });
      setSelectedModels([]);
      setDeletingModels((list) => without(list, ids));
      await refreshModels();
      if (failed > 0) setActionError(`Deleted ${success} models successfully, ${failed} failed. ${reasons.join('; ')}`);
      return { success, failed, total: ids.length };
    },
    [refreshModels, setActionError],
  );

  const dismissActionError = useCallback(() => setActionError(null), []);

  const sortedLocalModels = useMemo(() => sortByLastUse(localModels, usageTimes), [localModels, usageTimes]);

  return {
    localModels,
    sortedLocalModels,
    isLoading,
    error,
    errorServer,
    actionError,
    dismissActionError,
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

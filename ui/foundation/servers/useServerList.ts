// The application shell's server list: derived from the settings whenever
// they change, with select, add, edit and remove, and the health results.
import { useCallback, useEffect, useRef, useState } from 'react';
import { OllamaService } from '../../ollama/OllamaService';
import { checkServersHealth } from '../../ollama/serverHealth';
import { Analytics } from '../analytics/Analytics';
import { useConfig } from '../config/ConfigProvider';
import { DEFAULT_LOCAL_SERVER, normalizeServers, serverStatus, withOneActive, type ServerHealthUpdate, type ServerRecord } from './servers';

const HEALTH_CHECK_DELAY_MS = 100;

function pointServiceAt(server: ServerRecord): void {
  OllamaService.getInstance().updateHost(server.url, server.username, server.password, undefined, server.name);
}

export interface ServerList {
  servers: ServerRecord[];
  selectedServerId: string;
  /** True from the first derivation on. */
  initialized: boolean;
  selectServer: (id: string) => Promise<void>;
  addServer: (name: string, url: string, username?: string, password?: string) => Promise<void>;
  removeServer: (id: string) => Promise<void>;
  updateServer: (id: string, changes: Partial<ServerRecord>) => Promise<void>;
  applyServerHealth: (id: string, health: ServerHealthUpdate) => void;
  runServersHealthCheck: () => void;
}

export function useServerList(): ServerList {
  const { config, loading, loadedFromFallback, updateConfig, updateConfigInMemory } = useConfig();
  // Status values stored by an earlier run say nothing about now.
  const [startedAt] = useState(() => Date.now());
  const startupCheckDone = useRef(false);
  const [servers, setServersState] = useState<ServerRecord[]>([{ ...DEFAULT_LOCAL_SERVER }]);
  const [selectedServerId, setSelectedServerId] = useState('local');
  const [initialized, setInitialized] = useState(false);
  const appStartedSent = useRef(false);
  // The latest list, so handlers and health results never work on a stale copy.
  const latest = useRef(servers);
  const setServers = useCallback((list: ServerRecord[]) => {
    latest.current = list;
    setServersState(list);
  }, []);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const t of pending) clearTimeout(t);
    };
  }, []);

  // Derivation: once settings have loaded and on every change of the object.
  useEffect(() => {
    if (loading || !config) return;
    const derived = normalizeServers(config.servers, startedAt);
    // A latency measured since the settings last changed lives only in the
    // shown list (see applyServerHealth): it is kept across the derivation.
    const list = derived?.map((s) => {
      const live = latest.current.find((l) => l.id === s.id && l.url === s.url);
      return live && s.isConnected && live.isConnected && live.latency !== undefined ? { ...s, latency: live.latency } : s;
    });
    if (list) {
      setServers(list);
      const selected = list.find((s) => s.active)!;
      setSelectedServerId(selected.id);
      pointServiceAt(selected);
    } else {
      const fallback = { ...DEFAULT_LOCAL_SERVER };
      setServers([fallback]);
      setSelectedServerId(fallback.id);
      // Defaults put in for a failed read are not the user's list: shown, never written.
      if (!loadedFromFallback) void updateConfig({ servers: [fallback] });
      pointServiceAt(fallback);
    }
    setInitialized(true);
    // Once per page start, not on every change of the settings.
    if (!appStartedSent.current) {
      appStartedSent.current = true;
      void Analytics.trackAppStarted();
    }
  }, [config, loading, loadedFromFallback, startedAt, updateConfig, setServers]);

  const applyServerHealth = useCallback(
    (id: string, health: ServerHealthUpdate) => {
      const before = latest.current;
      const next = before.map((s) => (s.id === id ? { ...s, ...health } : s));
      // The first answer of a server ("unknown" becoming "failed") is a change
      // too: the derivation would otherwise bring back the unchecked record.
      // A new latency alone is only shown: the settings object, and all that
      // follows its changes, stays as it is.
      const statusChanged = next.some(
        (s, i) =>
          s.isConnected !== before[i].isConnected ||
          s.version !== before[i].version ||
          !!s.isDemo !== !!before[i].isDemo ||
          serverStatus(s) !== serverStatus(before[i]),
      );
      if (statusChanged) {
        setServers(next);
        updateConfigInMemory({ servers: next });
      } else {
        setServers(next);
      }
    },
    [setServers, updateConfigInMemory],
  );

  const checkLater = useCallback(
    (list: ServerRecord[]) => {
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        void checkServersHealth(list, applyServerHealth);
      }, HEALTH_CHECK_DELAY_MS);
      timers.current.add(timer);
    },
    [applyServerHealth],
  );

  const runServersHealthCheck = useCallback(() => {
    if (latest.current.length > 0) void checkServersHealth(latest.current, applyServerHealth);
  }, [applyServerHealth]);

  // Once at start, so the selected server's dot tells the truth before the
  // selector or the servers page is opened. The selected server goes first:
  // a server that never answers further up the list would hold its check
  // for the relay's 30 s.
  useEffect(() => {
    if (!initialized || startupCheckDone.current) return;
    startupCheckDone.current = true;
    const list = latest.current;
    const selectedFirst = [...list.filter((s) => s.active), ...list.filter((s) => !s.active)];
    if (selectedFirst.length > 0) void checkServersHealth(selectedFirst, applyServerHealth);
  }, [initialized, applyServerHealth]);

  const selectServer = useCallback(
    async (id: string) => {
      const target = latest.current.find((s) => s.id === id);
      if (!target) {
        console.warn(`Server with id ${id} not found`);
        return;
      }
      const list = latest.current.map((s) => ({ ...s, active: s.id === id }));
      pointServiceAt(target);
      setSelectedServerId(id);
      setServers(list);
      await updateConfig({ servers: list });
    },
    [setServers, updateConfig],
  );

  const addServer = useCallback(
    async (name: string, url: string, username?: string, password?: string) => {
      const record: ServerRecord = {
        id: crypto.randomUUID(),
        name,
        url,
        ...(username !== undefined ? { username } : {}),
        ...(password !== undefined ? { password } : {}),
        active: true,
        isConnected: false,
        lastChecked: 0,
      };
      // The new server is the selected one; no other stays active.
      const list = [record, ...latest.current.map((s) => (s.active ? { ...s, active: false } : s))];
      setServers(list);
      await updateConfig({ servers: list });
      void Analytics.trackServerAdded(list.length);
      checkLater(list);
    },
    [setServers, updateConfig, checkLater],
  );

  const removeServer = useCallback(
    async (id: string) => {
      const list = withOneActive(latest.current.filter((s) => s.id !== id));
      setServers(list);
      await updateConfig({ servers: list });
      void Analytics.trackServerDeleted(list.length);
    },
    [setServers, updateConfig],
  );

  const updateServer = useCallback(
    async (id: string, changes: Partial<ServerRecord>) => {
      const list = latest.current.map((s) => (s.id === id ? { ...s, ...changes } : s));
      setServers(list);
      await updateConfig({ servers: list });
      void Analytics.trackServerEdited(list.length);
      checkLater(list);
    },
    [setServers, updateConfig, checkLater],
  );

  return {
    servers,
    selectedServerId,
    initialized,
    selectServer,
    addServer,
    removeServer,
    updateServer,
    applyServerHealth,
    runServersHealthCheck,
  };
}

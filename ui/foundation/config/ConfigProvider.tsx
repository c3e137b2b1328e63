// Holds the loaded settings object for the components.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { loadStoredConfigMarked, saveStoredConfig, updateStoredConfig, withoutVersion } from './ConfigService';
import type { AppConfig } from './types';

export interface ConfigContextValue {
  /** Undefined until the first load has finished. */
  config: AppConfig | undefined;
  loading: boolean;
  error: unknown;
  /**
   * True while `config` holds the defaults put in for a failed read. The
   * server list is then not the user's, and it is never written from there.
   */
  loadedFromFallback: boolean;
  loadConfig: () => Promise<void>;
  saveConfig: (config: AppConfig) => Promise<boolean>;
  /** Writes the partial over the file, then merges it into `config`. */
  updateConfig: (partial: Partial<AppConfig>) => Promise<boolean>;
  /** Merges the partial into `config` without touching the file. */
  updateConfigInMemory: (partial: Partial<AppConfig>) => boolean;
}

const ConfigContext = createContext<ConfigContextValue | null>(null);

export function ConfigProvider({ children }: { children: ReactNode }) {
  const [config, setConfig] = useState<AppConfig | undefined>(undefined);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<unknown>(null);
  const [loadedFromFallback, setLoadedFromFallback] = useState(false);
  const fallback = useRef(false);
  // The latest object, so a merge never starts from an earlier render's copy.
  const latest = useRef<AppConfig | undefined>(undefined);

  const apply = useCallback((next: AppConfig) => {
    latest.current = next;
    setConfig(next);
  }, []);

  const loadConfig = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const loaded = await loadStoredConfigMarked();
      fallback.current = loaded.fromFallback;
      setLoadedFromFallback(loaded.fromFallback);
      apply(loaded.config);
    } catch (e) {
      setError(e);
    } finally {
      setLoading(false);
    }
  }, [apply]);

  const saveConfig = useCallback(
    async (next: AppConfig) => {
      if (fallback.current && 'servers' in next) return false;
      await saveStoredConfig(next);
      apply(next);
      return true;
    },
    [apply],
  );

  const updateConfig = useCallback(
    async (partial: Partial<AppConfig>) => {
      if (!latest.current) return false;
      if (fallback.current && 'servers' in partial) {
        const refused = new Error('The server list is not saved: the settings could not be read at start');
        console.warn(refused.message);
        setError(refused);
        return false;
      }
      try {
        await updateStoredConfig(partial);
      } catch (e) {
        setError(e);
        return false;
      }
      apply({ ...latest.current, ...withoutVersion(partial) } as AppConfig);
      return true;
    },
    [apply],
  );

  const updateConfigInMemory = useCallback(
    (partial: Partial<AppConfig>) => {
      if (!latest.current) return false;
      apply({ ...latest.current, ...withoutVersion(partial) } as AppConfig);
      return true;
    },
    [apply],
  );

  useEffect(() => {
    void loadConfig();
  }, [loadConfig]);

  const value = useMemo<ConfigContextValue>(
    () => ({ config, loading, error, loadedFromFallback, loadConfig, saveConfig, updateConfig, updateConfigInMemory }),
    [config, loading, error, loadedFromFallback, loadConfig, saveConfig, updateConfig, updateConfigInMemory],
  );
  return <ConfigContext.Provider value={value}>{children}</ConfigContext.Provider>;
}

export function useConfigContext(): ConfigContextValue {
  const value = useContext(ConfigContext);
  if (!value) throw new Error('useConfigContext must be used within a ConfigProvider');
  return value;
}

/** The settings context; the name the components use. */
export const useConfig = useConfigContext;

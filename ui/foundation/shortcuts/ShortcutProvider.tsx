// Installs the shortcut service's document listener for the life of the
// shell and shares the service, the active scope and the master switch.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  getShortcutService,
  installShortcutListener,
  uninstallShortcutListener,
  type ShortcutEvent,
  type ShortcutService,
} from './ShortcutService';

export interface ShortcutContextValue {
  manager: ShortcutService;
  activeScope: string;
  setActiveScope: (scope: string) => void;
  /** Master switch: off disables every command. */
  enabled: boolean;
  setEnabled: (enabled: boolean) => void;
  debugMode: boolean;
  setDebugMode: (on: boolean) => void;
}

const ShortcutContext = createContext<ShortcutContextValue | null>(null);

export function ShortcutProvider({
  children,
  initialScope = 'global',
  enableDebug = false,
}: {
  children: ReactNode;
  initialScope?: string;
  enableDebug?: boolean;
}) {
  const managerRef = useRef<ShortcutService | null>(null);
  if (!managerRef.current) {
    try {
      managerRef.current = getShortcutService();
      // Set here, not in the mount effect: the views' own effects run
      // before the provider's and may already have set their scope.
      managerRef.current.setActiveScope(initialScope);
    } catch (e) {
      console.error('Error initializing shortcut service:', e);
      throw e;
    }
  }
  const manager = managerRef.current;
  const [activeScope, setActiveScopeState] = useState(initialScope);
  const [enabled, setEnabled] = useState(true);
  const [debugMode, setDebugMode] = useState(enableDebug);
  const debugRef = useRef(debugMode);
  debugRef.current = debugMode;

  useEffect(() => {
    const logEvent = (event: ShortcutEvent) => {
      if (debugRef.current) console.log('Shortcut event:', event);
    };
    try {
      installShortcutListener();
      manager.setDebugMode(debugRef.current);
      manager.addEventListener(logEvent);
    } catch (e) {
      console.error('Error initializing shortcut provider:', e);
    }
    return () => {
      try {
        manager.removeEventListener(logEvent);
        uninstallShortcutListener();
      } catch (e) {
        console.error('Error cleaning up shortcut service:', e);
      }
    };
  }, [manager]);

  const setActiveScope = useCallback(
    (scope: string) => {
      try {
        manager.setActiveScope(scope);
      } catch (e) {
        console.error('Error setting active scope:', e);
      }
      setActiveScopeState(scope);
    },
    [manager],
  );

  useEffect(() => {
    try {
      manager.setDebugMode(debugMode);
    } catch (e) {
      console.error('Error setting debug mode:', e);
    }
  }, [manager, debugMode]);

  useEffect(() => {
    try {
      for (const command of manager.getAll()) {
        if (enabled) manager.enable(command.id);
        else manager.disable(command.id);
      }
    } catch (e) {
      console.error('Error managing shortcut enabled state:', e);
    }
  }, [manager, enabled]);

  const value = useMemo(
    () => ({ manager, activeScope, setActiveScope, enabled, setEnabled, debugMode, setDebugMode }),
    [manager, activeScope, setActiveScope, enabled, debugMode],
  );
  return <ShortcutContext.Provider value={value}>{children}</ShortcutContext.Provider>;
}

export function useShortcutContext(): ShortcutContextValue {
  const value = useContext(ShortcutContext);
  if (!value) throw new Error('useShortcutContext must be used within a ShortcutProvider');
  return value;
}

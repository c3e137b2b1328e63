// Hooks that bind behaviour to the predefined shortcuts and set the scope.
import { useEffect, useRef } from 'react';
import { useShortcutContext } from './ShortcutProvider';

/**
 * Binds `handler` to a predefined shortcut id for the caller's lifetime.
 * The latest handler and condition are always the ones called; while a
 * condition is given and returns false, the shortcut does not apply.
 */
export function useShortcut(id: string, handler: () => unknown, condition?: () => boolean): void {
  const { manager } = useShortcutContext();
  const handlerRef = useRef(handler);
  const conditionRef = useRef(condition);
  handlerRef.current = handler;
  conditionRef.current = condition;
  const hasCondition = condition !== undefined;

  useEffect(() => {
    let bound = false;
    try {
      if (!manager.getAll().some((c) => c.id === id)) {
        console.warn(`Predefined shortcut with id "${id}" not found. Make sure it's defined in PREDEFINED_SHORTCUTS.`);
        return;
      }
      manager.updateExecuteFunction(id, async () => {
        const check = conditionRef.current;
        if (check && !check()) return;
        try {
          await handlerRef.current();
        } catch (e) {
          console.error(`Error executing predefined shortcut ${id}:`, e);
        }
      });
      if (hasCondition) manager.setCondition(id, () => conditionRef.current?.() ?? true);
      bound = true;
    } catch (e) {
      console.error(`Error setting up predefined shortcut ${id}:`, e);
    }
    return () => {
      if (!bound) return;
      try {
        manager.updateExecuteFunction(id, () => {});
        manager.setCondition(id, undefined);
      } catch (e) {
        console.error(`Error cleaning up predefined shortcut ${id}:`, e);
      }
    };
  }, [manager, id, hasCondition]);
}

/**
 * Makes `scope` the active scope while the caller is mounted; on unmount the
 * scope it found comes back, unless another view has changed it since.
 */
export function useShortcutScope(scope: string): void {
  const { manager, setActiveScope } = useShortcutContext();
  useEffect(() => {
    const previous = manager.getActiveScope();
    setActiveScope(scope);
    return () => {
      if (manager.getActiveScope() === scope) setActiveScope(previous);
    };
  }, [manager, scope, setActiveScope]);
}

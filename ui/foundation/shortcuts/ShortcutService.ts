// Every keyboard shortcut of the page goes through this one service, fed by
// a document "keydown" listener in the capture phase, so it sees keys before
// any component does. The set of shortcuts is fixed (PREDEFINED_SHORTCUTS);
// components attach behaviour to an id, and views declare the active scope.
import {
  eventToShortcut,
  getShortcutPlatform,
  matchesShortcut,
  parseShortcut,
  shouldIgnoreWhileTyping,
  validateShortcut,
  type KeyEventLike,
} from './shortcutStrings';

export interface ShortcutCommand {
  id: string;
  keys: string[];
  description?: string;
  scope?: string;
  priority?: number;
  enabled?: boolean;
  condition?: () => boolean;
  execute: () => void | Promise<void>;
}

type StoredCommand = ShortcutCommand & { scope: string; priority: number; enabled: boolean };

export interface ShortcutEvent {
  commandId: string;
  keys: string;
  timestamp: number;
  scope: string;
  executed: boolean;
  error?: string;
}

export type ShortcutListener = (event: ShortcutEvent) => void;

export interface PredefinedShortcut {
  id: string;
  keys: string[];
  description: string;
  scope: string;
  priority: number;
}

export const PREDEFINED_SHORTCUTS: readonly PredefinedShortcut[] = [
  { id: 'open-settings', keys: ['cmd+,', 'ctrl+,'], description: 'Open Settings', scope: 'global', priority: 10 },
  {
    id: 'show-shortcuts',
    keys: ['cmd+/', 'ctrl+/', 'cmd+?', 'ctrl+?'],
    description: 'Show Keyboard Shortcuts',
    scope: 'global',
    priority: 10,
  },
  { id: 'new-chat', keys: ['cmd+n', 'ctrl+n'], description: 'New Chat', scope: 'chat', priority: 5 },
  { id: 'search-models', keys: ['cmd+f', 'ctrl+f'], description: 'Search Models', scope: 'models', priority: 5 },
  { id: 'hide-window', keys: ['cmd+h', 'ctrl+h'], description: 'Hide to Tray', scope: 'global', priority: 10 },
];

const PREDEFINED_IDS = new Set(PREDEFINED_SHORTCUTS.map((s) => s.id));

type KeyEvent = KeyEventLike & { preventDefault(): void; stopPropagation(): void };

export class ShortcutService {
  private commands = new Map<string, StoredCommand>();
  private keyMap = new Map<string, string[]>();
  private listeners = new Set<ShortcutListener>();
  private debugMode = false;
  private currentScope = 'global';
  private predefinedInitialized = false;

  private debugLog(text: string): void {
    if (this.debugMode) console.log(`[ShortcutService] ${text}`);
  }

  private placeholder(id: string): () => void {
    return () => this.debugLog(`Predefined shortcut executed: ${id} (no handler registered)`);
  }

  private addToKeyMap(id: string, keys: string[]): void {
    for (const key of keys) {
      const normalized = parseShortcut(key).normalized;
      const ids = this.keyMap.get(normalized) ?? [];
      if (!ids.includes(id)) ids.push(id);
      this.keyMap.set(normalized, this.sortByPriority(ids));
    }
  }

  private removeFromKeyMap(id: string, keys: string[]): void {
    for (const key of keys) {
      const normalized = parseShortcut(key).normalized;
      const ids = this.keyMap.get(normalized)?.filter((x) => x !== id);
      if (!ids) continue;
      if (ids.length === 0) this.keyMap.delete(normalized);
      else this.keyMap.set(normalized, ids);
    }
  }

  /** Highest priority first; equal priorities keep their order (the sort is stable). */
  private sortByPriority(ids: string[]): string[] {
    return [...ids].sort((a, b) => (this.commands.get(b)?.priority ?? 0) - (this.commands.get(a)?.priority ?? 0));
  }

  initializePredefinedShortcuts(): void {
    if (this.predefinedInitialized) return;
    this.predefinedInitialized = true;
    for (const row of PREDEFINED_SHORTCUTS) {
      this.commands.set(row.id, { ...row, keys: [...row.keys], enabled: true, execute: this.placeholder(row.id) });
      this.addToKeyMap(row.id, row.keys);
      this.debugLog(`Initialized predefined shortcut: ${row.id} -> [${row.keys.join(', ')}]`);
    }
    this.debugLog('Predefined shortcuts initialized');
  }

  register(command: ShortcutCommand): void {
    this.initializePredefinedShortcuts();
    if (!command.id) throw new Error('Shortcut command must have an ID');
    if (!command.keys || command.keys.length === 0) {
      throw new Error('Shortcut command must have at least one key combination');
    }
    for (const key of command.keys) {
      const check = validateShortcut(key);
      if (!check.valid) throw new Error(`Invalid shortcut "${key}": ${check.error}`);
    }
    if (this.debugMode) {
      const conflicts = this.checkConflicts(command.keys).filter((c) => c.id !== command.id);
      if (conflicts.length > 0) {
        console.warn(`Shortcut conflicts detected for command "${command.id}":`, conflicts);
      }
    }
    const existing = this.commands.get(command.id);
    let next: StoredCommand = { scope: 'global', priority: 0, enabled: true, ...command };
    if (PREDEFINED_IDS.has(command.id) && existing) {
      // A registration of a predefined id changes only its behaviour.
      next = {
        ...next,
        keys: existing.keys,
        description: existing.description,
        scope: existing.scope,
        priority: existing.priority,
      };
    }
    this.commands.set(command.id, next);
    const keysChanged = !existing || existing.keys.join('\n') !== next.keys.join('\n');
    if (keysChanged) {
      if (existing) this.removeFromKeyMap(command.id, existing.keys);
      this.addToKeyMap(command.id, next.keys);
    }
    this.debugLog(`Registered shortcut: ${command.id} -> [${next.keys.join(', ')}]`);
  }

  updateExecuteFunction(id: string, execute: ShortcutCommand['execute']): void {
    const command = this.commands.get(id);
    if (!command) return;
    command.execute = execute;
    this.debugLog(`Updated execute function for shortcut: ${id}`);
  }

  /** Sets or removes (undefined) a command's condition. */
  setCondition(id: string, condition: (() => boolean) | undefined): void {
    const command = this.commands.get(id);
    if (!command) return;
    if (condition) command.condition = condition;
    else delete command.condition;
  }

  unregister(id: string): void {
    const command = this.commands.get(id);
    if (!command) return;
    if (PREDEFINED_IDS.has(id)) {
      command.execute = this.placeholder(id);
      this.debugLog(`Reset predefined shortcut: ${id}`);
      return;
    }
    this.removeFromKeyMap(id, command.keys);
    this.commands.delete(id);
    this.debugLog(`Unregistered shortcut: ${id}`);
  }

  enable(id: string): void {
    const command = this.commands.get(id);
    if (!command) return;
    command.enabled = true;
    this.debugLog(`Enabled shortcut: ${id}`);
  }

  disable(id: string): void {
    const command = this.commands.get(id);
    if (!command) return;
    command.enabled = false;
    this.debugLog(`Disabled shortcut: ${id}`);
  }

  getAll(): StoredCommand[] {
    this.initializePredefinedShortcuts();
    return [...this.commands.values()];
  }

  getByScope(scope: string): StoredCommand[] {
    return this.getAll().filter((c) => c.scope === scope);
  }

  checkConflicts(keys: string[]): StoredCommand[] {
    const found: StoredCommand[] = [];
    for (const key of keys) {
      for (const id of this.keyMap.get(parseShortcut(key).normalized) ?? []) {
        const command = this.commands.get(id);
        if (command) found.push(command);
      }
    }
    return found;
  }

  clear(): void {
    this.commands.clear();
    this.keyMap.clear();
    this.predefinedInitialized = false;
    this.debugLog('Cleared all shortcuts');
  }

  setActiveScope(scope: string): void {
    this.currentScope = scope;
    this.debugLog(`Active scope changed to: ${scope}`);
  }

  getActiveScope(): string {
    return this.currentScope;
  }

  setDebugMode(on: boolean): void {
    this.debugMode = on;
    this.debugLog(`Debug mode ${on ? 'enabled' : 'disabled'}`);
  }

  addEventListener(listener: ShortcutListener): void {
    this.listeners.add(listener);
  }

  removeEventListener(listener: ShortcutListener): void {
    this.listeners.delete(listener);
  }

  shouldHandle(event: KeyEventLike): boolean {
    return !shouldIgnoreWhileTyping(event, getShortcutPlatform());
  }

  /** Runs the first matching command in scope; true when one ran. */
  handleKeyDown = (event: KeyEvent): boolean => {
    if (!this.shouldHandle(event)) return false;
    const platform = getShortcutPlatform();
    const pressed = eventToShortcut(event, platform);
    const ids = this.keyMap.get(parseShortcut(pressed).normalized) ?? [];
    this.debugLog(`Key event: ${pressed}, scope: ${this.currentScope}, commands: [${ids.join(', ')}]`);
    for (const id of ids) {
      const command = this.commands.get(id);
      if (!command || !command.enabled) continue;
      if (command.scope !== 'global' && command.scope !== this.currentScope) {
        this.debugLog(`Skipping ${id}: scope mismatch (command: ${command.scope}, current: ${this.currentScope})`);
        continue;
      }
      if (command.condition && !command.condition()) {
        this.debugLog(`Skipping ${id}: condition failed`);
        continue;
      }
      const keys = command.keys.find((k) => matchesShortcut(event, k, platform));
      if (keys === undefined) continue;
      this.debugLog(`Executing command: ${id}`);
      // Not awaited: the key event is stopped at once and a slow handler
      // does not hold up later keys.
      void this.executeCommand(command, keys, event);
      return true;
    }
    return false;
  };

  async executeCommand(command: ShortcutCommand, keys: string, event: KeyEvent): Promise<void> {
    const record: ShortcutEvent = {
      commandId: command.id,
      keys,
      timestamp: Date.now(),
      scope: this.currentScope,
      executed: false,
    };
    event.preventDefault();
    event.stopPropagation();
    try {
      this.debugLog(`Executing shortcut: ${command.id} (${keys})`);
      await command.execute();
      record.executed = true;
      this.debugLog(`Shortcut executed successfully: ${command.id}`);
    } catch (e) {
      record.error = e instanceof Error ? e.message : 'Unknown error';
      console.error(`Error executing shortcut ${command.id}:`, e);
    }
    for (const listener of [...this.listeners]) {
      try {
        listener(record);
      } catch (e) {
        console.error('Error in shortcut event listener:', e);
      }
    }
  }
}

let service: ShortcutService | null = null;

/** The single service, created on first use. */
export function getShortcutService(): ShortcutService {
  service ??= new ShortcutService();
  return service;
}

function onKeyDown(event: KeyboardEvent): void {
  getShortcutService().handleKeyDown(event);
}

export function installShortcutListener(): void {
  document.addEventListener('keydown', onKeyDown, true);
}

export function uninstallShortcutListener(): void {
  if (!service) return;
  document.removeEventListener('keydown', onKeyDown, true);
  service.clear();
}

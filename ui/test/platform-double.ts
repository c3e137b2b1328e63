// A stand-in for the native side of the command bridge, for front-end tests.
//
// It answers the page's `invoke` calls the way the program's plugins do, at
// the bridge itself, so the real `ui/platform` modules run unchanged on top:
// - store: JSON files on an in-memory "disk", one instance per path, changes
//   kept in memory until saved (automatically after `autoSave` ms, or by save);
// - secrets: a map from key to password;
// - sql: real SQLite through better-sqlite3, parameters written $1, $2, ...
//   bound by number, booleans as 1 and 0, foreign keys on;
// - fetch_request and fetch_stream_request, real HTTP from Node to loopback
//   addresses (relay-double.ts), the stream's events delivered to the page;
// - os, app, opener, window, event and the program's own commands, recorded.
// Tests can make any command fail, replace its handler, and send events.
import Sqlite from 'better-sqlite3';
import { relayCancelStreamRequest, relayFetchRequest, relayFetchStreamRequest } from './relay-double';

export type Handler = (args: any) => unknown;

export interface WindowState {
  visible: boolean;
  maximized: boolean;
  minimized: boolean;
  focused: boolean;
}

interface StoreInstance {
  rid: number;
  path: string;
  data: Record<string, unknown>;
  autoSave: number | false;
  timer?: ReturnType<typeof setTimeout>;
}

interface Failure {
  error: string;
  remaining: number;
}

export interface PlatformDouble {
  /** Store files on the "disk", as JSON text, by path. */
  files: Map<string, string>;
  /** The secret store: key (a server id) → password. */
  secrets: Map<string, string>;
  /** Every command the page sent, in order, with its arguments. */
  calls: { cmd: string; args: any }[];
  /** Answer of "plugin:os|locale"; null for no locale. */
  locale: string | null;
  /** Answer of "plugin:app|version". */
  version: string;
  windowState: WindowState;
  /** Addresses opened through the opener plugin. */
  openedUrls: string[];
  /** Makes `cmd` fail with `error`, `times` times (every time by default). */
  fail(cmd: string, error?: string, times?: number): void;
  /** Lets `cmd` succeed again. */
  heal(cmd: string): void;
  /** Adds or replaces the handler of a command. */
  handle(cmd: string, handler: Handler): void;
  /** Arguments of every call of `cmd`. */
  callsOf(cmd: string): any[];
  /** Delivers an event from the native side to the page. */
  emit(event: string, payload?: unknown): void;
  /** The parsed content of a store file on the disk, or undefined. */
  readStoreFile(path: string): Record<string, unknown> | undefined;
  writeStoreFile(path: string, content: Record<string, unknown>): void;
  /** The SQLite connection behind a database path such as "sqlite:chat.db". */
  database(path: string): Sqlite.Database;
  uninstall(): void;
}

export interface DoubleOptions {
  locale?: string | null;
  version?: string;
  files?: Record<string, Record<string, unknown> | string>;
  secrets?: Record<string, string>;
}

let current: PlatformDouble | null = null;

/** Installs a fresh double (replacing any installed one) and returns it. */
export function installPlatformDouble(options: DoubleOptions = {}): PlatformDouble {
  current?.uninstall();

  const files = new Map<string, string>();
  for (const [path, content] of Object.entries(options.files ?? {})) {
    files.set(path, typeof content === 'string' ? content : JSON.stringify(content));
  }
  const secretMap = new Map(Object.entries(options.secrets ?? {}));
  const calls: { cmd: string; args: any }[] = [];
  const failures = new Map<string, Failure>();
  const handlers = new Map<string, Handler>();
  const stores = new Map<string, StoreInstance>();
  const resources = new Map<number, StoreInstance>();
  const databases = new Map<string, { db: Sqlite.Database; open: boolean }>();
  let nextRid = 1;

  const double: PlatformDouble = {
    files,
    secrets: secretMap,
    calls,
    locale: options.locale === undefined ? 'en-US' : options.locale,
    version: options.version ?? '2.9.1',
    windowState: { visible: true, maximized: false, minimized: false, focused: true },
    openedUrls: [],
    fail(cmd, error = `${cmd} failed`, times = Infinity) {
      failures.set(cmd, { error, remaining: times });
    },
    heal(cmd) {
      failures.delete(cmd);
    },
    handle(cmd, handler) {
      handlers.set(cmd, handler);
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    emit(event, payload = null) {
      window.__kestrix_event?.(JSON.stringify({ event, payload }));
    },
    readStoreFile(path) {
      const text = files.get(path);
      return text === undefined ? undefined : JSON.parse(text);
    },
    writeStoreFile(path, content) {
      files.set(path, JSON.stringify(content));
    },
    database(path) {
      return openDatabase(path).db;
    },
    uninstall() {
      for (const s of stores.values()) clearTimeout(s.timer);
      for (const d of databases.values()) d.db.close();
      databases.clear();
      if (window.webkit?.messageHandlers) delete window.webkit.messageHandlers.kestrix;
      if (current === double) current = null;
    },
  };

  // ---- store -------------------------------------------------------------
  function readFile(path: string): Record<string, unknown> {
    const text = files.get(path);
    if (text === undefined) return {};
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch (e) {
      throw `failed to deserialize store ${path}: ${(e as Error).message}`;
    }
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
      throw `failed to deserialize store ${path}: not an object`;
    }
    return parsed as Record<string, unknown>;
  }
  function instance(rid: unknown): StoreInstance {
    const s = resources.get(rid as number);
    if (!s) throw `resource id ${rid} is invalid`;
    return s;
  }
  function save(s: StoreInstance) {
    clearTimeout(s.timer);
    s.timer = undefined;
    files.set(s.path, JSON.stringify(s.data));
  }
  function changed(s: StoreInstance) {
    if (s.autoSave === false) return;
    clearTimeout(s.timer);
    s.timer = setTimeout(() => save(s), s.autoSave);
  }
  const storeCommands: Record<string, Handler> = {
    load({ path, autoSave }) {
      const open = stores.get(path);
      if (open) return open.rid;
      const s: StoreInstance = { rid: nextRid++, path, data: readFile(path), autoSave: autoSave ?? 100 };
      stores.set(path, s);
      resources.set(s.rid, s);
      return s.rid;
    },
    get_store: ({ path }) => stores.get(path)?.rid ?? null,
    get({ rid, key }) {
      const s = instance(rid);
      return key in s.data ? [s.data[key], true] : [null, false];
    },
    set({ rid, key, value }) {
      const s = instance(rid);
      s.data[key] = value;
      changed(s);
      return null;
    },
    delete({ rid, key }) {
      const s = instance(rid);
      const had = key in s.data;
      delete s.data[key];
      if (had) changed(s);
      return had;
    },
    has: ({ rid, key }) => key in instance(rid).data,
    keys: ({ rid }) => Object.keys(instance(rid).data),
    values: ({ rid }) => Object.values(instance(rid).data),
    entries: ({ rid }) => Object.entries(instance(rid).data),
    length: ({ rid }) => Object.keys(instance(rid).data).length,
    clear({ rid }) {
      const s = instance(rid);
      s.data = {};
      changed(s);
      return null;
    },
    reset({ rid }) {
      const s = instance(rid);
      s.data = {};
      changed(s);
      return null;
    },
    reload({ rid }) {
      const s = instance(rid);
      s.data = readFile(s.path);
      return null;
    },
    save({ rid }) {
      save(instance(rid));
      return null;
    },
  };

  // ---- sql ---------------------------------------------------------------
  function openDatabase(path: string) {
    let entry = databases.get(path);
    if (!entry) {
      const db = new Sqlite(':memory:');
      db.pragma('foreign_keys = ON');
      entry = { db, open: true };
      databases.set(path, entry);
    }
    return entry;
  }
  function loaded(path: string): Sqlite.Database {
    const entry = databases.get(path);
    if (!entry?.open) throw `database ${path} not loaded`;
    return entry.db;
  }
  function toSqlite(value: unknown): unknown {
    if (typeof value === 'boolean') return value ? 1 : 0;
    if (value === undefined) return null;
    return value;
  }
  function prepare(db: Sqlite.Database, query: string, values: unknown[]) {
    const stmt = db.prepare(query);
    const numbers = [...query.matchAll(/\$(\d+)/g)].map((m) => Number(m[1]));
    if (numbers.length > 0) {
      const bound: Record<string, unknown> = {};
      for (const n of numbers) bound[String(n)] = toSqlite(values[n - 1]);
      return { stmt, params: [bound] };
    }
    return { stmt, params: values.map(toSqlite) };
  }
  function sqlError(e: unknown): string {
    return e instanceof Error ? e.message : String(e);
  }
  const sqlCommands: Record<string, Handler> = {
    load({ db }) {
      openDatabase(db).open = true;
      return db;
    },
    execute({ db, query, values = [] }) {
      const conn = loaded(db);
      try {
        let prepared;
        try {
          prepared = prepare(conn, query, values);
        } catch (e) {
          if (values.length === 0 && /more than one statement/.test(sqlError(e))) {
            conn.exec(query);
            return [0, 0];
          }
          throw e;
        }
        const { stmt, params } = prepared;
        if (stmt.reader) {
          stmt.all(...params);
          return [0, 0];
        }
        const info = stmt.run(...params);
        return [info.changes, Number(info.lastInsertRowid)];
      } catch (e) {
        throw sqlError(e);
      }
    },
    select({ db, query, values = [] }) {
      const conn = loaded(db);
      try {
        const { stmt, params } = prepare(conn, query, values);
        return stmt.reader ? stmt.all(...params) : (stmt.run(...params), []);
      } catch (e) {
        throw sqlError(e);
      }
    },
    close({ db }) {
      const entry = databases.get(db);
      if (!entry?.open) return false;
      entry.open = false;
      return true;
    },
  };

  // ---- everything else -----------------------------------------------------
  const windowCommands: Record<string, Handler> = {
    minimize: () => void (double.windowState.minimized = true),
    maximize: () => void (double.windowState.maximized = true),
    toggle_maximize: () => void (double.windowState.maximized = !double.windowState.maximized),
    close: () => void (double.windowState.visible = false),
    show: () => void (double.windowState.visible = true),
    set_focus: () => void (double.windowState.focused = true),
    is_maximized: () => double.windowState.maximized,
    is_minimized: () => double.windowState.minimized,
    is_visible: () => double.windowState.visible,
    is_focused: () => double.windowState.focused,
    start_dragging: () => null,
    inner_size: () => ({ width: 1180, height: 760 }),
  };

  const builtIn: Record<string, Handler> = {
    'plugin:secrets|get': ({ key }) => secretMap.get(key) ?? null,
    'plugin:secrets|set': ({ key, value }) => void secretMap.set(key, value),
    'plugin:secrets|delete': ({ key }) => void secretMap.delete(key),
    'plugin:os|locale': () => double.locale,
    'plugin:os|platform': () => 'linux',
    'plugin:os|family': () => 'unix',
    'plugin:os|os_type': () => 'linux',
    'plugin:os|arch': () => 'x86_64',
    'plugin:os|version': () => '12',
    'plugin:os|exe_extension': () => '',
    'plugin:app|version': () => double.version,
    'plugin:app|name': () => 'Kestrix',
    'plugin:app|identifier': () => 'com.morvec.kestrix.app',
    'plugin:opener|open_url': ({ url }) => void double.openedUrls.push(url),
    // A development build: no update signing key.
    'plugin:updater|info': () => ({ hasKey: false, selfInstall: true }),
    'plugin:event|emit': ({ event, payload }) => {
      // Events reach every window, this one included, after the reply.
      setTimeout(() => double.emit(event, payload), 0);
      return null;
    },
    hide_window: () => void (double.windowState.visible = false),
    show_window: () => void (double.windowState.visible = true),
    set_tray_icon_visibility: () => null,
    fetch_request: relayFetchRequest,
    // Events of a stream that outlives its test go nowhere.
    fetch_stream_request: (args) => relayFetchStreamRequest(args, (event, payload) => current === double && double.emit(event, payload)),
    cancel_stream_request: (args) => relayCancelStreamRequest(args),
  };
  for (const [name, h] of Object.entries(storeCommands)) builtIn[`plugin:store|${name}`] = h;
  for (const [name, h] of Object.entries(sqlCommands)) builtIn[`plugin:sql|${name}`] = h;
  for (const [name, h] of Object.entries(windowCommands)) builtIn[`plugin:window|${name}`] = h;

  async function answer(cmd: string, args: any): Promise<unknown> {
    const failure = failures.get(cmd);
    if (failure && failure.remaining > 0) {
      failure.remaining -= 1;
      throw failure.error;
    }
    const handler = handlers.get(cmd) ?? builtIn[cmd];
    if (!handler) throw `command ${cmd} not found`;
    return handler(args);
  }

  const w = window as Window;
  w.webkit ??= {};
  w.webkit.messageHandlers ??= {};
  w.webkit.messageHandlers.kestrix = {
    async postMessage(message: string) {
      const { cmd, args } = JSON.parse(message);
      calls.push({ cmd, args });
      try {
        const value = await answer(cmd, args);
        return JSON.stringify({ ok: true, value: value === undefined ? null : value });
      } catch (e) {
        return JSON.stringify({ ok: false, error: typeof e === 'string' ? e : String((e as Error)?.message ?? e) });
      }
    },
  };

  current = double;
  return double;
}

/** The installed double; throws when none is installed. */
export function platformDouble(): PlatformDouble {
  if (!current) throw new Error('No platform double is installed');
  return current;
}

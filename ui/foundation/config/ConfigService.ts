// The settings service over the store file "config.json".
//
// The whole settings object lives under the key "config". Server passwords
// never reach the file: on every write they go to the desktop's secret store
// (keyed by server id) and are dropped from what is written; on every load
// they are merged back from there. Writes run one after another, each on a
// fresh read of the file, so two quick updates cannot undo each other. A
// write never happens on top of a failed read: it fails instead of putting
// defaults over the user's file.
import { app, secrets, Store } from '../../platform';
import { withoutPasswords, type ServerRecord } from '../servers/servers';
import { defaultConfig, FALLBACK_APP_VERSION, type AppConfig } from './types';

const CONFIG_FILE = 'config.json';
const CONFIG_KEY = 'config';

let storePromise: Promise<Store> | null = null;

/** The one store handle on "config.json", opened on first use. */
export function configStore(): Promise<Store> {
  if (!storePromise) {
    storePromise = Store.load(CONFIG_FILE).catch((e) => {
      storePromise = null; // let the next call try again
      throw e;
    });
  }
  return storePromise;
}

/**
 * What is known of each server's entry in the secret store: its value, null
 * for no entry, or nothing (unknown) when the last read failed. An entry is
 * only deleted when it is known to exist, so a failed read never costs the
 * user a password.
 */
const knownSecrets = new Map<string, string | null>();

let queue: Promise<unknown> = Promise.resolve();

/** Runs `task` after every task queued before it has settled. */
function serialized<T>(task: () => Promise<T>): Promise<T> {
  const run = queue.then(task, task);
  queue = run.catch(() => undefined);
  return run;
}

// Why the latest settings write failed, shown to the user until a later
// write succeeds; null when the latest one was saved.
let saveProblem: string | null = null;
const saveProblemListeners = new Set<() => void>();

function reportSave(problem: string | null): void {
  if (problem === saveProblem) return;
  saveProblem = problem;
  saveProblemListeners.forEach((l) => l());
}

export function getSaveProblem(): string | null {
  return saveProblem;
}

export function subscribeSaveProblem(listener: () => void): () => void {
  saveProblemListeners.add(listener);
  return () => saveProblemListeners.delete(listener);
}

function problemText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** For tests: forget the store handle, the secret knowledge, the queue and the last save problem. */
export function resetConfigServiceForTests(): void {
  storePromise = null;
  knownSecrets.clear();
  queue = Promise.resolve();
  saveProblem = null;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** A copy of a settings object fit for a log line: no server passwords. */
export function forLog(config: unknown): unknown {
  if (!isPlainObject(config) || !('servers' in config)) return config;
  return { ...config, servers: withoutPasswords(config.servers) };
}

export async function getAppVersion(): Promise<string> {
  try {
    return await app.getVersion();
  } catch (e) {
    console.error('Failed to get app version:', e);
    return FALLBACK_APP_VERSION;
  }
}

/**
 * Merges each server's password back from the secret store. A server whose
 * password could not be read is marked `passwordUnreadable`, so a later write
 * of the list keeps its entry instead of taking the missing field for a
 * removed password.
 */
async function withPasswords(servers: unknown): Promise<unknown> {
  if (!Array.isArray(servers)) return servers;
  return Promise.all(
    servers.map(async (raw) => {
      if (!isPlainObject(raw) || typeof raw.id !== 'string') return raw;
      const { passwordUnreadable: _stale, ...record } = raw;
      try {
        const secret = await secrets.getSecret(raw.id);
        knownSecrets.set(raw.id, secret);
        // A password still in the file (written by an older version) wins;
        // the next write moves it to the secret store.
        if (!(typeof record.password === 'string' && record.password !== '') && secret !== null) {
          record.password = secret;
        }
      } catch (e) {
        knownSecrets.delete(raw.id);
        if (!(typeof record.password === 'string' && record.password !== '')) record.passwordUnreadable = true;
        console.warn(`Failed to read the password of server ${raw.id} from the secret store:`, e);
      }
      return record;
    }),
  );
}

/** The stored object overlaid on the defaults, with the given version; no passwords. */
function mergeWithDefaults(stored: unknown, version: string): AppConfig {
  const config = defaultConfig();
  if (!isPlainObject(stored)) return { ...config, appVersion: version };
  const chat = isPlainObject(stored.chat) ? { ...config.chat, ...stored.chat } : config.chat;
  return { ...config, ...stored, appVersion: version, chat } as AppConfig;
}

/** Loads the settings; throws when the file or the store cannot be read. */
export async function readStoredConfig(): Promise<AppConfig> {
  const store = await configStore();
  const stored = await store.get<unknown>(CONFIG_KEY);
  console.log('Loaded config from store:', forLog(stored));
  const result = mergeWithDefaults(stored, await getAppVersion());
  result.servers = (await withPasswords(result.servers)) as ServerRecord[];
  return result;
}

/**
 * One stored key (its default when the file does not hold it), without
 * touching the secret store. Throws when the file cannot be read.
 */
export async function readConfigItemStrict<K extends keyof AppConfig & string>(key: K): Promise<AppConfig[K]> {
  const store = await configStore();
  const stored = await store.get<unknown>(CONFIG_KEY);
  if (isPlainObject(stored) && key in stored) return stored[key] as AppConfig[K];
  return defaultConfig()[key];
}

export interface LoadedConfig {
  config: AppConfig;
  /** True when the file could not be read and `config` holds the defaults. */
  fromFallback: boolean;
}

/** Loads the settings, saying whether they are the defaults put in for a failed read. */
export async function loadStoredConfigMarked(): Promise<LoadedConfig> {
  try {
    return { config: await readStoredConfig(), fromFallback: false };
  } catch (e) {
    console.error('Failed to load config:', e);
    return { config: { ...defaultConfig(), appVersion: await getAppVersion() }, fromFallback: true };
  }
}

/** Loads the settings; never fails: on any error, defaults with the version. */
export async function loadStoredConfig(): Promise<AppConfig> {
  return (await loadStoredConfigMarked()).config;
}

function ids(servers: unknown): string[] {
  if (!Array.isArray(servers)) return [];
  return servers.filter((s) => isPlainObject(s) && typeof s.id === 'string').map((s) => s.id as string);
}

interface PasswordWrite {
  /** The list as it goes to the file: no passwords, no marks. */
  written: unknown;
  /** Secret-store entries to delete once the file is saved. */
  deletions: string[];
}

/**
 * Moves the passwords of `servers` into the secret store and returns the
 * list as it is written to the file. When the list is the one the page
 * wrote (`listFromPage`), a record without a password whose entry is known
 * to exist has had it removed, and servers of `previousIds` no longer listed
 * have been removed: their entries are returned for deletion after the save,
 * so a failed save never costs a password. A record marked
 * `passwordUnreadable` keeps its entry.
 */
async function storePasswords(servers: unknown, previousIds: string[], listFromPage: boolean): Promise<PasswordWrite> {
  if (!Array.isArray(servers)) return { written: servers, deletions: [] };
  const written: unknown[] = [];
  const deletions: string[] = [];
  for (const raw of servers) {
    if (!isPlainObject(raw) || typeof raw.id !== 'string') {
      written.push(raw);
      continue;
    }
    const { password, passwordUnreadable, ...rest } = raw;
    const known = knownSecrets.get(raw.id);
    if (typeof password === 'string' && password !== '') {
      if (known !== password) {
        await secrets.setSecret(raw.id, password);
        knownSecrets.set(raw.id, password);
      }
    } else if (listFromPage && passwordUnreadable !== true && typeof known === 'string') {
      deletions.push(raw.id);
    }
    written.push(rest);
  }
  if (listFromPage) {
    const listed = new Set(ids(servers));
    for (const id of previousIds) if (!listed.has(id)) deletions.push(id);
  }
  return { written, deletions };
}

async function deleteSecrets(idsToDelete: string[]): Promise<void> {
  for (const id of idsToDelete) {
    try {
      await secrets.deleteSecret(id);
      knownSecrets.set(id, null);
    } catch (e) {
      console.warn(`Failed to remove the password of server ${id}:`, e);
    }
  }
}

export function withoutVersion<T extends Record<string, unknown>>(object: T): Omit<T, 'appVersion'> {
  const { appVersion: _appVersion, ...rest } = object;
  return rest;
}

/**
 * Writes the whole object and saves the file. A failure is logged and
 * swallowed; the user is told through the save problem.
 */
export function saveStoredConfig(config: AppConfig): Promise<void> {
  return serialized(async () => {
    try {
      const store = await configStore();
      let previousIds: string[] = [];
      try {
        const stored = await store.get<unknown>(CONFIG_KEY);
        if (isPlainObject(stored)) previousIds = ids(stored.servers);
      } catch {
        // Without the old list no entry is removed; the write goes on.
      }
      const toWrite: Record<string, unknown> = withoutVersion(config);
      let deletions: string[] = [];
      if ('servers' in toWrite) ({ written: toWrite.servers, deletions } = await storePasswords(toWrite.servers, previousIds, true));
      await store.set(CONFIG_KEY, toWrite);
      await store.save();
      await deleteSecrets(deletions);
      reportSave(null);
    } catch (e) {
      console.error('Failed to save config:', e);
      reportSave(problemText(e));
    }
  });
}

/**
 * Merges `partial` (shallowly) over a fresh read of the file and writes and
 * saves the result. The read leaves the secret store alone: passwords come
 * only with a server list from the page. When the save fails, the store
 * holds the previous object again, so neither its automatic saving nor the
 * next update builds on a change the user was told did not happen. Rethrows
 * any failure, including a failed read.
 */
export function updateStoredConfig(partial: Partial<AppConfig>): Promise<void> {
  return serialized(async () => {
    try {
      const store = await configStore();
      const previous = await store.get<unknown>(CONFIG_KEY);
      const loaded = withoutVersion(mergeWithDefaults(previous, FALLBACK_APP_VERSION));
      const merged: Record<string, unknown> = { ...loaded, ...withoutVersion(partial) };
      const fromPage = 'servers' in partial;
      const { written, deletions } = await storePasswords(merged.servers, ids(loaded.servers), fromPage);
      merged.servers = written;
      console.log('Updating config to:', merged);
      await store.set(CONFIG_KEY, merged);
      try {
        await store.save();
      } catch (e) {
        try {
          if (previous === undefined) await store.delete(CONFIG_KEY);
          else await store.set(CONFIG_KEY, previous);
        } catch (restoreError) {
          console.error('Failed to restore the settings after a failed save:', restoreError);
        }
        throw e;
      }
      await deleteSecrets(deletions);
      console.log('Config saved successfully');
      reportSave(null);
    } catch (e) {
      console.error('Failed to update config:', e);
      reportSave(problemText(e));
      throw e;
    }
  });
}

/** One key's value as a load would give it, reading the secret store only for "servers". */
async function readConfigItem<K extends keyof AppConfig & string>(key: K): Promise<AppConfig[K]> {
  if (key === 'appVersion') return (await getAppVersion()) as AppConfig[K];
  if (key === 'servers') return (await readStoredConfig()).servers as AppConfig[K];
  const store = await configStore();
  const stored = await store.get<unknown>(CONFIG_KEY);
  return mergeWithDefaults(stored, FALLBACK_APP_VERSION)[key];
}

export async function getConfigItem<K extends keyof AppConfig & string>(key: K): Promise<AppConfig[K] | undefined> {
  try {
    const value = await readConfigItem(key);
    console.log(`Getting config item '${key}':`, key === 'servers' ? withoutPasswords(value) : value);
    return value;
  } catch (e) {
    console.error(`Failed to get config item '${key}':`, e);
    return undefined;
  }
}

export async function setConfigItem<K extends keyof AppConfig & string>(key: K, value: AppConfig[K]): Promise<void> {
  if (key === 'appVersion') {
    console.warn('The app version cannot be set: it is read from the shell');
    return;
  }
  console.log(`Setting config item '${key}' to:`, key === 'servers' ? withoutPasswords(value) : value);
  try {
    await updateStoredConfig({ [key]: value } as Partial<AppConfig>);
    console.log(`Config item '${key}' saved successfully`);
  } catch (e) {
    console.error(`Failed to set config item '${key}':`, e);
    throw e;
  }
}

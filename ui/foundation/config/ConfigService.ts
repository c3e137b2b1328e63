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

/** For tests: forget the store handle, the secret knowledge and the queue. */
export function resetConfigServiceForTests(): void {
  storePromise = null;
  knownSecrets.clear();
  queue = Promise.resolve();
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

async function withPasswords(servers: unknown): Promise<unknown> {
  if (!Array.isArray(servers)) return servers;
  return Promise.all(
    servers.map(async (raw) => {
      if (!isPlainObject(raw) || typeof raw.id !== 'string') return raw;
      const record = { ...raw };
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
        console.warn(`Failed to read the password of server ${raw.id} from the secret store:`, e);
      }
      return record;
    }),
  );
}

/** Loads the settings; throws when the file or the store cannot be read. */
export async function readStoredConfig(): Promise<AppConfig> {
  const store = await configStore();
  const stored = await store.get<unknown>(CONFIG_KEY);
  console.log('Loaded config from store:', forLog(stored));
  const version = await getAppVersion();
  const config = defaultConfig();
  let result: AppConfig;
  if (isPlainObject(stored)) {
    const chat = isPlainObject(stored.chat) ? { ...config.chat, ...stored.chat } : config.chat;
    result = { ...config, ...stored, appVersion: version, chat } as AppConfig;
  } else {
    result = { ...config, appVersion: version };
  }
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

/** Loads the settings; never fails: on any error, defaults with the version. */
export async function loadStoredConfig(): Promise<AppConfig> {
  try {
    return await readStoredConfig();
  } catch (e) {
    console.error('Failed to load config:', e);
    return { ...defaultConfig(), appVersion: await getAppVersion() };
  }
}

function ids(servers: unknown): string[] {
  if (!Array.isArray(servers)) return [];
  return servers.filter((s) => isPlainObject(s) && typeof s.id === 'string').map((s) => s.id as string);
}

/**
 * Moves the passwords of `servers` into the secret store and returns the
 * list as it is written to the file, without passwords. Entries of servers
 * in `previousIds` that are no longer listed are deleted.
 */
async function storePasswords(servers: unknown, previousIds: string[]): Promise<unknown> {
  if (!Array.isArray(servers)) return servers;
  const written: unknown[] = [];
  for (const raw of servers) {
    if (!isPlainObject(raw) || typeof raw.id !== 'string') {
      written.push(raw);
      continue;
    }
    const { password, ...rest } = raw;
    const known = knownSecrets.get(raw.id);
    if (typeof password === 'string' && password !== '') {
      if (known !== password) {
        await secrets.setSecret(raw.id, password);
        knownSecrets.set(raw.id, password);
      }
    } else if (typeof known === 'string') {
      await secrets.deleteSecret(raw.id);
      knownSecrets.set(raw.id, null);
    }
    written.push(rest);
  }
  const listed = new Set(ids(servers));
  for (const id of previousIds) {
    if (listed.has(id)) continue;
    try {
      await secrets.deleteSecret(id);
      knownSecrets.delete(id);
    } catch (e) {
      console.warn(`Failed to remove the password of removed server ${id}:`, e);
    }
  }
  return written;
}

function withoutVersion<T extends Record<string, unknown>>(object: T): Omit<T, 'appVersion'> {
  const { appVersion: _appVersion, ...rest } = object;
  return rest;
}

/**
 * Writes the whole object. Persisting is left to the store's own automatic
 * saving. A failure is logged and swallowed.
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
      if ('servers' in toWrite) toWrite.servers = await storePasswords(toWrite.servers, previousIds);
      await store.set(CONFIG_KEY, toWrite);
    } catch (e) {
      console.error('Failed to save config:', e);
    }
  });
}

/**
 * Merges `partial` (shallowly) over a fresh load of the file and writes the
 * result. Rethrows any failure, including a failed load.
 */
export function updateStoredConfig(partial: Partial<AppConfig>): Promise<void> {
  return serialized(async () => {
    try {
      const loaded = await readStoredConfig();
      const previousIds = ids(loaded.servers);
      const merged: Record<string, unknown> = { ...withoutVersion(loaded), ...withoutVersion(partial) };
      merged.servers = await storePasswords(merged.servers, previousIds);
      console.log('Updating config to:', merged);
      const store = await configStore();
      await store.set(CONFIG_KEY, merged);
      await store.save();
      console.log('Config saved successfully');
    } catch (e) {
      console.error('Failed to update config:', e);
      throw e;
    }
  });
}

export async function getConfigItem<K extends keyof AppConfig & string>(key: K): Promise<AppConfig[K] | undefined> {
  try {
    const config = await loadStoredConfig();
    const value = config[key];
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

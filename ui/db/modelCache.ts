// Two small tables that spare the app work: each model's capability list,
// kept per digest so a model is asked once per digest, and when each model
// was last used in a chat. These functions never raise: without the database
// the app still works, only with more requests.
import { getConnectionSync } from './connection';
import { normalizeTimestamp } from './timestamps';

/** A model as the capability lookup needs it: its name (with tag) and digest. */
export interface ModelDigest {
  name: string;
  digest: string;
}

/** Stores (or replaces) a model's capability list; an absent list is stored as NULL. */
export async function setCachedModelCapabilities(
  name: string,
  digest: string,
  capabilities: readonly string[] | null | undefined,
): Promise<void> {
  const db = getConnectionSync();
  if (!db) {
    console.warn('Database not initialized, cannot cache capabilities');
    return;
  }
  try {
    await db.execute(
      "INSERT INTO model_capabilities_cache (model_name, model_digest, capabilities, cached_at) VALUES ($1, $2, $3, datetime('now')) " +
        "ON CONFLICT(model_name) DO UPDATE SET model_digest = $2, capabilities = $3, cached_at = datetime('now')",
      [name, digest, capabilities == null ? null : JSON.stringify(capabilities)],
    );
  } catch (e) {
    console.error(`Failed to cache capabilities for ${name}:`, e);
  }
}

/**
 * The cached capability lists of the given models, in one query. Only the
 * names whose row has the same non-empty digest are in the map; a null
 * value means cached with no capabilities known. A model missing from the
 * map is to be asked again. The lists come back as they were stored; `C`
 * lets the caller name its own capability type.
 */
export async function getBatchCachedModelCapabilities<C extends string = string>(
  models: readonly ModelDigest[],
): Promise<Map<string, C[] | null>> {
  const result = new Map<string, C[] | null>();
  const db = getConnectionSync();
  if (!db || models.length === 0) return result;
  const digests = new Map(models.map((m) => [m.name, m.digest]));
  try {
    const placeholders = models.map((_, i) => `$${i + 1}`).join(', ');
    const rows = await db.select<{ model_name: string; model_digest: string; capabilities: string | null }[]>(
      `SELECT model_name, model_digest, capabilities FROM model_capabilities_cache WHERE model_name IN (${placeholders})`,
      models.map((m) => m.name),
    );
    for (const row of rows) {
      const wanted = digests.get(row.model_name);
      // A row of another digest is stale: the model was pulled again.
      if (!wanted || wanted !== row.model_digest) continue;
      result.set(row.model_name, parseCapabilities(row.capabilities) as C[] | null);
    }
  } catch (e) {
    console.error('Failed to get batch cached capabilities:', e);
  }
  return result;
}

function parseCapabilities(text: string | null): string[] | null {
  if (text === null) return null;
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list : null;
  } catch {
    return null;
  }
}

/** Records that the model was used now. */
export async function updateModelUsage(modelId: string): Promise<void> {
  const db = getConnectionSync();
  if (!db) {
    console.warn('Database not initialized, cannot update model usage');
    return;
  }
  try {
    await db.execute(
      "INSERT INTO model_usage (model_id, last_used_at) VALUES ($1, datetime('now')) " +
        "ON CONFLICT(model_id) DO UPDATE SET last_used_at = datetime('now')",
      [modelId],
    );
  } catch (e) {
    console.error(`Failed to update model usage for ${modelId}:`, e);
  }
}

/**
 * When each model was last used: model id to an ISO 8601 UTC timestamp
 * (stored in SQLite's form, which is UTC). Empty without the database.
 */
export async function getAllModelUsageTimes(): Promise<Record<string, string>> {
  const times: Record<string, string> = {};
  const db = getConnectionSync();
  if (!db) return times;
  try {
    const rows = await db.select<{ model_id: string; last_used_at: string }[]>(
      'SELECT model_id, last_used_at FROM model_usage',
    );
    for (const row of rows) times[row.model_id] = normalizeTimestamp(row.last_used_at);
  } catch (e) {
    console.error('Failed to get model usage times:', e);
  }
  return times;
}

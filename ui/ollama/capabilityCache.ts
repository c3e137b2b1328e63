// The seam between the Ollama service and the local database's capability
// cache. The service asks for cached capabilities and stores fresh ones
// through whatever cache is plugged in here; until the database plugs in
// its functions, lookups find nothing and stores are dropped, so every
// listing asks every model.
import type { ModelCapability } from './types';

export type CachedCapabilities = Map<string, ModelCapability[] | null> | Record<string, ModelCapability[] | null>;

export interface CapabilityCache {
  /** Cached capabilities by model name; a name maps to null when cached with none known. */
  getBatchCachedModelCapabilities(models: { name: string; digest: string }[]): Promise<CachedCapabilities>;
  setCachedModelCapabilities(name: string, digest: string, capabilities: ModelCapability[] | null | undefined): Promise<void>;
}

const EMPTY_CACHE: CapabilityCache = {
  getBatchCachedModelCapabilities: async () => new Map(),
  setCachedModelCapabilities: async () => {},
};

let current: CapabilityCache = EMPTY_CACHE;

/** Plugs a cache in (the database's functions); null brings back the empty one. */
export function setCapabilityCache(cache: CapabilityCache | null): void {
  current = cache ?? EMPTY_CACHE;
}

export function capabilityCache(): CapabilityCache {
  return current;
}

/** A lookup result as a Map, whichever form the cache returned. */
export function toCapabilityMap(found: CachedCapabilities): Map<string, ModelCapability[] | null> {
  return found instanceof Map ? new Map(found) : new Map(Object.entries(found));
}

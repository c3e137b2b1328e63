// Model names as the server understands them: "[host/][namespace/]model[:tag]".
// The short display form drops the default host and the "library" namespace,
// and always carries a tag ("latest" when none is given).

export const DEFAULT_HOST = 'registry.ollama.ai';
export const DEFAULT_NAMESPACE = 'library';

export interface ParsedName {
  host: string;
  namespace: string;
  model: string;
  tag: string;
}

const PART = /^[A-Za-z0-9][A-Za-z0-9_.-]{0,79}$/;
const TAG = /^[A-Za-z0-9_][A-Za-z0-9_.-]{0,79}$/;
const HOST = /^[A-Za-z0-9][A-Za-z0-9_.-]*(:[0-9]+)?$/;

/** Splits a model name into its parts, or null when it is not a valid name. */
export function parseName(raw: unknown): ParsedName | null {
  if (typeof raw !== 'string') return null;
  const text = raw.trim();
  if (text === '') return null;
  const segments = text.split('/');
  if (segments.length > 3) return null;
  let last = segments.pop() as string;
  let tag = 'latest';
  const colon = last.lastIndexOf(':');
  if (colon >= 0) {
    tag = last.slice(colon + 1);
    last = last.slice(0, colon);
  }
  const namespace = segments.length > 0 ? (segments.pop() as string) : DEFAULT_NAMESPACE;
  const host = segments.length > 0 ? (segments.pop() as string) : DEFAULT_HOST;
  if (!PART.test(last) || !TAG.test(tag) || !PART.test(namespace) || !HOST.test(host)) return null;
  return { host, namespace, model: last, tag };
}

/** The shortest unambiguous form, e.g. "llama3.2:latest" or "jane/tiny:v1". */
export function displayName(parsed: ParsedName): string {
  const base = `${parsed.model}:${parsed.tag}`;
  if (parsed.host === DEFAULT_HOST) {
    return parsed.namespace === DEFAULT_NAMESPACE ? base : `${parsed.namespace}/${base}`;
  }
  return `${parsed.host}/${parsed.namespace}/${base}`;
}

/** Normalised display name of a raw name, or null when invalid. */
export function normalizeName(raw: unknown): string | null {
  const parsed = parseName(raw);
  return parsed ? displayName(parsed) : null;
}

/** Names match without regard to case, as on the real server. */
export function nameKey(raw: unknown): string | null {
  const name = normalizeName(raw);
  return name === null ? null : name.toLowerCase();
}

/** Where the manifest of a name lives on disk; error texts quote this path. */
export function manifestPath(parsed: ParsedName): string {
  return `/root/.ollama/models/manifests/${parsed.host}/${parsed.namespace}/${parsed.model}/${parsed.tag}`;
}

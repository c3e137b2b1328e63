// The latest Ollama release, for the servers page's version badges: read
// from the Ollama project's latest-release record, cached in local storage
// for an hour, one request shared by all callers, and compared with each
// server's version. It is the page's only request that does not go through
// the program's relay: the webview fetches it itself.

export const OLLAMA_RELEASES_ENDPOINT = 'https://api.github.com/repos/ollama/ollama/releases/latest';
export const LATEST_VERSION_STORAGE_KEY = 'ollama_latest_version';
export const LATEST_VERSION_TTL = 3_600_000;

const TAG = '[OllamaVersionService]';

export interface VersionCheckResult {
  currentVersion: string;
  latestVersion: string | null;
  hasUpdate: boolean;
  isLoading: boolean;
  error: boolean;
}

export interface ParsedVersion {
  core: number[];
  prerelease: (number | string)[] | null;
}

/** Trimmed, with one leading lower-case "v" removed. */
export function normalizeVersion(text: string): string {
  const trimmed = text.trim();
  return trimmed.startsWith('v') ? trimmed.slice(1) : trimmed;
}

export function parseVersion(text: string): ParsedVersion | null {
  const normalized = normalizeVersion(text);
  if (normalized === '') return null;
  const withoutBuild = normalized.split('+')[0];
  const [coreText, preText] = withoutBuild.split('-');
  const coreParts = coreText.split('.');
  if (coreParts.some((p) => !/^\d+$/.test(p))) return null;
  const core = coreParts.map(Number);
  if (preText === undefined || preText === '') return { core, prerelease: null };
  const prerelease = preText
    .split('.')
    .filter((p) => p !== '')
    .map((p) => (/^\d+$/.test(p) ? Number(p) : p));
  if (prerelease.length === 0) return null;
  return { core, prerelease };
}

const sign = (n: number) => (n > 0 ? 1 : n < 0 ? -1 : 0);

function compareTexts(a: string, b: string): number {
  return a === b ? 0 : a > b ? 1 : -1;
}

function comparePrerelease(a: (number | string)[], b: (number | string)[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (i >= a.length) return -1;
    if (i >= b.length) return 1;
    const x = a[i];
    const y = b[i];
    if (typeof x === 'number' && typeof y === 'number') {
      if (x !== y) return sign(x - y);
    } else if (typeof x === 'number') {
      return -1;
    } else if (typeof y === 'number') {
      return 1;
    } else if (x !== y) {
      return compareTexts(x, y);
    }
  }
  return 0;
}

/** -1, 0 or 1: semantic-version precedence, falling back to text order when either side is not a version. */
export function compareVersions(a: string, b: string): number {
  const pa = parseVersion(a);
  const pb = parseVersion(b);
  if (!pa || !pb) return compareTexts(normalizeVersion(a), normalizeVersion(b));
  for (let i = 0; i < Math.max(pa.core.length, pb.core.length); i++) {
    const d = (pa.core[i] ?? 0) - (pb.core[i] ?? 0);
    if (d !== 0) return sign(d);
  }
  if (!pa.prerelease && !pb.prerelease) return 0;
  if (!pa.prerelease) return 1;
  if (!pb.prerelease) return -1;
  return comparePrerelease(pa.prerelease, pb.prerelease);
}

export function readCachedLatestVersion(): string | null {
  try {
    const raw = localStorage.getItem(LATEST_VERSION_STORAGE_KEY);
    if (!raw) return null;
    const entry = JSON.parse(raw) as { version?: unknown; timestamp?: unknown };
    if (typeof entry.version !== 'string' || typeof entry.timestamp !== 'number') return null;
    return Date.now() - entry.timestamp < LATEST_VERSION_TTL ? entry.version : null;
  } catch {
    return null;
  }
}

export function writeCachedLatestVersion(version: string): void {
  try {
    localStorage.setItem(LATEST_VERSION_STORAGE_KEY, JSON.stringify({ version, timestamp: Date.now() }));
  } catch {
    // A full or unavailable storage only costs a request next time.
  }
}

/** One request for the latest release's tag; null on any failure. Never raises. */
export async function fetchLatestOllamaVersion(): Promise<string | null> {
  try {
    const response = await fetch(OLLAMA_RELEASES_ENDPOINT, { headers: { Accept: 'application/vnd.github.v3+json' } });
    if (!response.ok) {
      console.warn(`${TAG} GitHub API request failed:`, response.status);
      return null;
    }
    const record = (await response.json()) as { tag_name?: unknown };
    if (typeof record?.tag_name !== 'string' || record.tag_name === '') return null;
    writeCachedLatestVersion(record.tag_name);
    return record.tag_name;
  } catch (e) {
    console.warn(`${TAG} Failed to fetch latest version:`, e);
    return null;
  }
}

let inFlight: Promise<string | null> | null = null;

/** The cached tag while it is fresh, else the one shared request. */
export function getLatestOllamaVersion(): Promise<string | null> {
  const cached = readCachedLatestVersion();
  if (cached !== null) return Promise.resolve(cached);
  if (!inFlight) {
    inFlight = fetchLatestOllamaVersion().finally(() => {
      inFlight = null;
    });
  }
  return inFlight;
}

export async function checkServerVersion(current: string | undefined | null): Promise<VersionCheckResult> {
  const failed = (): VersionCheckResult => ({
    currentVersion: current ?? '',
    latestVersion: null,
    hasUpdate: false,
    isLoading: false,
    error: true,
  });
  if (!current) return failed();
  const latest = await getLatestOllamaVersion();
  if (latest === null) return failed();
  return {
    currentVersion: current,
    latestVersion: latest,
    hasUpdate: compareVersions(latest, current) > 0,
    isLoading: false,
    error: false,
  };
}

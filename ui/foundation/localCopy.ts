// Small values the page keeps in local storage so the next start can draw
// its first frame as the last run left it, before the settings are read.
// The settings file stays the source of truth; a storage that fails only
// means the next first frame uses the defaults.

export function readLocalCopy(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeLocalCopy(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Nothing to do: see above.
  }
}

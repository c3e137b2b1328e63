// A controllable `window.matchMedia` for the DOM test environment, which has
// none: the colour-scheme query answers from `setSystemDark`, and listeners
// hear each change.
type Listener = (event: { matches: boolean; media: string }) => void;

const DARK_QUERY = '(prefers-color-scheme: dark)';
let systemDark = false;
const listeners = new Set<{ media: string; listener: Listener }>();

function matches(media: string): boolean {
  return media.replace(/\s+/g, ' ').trim() === DARK_QUERY ? systemDark : false;
}

export function installMatchMedia(): void {
  window.matchMedia = (media: string) => {
    const list = {
      media,
      get matches() {
        return matches(media);
      },
      onchange: null,
      addEventListener: (_type: string, listener: Listener) => listeners.add({ media, listener }),
      removeEventListener: (_type: string, listener: Listener) => {
        for (const entry of listeners) if (entry.listener === listener) listeners.delete(entry);
      },
      addListener: (listener: Listener) => listeners.add({ media, listener }),
      removeListener: (listener: Listener) => {
        for (const entry of listeners) if (entry.listener === listener) listeners.delete(entry);
      },
      dispatchEvent: () => true,
    };
    return list as unknown as MediaQueryList;
  };
}

/** Sets the desktop's dark preference and tells every listener that it changed. */
export function setSystemDark(dark: boolean): void {
  if (systemDark === dark) return;
  systemDark = dark;
  for (const { media, listener } of [...listeners]) listener({ matches: matches(media), media });
}

/** Number of listeners on media queries, to check that they are removed. */
export function mediaListenerCount(): number {
  return listeners.size;
}

export function resetMatchMedia(): void {
  systemDark = false;
  listeners.clear();
}

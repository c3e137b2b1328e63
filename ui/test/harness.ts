// Shared start of a front-end test: a fresh platform double and fresh
// page-wide singletons, so no test sees another's state.
import { afterEach, vi } from 'vitest';
import { resetConfigServiceForTests } from '../foundation/config/ConfigService';
import { OllamaService } from '../ollama/OllamaService';
import { OLLAMA_RELEASES_ENDPOINT } from '../ollama/versionService';
import { installPlatformDouble, type DoubleOptions, type PlatformDouble } from './platform-double';

let installed: PlatformDouble | null = null;

afterEach(() => {
  installed?.uninstall();
  installed = null;
  vi.unstubAllGlobals();
});

export function freshPlatform(options: DoubleOptions = {}): PlatformDouble {
  resetConfigServiceForTests();
  installed = installPlatformDouble(options);
  return installed;
}

/** Lets pending promise callbacks and zero-delay timers run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}

/** Every console line of a spy, joined, for checking what was logged. */
export function logged(spy: { mock: { calls: unknown[][] } }): string {
  return spy.mock.calls.map((args) => args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ')).join('\n');
}

/** Where the Ollama service's client points: its address and credentials. */
export function serviceTarget(): { url: string; username?: string; password?: string } {
  const { host, username, password } = OllamaService.getInstance().getClient();
  return { url: host, username, password };
}

/**
 * Serves the public latest-release record from `url` (a loopback server of
 * the test): the page's own request goes out unchanged, to the public
 * address, and is answered from there. Returns the requests seen, with
 * their Accept header.
 */
export function serveReleaseRecordFrom(url: string): { url: string; accept: string | null }[] {
  const seen: { url: string; accept: string | null }[] = [];
  const realFetch = globalThis.fetch;
  vi.stubGlobal('fetch', (input: RequestInfo | URL, init?: RequestInit) => {
    const target = String(input instanceof Request ? input.url : input);
    if (target !== OLLAMA_RELEASES_ENDPOINT) return realFetch(input, init);
    seen.push({ url: target, accept: new Headers(init?.headers).get('accept') });
    return realFetch(url, init);
  });
  return seen;
}

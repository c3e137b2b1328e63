// Shared start of a front-end test: a fresh platform double and fresh
// page-wide singletons, so no test sees another's state.
import { afterEach } from 'vitest';
import { resetConfigServiceForTests } from '../foundation/config/ConfigService';
import { OllamaService } from '../ollama/OllamaService';
import { installPlatformDouble, type DoubleOptions, type PlatformDouble } from './platform-double';

let installed: PlatformDouble | null = null;

afterEach(() => {
  installed?.uninstall();
  installed = null;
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

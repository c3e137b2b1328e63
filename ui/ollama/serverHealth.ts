// Health checks of the configured servers. The real check (version query
// and latency over the HTTP relay) comes with the Ollama access work; until
// then this reports nothing, and the shell's callers already pass the list
// and the callback that merges each result.
import type { ServerHealthUpdate, ServerRecord } from '../foundation/servers/servers';

export type ApplyServerHealth = (id: string, health: ServerHealthUpdate) => void;

export async function checkServersHealth(_servers: ServerRecord[], _apply: ApplyServerHealth): Promise<void> {}

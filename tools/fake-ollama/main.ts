// Command-line entry: `npm run fake-ollama -- --port 11434 [flags]`.
// Prints one line once listening, so scripts can wait for it.

import { startFakeOllama } from './server.ts';
import { parseCli, USAGE } from './switches.ts';

let cli: ReturnType<typeof parseCli>;
try {
  cli = parseCli(process.argv.slice(2));
} catch (e) {
  console.error(`fake-ollama: ${e instanceof Error ? e.message : String(e)}`);
  console.error(USAGE);
  process.exit(2);
}
if (cli === 'help') {
  console.log(USAGE);
  process.exit(0);
}

try {
  const fake = await startFakeOllama({ port: cli.port, preset: cli.preset, faults: cli.faults, ...cli.switches });
  console.log(`fake-ollama listening on ${fake.url} port ${fake.port}`);
  const stop = () => {
    fake.close().then(() => process.exit(0));
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
} catch (e) {
  console.error(`fake-ollama: cannot listen on 127.0.0.1:${cli.port}: ${e instanceof Error ? e.message : String(e)}`);
  process.exit(1);
}

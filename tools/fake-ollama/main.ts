// Command-line entry: `npm run fake-ollama -- --port 11434 [flags]`.
// Prints one line once listening, so scripts can wait for it.

import { startFakeOllama } from './server.ts';
import { parseCli, USAGE } from './switches.ts';

// "--demo": the server `make run` starts when no Ollama answers; the program
// then says its models are made up.
const args = process.argv.slice(2);
const demo = args.includes('--demo');
let cli: ReturnType<typeof parseCli>;
try {
  cli = parseCli(args.filter((a) => a !== '--demo'));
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
  const fake = await startFakeOllama({ port: cli.port, preset: cli.preset, faults: cli.faults, ...cli.switches, demo });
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

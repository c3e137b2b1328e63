// Start-up benchmark, run by hand (make bench): time from exec to the page's
// first render, and the memory of the whole process tree (the program and its
// WebKit processes) one second later. Prints the median of several runs.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const BINARY = process.env.KESTRIX_BINARY ?? join(resolve(dirname(fileURLToPath(import.meta.url)), '..'), 'build', 'kestrix');
const RUNS = Number(process.env.RUNS ?? 7);

function children() {
  const map = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(d));
    } catch {}
  }
  return map;
}

function tree(root) {
  const map = children();
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...(map.get(out[i]) ?? []));
  return out;
}

function memory(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (k) => Number(text.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
    return { rss: kb('Rss'), pss: kb('Pss') };
  } catch {
    return { rss: 0, pss: 0 };
  }
}

async function once() {
  const start = process.hrtime.bigint();
  const child = spawn(BINARY, [], { env: { ...process.env, KESTRIX_TRACE_STARTUP: '1' }, stdio: ['ignore', 'pipe', 'inherit'] });
  const firstRender = await new Promise((res, rej) => {
    let buf = '';
    const timer = setTimeout(() => rej(new Error('no first render within 20 s')), 20000);
    child.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('[startup] first render')) {
        clearTimeout(timer);
        res(Number(process.hrtime.bigint() - start) / 1e6);
      }
    });
  });
  await new Promise((r) => setTimeout(r, 1000));
  const pids = tree(child.pid);
  const mem = pids.map(memory).reduce((a, m) => ({ rss: a.rss + m.rss, pss: a.pss + m.pss }), { rss: 0, pss: 0 });
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
  return { firstRender, processes: pids.length, ...mem };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = [];
for (let i = 0; i < RUNS; i++) results.push(await once());
console.log(`runs: ${RUNS}, processes in the tree: ${results[0].processes}`);
console.log(`exec to first render: median ${median(results.map((r) => r.firstRender)).toFixed(0)} ms ` +
  `(min ${Math.min(...results.map((r) => r.firstRender)).toFixed(0)}, max ${Math.max(...results.map((r) => r.firstRender)).toFixed(0)})`);
console.log(`memory 1 s later, whole tree: PSS median ${(median(results.map((r) => r.pss)) / 1024).toFixed(1)} MiB, ` +
  `RSS median ${(median(results.map((r) => r.rss)) / 1024).toFixed(1)} MiB`);

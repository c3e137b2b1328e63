// Start-up benchmark, run by hand (make bench). It starts, in turn, a bare
// GTK + WebKitGTK window with a trivial page (the floor: what any program of
// this kind pays) and the program, and measures for each the time from exec
// until the page's first frame is on screen and the memory (PSS) of the
// whole process tree (the process and its WebKit processes) one second
// later. "On screen" is the window's first draw of the view after the page
// began its first frame with content; the page's own mark ("frame", when
// that frame begins) comes before the user sees it, so both are printed.
// Absolute times
// swing with the machine's load, so the two alternate within one run and the
// figure that matters is the difference: what the program adds to the floor.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(resolve(dirname(fileURLToPath(import.meta.url)), '..'));
const PROGRAM = process.env.KESTRIX_BINARY ?? join(ROOT, 'build', 'kestrix');
// With KESTRIX_COMPARE naming another build of the program, that build takes
// the floor's place and the figures are what this build adds to it (negative:
// saves). Pairs run within the same minute judge a change to start-up far
// better than absolute times, which swing with the machine's load.
const COMPARE = process.env.KESTRIX_COMPARE;
const FLOOR = COMPARE ?? process.env.KESTRIX_FLOOR_BINARY ?? join(ROOT, 'build', 'kestrix_bench_floor');
const BASE = COMPARE ? 'other' : 'floor';
const RUNS = Number(process.env.RUNS ?? 9);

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

// CPU time (user + system) a process has used, in ms; far less swayed by the
// machine's load than the wall-clock time.
function cpuMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(f[11]) + Number(f[12])) * 1000) / TICKS;
  } catch {
    return 0;
  }
}
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

function memory(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (k) => Number(text.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
    return { rss: kb('Rss'), pss: kb('Pss') };
  } catch {
    return { rss: 0, pss: 0 };
  }
}

async function once(binary) {
  const start = process.hrtime.bigint();
  const child = spawn(binary, [], { env: { ...process.env, KESTRIX_TRACE_STARTUP: '1' }, stdio: ['ignore', 'pipe', 'inherit'] });
  let page = {};
  const firstFrame = await new Promise((res, rej) => {
    let buf = '';
    const timer = setTimeout(() => rej(new Error(`${binary}: no first frame within 60 s`)), 60000);
    child.on('exit', (code) => rej(new Error(`${binary} ended (status ${code}) before its first frame`)));
    child.stdout.on('data', (d) => {
      buf += d;
      // The line after the mark is the page's own timeline (ms since
      // navigation start); the window's next draw puts that frame on screen.
      const m = buf.match(/\[startup\] first render\n(.*)\n/);
      if (m && page.frameWall === undefined) {
        try {
          page = JSON.parse(m[1]);
        } catch {}
        page.frameWall = Number(process.hrtime.bigint() - start) / 1e6;
        buf = buf.slice(m.index + m[0].length);
      }
      if (page.frameWall !== undefined && buf.includes('[startup] drawn')) {
        clearTimeout(timer);
        const wall = Number(process.hrtime.bigint() - start) / 1e6;
        res({ wall, cpu: tree(child.pid).reduce((a, p) => a + cpuMs(p), 0) });
      }
    });
  });
  child.removeAllListeners('exit');
  await new Promise((r) => setTimeout(r, 1000));
  const pids = tree(child.pid);
  const mem = pids.map(memory).reduce((a, m) => ({ rss: a.rss + m.rss, pss: a.pss + m.pss }), { rss: 0, pss: 0 });
  const exited = new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
  child.kill('SIGTERM');
  await exited;
  // Let the WebKit processes of this run go before the next starts.
  await new Promise((r) => setTimeout(r, 300));
  return { firstFrame: firstFrame.wall, page, cpu: firstFrame.cpu, processes: pids.length, pss: mem.pss / 1024, rss: mem.rss / 1024 };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const range = (xs) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)}`;

const floor = [];
const program = [];
// One warm-up pair fills the page cache; it is not counted.
await once(FLOOR);
await once(PROGRAM);
for (let i = 0; i < RUNS; i++) {
  // Alternate which goes first, so neither always follows the other.
  if (i % 2 === 0) {
    floor.push(await once(FLOOR));
    program.push(await once(PROGRAM));
  } else {
    program.push(await once(PROGRAM));
    floor.push(await once(FLOOR));
  }
}

const row = (label, f, p, unit, digits) => {
  const diffs = f.map((x, i) => p[i] - x);
  console.log(
    `${label.padEnd(26)} ${BASE} ${median(f).toFixed(digits).padStart(7)} ${unit}   program ${median(p).toFixed(digits).padStart(7)} ${unit}` +
      `   added ${median(diffs) >= 0 ? '+' : ''}${median(diffs).toFixed(digits)} ${unit} (pairs ${range(diffs)})`,
  );
};
console.log(`runs: ${RUNS} pairs, alternating; processes in the tree: ${BASE} ${floor[0].processes}, program ${program[0].processes}`);
console.log('medians; "added" is the median of the per-pair differences');
row('exec to first frame on screen', floor.map((r) => r.firstFrame), program.map((r) => r.firstFrame), 'ms', 0);
row('page: navigation to frame', floor.map((r) => r.page.frame ?? 0), program.map((r) => r.page.frame ?? 0), 'ms', 0);
row('exec to frame begun', floor.map((r) => r.page.frameWall), program.map((r) => r.page.frameWall), 'ms', 0);
// The program's page timeline, each mark's median (ms since navigation start):
// the HTML received, the start-up script's first and last module run, the
// document's scripts done, the first render begun and committed, and the
// first frame begun.
const marks = ['html', 'scriptStart', 'scriptEnd', 'scriptsDone', 'renderStart', 'commit', 'frame'];
const timeline = (name, runs) => {
  const med = (key) => median(runs.map((r) => r.page[key] ?? 0)).toFixed(0);
  console.log(
    `  ${name}'s page, medians since navigation start: ` +
      marks.filter((k) => runs[0].page[k] !== undefined).map((k) => `${k} ${med(k)}`).join(', ') + ' ms',
  );
};
timeline('program', program);
if (COMPARE) timeline('other', floor);
row('CPU time to first frame', floor.map((r) => r.cpu), program.map((r) => r.cpu), 'ms', 0);
row('memory 1 s later, PSS', floor.map((r) => r.pss), program.map((r) => r.pss), 'MiB', 1);
row('memory 1 s later, RSS', floor.map((r) => r.rss), program.map((r) => r.rss), 'MiB', 1);

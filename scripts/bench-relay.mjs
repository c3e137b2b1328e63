// Benchmark of the streamed HTTP relay, run by hand:
//
//   make build && scripts/with-desktop.sh node scripts/bench-relay.mjs [lines]
//   make build && scripts/with-desktop.sh node scripts/bench-relay.mjs memory
//
// "memory" measures instead the peak resident memory of the program and of
// its web processes while a one-shot request receives a 50 MB body and an
// endless one (past the relay's limit), and while a stream receives an
// endless line; and while a chat answer streams without end for 45 s, then 30 s after Stop.
//
// A local server streams short NDJSON lines, each stamped with the time the
// server wrote it. The same body goes once through fetch_stream_request into
// the page of the real program, and once to curl reading it directly. Two
// runs each: "burst" writes every line as fast as it can (throughput), and
// "paced" writes 20 lines every millisecond, which both readers keep up with,
// so the delay from the server's write to the reader is latency and not
// queueing. Prints lines per second and the median and 99th-percentile delay.
//
// The page's clocks tick in whole milliseconds, too coarse to read a delay of
// a fraction of one from a single line. Each line still tells whether its
// delay was below "time to the next millisecond boundary + k ms"; with lines
// written at every phase of the millisecond, that gives the distribution of
// the delay to a fiftieth of a millisecond (see delayQuantiles). The curl
// side is measured with this process's exact clock, and also the same way as
// the page, as a check of the method.
import { createServer } from 'node:http';
import { spawn } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { startProgram, programPids } from '../e2e/lib.mjs';

const MEMORY = process.argv[2] === 'memory';
const LINES = MEMORY ? 0 : Number(process.argv[2] ?? 100000);
const PACED_PER_MS = 20;

// This process's exact clock, set to the wall clock that Date.now() shows in
// whole milliseconds (performance.timeOrigin may be off by a fraction).
const exact = () => performance.timeOrigin + performance.now();
const offset = (() => {
  let ahead = 0;
  for (const end = Date.now() + 300; Date.now() < end; ) {
    const before = exact();
    const ms = Date.now();
    ahead = Math.max(ahead, before - ms - 1);
  }
  return Math.max(0, ahead);
})();
const now = () => exact() - offset;

function line(i) {
  return `{"i":${i},"t":${now().toFixed(4)},"model":"bench","done":false}\n`;
}

const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const n = Number(url.searchParams.get('n'));
  res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
  let i = 0;
  if (url.pathname === '/endless-chat') {
    // A chat answer without end, as fast as the connection takes it.
    const chunk = `${JSON.stringify({ model: 'm', message: { role: 'assistant', content: 'token ' }, done: false })}\n`.repeat(256);
    let open = true;
    res.on('close', () => (open = false));
    const pump = () => {
      while (open) if (!res.write(chunk)) return res.once('drain', pump);
    };
    return pump();
  }
  if (url.pathname === '/big' || url.pathname === '/endless') {
    // 50 MB of JSON-ish text, or text without end until the reader hangs up.
    const total = url.pathname === '/big' ? 50e6 : Infinity;
    const block = Buffer.alloc(1 << 16, 'x');
    let sent = 0;
    res.on('close', () => (sent = total));
    const pump = () => {
      while (sent < total) {
        const part = total === Infinity ? block : block.subarray(0, Math.min(block.length, total - sent));
        sent += part.length;
        if (!res.write(part)) return res.once('drain', pump);
      }
      res.end();
    };
    return pump();
  }
  if (url.pathname === '/burst') {
    // As fast as the connection takes it: 64 lines per write, waiting for
    // the socket to drain when it is full.
    const pump = () => {
      while (i < n) {
        let chunk = '';
        for (let k = 0; k < 64 && i < n; k++) chunk += line(i++);
        if (!res.write(chunk)) return res.once('drain', pump);
      }
      res.end();
    };
    pump();
  } else {
    const tick = () => {
      let chunk = '';
      for (let k = 0; k < PACED_PER_MS && i < n; k++) chunk += line(i++);
      res.write(chunk);
      if (i < n) setTimeout(tick, 1);
      else res.end();
    };
    tick();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

function exactQuantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

// Quantiles of the delay from lines written at exact times t and seen when a
// whole-millisecond clock showed `at` (the true time rounded down). For a
// line written g before the next boundary c = ceil(t), "at - c < k" is the
// same as "delay < g + k". Lines are grouped by g; in each group, the share
// with at - c < k estimates P(delay < g + k). Those estimates, ordered by
// g + k and made non-decreasing by pooling neighbours that disagree
// (isotonic regression), give the distribution of the delay.
function delayQuantiles(t, at, qs) {
  const BINS = 50;
  const groups = Array.from({ length: BINS }, () => []);
  for (let i = 0; i < t.length; i++) {
    const c = Math.ceil(t[i]);
    const g = c - t[i];
    groups[Math.min(BINS - 1, Math.floor(g * BINS))].push(at[i] - c);
  }
  const points = [];
  groups.forEach((passed, b) => {
    if (!passed.length) return;
    passed.sort((x, y) => x - y);
    const g = (b + 0.5) / BINS;
    let j = 0;
    for (let k = passed[0]; k <= passed[passed.length - 1] + 1; k++) {
      while (j < passed.length && passed[j] < k) j++;
      points.push({ x: g + k, f: j / passed.length, w: passed.length });
    }
  });
  points.sort((a, b) => a.x - b.x);
  // Pool adjacent violators: blocks of points share their weighted mean.
  const blocks = [];
  for (const p of points) {
    blocks.push({ f: p.f, w: p.w, n: 1 });
    while (blocks.length > 1 && blocks[blocks.length - 2].f > blocks[blocks.length - 1].f) {
      const b = blocks.pop();
      const a = blocks[blocks.length - 1];
      a.f = (a.f * a.w + b.f * b.w) / (a.w + b.w);
      a.w += b.w;
      a.n += b.n;
    }
  }
  const fitted = [];
  for (const b of blocks) for (let i = 0; i < b.n; i++) fitted.push(b.f);
  return qs.map((q) => {
    const i = fitted.findIndex((f) => f >= q);
    return points[i < 0 ? points.length - 1 : i].x;
  });
}

function summary(t, at, firstAt, lastAt, exactDelays) {
  const [medianMs, p99Ms] = delayQuantiles(t, at, [0.5, 0.99]);
  const out = { lines: t.length, linesPerSecond: Math.round(t.length / ((lastAt - firstAt) / 1000)), medianMs, p99Ms };
  if (exactDelays) {
    const sorted = Float64Array.from(exactDelays).sort();
    out.exactMedianMs = exactQuantile(sorted, 0.5);
    out.exactP99Ms = exactQuantile(sorted, 0.99);
  }
  return out;
}

// curl reading the body itself; this process stamps each line when it reads
// it from curl's output.
function viaCurl(path) {
  return new Promise((resolve, reject) => {
    const curl = spawn('curl', ['-sN', '--no-buffer', `${base}${path}`]);
    const t = [];
    const at = [];
    const exactDelays = [];
    let rest = '';
    let firstAt = 0;
    let lastAt = 0;
    curl.stdout.setEncoding('utf8');
    curl.stdout.on('data', (text) => {
      const precise = now();
      const ms = Date.now();
      const parts = (rest + text).split('\n');
      rest = parts.pop();
      for (const p of parts) {
        if (!p) continue;
        if (!firstAt) firstAt = precise;
        lastAt = precise;
        const written = JSON.parse(p).t;
        t.push(written);
        at.push(ms);
        exactDelays.push(precise - written);
      }
    });
    curl.on('error', reject);
    curl.on('close', () => resolve(summary(t, at, firstAt, lastAt, exactDelays)));
  });
}

// The relay into the page: the page's handler stamps each line on arrival
// with Date.now().
async function viaRelay(browser, path, id) {
  await browser.execute(
    (id, n) => {
      const t = new Float64Array(n);
      const at = new Float64Array(n);
      const state = { count: 0, done: false, error: null };
      window.__bench = { t, at, state };
      const deliver = window.__bench_deliver || window.__kestrix_event;
      window.__bench_deliver = deliver;
      const data = `stream-data-${id}`;
      window.__kestrix_event = (message) => {
        const ms = Date.now();
        const m = JSON.parse(message);
        if (m.event === data) {
          // An event carries the lines that arrived together.
          for (const line of m.payload.split('\n')) {
            t[state.count] = JSON.parse(line).t;
            at[state.count++] = ms;
          }
        } else if (m.event === `stream-end-${id}`) {
          state.done = true;
        } else if (m.event === `stream-error-${id}`) {
          state.done = true;
          state.error = m.payload;
        }
        if (deliver) deliver(message);
      };
    },
    id,
    LINES,
  );
  const reply = await browser.executeAsync(
    (url, id, done) => {
      window.webkit.messageHandlers.kestrix
        .postMessage(
          JSON.stringify({ cmd: 'fetch_stream_request', args: { request: { url, stream_id: id, method: 'GET' } } }),
        )
        .then((raw) => done(JSON.parse(raw)));
    },
    `${base}${path}`,
    id,
  );
  if (!reply.ok) throw new Error(reply.error);
  await browser.setTimeout({ script: 600000 });
  await browser.executeAsync((done) => {
    const check = () => (window.__bench.state.done ? done(true) : setTimeout(check, 50));
    check();
  });
  const r = await browser.execute(() => {
    const { t, at, state } = window.__bench;
    return { t: Array.from(t.subarray(0, state.count)), at: Array.from(at.subarray(0, state.count)), ...state };
  });
  if (r.error) throw new Error(r.error);
  // Throughput from the first to the last arrival, in whole milliseconds.
  return summary(r.t, r.at, r.at[0], r.at[r.at.length - 1] + 1);
}

// Each relay run gets a freshly started program, so one run's garbage does
// not slow the next.
async function relayRun(path, id) {
  const session = await startProgram();
  try {
    const result = await viaRelay(session.browser, path, id);
    for (const l of session.output().split('\n')) if (l.startsWith('TRACE')) console.log(l);
    return result;
  } finally {
    await session.end();
  }
}

// Resident memory of a process in MiB, 0 when it is gone.
function rssMiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

function children(pid) {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// Runs one call in a fresh program and samples the memory of the program
// and of its web processes every 20 ms until the call ends.
async function peakMemory(call, settleMs = 0) {
  const session = await startProgram();
  try {
    await session.browser.setTimeout({ script: 180000 });
    const [pid] = programPids();
    const web = children(pid);
    let program = 0;
    let pages = 0;
    const sample = setInterval(() => {
      program = Math.max(program, rssMiB(pid));
      pages = Math.max(pages, web.reduce((sum, p) => sum + rssMiB(p), 0));
    }, 20);
    const started = performance.now();
    const outcome = await call(session.browser);
    clearInterval(sample);
    const seconds = (performance.now() - started) / 1000;
    // What the program still holds a while after the call ended.
    await new Promise((r) => setTimeout(r, settleMs));
    return { program, pages, outcome, seconds, after: rssMiB(pid) };
  } finally {
    await session.end();
  }
}

async function memoryRuns() {
  // As the page's client reads a reply: the envelope parsed, the body
  // decoded to bytes; only the outcome travels back to WebDriver.
  const oneShot = (path) => async (b) =>
    b.executeAsync((url, done) => {
      const h = window.webkit.messageHandlers.kestrix;
      const text = (raw) => (window.__kestrix_reply_text ? window.__kestrix_reply_text(raw) : raw);
      h.postMessage(JSON.stringify({ cmd: 'fetch_request', args: { request: { url, timeout: 120000 } } })).then(async (raw) => {
        const reply = JSON.parse(await text(raw));
        if (!reply.ok) return done(reply.error);
        const binary = atob(reply.value.body);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
        done(`${reply.value.status}, ${Math.round(bytes.length / 1e6)} MB body`);
      });
    }, `${base}${path}`);
  const endlessLine = async (b) =>
    b.executeAsync((url, done) => {
      const id = `stream_mem_${Date.now()}`;
      const h = window.webkit.messageHandlers.kestrix;
      const msg = (cmd, args) => h.postMessage(JSON.stringify({ cmd, args }));
      const prior = window.__kestrix_event;
      window.__kestrix_event = (text) => {
        const m = JSON.parse(text);
        if (m.event === `stream-error-${id}`) done(String(m.payload));
        else if (m.event === `stream-end-${id}`) done('ended');
        else if (prior) prior(text);
      };
      msg('fetch_stream_request', { request: { url, method: 'GET', stream_id: id } });
    }, `${base}/endless`);
  console.log('body                  program peak MiB  web processes peak MiB  seconds  outcome');
  // An endless chat answer read by a page that parses every line, for 45 s;
  // then Stop, and the program's memory 30 s later.
  const endlessChat = async (b) => {
    await b.execute((url) => {
      const id = `stream_chat_${Date.now()}`;
      window.__benchStream = id;
      window.__benchLines = 0;
      const h = window.webkit.messageHandlers.kestrix;
      const prior = window.__kestrix_event;
      window.__kestrix_event = (text) => {
        const m = JSON.parse(text);
        if (m.event === `stream-data-${id}`) {
          for (const line of String(m.payload).split('\n')) if (JSON.parse(line).message) window.__benchLines++;
        } else if (m.event === `stream-error-${id}`) window.__benchEnd = String(m.payload);
        else if (prior) prior(text);
      };
      h.postMessage(JSON.stringify({ cmd: 'fetch_stream_request', args: { request: { url, method: 'POST', stream_id: id } } }));
    }, `${base}/endless-chat`);
    await new Promise((r) => setTimeout(r, 45_000));
    const lines = await b.execute(() => window.__benchLines);
    await b.execute(() =>
      window.webkit.messageHandlers.kestrix.postMessage(JSON.stringify({ cmd: 'cancel_stream_request', args: { streamId: window.__benchStream } })),
    );
    return `${(lines / 45 / 1000).toFixed(0)}k lines/s read; ${await b.execute(() => window.__benchEnd ?? 'not ended yet')}`;
  };
  {
    const r = await peakMemory(endlessChat, 30_000);
    console.log(
      `${'chat stream, endless'.padEnd(22)}${r.program.toFixed(0).padStart(16)}${r.pages.toFixed(0).padStart(24)}${r.seconds.toFixed(1).padStart(9)}  ${r.outcome}; program ${r.after.toFixed(0)} MiB 30 s after Stop`,
    );
  }
  for (const [name, call] of [
    ['one-shot, 50 MB', oneShot('/big')],
    ['one-shot, endless', oneShot('/endless')],
    ['stream, endless line', endlessLine],
  ]) {
    const r = await peakMemory(call);
    console.log(
      `${name.padEnd(22)}${r.program.toFixed(0).padStart(16)}${r.pages.toFixed(0).padStart(24)}${r.seconds.toFixed(1).padStart(9)}  ${r.outcome}`,
    );
  }
}

if (MEMORY) {
  try {
    await memoryRuns();
  } finally {
    server.close();
  }
  process.exit(0);
}

try {
  const results = [];
  for (const [name, path] of [
    ['burst', `/burst?n=${LINES}`],
    ['paced', `/paced?n=${LINES}`],
  ]) {
    results.push({ run: name, reader: 'curl', ...(await viaCurl(path)) });
    results.push({ run: name, reader: 'relay', ...(await relayRun(path, `stream_bench_${name}`)) });
  }
  const f = (v, w = 9) => (v === undefined ? '' : v.toFixed(3)).padStart(w);
  console.log(`${LINES} lines per run, delays in ms (curl: exact clock, then the page's method)`);
  console.log('run    reader   lines    lines/s    median       p99   exact median  exact p99');
  for (const r of results)
    console.log(
      `${r.run.padEnd(6)} ${r.reader.padEnd(7)} ${String(r.lines).padStart(6)} ${String(r.linesPerSecond).padStart(10)}` +
        `${f(r.medianMs)} ${f(r.p99Ms)} ${f(r.exactMedianMs, 14)} ${f(r.exactP99Ms, 10)}`,
    );
  const paced = Object.fromEntries(results.filter((r) => r.run === 'paced').map((r) => [r.reader, r]));
  const burst = results.find((r) => r.run === 'burst' && r.reader === 'relay');
  console.log(
    `relay adds ${(paced.relay.medianMs - paced.curl.medianMs).toFixed(3)} ms at the median (target < 1 ms); ` +
      `sustains ${burst.linesPerSecond} lines/s (target > 20000)`,
  );
} finally {
  server.close();
}

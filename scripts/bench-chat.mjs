// Chat rendering benchmark in the real program (make bench-chat): streams a
// 30,000-character Markdown answer with code blocks and tables at 100 tokens
// a second from the fake Ollama server and prints the page's frame times and
// its time per streamed update (first and last 10 % of updates); then opens
// a stored session of 2,000 messages and prints the time to the first screen
// of messages and the memory of the whole process tree with it open, beside
// the empty program's.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import Database from 'better-sqlite3';
import { startProgram, waitFor, writeStore, sleep, ROOT, programPids, IDENTIFIER } from '../e2e/lib.mjs';

const ANSWER_TOKENS = Number(process.env.ANSWER_TOKENS ?? 8000); // about 30,000 characters
const RATE = Number(process.env.RATE ?? 100);
const STORED_MESSAGES = Number(process.env.STORED_MESSAGES ?? 2000);

let fake;
function startFake() {
  return new Promise((resolve, reject) => {
    fake = spawn(join(ROOT, 'node_modules/.bin/tsx'), ['tools/fake-ollama/main.ts', '--port', '0'], { cwd: ROOT, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    fake.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) resolve(m[1]);
    });
    fake.on('exit', (code) => reject(new Error(`fake-ollama exited with ${code}`)));
  });
}

function treePids(roots) {
  const kids = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch {}
  }
  const out = [...roots];
  for (let i = 0; i < out.length; i++) out.push(...(kids.get(out[i]) ?? []));
  return out;
}

function treePssMiB() {
  let kb = 0;
  for (const pid of treePids(programPids())) {
    try {
      kb += Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
    } catch {}
  }
  return kb / 1024;
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);
const ms = (x) => `${x.toFixed(2)} ms`;

/**
 * Frame times over three seconds of the page as it stands; with
 * `changeOneChar`, one character in a corner changes each frame.
 */
const threeSecondsOfFrames = (b, changeOneChar) =>
  b.executeAsync((changeOneChar, done) => {
    const probe = document.createElement('div');
    probe.style.cssText = 'position:fixed;left:4px;bottom:4px;font-size:10px;pointer-events:none';
    if (changeOneChar) document.body.append(probe);
    const frames = [];
    let last = performance.now();
    const end = last + 3000;
    const tick = (now) => {
      frames.push(now - last);
      last = now;
      if (changeOneChar) probe.textContent = String(frames.length % 10);
      if (now < end) requestAnimationFrame(tick);
      else {
        probe.remove();
        done(frames.slice(2));
      }
    };
    requestAnimationFrame(tick);
  }, changeOneChar);

async function openChat(b) {
  await waitFor(
    () =>
      b.execute(() => {
        const nav = [...document.querySelectorAll('[data-testid=sidebar] button')].find((x) => x.textContent.trim() === 'Chat');
        nav?.click();
        return !!nav && !!document.querySelector('[data-testid=composer-input]');
      }),
    'the chat view',
  );
}

async function pickModel(b, name) {
  await waitFor(async () => {
    await (await b.$('[data-testid=model-picker]')).click();
    const option = await b.$(`//li[@data-testid="model-option"][contains(., "${name}")]`);
    if (!(await option.isExisting())) {
      await (await b.$('[data-testid=model-picker]')).click();
      return false;
    }
    await option.click();
    return true;
  }, `model ${name}`, 20000);
}

const base = await startFake();
const control = (u) => fetch(`${base}/__control`, { method: 'POST', body: JSON.stringify(u) }).then((r) => r.json());
writeStore({ config: { language: 'en', theme: 'light', enableTelemetry: false, servers: [{ id: 'fake', name: 'Fake', url: base, active: true }] } });

let session = await startProgram();
let b = session.browser;
try {
  // ---- streaming ------------------------------------------------------------
  await openChat(b);
  await pickModel(b, 'phi3:mini');
  await control({ tokenRate: RATE, replyTokens: ANSWER_TOKENS });
  // The program under WebDriver keeps a one-pixel element turning so that
  // screenshots never wait; it is not there for users and would make every
  // frame paint from the window's corner, so it stands still while measuring.
  await b.execute(() => document.querySelector('[data-automation-ticker]')?.getAnimations().forEach((a) => a.pause()));
  // The same page idle first: on a loaded machine frames are slow without
  // any work of ours, and the two figures side by side tell them apart.
  const idle = await threeSecondsOfFrames(b, false);
  await b.execute((layoutProbe) => {
    window.__kestrixChatTiming = { requested: null, samples: [], renderStart: null, renders: [], counts: {}, layouts: layoutProbe ? [] : undefined };
    window.__frames = [];
    window.__work = [];
    // A message posted from a frame's callback arrives once the frame's
    // rendering (style, layout and painting) is done: the time between is
    // the page's work for that frame.
    const channel = new MessageChannel();
    let begun = 0;
    channel.port1.onmessage = () => window.__work.push(performance.now() - begun);
    let last = performance.now();
    const tick = (now) => {
      window.__frames.push(now - last);
      last = now;
      begun = performance.now();
      channel.port2.postMessage(0);
      if (!window.__stopFrames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, !!process.env.LAYOUT_PROBE);
  const input = await b.$('[data-testid=composer-input]');
  await input.setValue('Write a long answer with code and tables');
  await b.keys('Enter');
  const started = Date.now();
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid=composer-stop]')), 'the stream to start');
  await waitFor(() => b.execute(() => !document.querySelector('[data-testid=composer-stop]')), 'the stream to end', 600000);
  const { frames, work, samples, renders, counts, layouts, length } = await b.execute(() => {
    window.__stopFrames = true;
    const bodies = document.querySelectorAll('[data-testid=message-body]');
    return {
      frames: window.__frames.slice(5),
      work: window.__work.slice(5),
      samples: window.__kestrixChatTiming.samples,
      renders: window.__kestrixChatTiming.renders,
      counts: window.__kestrixChatTiming.counts,
      layouts: window.__kestrixChatTiming.layouts,
      length: bodies[bodies.length - 1]?.textContent.length ?? 0,
    };
  });
  const tenth = Math.max(1, Math.floor(samples.length / 10));
  const first = samples.slice(0, tenth);
  const lastTenth = samples.slice(-tenth);
  console.log(`streamed answer: ${ANSWER_TOKENS} tokens at ${RATE} tokens/s in ${((Date.now() - started) / 1000).toFixed(1)} s, ${length} characters rendered`);
  console.log(`idle frame time (same page, before the stream) over ${idle.length} frames: p50 ${ms(pct(idle, 50))}, p95 ${ms(pct(idle, 95))}`);
  console.log(`frame time over ${frames.length} frames: p50 ${ms(pct(frames, 50))}, p95 ${ms(pct(frames, 95))}, max ${ms(Math.max(...frames))}`);
  console.log(`frame work (frame begun to its drawing done) over ${work.length} frames: p50 ${ms(pct(work, 50))}, p95 ${ms(pct(work, 95))}, p99 ${ms(pct(work, 99))}`);
  console.log(`frames later than one interval (over 20 ms): ${((100 * frames.filter((f) => f > 20).length) / Math.max(1, frames.length)).toFixed(1)} %`);
  console.log(`page time per update over ${samples.length} updates: all p50 ${ms(pct(samples, 50))}, p95 ${ms(pct(samples, 95))}`);
  console.log(`  first 10 %: mean ${ms(mean(first))}, p50 ${ms(pct(first, 50))}, p95 ${ms(pct(first, 95))}`);
  console.log(`  last 10 %:  mean ${ms(mean(lastTenth))}, p50 ${ms(pct(lastTenth, 50))}, p95 ${ms(pct(lastTenth, 95))}`);
  // Where the time of an update goes: React's own render and commit of the
  // chat page, and how many times each chat component rendered per update.
  console.log(`  of which React render and commit of the chat page over ${renders.length} renders: p50 ${ms(pct(renders, 50))}, p95 ${ms(pct(renders, 95))}`);
  // LAYOUT_PROBE=1 forces style and layout right after each commit to time
  // them apart from painting (it moves work, so its frame times are not the
  // benchmark's figures).
  if (layouts) console.log(`  style and layout after a commit over ${layouts.length} commits: p50 ${ms(pct(layouts, 50))}, p95 ${ms(pct(layouts, 95))}`);
  console.log(
    `renders per update: ${Object.entries(counts)
      .sort((x, y) => y[1] - x[1])
      .map(([name, n]) => `${name} ${(n / Math.max(1, samples.length)).toFixed(2)}`)
      .join(', ')}`,
  );
  // The webview's own floor: the same page with one character changed per
  // frame and nothing else. Each frame that shows a change costs at least
  // this much here, whatever the page does.
  const floor = await threeSecondsOfFrames(b, true);
  console.log(`frame time with one character changed per frame (same page, after the stream): p50 ${ms(pct(floor, 50))}, p95 ${ms(pct(floor, 95))}`);
  await control({ tokenRate: 5000, replyTokens: 0 });
  // STREAM_ONLY=1 stops after the stream, for quicker rounds of measuring.
  if (!process.env.STREAM_ONLY) {
    // ---- a stored session of 2,000 messages ---------------------------------------
    const dbPath = join(process.env.XDG_CONFIG_HOME, IDENTIFIER, 'chat.db');
    const db = new Database(dbPath);
    const sessionId = randomUUID();
    const sample = readFileSync(join(ROOT, 'README.md'), 'utf8').slice(0, 1200);
    const messages = Array.from({ length: STORED_MESSAGES }, (_, i) =>
      i % 2 === 0
        ? { id: randomUUID(), role: 'user', content: `Question ${i / 2}: how does part ${i} work?` }
        : { id: randomUUID(), role: 'assistant', content: `Answer ${i}\n\n${sample}\n\n\`\`\`ts\nconst x${i} = ${i};\n\`\`\`\n\n| a | b |\n|---|---|\n| ${i} | ${i * 2} |` },
    );
    db.prepare(
      "INSERT INTO agent_sessions (id, agent_id, title, created_at, updated_at, message_count, overrides_json, snapshot_json, folder_id, pinned) VALUES (?, 'default', 'Two thousand messages', datetime('now'), datetime('now'), ?, '{}', '{}', NULL, 1)",
    ).run(sessionId, messages.length);
    db.prepare('INSERT INTO agent_session_messages (session_id, messages) VALUES (?, ?)').run(sessionId, JSON.stringify(messages));
    db.close();

    await session.end();
    session = await startProgram();
    b = session.browser;
    await sleep(3000);
    const empty = treePssMiB();
    await openChat(b);
    const row = await b.$('//div[@data-testid="session-row"][contains(., "Two thousand messages")]');
    await waitFor(() => row.isExisting(), 'the stored session');
    await sleep(1500);
    const chatShown = treePssMiB();
    const firstScreen = await b.executeAsync((done) => {
      const row = [...document.querySelectorAll('[data-testid=session-row]')].find((r) => r.textContent.includes('Two thousand messages'));
      const t0 = performance.now();
      row.click();
      const check = () => {
        const rows = document.querySelectorAll('[data-testid=message-user], [data-testid=message-assistant]');
        if ([...rows].some((r) => r.getAttribute('data-index') === String(1999))) done({ time: performance.now() - t0, mounted: rows.length });
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    await sleep(3000);
    const withSession = treePssMiB();
    console.log(`machine load average: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')} on 8 cores`);
    console.log(`stored session of ${STORED_MESSAGES} messages: first screen of messages after ${firstScreen.time.toFixed(0)} ms (${firstScreen.mounted} rows mounted)`);
    console.log(
      `process tree PSS: empty program ${empty.toFixed(1)} MiB, chat view shown ${chatShown.toFixed(1)} MiB, ` +
        `session open ${withSession.toFixed(1)} MiB (+${(withSession - empty).toFixed(1)} MiB over the empty program)`,
    );
  }
} finally {
  await session.end();
  fake.kill('SIGTERM');
}

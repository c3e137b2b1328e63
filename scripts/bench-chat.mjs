// Chat rendering benchmark in the real program (make bench-chat): streams a
// 30,000-character Markdown answer with code blocks and tables at 100 tokens
// a second from the fake Ollama server and prints the page's frame times and
// its time per streamed update (first and last 10 % of updates); then opens
// a stored session of 2,000 messages and prints the time to the first screen
// of messages and the memory of the whole process tree with it open, beside
// the empty program's; then streams answers of hostile size and shape as
// fast as the fake server can send them (a 2 MB answer, a 30,000-line code
// block, a 1 MB attached text file quoted back, 10,000 nested list items,
// 10,000 nested quotes, 20,000 unterminated attachment openings) and prints
// for each how long after the stream's end it is on screen, the longest
// frame gap, the web process's memory, how long reopening it takes and how
// long the next question takes to be answered.
//
// Between the stream and the stored session it types into the chat search
// and the composer while an answer streams and prints the time from each
// key to the next frame drawn.
//
// PARTS=stream,typing,stored,huge,viewer,turns picks the parts (all by default); HUGE=name,...
// picks the hostile answers, HUGE_LIMIT_S how long to wait for each (240).
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import Database from 'better-sqlite3';
import { startProgram, waitFor, sleep, ROOT, programPids, IDENTIFIER, chooseFile } from '../e2e/lib.mjs';
import { newChat as newChatWith, openChat, pickModel, send, startChatProgram, startFake } from '../e2e/chat-lib.mjs';

const ANSWER_TOKENS = Number(process.env.ANSWER_TOKENS ?? 8000); // about 30,000 characters
const RATE = Number(process.env.RATE ?? 100);
const STORED_MESSAGES = Number(process.env.STORED_MESSAGES ?? 2000);
const PARTS = new Set((process.env.PARTS ?? 'stream,typing,stored,huge,viewer,turns').split(','));
const TURNS = Number(process.env.TURNS ?? 100);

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

const keyLine = (xs) => xs.length === 0 ? 'none' : `p50 ${ms(pct(xs, 50))}, p95 ${ms(pct(xs, 95))}, max ${ms(Math.max(...xs))}`;

/** Types about eight keys a second into `selector` while `go()` holds; returns each key's figures. */
async function typeInto(b, selector, go, max = 60) {
  await (await b.$(selector)).click();
  await b.execute(() => {
    window.__keyFrames.length = 0;
    window.__kestrixChatTiming = { requested: null, samples: [], counts: {} };
  });
  for (let i = 0; i < max && (await go()); i++) {
    await b.keys(i % 12 < 8 ? 'streaming'[i % 9] : 'Backspace');
    await sleep(120);
  }
  const [keys, counts] = await b.execute(() => [[...window.__keyFrames], window.__kestrixChatTiming.counts]);
  delete keys.counts;
  keys.renders = Object.entries(counts)
    .sort((x, y) => y[1] - x[1])
    .map(([name, n]) => `${name} ${(n / Math.max(1, keys.length)).toFixed(2)}`)
    .join(', ');
  await b.execute(() => delete window.__kestrixChatTiming);
  return keys;
}

function printKeys(what, keys, target) {
  if (keys.length === 0) return console.log(`keystroke to next frame ${what}: no keys`);
  console.log(`keystroke to next frame ${what} (${keys.length} keys): ${keyLine(keys.map((k) => k.fromEvent))}${target ? ' (target: p95 under 50 ms)' : ''}`);
  console.log(`  from the key's handler to the end of the frame: ${keyLine(keys.map((k) => k.fromHandler))}`);
  console.log(`  from the key's timestamp to its handler: ${keyLine(keys.map((k) => k.delivery))}`);
  const some = (f) => keys.map(f).filter((x) => x !== undefined);
  console.log(`  from the key's handler to its input event: ${keyLine(some((k) => k.toInput))}; to the frame's animation callback: ${keyLine(some((k) => k.toFrameStart))}`);
  console.log(`  renders per key: ${keys.renders || 'none counted'}`);
}

/**
 * Keystroke to the next drawn frame: keys are real input (WebDriver key
 * actions) into the chat search and the composer, about eight a second,
 * first with nothing else running (the measure's own floor), then while a
 * 3,000-token answer streams at 100 tokens a second. Each figure runs from
 * the key event's own timestamp to the end of the first frame drawn after
 * its handler: a task queued from that frame's animation callback runs once
 * the frame, with the typed character, is painted.
 */
async function typingWhileStreaming(b) {
  await (await b.$('[data-testid=sidebar-new]')).click();
  await b.execute(() => {
    window.__keyFrames = [];
    document.addEventListener(
      'keydown',
      (e) => {
        const handled = performance.now();
        const stamp = e.timeStamp;
        const key = { delivery: handled - stamp };
        window.__lastKey = { key, handled };
        requestAnimationFrame((frameStart) => {
          key.toFrameStart = performance.now() - handled;
          setTimeout(() => {
            const end = performance.now();
            key.fromEvent = end - stamp;
            key.fromHandler = end - handled;
            window.__keyFrames.push(key);
          }, 0);
        });
      },
      true,
    );
    document.addEventListener(
      'input',
      () => {
        const last = window.__lastKey;
        if (last && last.key.toInput === undefined) last.key.toInput = performance.now() - last.handled;
      },
      true,
    );
  });
  const search = '[data-testid=sidebar-search]';
  const composerSel = '[data-testid=composer-input]';
  const idle = [];
  for (const [name, selector] of [['chat search', search], ['composer', composerSel]]) {
    idle.push([name, await typeInto(b, selector, async () => true, 24)]);
    await b.execute((sel) => {
      const el = document.querySelector(sel);
      const set = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set;
      set.call(el, '');
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }, selector);
  }
  for (const [name, keys] of idle) printKeys(`with nothing streaming, ${name}`, keys, false);
  // The same measure with no key at all: a timer's moment to the end of the
  // next frame drawn, with nothing changed and with one character changed.
  for (const change of [false, true]) {
    const xs = await b.executeAsync((change, done) => {
      const probe = document.createElement('div');
      probe.style.cssText = 'position:fixed;left:4px;bottom:4px;font-size:10px;pointer-events:none';
      document.body.append(probe);
      const out = [];
      const one = () => {
        const t0 = performance.now();
        if (change) probe.textContent = String(out.length % 10);
        requestAnimationFrame(() =>
          setTimeout(() => {
            out.push(performance.now() - t0);
            if (out.length < 24) setTimeout(one, 120);
            else {
              probe.remove();
              done(out);
            }
          }, 0),
        );
      };
      one();
    }, change);
    console.log(`timer to next frame with nothing streaming, ${change ? 'one character changed' : 'nothing changed'}: ${keyLine(xs)}`);
  }

  await control({ tokenRate: 100, replyTokens: 3000 });
  const composer = await b.$(composerSel);
  await composer.setValue('A long answer to type beside');
  await b.keys('Enter');
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid=composer-stop]')), 'the stream to start');
  const streaming = () => b.execute(() => !!document.querySelector('[data-testid=composer-stop]'));
  const results = [];
  for (const [name, selector] of [['chat search', search], ['composer', composerSel]]) {
    results.push([name, await typeInto(b, selector, streaming)]);
  }
  for (const [name, keys] of results) printKeys(`while an answer streams, ${name}`, keys, true);
  await (await b.$('[data-testid=composer-stop]')).click().catch(() => {});
  await waitFor(() => b.execute(() => !document.querySelector('[data-testid=composer-stop]')), 'the stream to end', 60000);
}

const fake = await startFake();
const { control } = fake;

let session = await startChatProgram(fake.base);
let b = session.browser;
try {
  await openChat(b);
  if (PARTS.has('stream')) {
  // ---- streaming ------------------------------------------------------------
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
  }
  if (PARTS.has('typing')) {
    // ---- typing while an answer streams -------------------------------------------
    await pickModel(b, 'phi3:mini');
    await typingWhileStreaming(b);
    await control({ tokenRate: 5000, replyTokens: 0 });
  }
  // STREAM_ONLY=1 stops after the stream, for quicker rounds of measuring.
  if (PARTS.has('stored') && !process.env.STREAM_ONLY) {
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
  if (PARTS.has('huge') && !process.env.STREAM_ONLY) await hugeAnswers();
  if (PARTS.has('viewer') && !process.env.STREAM_ONLY) await largeAttachmentInViewer();
  if (PARTS.has('turns') && !process.env.STREAM_ONLY) await manyShortTurns();
} finally {
  await session.end();
  fake.child.kill('SIGTERM');
}

// ---- answers of any size and shape ---------------------------------------------

/** The PSS of the page's web process(es), in MiB. */
function webProcessPssMiB() {
  let kb = 0;
  for (const pid of treePids(programPids())) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      kb += Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
    } catch {}
  }
  return kb / 1024;
}

function twoMegabyteAnswer() {
  const sections = [];
  let size = 0;
  for (let i = 0; size < 2_000_000; i++) {
    const section = [
      `## Section ${i}`,
      '',
      `Paragraph ${i} with **bold**, *emphasis*, \`inline code\` and a [link](https://example.com/${i}). ` +
        'The answer keeps going without an end in sight. '.repeat(12),
      '',
      `- item ${i}.1`,
      `- item ${i}.2 with more words`,
      `  - nested ${i}`,
      '',
      '```ts',
      `function f${i}(x: number): number {`,
      `  return x * ${i}; // a comment`,
      '}',
      '```',
      '',
      '| a | b |',
      '|---|---|',
      `| ${i} | ${i * 2} |`,
      '',
      `> A quote ${i}`,
      '',
    ].join('\n');
    sections.push(section);
    size += section.length + 1;
  }
  return `${sections.join('\n')}\nEND-OF-2MB`;
}

function codeAnswer() {
  return (
    'Here is the code:\n\n```ts\n' +
    Array.from({ length: 30_000 }, (_, i) => `const value${i} = compute(${i}, "text ${i}"); // line ${i}`).join('\n') +
    '\n// END-OF-CODE\n```\n'
  );
}

/** The page's answer within `ms`, or `fallback` when it does not answer (a frozen page). */
function within(promise, ms, fallback) {
  return Promise.race([promise, sleep(ms).then(() => fallback)]);
}

/**
 * Starts recording in the page: frame gaps from now on, when the stream ends
 * (no stop button after one was seen or a new answer row appeared) and when
 * `sentinel`, the end of the last answer, is shown inside the list's view.
 * With `reopen`, the sentinel is looked for at once.
 */
function startRecorder(b, sentinel, reopen = false) {
  return b.execute(
    (sentinel, reopen) => {
      const rows = () => document.querySelectorAll('[data-testid=message-assistant]').length;
      const before = rows();
      const shown = () => {
        const bodies = document.querySelectorAll('[data-testid=message-body]');
        const body = bodies[bodies.length - 1];
        if (!body) return false;
        const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
        let n = body;
        while (n.lastChild) n = n.lastChild;
        walker.currentNode = n;
        let text = n.nodeType === Node.TEXT_NODE ? n : walker.previousNode();
        for (let i = 0; text && i < 200; i++, text = walker.previousNode()) {
          if (!text.data.includes(sentinel)) continue;
          const range = document.createRange();
          range.selectNodeContents(text);
          const r = range.getBoundingClientRect();
          const view = document.querySelector('[data-virtuoso-scroller]')?.getBoundingClientRect();
          h.inDomAt ??= performance.now();
          return !!view && r.height > 0 && r.bottom > view.top && r.top < view.bottom;
        }
        return false;
      };
      const h = { start: performance.now(), maxGap: 0, maxGapAt: 0, inDomAt: null, over200: 0, sawStream: reopen, endAt: reopen ? performance.now() : null, shownAt: null, lastCheck: 0, gaps: [] };
      window.__huge = h;
      let last = performance.now();
      const tick = (now) => {
        const gap = now - last;
        last = now;
        if (gap > h.maxGap) {
          h.maxGap = gap;
          h.maxGapAt = now - h.start;
        }
        const streaming = !!document.querySelector('[data-testid=composer-stop]');
        if (gap > 200) {
          h.over200++;
          // When each long gap ended, and whether the answer had started.
          h.gaps.push(`${gap.toFixed(0)} ms ending ${((now - h.start) / 1000).toFixed(1)} s in${h.sawStream ? '' : ' (before the answer)'}`);
        }
        if (streaming || rows() > before) h.sawStream = true;
        if (h.endAt === null && h.sawStream && !streaming) h.endAt = now;
        if (h.endAt !== null && h.shownAt === null && now - h.lastCheck > 100) {
          h.lastCheck = now;
          if (shown()) h.shownAt = performance.now();
        }
        if (h.shownAt === null || now - h.shownAt < 500) requestAnimationFrame(tick);
        else h.done = true;
      };
      requestAnimationFrame(tick);
    },
    sentinel,
    reopen,
  );
}

/** Waits for the recorder to finish, sampling the web process's memory; gives up after `limitMs`. */
async function awaitRecorder(b, limitMs) {
  const began = Date.now();
  let peak = 0;
  let h = null;
  while (Date.now() - began < limitMs) {
    peak = Math.max(peak, webProcessPssMiB());
    if (peak > 3000) return { h, peak, gaveUp: `the web process passed 3 GB (${peak.toFixed(0)} MiB)` };
    h = await within(b.execute(() => window.__huge), 3000, h);
    if (h?.done) return { h, peak };
    await sleep(1000);
  }
  return { h, peak, gaveUp: `not on screen after ${(limitMs / 1000).toFixed(0)} s` };
}

async function restartProgram() {
  for (const pid of programPids()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  await within(session.end(), 10000);
  session = await startProgram();
  b = session.browser;
  await openChat(b);
}

function newChat() {
  return newChatWith(b, 'phi3:mini');
}

function fmt(x) {
  return x === null || x === undefined ? 'never' : `${(x / 1000).toFixed(2)} s`;
}

async function hugeAnswers() {
  const files = mkdtempSync(join(tmpdir(), 'kestrix-bench-'));
  const attached = join(files, 'attached.txt');
  let text = '';
  for (let i = 0; text.length < 1_000_000; i++) text += `line ${i}: a line of the attached text file, long enough to count\n`;
  writeFileSync(attached, text.slice(0, 1_000_000));
  const cases = [
    { name: '2 MB answer', question: 'huge: a 2 MB answer', reply: twoMegabyteAnswer(), sentinel: 'END-OF-2MB' },
    { name: '2 MB pasted prose echoed back', question: proseText(2_000_000, 'END-OF-PROSE'), paste: true, sentinel: 'END-OF-PROSE' },
    { name: '30,000-line code block', question: 'huge: a code block', reply: codeAnswer(), sentinel: 'END-OF-CODE' },
    { name: '1 MB attached file quoted back', question: 'huge: the attached file', attach: attached, sentinel: 'from the fake server' },
    { name: '10,000 nested list items', question: 'huge: nested list', reply: `${'- '.repeat(10_000)}END-OF-LIST`, sentinel: 'END-OF-LIST' },
    { name: '10,000 nested quotes', question: 'huge: nested quotes', reply: `${'> '.repeat(10_000)}END-OF-QUOTES`, sentinel: 'END-OF-QUOTES' },
    {
      name: '20,000 unterminated attachment openings',
      question: 'huge: attachment openings',
      reply: `${'<file_attachment name="f" size="1" type="t">'.repeat(20_000)} END-OF-OPENINGS`,
      sentinel: 'END-OF-OPENINGS',
    },
  ];
  const only = process.env.HUGE?.split(',');
  await openChat(b);
  await b.execute(() => document.querySelector('[data-automation-ticker]')?.getAnimations().forEach((a) => a.pause()));
  let previous = null;
  for (const c of cases) {
    if (only && !only.some((o) => c.name.includes(o))) continue;
    try {
      await newChat();
      // As fast as the server can send.
      await control({ tokenRate: 1e7, ...(c.reply ? { replies: [c.reply] } : {}) });
      if (c.attach) {
        await (await b.$('[data-testid=attachment-button]')).click();
        await (await b.$('[data-testid=upload-text-file]')).click();
        await chooseFile(c.attach);
        await waitFor(() => b.$('[data-testid=composer-attachments] [data-testid=file-card]').isExisting(), 'the file chip', 20000);
      }
      await startRecorder(b, c.sentinel);
      const sent = Date.now();
      if (c.paste) await paste(b, c.question);
      else await send(b, c.question);
      const shown = await awaitRecorder(b, Number(process.env.HUGE_LIMIT_S ?? 240) * 1000);
      const h = shown.h;
      const streamTime = h?.endAt != null ? (h.endAt - h.start) / 1000 : null;
      console.log(
        `${c.name}: stream ended after ${streamTime === null ? 'never' : `${streamTime.toFixed(1)} s`}, on screen ${
          h?.shownAt != null ? fmt(h.shownAt - h.endAt) : 'never'
        } after the stream's end (${((Date.now() - sent) / 1000).toFixed(1)} s from sending)${
          h?.shownAt == null && h?.inDomAt != null ? ` (its end was in the page, out of view, ${fmt(h.inDomAt - h.endAt)} after the end)` : ''
        }, longest frame gap ${h ? `${h.maxGap.toFixed(0)} ms (ending ${(h.maxGapAt / 1000).toFixed(1)} s in)` : '?'}, ${h?.over200 ?? '?'} gaps over 200 ms, web process peak ${shown.peak.toFixed(0)} MiB${shown.gaveUp ? ` — gave up: ${shown.gaveUp}` : ''}`,
      );
      if (h?.gaps?.length) console.log(`  gaps over 200 ms: ${h.gaps.slice(0, 12).join('; ')}${h.gaps.length > 12 ? '; …' : ''}`);
      if (shown.gaveUp) {
        await restartProgram();
        previous = null;
        continue;
      }
      // Reopening: another conversation, then this one again.
      if (previous) {
        const rowOf = (q) => b.$(`//div[@data-testid="session-row"][contains(., "${q}")]`);
        // The list may still be loading its rows after the last answer.
        await waitFor(async () => (await rowOf(previous)).isExisting(), `the row of "${previous}"`, 30000);
        await (await rowOf(previous)).click();
        await sleep(1500);
        await startRecorder(b, c.sentinel, true);
        await b.execute((q) => {
          const row = [...document.querySelectorAll('[data-testid=session-row]')].find((r) => r.textContent.includes(q));
          window.__huge.start = performance.now();
          row.click();
        }, c.paste ? c.question.slice(0, 40) : c.question);
        const again = await awaitRecorder(b, 60_000);
        console.log(
          `  reopened: on screen after ${again.h?.shownAt != null ? fmt(again.h.shownAt - again.h.start) : 'never'}, longest frame gap ${
            again.h ? `${again.h.maxGap.toFixed(0)} ms` : '?'
          }, web process peak ${again.peak.toFixed(0)} MiB${again.gaveUp ? ` — gave up: ${again.gaveUp}` : ''}`,
        );
        if (again.gaveUp) {
          await restartProgram();
          previous = null;
          continue;
        }
      }
      // The next question is answered.
      await control({ tokenRate: 5000 });
      const asked = Date.now();
      await send(b, 'next question');
      const answered = await waitFor(
        () =>
          within(
            b.execute(() => {
              const bodies = document.querySelectorAll('[data-testid=message-body]');
              return bodies[bodies.length - 1]?.textContent.includes('You said: "next question"') ?? false;
            }),
            3000,
            false,
          ),
        'the next answer',
        60000,
      ).then(
        () => `${((Date.now() - asked) / 1000).toFixed(1)} s`,
        () => 'not within 60 s',
      );
      console.log(`  next question answered after ${answered}; web process now ${webProcessPssMiB().toFixed(0)} MiB`);
      previous = c.paste ? c.question.slice(0, 40) : c.question;
    } catch (e) {
      console.log(`${c.name}: failed: ${e.message}`);
      await restartProgram();
      previous = null;
    }
  }
}

/**
 * Prose of about `size` characters with inline Markdown: bold, inline code
 * and a link every few dozen words, a paragraph break every 40 words; ends
 * with `sentinel`.
 */
function proseText(size, sentinel) {
  const words = ['the', 'model', 'answers', 'quickly', 'while', 'a', 'reader', 'waits', 'for', 'every', 'line', 'of', 'text', 'to', 'arrive'];
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    let w = words[i % words.length];
    if (i % 23 === 5) w = `**${w} ${words[(i + 3) % words.length]}**`;
    else if (i % 31 === 7) w = `\`${w}()\``;
    else if (i % 37 === 11) w = `[${w}](https://example.com/docs/${i})`;
    const sep = i % 40 === 39 ? '.\n\n' : ' ';
    parts.push(w + sep);
    length += w.length + sep.length;
  }
  return `${parts.join('')}${sentinel}`;
}

/** Puts `text` into the composer as a paste does (one input event) and sends it. */
async function paste(b, text) {
  const input = await b.$('[data-testid=composer-input]');
  await waitFor(() => input.isEnabled(), 'the composer', 30000);
  await b.execute((value) => {
    const el = document.querySelector('[data-testid=composer-input]');
    el.focus();
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
  await waitFor(() => b.$('[data-testid=composer-send]').isEnabled(), 'the send button', 30000);
  await (await b.$('[data-testid=composer-send]')).click();
}

/** A 1 MiB JSON attachment opened from the composer's chip in the file viewer. */
async function largeAttachmentInViewer() {
  const files = mkdtempSync(join(tmpdir(), 'kestrix-bench-'));
  const path = join(files, 'large.json');
  const rows = [];
  let size = 2;
  for (let i = 0; size < 1_040_000; i++) {
    const row = `  {"id": ${i}, "name": "item number ${i}", "tags": ["a", "b", null], "price": ${(i * 1.25).toFixed(2)}, "ok": ${i % 2 === 0}}`;
    rows.push(row);
    size += row.length + 2;
  }
  writeFileSync(path, `[\n${rows.join(',\n')}\n]\n`);
  try {
    await openChat(b);
    await newChat();
    await (await b.$('[data-testid=attachment-button]')).click();
    await (await b.$('[data-testid=upload-text-file]')).click();
    await chooseFile(path);
    await waitFor(() => b.$('[data-testid=composer-attachments] [data-testid=file-card]').isExisting(), 'the file chip', 20000);
    for (const round of ['first', 'second']) {
      await b.execute(() => {
        const v = { start: performance.now(), maxGap: 0, over200: 0, shownAt: null, highlightedAt: null };
        window.__viewer = v;
        let last = performance.now();
        const tick = (now) => {
          const gap = now - last;
          last = now;
          v.maxGap = Math.max(v.maxGap, gap);
          if (gap > 200) v.over200++;
          const code = document.querySelector('[data-testid=file-viewer-code]');
          const line = code?.querySelector('.flex');
          if (v.shownAt === null && line && line.getBoundingClientRect().height > 0) v.shownAt = now;
          if (v.highlightedAt === null && (code?.matches('[data-highlighted=true]') || code?.querySelector('[data-file-piece=highlighted]'))) v.highlightedAt = now;
          if (now - v.start < 8000 && (v.highlightedAt === null || now - v.highlightedAt < 1000)) requestAnimationFrame(tick);
          else v.done = true;
        };
        requestAnimationFrame(tick);
        document.querySelector('[data-testid=composer-attachments] [data-testid=file-card]').click();
      });
      let v = null;
      await waitFor(async () => (v = await within(b.execute(() => window.__viewer), 3000, null))?.done, 'the viewer to settle', 60000).catch(() => {});
      const f = (at) => (at == null ? 'never (8 s)' : `${((at - v.start) / 1000).toFixed(2)} s`);
      console.log(
        `1 MiB JSON attachment in the file viewer (${round} opening): lines on screen after ${f(v?.shownAt)}, highlighted after ${f(v?.highlightedAt)}, ` +
          `longest frame gap ${v ? `${v.maxGap.toFixed(0)} ms` : '?'}, ${v?.over200 ?? '?'} gaps over 200 ms, web process ${webProcessPssMiB().toFixed(0)} MiB (target: on screen within 1 s, no gap over 200 ms)`,
      );
      await b.keys('Escape');
      await waitFor(async () => !(await b.$('[data-testid=file-viewer]').isExisting()), 'the viewer to close', 20000);
    }
  } catch (e) {
    console.log(`1 MiB JSON attachment in the file viewer: failed: ${e.message}`);
    await restartProgram();
  }
}

/** `TURNS` short questions in one conversation, then a new chat and 30 s idle: the web process's memory. */
async function manyShortTurns() {
  try {
    await restartProgram();
    await newChat();
    const answer = (i) =>
      `Answer ${i}: the **short** reply names \`item_${i}\` and [a page](https://example.com/${i}).\n\n` +
      `- first point of ${i}\n- second point\n\n\`\`\`ts\nconst value${i} = compute(${i}, "text");\nconsole.log(value${i});\n\`\`\`\n\n` +
      `${'A closing sentence with a few more words in it. '.repeat(6)}`;
    await control({ tokenRate: 2000, replies: Array.from({ length: TURNS }, (_, i) => answer(i)) });
    const question = (i) => `Question ${i}: ${'please explain this part of the program in a few words, '.repeat(17)}`.slice(0, 1000);
    let afterFirst = 0;
    const began = Date.now();
    for (let i = 0; i < TURNS; i++) {
      await paste(b, question(i));
      await waitFor(
        () => within(b.execute((n) => {
          const bodies = document.querySelectorAll('[data-testid=message-body]');
          return !document.querySelector('[data-testid=composer-stop]') && !!bodies[bodies.length - 1]?.textContent.includes(`Answer ${n}:`);
        }, i), 5000, false),
        `answer ${i}`,
        60000,
      );
      if (i === 0) {
        await sleep(2000);
        afterFirst = webProcessPssMiB();
      }
    }
    await sleep(2000);
    const afterLast = webProcessPssMiB();
    await newChat();
    await sleep(30_000);
    const idle = webProcessPssMiB();
    console.log(
      `${TURNS} short turns in one conversation (${((Date.now() - began) / 1000).toFixed(0)} s): web process ${afterFirst.toFixed(0)} MiB after the first turn, ` +
        `${afterLast.toFixed(0)} MiB after the last (+${(afterLast - afterFirst).toFixed(0)} MiB), ${idle.toFixed(0)} MiB after a new chat and 30 s idle ` +
        `(+${(idle - afterFirst).toFixed(0)} MiB; target: at most 60 MiB above the first turn)`,
    );
  } catch (e) {
    console.log(`${TURNS} short turns: failed: ${e.message}`);
  }
}

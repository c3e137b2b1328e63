// Hostile model-library pages in the real webview, run by hand through the
// private desktop: scripts/with-desktop.sh node scripts/bench-library.mjs
// The fake server's library serves one hostile page at a time (see its
// README: bigList, nestedList, nestedEntries, bigModel, nestedReadme,
// bigReadme, and N entries). For each, prints the longest stall of the
// page's script thread while the page is loaded and shown (the longest gap
// between ticks of a 10 ms timer), the web process's peak resident size
// (RSS of WebKitWebProcess, sampled every 100 ms) and what the view shows.
import { readFileSync, readdirSync } from 'node:fs';
import { programPids, spawnFakeOllama, startProgram, waitFor, writeStore, sleep } from '../e2e/lib.mjs';

const KINDS = (process.env.KINDS ?? 'bigList,nestedList,nestedEntries,entries:100000,entries:2000,bigModel,nestedReadme,bigReadme').split(',');

/** Pids of the program's web processes (children of the program named WebKitWebProcess). */
function webProcessPids() {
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
  const all = programPids();
  for (let i = 0; i < all.length; i++) all.push(...(kids.get(all[i]) ?? []));
  return all.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

function webRssMiB() {
  let kb = 0;
  for (const pid of webProcessPids()) {
    try {
      kb = Math.max(kb, Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0));
    } catch {}
  }
  return kb / 1024;
}

const post = (url, body) => fetch(url, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());

const fake = spawnFakeOllama([]);
const base = await fake.url;
writeStore({
  config: {
    language: 'en',
    theme: 'light',
    enableTelemetry: false,
    modelLibraryUrl: base,
    servers: [{ id: 'local', name: 'Local Server', url: base, active: true, isConnected: false, lastChecked: 0 }],
  },
});

const armStallMeter = (browser) =>
  browser.execute(() => {
    clearInterval(window.__stallTimer);
    window.__stall = 0;
    let last = performance.now();
    window.__stallTimer = setInterval(() => {
      const now = performance.now();
      window.__stall = Math.max(window.__stall, now - last);
      last = now;
    }, 10);
  });

const click = (browser, selector, text = '') =>
  browser.execute(
    (sel, txt) => {
      const el = [...document.querySelectorAll(sel)].find((e) => e.textContent.includes(txt));
      if (!el) return false;
      el.click();
      return true;
    },
    selector,
    text,
  );

const outcome = (browser) =>
  browser.execute(() => {
    const q = (s) => document.querySelector(s);
    if (q('[data-testid="online-error"]')) return `error: ${q('[data-testid="online-error"]').textContent.slice(0, 160)}`;
    if (q('[data-testid="detail-error"]')) return `error: ${q('[data-testid="detail-error"]').textContent.slice(0, 160)}`;
    if (q('[data-testid="detail-readme-refused"]')) return `model page shown; read-me refused: ${q('[data-testid="detail-readme-refused"]').textContent.slice(0, 160)}`;
    if (q('[data-testid="detail-readme"]')) return `model page shown; read-me ${q('[data-testid="detail-readme"]').textContent.length} chars${q('[data-testid="detail-readme-refused"]') ? ' (refused: ' + q('[data-testid="detail-readme-refused"]').textContent.slice(0, 120) + ')' : ''}`;
    const count = q('[data-testid="online-grid"]')?.dataset.count;
    const cards = document.querySelectorAll('[data-testid="online-model-card"]').length;
    const dropped = q('[data-testid="online-dropped"]')?.textContent ?? '';
    return `list: ${cards} cards mounted${count ? ` of ${count} listed` : ''}${dropped ? `, ${dropped}` : ''}`;
  });

// Each page in a program of its own, so that each figure starts from the same state.
let session;
try {
  let round = 0;
  for (const kind of KINDS) {
    round++;
    await post(`${base}/__library`, { reset: true });
    session = await startProgram();
    const { browser } = session;
    await waitFor(() => click(browser, 'nav button', 'Discover'), 'the Discover entry');
    await waitFor(async () => (await browser.execute(() => document.querySelectorAll('[data-testid="online-model-card"]').length)) > 0, 'the list', 30000);
    await sleep(1000);
    const model = ['bigModel', 'nestedReadme', 'bigReadme'].includes(kind);
    const [name, n] = kind.split(':');
    await post(`${base}/__library`, name === 'entries' ? { entries: Number(n) } : { hostile: name });
    const baseline = webRssMiB();
    let peak = baseline;
    const sampler = setInterval(() => (peak = Math.max(peak, webRssMiB())), 100);
    await armStallMeter(browser);
    const started = Date.now();
    let timedOut = '';
    if (model) {
      await click(browser, '[data-testid="online-model-card"]', '');
      await waitFor(
        () => browser.execute(() => !!document.querySelector('[data-testid="detail-readme"], [data-testid="detail-readme-refused"], [data-testid="detail-error"]')),
        'the model page or its error',
        180000,
      ).catch(() => (timedOut = 'no model page or error within 180 s; '));
    } else {
      const field = await browser.$('[data-testid="online-search"]');
      await field.setValue(`q${round}`);
      // The search is asked after a short pause in typing.
      await sleep(1500);
      await waitFor(
        () => browser.execute(() => !document.querySelector('[data-testid="online-loading"], [data-testid="card-skeleton"]') && !!document.querySelector('[data-testid="online-model-card"], [data-testid="online-error"], [data-testid="online-empty"]')),
        'the list or its error',
        180000,
      ).catch(() => (timedOut = 'no list or error within 180 s; '));
    }
    await sleep(1500);
    // Scroll through what is shown, as a reader would.
    await browser.execute(() => {
      const root = document.querySelector('[data-scroll-root]');
      if (root) root.scrollTop = root.scrollHeight;
    });
    await sleep(800);
    clearInterval(sampler);
    const stall = await browser.execute(() => window.__stall);
    console.log(`${kind}: longest stall ${Math.round(stall)} ms, web process RSS ${baseline.toFixed(0)} → peak ${peak.toFixed(0)} MiB, ${((Date.now() - started) / 1000).toFixed(1)} s; ${timedOut}${await outcome(browser)}`);
    await session.end();
    session = null;
  }
} finally {
  await post(`${base}/__library`, { reset: true }).catch(() => {});
  if (session) await session.end();
  fake.child.kill('SIGTERM');
}

// Model-list benchmark in the real webview, run by hand through the private
// desktop: scripts/with-desktop.sh node scripts/bench-models.mjs
// The fake Ollama server serves N installed models (default 1,000). Prints:
// - page start → dashboard painted with N models (capability cache cold, then warm);
// - view switch → dashboard painted with N models;
// - in the installed view: keystroke in the search field → updated list on
//   screen, and click on a column header → sorted list on screen (all clicks,
//   and apart the first round, whose orders the view has not made before);
// - how many rows the installed view keeps in the page.
// Times are from the input event's timestamp to the animation frame that
// paints the change ("frame"), and to the frame after it ("+1 frame", an
// upper bound that includes one full frame).
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { ROOT, startProgram, waitFor, writeStore, sleep } from '../e2e/lib.mjs';

const COUNT = Number(process.env.MODELS ?? 1000);
const TRIALS = Number(process.env.TRIALS ?? 15);

function startFake() {
  return new Promise((resolve, reject) => {
    const p = spawn(join(ROOT, 'node_modules/.bin/tsx'), ['tools/fake-ollama/main.ts', '--port', '0', '--preset', `many:${COUNT}`], {
      cwd: ROOT,
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    p.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) resolve({ url: m[1], process: p });
    });
    p.on('exit', (code) => reject(new Error(`fake-ollama exited with ${code}`)));
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt1 = (xs) => `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)} (n=${xs.length})`;
const fmt = (rs, what) => `${what}\n      script ${fmt1(rs.map((r) => r.script))}\n      frame ${fmt1(rs.map((r) => r.frame))}\n      painted ${fmt1(rs.map((r) => r.painted))}\n      +1 frame ${fmt1(rs.map((r) => r.next))}`;

// In the page: from the next input event of `type` to the first change under
// `selector` ("script": the handler and the render that changes the page), to
// the animation frame that paints it ("frame": the start of that frame, before
// the browser lays out and draws), to the end of that frame's rendering
// ("painted": a task queued from the frame callback runs after the browser has
// drawn the frame), and to the start of the frame after it ("+1 frame").
function armScript(type, selector) {
  return `
    const root = document.querySelector(${JSON.stringify(selector)}) ?? document.body;
    window.__bench = null;
    const onEvent = (e) => {
      document.removeEventListener(${JSON.stringify(type)}, onEvent, true);
      const start = e.timeStamp;
      const obs = new MutationObserver(() => {
        obs.disconnect();
        const script = performance.now() - start;
        requestAnimationFrame(() => {
          const frame = performance.now() - start;
          let painted = null;
          setTimeout(() => { painted = performance.now() - start; }, 0);
          requestAnimationFrame(() => { window.__bench = { script, frame, painted: painted ?? performance.now() - start, next: performance.now() - start }; });
        });
      });
      obs.observe(root, { childList: true, subtree: true, characterData: true, attributes: true });
    };
    document.addEventListener(${JSON.stringify(type)}, onEvent, true);`;
}
const result = (browser) => waitFor(() => browser.execute(() => window.__bench), 'the measured frame', 10000);

async function dashboardAtStart(browser) {
  // Polls every frame for the installed count; the first frame where it reads N.
  return browser.executeAsync((n, done) => {
    const check = () => {
      const v = document.querySelector('[data-testid="metric-installed-value"]');
      if (v && v.textContent === String(n)) done(performance.now());
      else requestAnimationFrame(check);
    };
    check();
  }, COUNT);
}

const { url, process: fake } = await startFake();
writeStore({ config: { language: 'en', theme: 'light', enableTelemetry: false, servers: [{ id: 'bench', name: 'Bench', url, active: true }] } });
const lines = [];
try {
  // LIST_ONLY=1 skips the two start-up runs (for quick rounds on the list figures).
  for (const label of process.env.LIST_ONLY ? [] : ['cold capability cache', 'warm capability cache']) {
    const session = await startProgram();
    try {
      const t = await dashboardAtStart(session.browser);
      lines.push(`page start → dashboard painted with ${COUNT} models (${label}): ${t.toFixed(0)} ms`);
    } finally {
      await session.end();
    }
  }

  const session = await startProgram();
  const { browser } = session;
  try {
    await dashboardAtStart(browser);
    const nav = async (label) => (await browser.$(`//aside//button[.//span[normalize-space()="${label}"]]`)).click();

    // View switch → dashboard.
    const switches = [];
    for (let i = 0; i < 5; i++) {
      await nav('Installed');
      await waitFor(() => browser.execute(() => document.querySelectorAll('[data-testid="model-row"]').length > 0), 'rows');
      await browser.execute(armScript('click', 'main'));
      await nav('Dashboard');
      const r = await result(browser);
      await waitFor(() => browser.execute((n) => document.querySelector('[data-testid="metric-installed-value"]')?.textContent === String(n), COUNT), 'count');
      switches.push(r);
    }
    lines.push(fmt(switches, 'view switch → dashboard painted:'));

    await nav('Installed');
    await waitFor(() => browser.execute(() => document.querySelectorAll('[data-testid="model-row"]').length > 0), 'rows');
    const rowsInPage = await browser.execute(() => document.querySelectorAll('[data-testid="model-row"]').length);

    // Keystrokes: type "qwen3-1", then delete it again, one key at a time.
    const field = await browser.$('[data-testid="installed-search"]');
    await field.click();
    const keys = [];
    const sequence = [...'qwen3-1'.split(''), ...Array(7).fill(Key.Backspace)];
    for (let trial = 0; keys.length < TRIALS * 2; trial++) {
      for (const k of sequence) {
        await browser.execute(armScript('keydown', '[data-testid="view-localModels"]'));
        await browser.keys([k]);
        keys.push(await result(browser));
        await sleep(50);
      }
    }
    const shownAfter = await browser.execute(() => document.querySelector('[data-testid="installed-search"]').value);
    if (shownAfter !== '') throw new Error(`search field not cleared: "${shownAfter}"`);

    // Sort changes: name, size, family, quantization, each clicked twice (up,
    // then down). The view keeps the orders it made for the same list, so the
    // first round (every order made for the first time) is printed apart too.
    const sorts = [];
    const firstSorts = [];
    for (let trial = 0; sorts.length < TRIALS * 2; trial++) {
      for (const f of ['name', 'size', 'family', 'quantization']) {
        for (let flip = 0; flip < 2; flip++) {
          await browser.execute(armScript('click', '[data-testid="view-localModels"]'));
          await (await browser.$(`[data-testid="sort-${f}"]`)).click();
          const r = await result(browser);
          sorts.push(r);
          if (trial === 0) firstSorts.push(r);
          await sleep(50);
        }
      }
    }
    lines.push(fmt(keys, 'installed view: keystroke → list on screen:'));
    lines.push(fmt(sorts, 'installed view: sort change → sorted list on screen:'));
    lines.push(fmt(firstSorts, 'installed view: sort change, each order made for the first time:'));
    lines.push(`installed view keeps ${rowsInPage} of ${COUNT} rows in the page`);
  } finally {
    await session.end();
  }
} finally {
  fake.kill('SIGTERM');
}
console.log(`\nModel lists with ${COUNT} installed models (real webview, Xvfb):`);
for (const l of lines) console.log(`  ${l}`);

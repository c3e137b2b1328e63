// Ollama access in the real program, against the project's fake Ollama
// server: the servers page (add, test with the reason of a failure, edit,
// remove after a question, badges, an unreachable server), Basic
// authentication with a non-ASCII password kept out of the console and
// "config.json", the service's pulls and streamed chat through the real
// relay (reached through the automation hook, as their views do not exist
// yet) against a cutting and a silent server, and the servers checked at
// start.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, invoke, waitFor, writeStore, dataDir, sleep, ROOT, screenshot, spawnFakeOllama } from './lib.mjs';
import { tmpdir as shotDir } from 'node:os';

// Screenshots go to the run's own temporary folder, removed when it ends.
const shot = (name) => `${shotDir()}/${name}`;

const PASSWORD = 'pä55-w0rd!';
let session;
let fakeProcess;
let blackhole;
after(async () => {
  if (session) await session.end();
  if (fakeProcess) fakeProcess.kill('SIGTERM');
  if (blackhole) blackhole.close();
});

/** Starts the fake Ollama server on a free port; resolves to its base URL. */
function startFake() {
  const fake = spawnFakeOllama(['--auth', `ann:${PASSWORD}`]);
  fakeProcess = fake.child;
  return fake.url;
}

const control = (base, update) =>
  fetch(`${base}/__control`, { method: 'POST', body: JSON.stringify(update) }).then((r) => r.json());

/** A port that accepts connections and never answers. */
function startBlackhole() {
  return new Promise((resolve) => {
    blackhole = createServer(() => {});
    blackhole.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${blackhole.address().port}`));
  });
}

/** A port nobody listens on. */
function closedPort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${s.address().port}`;
      s.close(() => resolve(url));
    });
  });
}

// Records every console line of the page, with its time.
function collectConsole(browser) {
  return browser.execute(() => {
    window.__consoleLines = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
      const original = console[level].bind(console);
      console[level] = (...args) => {
        const text = args
          .map((a) => {
            if (typeof a === 'string') return a;
            if (a instanceof Error) return `${a.name}: ${a.message}`;
            try {
              return JSON.stringify(a);
            } catch {
              return String(a);
            }
          })
          .join(' ');
        window.__consoleLines.push({ t: Date.now(), text });
        original(...args);
      };
    }
  });
}
const consoleLines = (browser) => browser.execute(() => window.__consoleLines);

// Runs an async function of the page, given the automation hook and the
// arguments; resolves to its value or rejects with its error text. The
// script travels as text: the page's security policy allows no eval.
async function inPage(browser, fn, ...args) {
  const script = `
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    Promise.resolve()
      .then(() => (${fn.toString()})(window.__kestrixOllama, ...args))
      .then((value) => done({ value: value === undefined ? null : value }), (e) => done({ failure: String(e && e.message ? e.message : e) }));`;
  const result = await browser.executeAsync(script, ...args);
  if (result.failure !== undefined) throw new Error(result.failure);
  return result.value;
}

const byTestId = (browser, id) => browser.$(`[data-testid="${id}"]`);
async function setField(form, label, value) {
  const input = await form.$(`.//label[span[normalize-space()="${label}"]]//input`);
  await input.clearValue();
  if (value !== '') await input.setValue(value);
}
const button = (scope, text) => scope.$(`.//button[normalize-space()="${text}"]`);

test('Ollama access in the real program', async (t) => {
  const base = await startFake();
  const hung = await startBlackhole();
  const refused = await closedPort();
  writeStore({ config: { language: 'en', theme: 'light', enableTelemetry: false, servers: [] } });
  session = await startProgram();
  const { browser } = session;
  await waitFor(() => browser.execute(() => !!document.querySelector('[data-testid="server-status"]')), 'the shell');
  await collectConsole(browser);
  // A fresh cached release record: the page's security policy lets it fetch
  // only the public record, which this machine cannot reach.
  await browser.execute(() =>
    localStorage.setItem('ollama_latest_version', JSON.stringify({ version: 'v0.13.1', timestamp: Date.now() })),
  );
  assert.equal(await browser.execute(() => typeof window.__kestrixOllama), 'object', 'the automation hook is there');

  await t.test('the servers page adds a server with Basic authentication, tested wrong and right', async () => {
    await browser.keys(['Control', ',']);
    await (await button(browser, 'Servers')).click();
    await (await button(browser, 'Add New Server')).click();
    const form = await byTestId(browser, 'server-form-add');
    await setField(form, 'Server Name', 'Guarded');
    await setField(form, 'Server URL', `http://ann:${PASSWORD}@127.0.0.1:1`);
    assert.match(await (await form.$('[role="alert"]')).getText(), /user name and password in the fields below/);
    assert.equal(await (await button(form, 'Add Server')).isEnabled(), false);
    await setField(form, 'Server URL', base);
    await setField(form, 'Username', 'ann');
    await setField(form, 'Password', 'wrong');
    await (await button(form, 'Test')).click();
    await waitFor(async () => (await (await byTestId(browser, 'test-result')).getText()).startsWith('Connection failed'), 'the failed test');
    assert.equal(await (await byTestId(browser, 'test-failure-reason')).getText(), '401 Unauthorized: check the user name and password');
    await browser.saveScreenshot(shot('kestrix-servers-failed.png'));
    await setField(form, 'Password', PASSWORD);
    await (await button(form, 'Test')).click();
    await waitFor(async () => /^Connected \(\d+ms\) • v0\.12\.6$/.test(await (await byTestId(browser, 'test-result')).getText()), 'the passed test');
    await (await button(form, 'Add Server')).click();

    const card = await browser.$('[data-testid^="server-card-"]:not([data-testid="server-card-local"])');
    await waitFor(async () => (await (await card.$('[data-testid="server-state"]')).getAttribute('data-connected')) === 'true', 'the green state');
    assert.match(await (await card.$('[data-testid="latency-badge"]')).getText(), /^\d+ms$/);
    // The server runs an older version than the latest release.
    await waitFor(async () => /^v0\.12\.6\s*→ 0\.13\.1$/.test(await (await card.$('[data-testid="version-badge"]')).getText()), 'the update badge');
    assert.equal(await (await card.$('[data-testid="auth-badge"]')).getText(), 'Auth');
    await screenshot(browser, 'servers');
  });

  await t.test('the selected server with the right password lists the models; a wrong one gives the error text', async () => {
    const names = await inPage(browser, async (k) => (await k.service.getLocalModels()).map((m) => `${m.name}:${(m.capabilities ?? []).join('+')}`));
    assert.ok(names.includes('qwen3:8b:completion+tools+thinking'), names.join(', '));
    await assert.rejects(
      inPage(browser, (k, url) => k.testConnection(url, 'ann', 'wrong'), base),
      /Failed to connect to server: Ollama API request failed \(401 Unauthorized\): \{"error":"unauthorized"\}/,
    );
  });

  await t.test('the password never reaches the console or "config.json"', async () => {
    const file = readFileSync(join(dataDir(), 'config.json'), 'utf8');
    assert.match(file, /"Guarded"/);
    assert.doesNotMatch(file, new RegExp(PASSWORD.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    const id = JSON.parse(file).config.servers.find((s) => s.name === 'Guarded').id;
    assert.deepEqual(await invoke(browser, 'plugin:secrets|get', { key: id }), { ok: true, value: PASSWORD });
    const lines = (await consoleLines(browser)).map((l) => l.text).join('\n');
    assert.ok(lines.includes('[HTTP] GET'), 'the console was collected');
    assert.ok(!lines.includes(PASSWORD), 'password in the console');
    assert.ok(!lines.includes(Buffer.from(`ann:${PASSWORD}`, 'utf8').toString('base64')), 'encoded credentials in the console');
  });

  await t.test('non-ASCII passwords are sent as UTF-8, as servers decode them', async () => {
    // The guarded server's "pä55-w0rd!" authenticated above; a Chinese one works too.
    await control(base, { auth: 'ann:密码' });
    assert.deepEqual(await inPage(browser, (k, url) => k.testConnection(url, 'ann', '密码').then((r) => r.version), base), '0.12.6');
    await control(base, { auth: `ann:${PASSWORD}` });
  });

  await t.test('a pull shows progress and speed, then completes', async () => {
    await control(base, { pullStepMs: 150 });
    await inPage(browser, (k) => {
      window.__pullSamples = [];
      k.registry.addListener((tasks) => window.__pullSamples.push({ ...tasks.at(-1) }));
      window.__pullDone = k.service.pullModel('qwen3:0.6b').then(() => 'ok', (e) => e.message);
    });
    assert.equal(await inPage(browser, () => window.__pullDone), 'ok');
    const samples = await browser.execute(() => window.__pullSamples);
    assert.ok(samples.some((s) => s.progress > 0 && s.progress < 100), 'progress between 0 and 100');
    assert.ok(samples.some((s) => s.speed > 0), 'a speed');
    assert.deepEqual(
      (({ status, progress, speed }) => ({ status, progress, speed }))(samples.at(-1)),
      { status: 'completed', progress: 100, speed: 0 },
    );
    await control(base, { pullStepMs: 0 });
  });

  await t.test('a pull of an unknown name ends as an error with the server text', async () => {
    const result = await inPage(browser, async (k) => {
      const error = await k.service.pullModel('no-such-model').then(() => null, (e) => e.message);
      return { error, task: k.registry.getTasks().at(-1) };
    });
    assert.equal(result.error, 'pull model manifest: file does not exist');
    assert.equal(result.task.status, 'error');
    assert.equal(result.task.error, 'pull model manifest: file does not exist');
  });

  await t.test('a connection cut mid-pull retries with 1, 2, 4 s back-off', async () => {
    await control(base, {
      faults: [
        { path: '/api/pull', mode: 'cut', afterLines: 3, midLine: true },
        { path: '/api/pull', mode: 'refuse', count: 2 },
      ],
    });
    const started = Date.now();
    assert.equal(await inPage(browser, (k) => k.service.pullModel('smollm2:135m').then(() => 'ok')), 'ok');
    const attempts = (await consoleLines(browser))
      .filter((l) => l.t >= started && l.text.startsWith('Starting to download model: smollm2:135m'))
      .map((l) => l.t);
    assert.equal(attempts.length, 4);
    // Cut, refused, refused, then the pull goes through.
    const gaps = attempts.slice(1).map((t, i) => t - attempts[i]);
    // Each gap is the back-off plus the failed attempt itself, which takes
    // longer on a busy machine: bound it from below exactly, from above loosely.
    for (const [gap, wait] of gaps.map((g, i) => [g, [1000, 2000, 4000][i]])) {
      assert.ok(gap >= wait && gap < wait + 2500, `gaps ${gaps}`);
    }
    assert.ok(gaps[0] < gaps[1] && gaps[1] < gaps[2], `gaps ${gaps}`);
  });

  await t.test('a server that always cuts a pull ends it after four attempts', async () => {
    // Two lines: the manifest and a layer's size, never a byte of it.
    await control(base, { faults: [{ path: '/api/pull', mode: 'cut', afterLines: 2, count: 10 }] });
    const started = Date.now();
    const result = await inPage(browser, async (k) => {
      const error = await k.service.pullModel('all-minilm').then(() => null, (e) => e.message);
      return { error, task: k.registry.getTasks().at(-1) };
    });
    await control(base, { clearFaults: true });
    assert.match(result.error, /^Stream error/);
    assert.equal(result.task.status, 'error');
    const lines = (await consoleLines(browser)).filter((l) => l.t >= started).map((l) => l.text);
    assert.equal(lines.filter((l) => l.startsWith('Starting to download model: all-minilm')).length, 4);
    assert.ok(!lines.some((l) => l.startsWith('Connection recovered')), 'no recovery without new bytes');
  });

  await t.test('a silent server: a stop ends a waiting chat at once and a cancel a waiting pull, each with its request', async () => {
    await control(base, {
      faults: [
        { path: '/api/pull', mode: 'hang' },
        { path: '/api/chat', mode: 'hang' },
      ],
    });
    const ended = await inPage(browser, async (k) => {
      const params = { temperature: 0.8, top_p: 0.9, top_k: 40 };
      const messages = [{ id: '1', role: 'user', content: 'hello' }];
      const pull = new AbortController();
      const pulled = k.service.pullModel('smollm2:135m', pull.signal).then(() => 'ok', (e) => e.name);
      const stop = new AbortController();
      const chatted = k.service.streamChat('llama3.2:latest', messages, () => {}, params, stop.signal).then(() => 'stopped');
      await new Promise((r) => setTimeout(r, 3000));
      const started = Date.now();
      stop.abort();
      pull.abort();
      return { chat: await chatted, pull: await pulled, ms: Date.now() - started };
    });
    assert.deepEqual([ended.chat, ended.pull], ['stopped', 'AbortError']);
    assert.ok(ended.ms < 1500, `ended at once (${ended.ms} ms)`);
    await waitFor(async () => Object.keys((await control(base, {})).open ?? {}).length === 0, 'both requests ended on the server', 60000);
    await control(base, { clearFaults: true });
  });

  await t.test('a streamed chat with a thinking model: think section, answer, live and final statistics', async () => {
    await control(base, { tokenRate: 25 });
    const updates = await inPage(browser, async (k) => {
      const seen = [];
      await k.service.streamChat(
        'qwen3:8b',
        [{ id: '1', role: 'user', content: 'Why is the sky blue?' }],
        (u) => seen.push({ t: Date.now(), content: u.content, stats: u.tokenStats }),
        { temperature: 0.8, top_p: 0.9, top_k: 40 },
        undefined,
        true,
      );
      return seen;
    });
    await control(base, { tokenRate: 100 });
    const last = updates.at(-1);
    assert.match(last.content, /^<think>The user wrote "Why is the sky blue\?"[\s\S]*<\/think>\nYou said: "Why is the sky blue\?"/);
    const firstAnswer = updates.findIndex((u) => u.content.includes('</think>'));
    assert.ok(firstAnswer > 1 && updates.slice(0, firstAnswer).every((u) => u.content.startsWith('<think>') && !u.stats));
    const live = updates.filter((u) => u.stats?.isRealTime);
    assert.ok(live.length >= 1, 'live statistics');
    for (let i = 1; i < live.length; i++) assert.ok(live[i].t - live[i - 1].t >= 1000, 'at most once a second');
    assert.equal(last.stats.isRealTime, false);
    assert.equal(last.stats.tokensPerSecond, 25);
  });

  await t.test('edits and removes servers; an unreachable one shows red and a hung one does not freeze the page', async () => {
    const card = await browser.$('[data-testid^="server-card-"]:not([data-testid="server-card-local"])');
    await card.click();
    const edit = await byTestId(browser, 'server-form-edit');
    await setField(edit, 'Server Name', 'Guarded 2');
    await (await button(edit, 'Save')).click();
    await waitFor(async () => (await browser.$('//*[normalize-space()="Guarded 2"]').isExisting()), 'the new name');

    for (const [name, url] of [
      ['Hung', hung],
      ['Gone', refused],
    ]) {
      await (await button(browser, 'Add New Server')).click();
      const form = await byTestId(browser, 'server-form-add');
      await setField(form, 'Server Name', name);
      await setField(form, 'Server URL', url);
      await (await button(form, 'Add Server')).click();
    }
    // The check waits on the hung server; the page still answers at once.
    const t0 = performance.now();
    await (await button(browser, 'Add New Server')).click();
    await byTestId(browser, 'server-form-add').then((f) => f.waitForExist({ timeout: 1000 }));
    await (await button(await byTestId(browser, 'server-form-add'), 'Cancel')).click();
    assert.ok(performance.now() - t0 < 3000, 'the page answered while a check waited');
    await screenshot(browser, 'servers-checking');

    const goneCard = () => browser.$('//div[starts-with(@data-testid,"server-card-")][.//*[normalize-space()="Gone"]]');
    await waitFor(async () => (await (await (await goneCard()).$('[data-testid="server-state"]')).getAttribute('data-connected')) === 'false', 'the red state');
    await screenshot(browser, 'servers-red');
    await (await goneCard()).moveTo();
    await (await (await goneCard()).$('button[aria-label="Remove server"]')).click();
    // Removal asks first.
    await sleep(300);
    assert.ok(await (await goneCard()).isExisting(), 'removed without asking');
    await browser.saveScreenshot(shot('kestrix-servers-confirm.png'));
    await (await button(browser, 'Remove')).click();
    await waitFor(async () => !(await (await goneCard()).isExisting()), 'the removal');
    const storedNames = () => JSON.parse(readFileSync(join(dataDir(), 'config.json'), 'utf8')).config.servers.map((s) => s.name);
    await waitFor(() => !storedNames().includes('Gone'), 'the stored removal');
    assert.ok(storedNames().includes('Guarded 2') && storedNames().includes('Hung'), storedNames().join(', '));
    assert.equal(await browser.$('[data-testid="server-form-edit"]').isExisting(), false, 'remove opened no editor');
    await sleep(100);
  });

  await t.test('after a restart the server with the stored password still authenticates', async () => {
    // Select the guarded server in the sidebar, as a user would.
    await (await browser.$('button[aria-haspopup="listbox"]')).click();
    await (await browser.$('//*[@role="option"][.//span[normalize-space()="Guarded 2"]]')).click();
    const active = () =>
      JSON.parse(readFileSync(join(dataDir(), 'config.json'), 'utf8'))
        .config.servers.filter((s) => s.active)
        .map((s) => s.name);
    await waitFor(() => active().join() === 'Guarded 2', 'the saved selection');
    await session.end();
    session = await startProgram();
    const b2 = session.browser;
    await waitFor(() => b2.execute(() => !!document.querySelector('[data-testid="server-status"]')), 'the shell');
    const names = await waitFor(
      () =>
        inPage(b2, async (k) => (await k.service.getLocalModels()).map((m) => m.name)).catch(() => null),
      'the models of the guarded server',
    );
    assert.ok(names.includes('qwen3:8b'), names.join(', '));
    assert.doesNotMatch(readFileSync(join(dataDir(), 'config.json'), 'utf8'), new RegExp(PASSWORD.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    // Checked at start: the selected server is green without opening anything.
    const dot = () => b2.execute(() => document.querySelector('[data-testid="server-status"]').dataset.status);
    await waitFor(async () => (await dot()) === 'connected', 'the green dot at start');
    await b2.saveScreenshot(shot('kestrix-start-green.png'));
  });

  await t.test('a selected server that never answers shows "unknown" at start, then red', async () => {
    const b2 = session.browser;
    await (await b2.$('button[aria-haspopup="listbox"]')).click();
    await (await b2.$('//*[@role="option"][.//span[normalize-space()="Hung"]]')).click();
    await sleep(500);
    await session.end();
    session = await startProgram();
    const b3 = session.browser;
    await waitFor(() => b3.execute(() => !!document.querySelector('[data-testid="server-status"]')), 'the shell');
    const dot = () => b3.execute(() => document.querySelector('[data-testid="server-status"]').dataset.status);
    assert.equal(await dot(), 'unknown');
    await b3.saveScreenshot(shot('kestrix-start-unknown.png'));
    await waitFor(async () => (await dot()) === 'failed', 'the red dot after the check gives up');
  });
});

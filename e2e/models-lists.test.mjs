// The model lists stay true in the real program against the fake Ollama
// server: after a restart the chat starts on the most recently used model; a
// pull that succeeds through Retry shows in the sidebar count and the chat's
// picker at once; an old pull failure goes with the next successful reload;
// a first start with no server answering names the server and offers Retry.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { join } from 'node:path';
import Database from 'better-sqlite3';
import { IDENTIFIER, startProgram, waitFor, writeStore, sleep, spawnFakeOllama, screenshot } from './lib.mjs';

let session;
const fakes = [];
after(async () => {
  if (session) await session.end();
  for (const f of fakes) f.kill('SIGTERM');
});

const DB = join(process.env.XDG_CONFIG_HOME, IDENTIFIER, 'chat.db');

function startFake(args = []) {
  const fake = spawnFakeOllama(args);
  fakes.push(fake.child);
  return fake.url;
}

function freePort() {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const post = (base, path, body) => fetch(`${base}${path}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.text());
const control = (base, update) => post(base, '/__control', update);

async function launch(base, extra = {}) {
  if (session) await session.end();
  writeStore({
    config: { language: 'en', theme: 'light', enableTelemetry: false, servers: [{ id: 'fake', name: 'Workshop GPU', url: base, active: true }], ...extra },
  });
  session = await startProgram();
  return session.browser;
}

const nav = (browser, label) =>
  browser.execute((l) => {
    const b = [...document.querySelectorAll('[data-testid="sidebar"] button')].find((e) => e.textContent.trim().startsWith(l));
    b?.click();
    return !!b;
  }, label);
const installedBadge = (browser) =>
  browser.execute(() => {
    const b = [...document.querySelectorAll('[data-testid="sidebar"] button')].find((e) => e.textContent.includes('Installed'));
    return b?.querySelector('[data-testid="nav-badge"]')?.textContent ?? null;
  });
const text = (browser, selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
const exists = (browser, selector) => browser.execute((s) => !!document.querySelector(s), selector);

test('model lists that stay true', async (t) => {
  await t.test('a first start with no server answering names the server and offers Retry, which loads the list once it answers', async () => {
    const port = await freePort();
    const url = `http://127.0.0.1:${port}`;
    const browser = await launch(url);
    await waitFor(() => exists(browser, '[data-testid="recent-models-error"]'), 'the installed list notice', 60000);
    assert.equal(await text(browser, '[data-testid="recent-models-error-title"]'), `No answer from Workshop GPU (${url})`);
    assert.equal(await text(browser, '[data-testid="metric-installed-value"]'), '—');
    const page = await text(browser, '[data-testid="view-dashboard"]');
    assert.doesNotMatch(page, /download your first model/);
    await waitFor(() => exists(browser, '[data-testid="running-models-error-retry"]'), 'the running models notice with Retry');
    await browser.setWindowSize(1180, 760).catch(() => {});
    await screenshot(browser, 'no-server-dashboard-light');
    await browser.setWindowSize(800, 560).catch(() => {});
    await screenshot(browser, 'no-server-dashboard-small');
    await nav(browser, 'Installed');
    await waitFor(() => exists(browser, '[data-testid="installed-error-retry"]'), 'the Installed notice with Retry');
    assert.match(await text(browser, '[data-testid="installed-error-title"]'), new RegExp(`Workshop GPU \\(${url.replace(/[.]/g, '\\.')}\\)`));
    await screenshot(browser, 'no-server-installed-small');
    await browser.setWindowSize(1180, 760).catch(() => {});
    await sleep(400);
    await screenshot(browser, 'no-server-installed-light');
    // The server comes up: Retry loads the list.
    startFake(['--port', String(port)]);
    await waitFor(() => fetch(`${url}/api/version`).then((r) => r.ok, () => false), 'the fake server');
    await browser.execute(() => document.querySelector('[data-testid="installed-error-retry"]').click());
    await waitFor(async () => (await installedBadge(browser)) === '13', 'the list after Retry', 60000);
    assert.equal(await exists(browser, '[data-testid="installed-error"]'), false);
  });

  await t.test('screenshots: the no-server notice in dark and Chinese', async () => {
    const url = `http://127.0.0.1:${await freePort()}`;
    for (const [name, extra] of [['dark', { theme: 'dark' }], ['zh', { language: 'zh' }]]) {
      const browser = await launch(url, extra);
      await waitFor(() => exists(browser, '[data-testid="recent-models-error-retry"]'), 'the notice', 60000);
      await waitFor(() => exists(browser, '[data-testid="running-models-error-retry"]'), 'the running notice', 60000);
      for (const [size, w, h] of [['large', 1180, 760], ['small', 800, 560]]) {
        await browser.setWindowSize(w, h).catch(() => {});
        await sleep(400);
        await screenshot(browser, `no-server-dashboard-${name}-${size}`);
      }
      await waitFor(() => nav(browser, name === 'zh' ? '已安装' : 'Installed'), 'the Installed entry');
      await waitFor(() => exists(browser, '[data-testid="installed-error-retry"]'), 'the Installed notice with Retry');
      for (const [size, w, h] of [['large', 1180, 760], ['small', 800, 560]]) {
        await browser.setWindowSize(w, h).catch(() => {});
        await sleep(400);
        await screenshot(browser, `no-server-installed-${name}-${size}`);
      }
    }
  });

  const base = await startFake();

  await t.test('after a restart the chat starts on the most recently used model, not the newest one', async () => {
    let browser = await launch(base);
    await waitFor(async () => (await installedBadge(browser)) === '13', 'the installed count');
    await session.end();
    session = null;
    // Two models used (the later one last), then a third made after both: the newest, never used.
    const db = new Database(DB);
    // Only these two: a chat of a test file run just before would otherwise
    // be the most recent use.
    db.prepare('DELETE FROM model_usage').run();
    db.prepare("INSERT OR REPLACE INTO model_usage (model_id, last_used_at) VALUES ('phi3:mini', datetime('now', '-1 hour')), ('llava:7b', datetime('now', '-1 minute'))").run();
    db.close();
    await post(base, '/api/create', { model: 'brand-new', from: 'qwen3:8b', system: 'hi', stream: false });
    browser = await launch(base);
    await waitFor(() => nav(browser, 'Chat'), 'the Chat entry');
    await waitFor(
      async () => {
        const shown = await text(browser, '[data-testid="model-picker"]');
        return shown === 'llava:7b' || Promise.reject(new Error(`the picker shows ${JSON.stringify(shown)}`));
      },
      'the most recently used model in the picker',
      60000,
    );
    await sleep(1500);
    assert.equal(await text(browser, '[data-testid="model-picker"]'), 'llava:7b');
  });

  await t.test('a pull that succeeds through Retry shows in the sidebar count and the chat picker at once', async () => {
    const browser = session.browser;
    await control(base, { faults: [{ path: '/api/pull', mode: 'status', status: 500, message: 'registry down', count: 10 }] });
    await nav(browser, 'Downloads');
    await waitFor(() => exists(browser, '[data-testid="toggle-pull-form"]'), 'the downloads page');
    await browser.execute(() => document.querySelector('[data-testid="toggle-pull-form"]').click());
    const field = await browser.$('[data-testid="pull-name"]');
    await field.setValue('smollm2:135m');
    await browser.execute(() => document.querySelector('[data-testid="pull-submit"]').click());
    await waitFor(() => exists(browser, '[data-testid="download-task"][data-status="error"]'), 'the failed card', 60000);
    const before = await installedBadge(browser);
    await control(base, { clearFaults: true });
    await browser.execute(() => [...document.querySelectorAll('[data-testid="download-task"][data-status="error"] button')].find((b) => b.textContent.includes('Retry')).click());
    await waitFor(() => exists(browser, '[data-testid="download-task"][data-status="completed"]'), 'the completed card', 60000);
    await waitFor(async () => Number(await installedBadge(browser)) === Number(before) + 1, 'the sidebar count', 60000);
    // The finished card's Chat opens the chat on the pulled model.
    await browser.execute(() => [...document.querySelectorAll('[data-testid="download-task"][data-status="completed"] button')].find((b) => b.textContent.includes('Chat')).click());
    await waitFor(async () => (await text(browser, '[data-testid="model-picker"]')) === 'smollm2:135m', 'the chat on the pulled model');
  });

  await t.test('an old pull failure goes with the next successful reload', async () => {
    const browser = session.browser;
    await nav(browser, 'Downloads');
    await waitFor(() => exists(browser, '[data-testid="toggle-pull-form"]'), 'the downloads page');
    if (!(await exists(browser, '[data-testid="pull-name"]'))) await browser.execute(() => document.querySelector('[data-testid="toggle-pull-form"]').click());
    const field = await browser.$('[data-testid="pull-name"]');
    await field.setValue('no-such-model');
    await browser.execute(() => document.querySelector('[data-testid="pull-submit"]').click());
    await waitFor(() => exists(browser, '[data-testid="download-task"][data-model="no-such-model"][data-status="error"]'), 'the failed pull', 60000);
    await nav(browser, 'Installed');
    await waitFor(() => exists(browser, '[data-testid="model-row"]'), 'the rows');
    await waitFor(async () => !(await exists(browser, '[data-testid="installed-action-error"]')), 'the old failure to go', 60000);
  });
});

// Model management in the real program against the project's fake Ollama
// server: the dashboard with running models and its poll, the installed
// models with filters, sorting, bulk delete and the copy/push/details
// dialogs, the downloads page with progress, errors, Retry and two pulls at
// once, and the model factory.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { startProgram, waitFor, writeStore, sleep, ROOT, spawnFakeOllama } from './lib.mjs';

let session;
let fakeProcess;
after(async () => {
  if (session) await session.end();
  if (fakeProcess) fakeProcess.kill('SIGTERM');
});

function startFake() {
  const fake = spawnFakeOllama([]);
  fakeProcess = fake.child;
  return fake.url;
}

let base;
const control = (update) => fetch(`${base}/__control`, { method: update ? 'POST' : 'GET', body: update ? JSON.stringify(update) : undefined }).then((r) => r.json());
const api = (path, body) =>
  fetch(`${base}/api${path}`, { method: 'POST', body: JSON.stringify(body) })
    .then((r) => r.text())
    .then((text) => (text ? JSON.parse(text) : null));
const load = (model, keep_alive = '10m') => api('/chat', { model, messages: [], keep_alive, stream: false });

// Text of every element matching a selector (WebDriver's getText misses truncated text).
const texts = (browser, selector) => browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), selector);
const attrs = (browser, selector, name) => browser.execute((s, n) => [...document.querySelectorAll(s)].map((e) => e.getAttribute(n)), selector, name);
const byTestId = (browser, id) => browser.$(`[data-testid="${id}"]`);
const button = (scope, text) => scope.$(`.//button[normalize-space()="${text}"]`);
const nav = async (browser, label) => (await browser.$(`//aside[@data-testid="sidebar"]//button[.//span[normalize-space()="${label}"]]`)).click();
const rowNames = (browser) => attrs(browser, '[data-testid="model-row"]', 'data-model');
const rowButton = (browser, model, label) => browser.$(`[data-testid="model-row"][data-model="${model}"] [aria-label="${label}"]`);

async function typeInto(el, text) {
  await el.click();
  await el.clearValue();
  if (text) await el.setValue(text);
}

async function search(browser, text) {
  const field = await byTestId(browser, 'installed-search');
  await field.click();
  await browser.keys([Key.Ctrl, 'a']);
  await browser.keys([Key.Backspace]);
  if (text) await field.addValue(text);
  await waitFor(async () => (await field.getValue()) === text, `the search text "${text}"`);
}

/** Waits until the shown rows satisfy `check` and returns them (the list renders a frame later). */
const rowsWhen = (browser, check, what) => waitFor(async () => {
  const names = await rowNames(browser);
  return check(names) ? names : false;
}, what);

test('model management in the real program', async (t) => {
  base = await startFake();
  await load('qwen3:8b');
  await load('gemma3:4b');
  writeStore({ config: { language: 'en', theme: 'light', enableTelemetry: false, servers: [{ id: 'fake', name: 'Fake', url: base, active: true }] } });
  session = await startProgram();
  const { browser } = session;
  await waitFor(() => browser.execute(() => !!document.querySelector('[data-testid="view-dashboard"]')), 'the dashboard');

  let leftDashboardAt = 0;
  let psCountWhenLeft = 0;

  await t.test('the dashboard shows running models with video memory and expiry, counts and recent models', async () => {
    await waitFor(async () => (await texts(browser, '[data-testid="metric-installed-value"]'))[0] === '13', 'the installed count');
    await waitFor(async () => (await attrs(browser, '[data-testid="running-model-card"]', 'data-model')).length === 2, 'two running models');
    assert.equal((await texts(browser, '[data-testid="metric-running-value"]'))[0], '2');
    const vram = await texts(browser, '[data-testid="running-vram"]');
    assert.equal(vram.length, 2);
    for (const v of vram) assert.match(v, /^\d+(\.\d)? (MB|GB)$/);
    for (const e of await texts(browser, '[data-testid="running-expiry"]')) assert.match(e, /^(10|9) minutes$/);
    assert.match((await texts(browser, '[data-testid="metric-vram-value"]'))[0], /^\d+(\.\d)? GB$/);
    assert.equal((await texts(browser, '[data-testid="recent-model-name"]')).length, 3);
    // The sidebar's Installed badge reads the same list.
    const badge = await browser.$('//aside//button[.//span[normalize-space()="Installed"]]//*[@data-testid="nav-badge"]');
    assert.equal(await badge.getText(), '13');
  });

  await t.test('a model unloaded elsewhere leaves the list within one poll; Unload removes one at once', async () => {
    const unloadedAt = performance.now();
    await load('gemma3:4b', 0);
    await waitFor(async () => !(await attrs(browser, '[data-testid="running-model-card"]', 'data-model')).includes('gemma3:4b'), 'the poll to drop gemma3');
    assert.ok(performance.now() - unloadedAt < 16500);
    await (await browser.$('[data-testid="running-model-card"][data-model="qwen3:8b"] [aria-label="Unload"]')).click();
    await waitFor(async () => (await texts(browser, '[data-testid="running-models-panel"]'))[0]?.includes('No models running'), 'the empty panel');
    assert.deepEqual((await control()).loaded, []);
    leftDashboardAt = performance.now();
    psCountWhenLeft = (await control()).requests['/api/ps'];
    await nav(browser, 'Installed');
  });

  await t.test('installed view: chips and search filter, headers sort', async () => {
    await waitFor(async () => (await rowNames(browser)).length >= 10, 'the rows');
    await (await byTestId(browser, 'chip-vision')).click();
    await rowsWhen(browser, (n) => n.slice().sort().join() === 'gemma3:4b,llava:7b', 'the vision models');
    await (await byTestId(browser, 'chip-tools')).click();
    await waitFor(async () => (await byTestId(browser, 'installed-no-results')).isExisting(), 'no matching models');
    await (await byTestId(browser, 'clear-filters')).click();
    await search(browser, ' LLAMA ');
    // mistral's family is llama: the search reads families too.
    await rowsWhen(browser, (n) => n.includes('mistral:7b-instruct-q5_K_M') && !n.includes('qwen3:8b'), 'the llama-family models');
    await search(browser, '');
    await rowsWhen(browser, (n) => n.length >= 10, 'all rows again');

    const tags = (await (await fetch(`${base}/api/tags`)).json()).models;
    const info = Object.fromEntries(tags.map((m) => [m.model, m]));
    const keyOf = {
      name: (m) => m.name,
      family: (m) => m.details.families?.[0] ?? '',
      size: (m) => m.size,
      quantization: (m) => m.details.quantization_level ?? '',
    };
    for (const [field, clicks, direction] of [['size', 2, 'desc'], ['name', 1, 'asc'], ['family', 1, 'asc'], ['quantization', 2, 'desc']]) {
      for (let i = 0; i < clicks; i++) await (await byTestId(browser, `sort-${field}`)).click();
      const expectedSort = direction === 'asc' ? 'ascending' : 'descending';
      await waitFor(async () => (await (await byTestId(browser, `sort-${field}`)).getAttribute('aria-sort')) === expectedSort, `${field} ${direction}`);
      await sleep(100);
      const keys = (await rowNames(browser)).map((id) => keyOf[field](info[id]));
      for (let i = 1; i < keys.length; i++) {
        const c = typeof keys[i] === 'number' ? keys[i - 1] - keys[i] : keys[i - 1].localeCompare(keys[i]);
        assert.ok(direction === 'asc' ? c <= 0 : c >= 0, `${field} ${direction}: ${keys.join(', ')}`);
      }
    }
  });

  await t.test('deleting three selected models where one fails reports 2 deleted and 1 failed', async () => {
    for (const id of ['phi3:mini', 'tinyllama:1.1b-chat-v1-fp16', 'llava:7b']) await (await rowButton(browser, id, 'Select')).click();
    assert.equal(await (await byTestId(browser, 'delete-selected')).getText(), 'Delete 3 models');
    await control({ faults: [{ path: '/api/delete', mode: 'status', status: 500, message: 'disk busy' }] });
    await (await byTestId(browser, 'delete-selected')).click();
    const dialog = await byTestId(browser, 'delete-models-dialog');
    assert.match(await dialog.getText(), /delete 3 selected models\?/);
    await (await button(dialog, 'Delete')).click();
    await waitFor(async () => (await texts(browser, '[data-testid="installed-action-error"]'))[0]?.includes('Deleted 2 models successfully, 1 failed.'), 'the partial result');
    // The failed model is named with the server's reason, and the message stays until dismissed.
    assert.match((await texts(browser, '[data-testid="installed-action-error"]'))[0], /(phi3:mini|tinyllama:1\.1b-chat-v1-fp16|llava:7b): 500 Internal Server Error: disk busy/);
    await (await byTestId(browser, 'dismiss-action-error')).click();
    await waitFor(async () => !(await byTestId(browser, 'installed-action-error').isExisting()), 'the dismissed message');
    assert.equal((await control()).models.length, 11);
    assert.equal((await attrs(browser, '[aria-label="Deselect"]', 'aria-checked')).length, 0, 'the selection is empty');
  });

  await t.test('copy dialog: same name refused, server error shown, a copy appears in the list', async () => {
    await (await rowButton(browser, 'qwen3:8b', 'More actions')).click();
    await (await browser.$('//div[@data-testid="model-actions-menu"]//button[normalize-space()="Copy Model"]')).click();
    const dialog = await byTestId(browser, 'copy-model-dialog');
    const field = await dialog.$('input');
    await typeInto(field, 'qwen3:8b');
    await browser.keys([Key.Enter]);
    assert.equal(await (await dialog.$('[data-testid="dialog-error"]')).getText(), 'New name must be different from source');
    await control({ faults: [{ path: '/api/copy', mode: 'status', status: 500, message: 'no space left on device' }] });
    await typeInto(field, 'qwen3-copy:8b');
    await (await button(dialog, 'Copy')).click();
    await waitFor(async () => /no space left on device/.test(await (await dialog.$('[data-testid="dialog-error"]')).getText()), 'the server error in the dialog');
    await (await button(dialog, 'Copy')).click();
    await waitFor(async () => /Model copied successfully!/.test(await dialog.getText()), 'the success note');
    await waitFor(async () => !(await dialog.isExisting()), 'the dialog to close');
    await waitFor(async () => (await rowNames(browser)).includes('qwen3-copy:8b'), 'the copy in the list');
  });

  await t.test('push dialog: a name without namespace cannot be pushed; a server error and a success show in the dialog', async () => {
    await (await rowButton(browser, 'qwen3:8b', 'More actions')).click();
    await (await browser.$('//div[@data-testid="model-actions-menu"]//button[normalize-space()="Push Model"]')).click();
    let dialog = await byTestId(browser, 'push-model-dialog');
    assert.match(await (await byTestId(browser, 'push-format-notice')).getText(), /Format Required/);
    assert.equal(await (await button(dialog, 'Push')).isEnabled(), false);
    await (await button(dialog, 'Cancel')).click();

    await api('/copy', { source: 'qwen3:8b', destination: 'ann/qwen3:8b' });
    await waitFor(async () => (await rowNames(browser)).includes('ann/qwen3:8b'), 'the namespaced model');
    await control({ pullStepMs: 150, faults: [{ path: '/api/push', mode: 'errorLine', afterLines: 2, message: 'unauthorized: access denied' }] });
    await (await rowButton(browser, 'ann/qwen3:8b', 'More actions')).click();
    await (await browser.$('//div[@data-testid="model-actions-menu"]//button[normalize-space()="Push Model"]')).click();
    dialog = await byTestId(browser, 'push-model-dialog');
    await (await button(dialog, 'Push')).click();
    await waitFor(async () => (await dialog.$('[data-testid="dialog-error"]').getText()) === 'unauthorized: access denied', 'the push error');
    await (await button(dialog, 'Push')).click();
    await waitFor(async () => /pushing|retrieving/.test((await texts(browser, '[data-testid="push-status"]'))[0] ?? ''), 'a push status line');
    assert.equal(await (await button(dialog, 'Cancel')).isEnabled(), false);
    await waitFor(async () => /Model pushed successfully!/.test(await dialog.getText()), 'the push success');
    await waitFor(async () => !(await dialog.isExisting()), 'the dialog to close');
    await control({ pullStepMs: 20 });
  });

  await t.test('details dialog shows the list entry as JSON', async () => {
    await (await rowButton(browser, 'gemma3:4b', 'More actions')).click();
    await (await browser.$('//div[@data-testid="model-actions-menu"]//button[normalize-space()="View Details"]')).click();
    const json = JSON.parse((await texts(browser, '[data-testid="model-info-json"]'))[0]);
    assert.equal(json.model, 'gemma3:4b');
    assert.deepEqual(json.capabilities, ['completion', 'vision']);
    await (await button(await byTestId(browser, 'model-info-dialog'), 'Close')).click();
  });

  await t.test('the running-models poll stopped when the dashboard was left', async () => {
    const waited = performance.now() - leftDashboardAt;
    if (waited < 16000) await sleep(16000 - waited);
    assert.equal((await control()).requests['/api/ps'], psCountWhenLeft);
  });

  await t.test('downloads: progress, speed and completion; an unknown name fails with Retry; Retry starts a new task', async () => {
    await nav(browser, 'Downloads');
    // The view is a chunk of its own: the first opening shows a spinner first.
    await waitFor(async () => (await byTestId(browser, 'downloads-empty')).isExisting(), 'the empty downloads page');
    await control({ pullStepMs: 120 });
    await (await byTestId(browser, 'toggle-pull-form')).click();
    await typeInto(await byTestId(browser, 'pull-name'), 'qwen3:0.6b');
    await browser.keys([Key.Enter]);
    await waitFor(async () => (await byTestId(browser, 'pull-submit')).getText().then((s) => s === 'Pulling...'), 'the pulling button');
    await waitFor(async () => {
      const [v] = await attrs(browser, '[data-testid="download-task"] [role="progressbar"]', 'aria-valuenow');
      return Number(v) > 0 && Number(v) < 100;
    }, 'progress between 0 and 100');
    assert.match((await texts(browser, '[data-testid="task-bytes"]'))[0], / \/ /);
    await waitFor(async () => /^[1-9][\d.]* (B|KB|MB)\/s$/.test((await texts(browser, '[data-testid="task-speed"]'))[0] ?? ''), 'a speed');
    await waitFor(async () => (await attrs(browser, '[data-testid="download-task"]', 'data-status'))[0] === 'completed', 'completion');
    assert.ok(await (await button(browser, 'Chat')).isExisting());
    assert.equal(await (await byTestId(browser, 'pull-form')).isExisting(), false, 'the form closed after success');

    await control({ pullStepMs: 20 });
    await (await byTestId(browser, 'toggle-pull-form')).click();
    await typeInto(await byTestId(browser, 'pull-name'), 'no-such-model');
    await browser.keys([Key.Enter]);
    await waitFor(async () => (await attrs(browser, '[data-testid="download-task"]', 'data-status'))[0] === 'error', 'the error card');
    assert.equal((await texts(browser, '[data-testid="task-error"]'))[0], 'pull model manifest: file does not exist');
    const card = await browser.$('[data-testid="download-task"][data-status="error"]');
    assert.ok(await (await button(card, 'Retry')).isExisting());
    assert.equal(await (await button(card, 'Chat')).isExisting(), false);
    const before = await attrs(browser, '[data-testid="download-task"]', 'data-task-id');
    await (await button(card, 'Retry')).click();
    // A new task of the same model takes the failed one's place (the fake
    // server may fail it again at once, so its status is not the point).
    await waitFor(async () => (await attrs(browser, '[data-testid="download-task"]', 'data-task-id'))[0] !== before[0], 'a new task');
    const after = await attrs(browser, '[data-testid="download-task"]', 'data-task-id');
    assert.equal(after.length, before.length);
    assert.equal((await attrs(browser, '[data-testid="download-task"]', 'data-model'))[0], 'no-such-model');
  });

  await t.test('two pulls at once each keep their own progress', async () => {
    await control({ pullStepMs: 120 });
    // A failed pull leaves the form open.
    if (!(await (await byTestId(browser, 'pull-form')).isExisting())) await (await byTestId(browser, 'toggle-pull-form')).click();
    await typeInto(await byTestId(browser, 'pull-name'), 'smollm2:135m');
    await browser.keys([Key.Enter]);
    // The second through the page's service hook: the form runs one pull at a time.
    await browser.execute(() => void window.__kestrixOllama.service.pullModel('all-minilm').catch(() => {}));
    const seen = { 'smollm2:135m': new Set(), 'all-minilm': new Set() };
    await waitFor(async () => {
      const cards = await browser.execute(() =>
        [...document.querySelectorAll('[data-testid="download-task"][data-status="downloading"]')].map((c) => ({
          model: c.dataset.model,
          bytes: c.querySelector('[data-testid="task-bytes"]')?.textContent,
        })),
      );
      for (const c of cards) if (seen[c.model] && c.bytes?.includes('/')) seen[c.model].add(c.bytes.split(' / ')[1]);
      return seen['smollm2:135m'].size > 0 && seen['all-minilm'].size > 0;
    }, 'both downloading at once');
    // Each card carries its own totals.
    assert.notDeepEqual([...seen['smollm2:135m']], [...seen['all-minilm']]);
    await waitFor(async () => {
      const done = await browser.execute(() =>
        [...document.querySelectorAll('[data-testid="download-task"][data-status="completed"]')].map((c) => c.dataset.model),
      );
      return done.includes('smollm2:135m') && done.includes('all-minilm');
    }, 'both completed');
    await control({ pullStepMs: 20 });
  });

  await t.test('the model factory creates a model, showing the server progress, and it appears in the installed list', async () => {
    await nav(browser, 'Model Factory');
    await (await browser.$('[data-testid="model-select"] button')).click();
    assert.equal(await browser.$('//div[@role="option"][.//span[normalize-space()="gpt-oss:120b-cloud"]]').isExisting(), false, 'no cloud base');
    await browser.keys('qwen3:8b'.split(''));
    // "ann/qwen3:8b" matches too and comes first (newest); pick by keys.
    const options = await waitFor(async () => {
      const list = await texts(browser, '[role="option"]');
      return list.length === 2 ? list : false;
    }, 'the two matching options');
    const index = options.findIndex((o) => /^qwen3:8b\d/.test(o));
    assert.ok(index >= 0, options.join());
    // One key per action: the driver folds a repeated key within one action.
    for (let i = 0; i <= index; i++) await browser.keys([Key.ArrowDown]);
    await browser.keys([Key.Enter]);
    assert.equal((await texts(browser, '[data-testid="model-select-label"]'))[0], 'qwen3:8b');
    await typeInto(await byTestId(browser, 'factory-name'), 'my-coder');
    await (await browser.$('//button[./p[normalize-space()="Coding Preset"]]')).click();
    await control({ pullStepMs: 200 });
    await (await byTestId(browser, 'factory-create')).click();
    await waitFor(async () => /layer|manifest/.test((await texts(browser, '[data-testid="factory-create"]'))[0]), 'a progress line on the button');
    await waitFor(async () => (await byTestId(browser, 'factory-success')).isExisting(), 'the success note');
    const shown = await api('/show', { model: 'my-coder' });
    assert.match(shown.system, /expert software engineer/);
    assert.match(shown.parameters, /temperature\s+0\.7/);
    await control({ pullStepMs: 20 });
    await nav(browser, 'Installed');
    await waitFor(async () => (await rowNames(browser)).length > 0, 'the rows');
    await search(browser, 'my-coder');
    await waitFor(async () => (await rowNames(browser)).includes('my-coder:latest'), 'the new model in the list');
  });
});

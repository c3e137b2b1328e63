// Two Ollama servers in the real program, one of them slow: every list shows
// the selected server's models whatever a server the user left answers late;
// adding a server reloads the chat's model picker at once; a pull stays on
// the server it started on and names it on its card; Cancel ends the pull's
// request on the server; copying onto an installed name and deleting a model
// ask first. Screenshots of the changed views in light, dark and Chinese.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'webdriverio';
import { startProgram, waitFor, writeStore, sleep, spawnFakeOllama, screenshot } from './lib.mjs';

let session;
const fakes = [];
after(async () => {
  if (session) await session.end();
  for (const f of fakes) f.kill('SIGTERM');
});

async function startFake(args = []) {
  const fake = spawnFakeOllama(args);
  fakes.push(fake.child);
  return fake.url;
}

const controlOf = (base) => (update) =>
  fetch(`${base}/__control`, { method: update ? 'POST' : 'GET', body: update ? JSON.stringify(update) : undefined }).then((r) => r.json());

const texts = (browser, selector) => browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), selector);
const attrs = (browser, selector, name) => browser.execute((s, n) => [...document.querySelectorAll(s)].map((e) => e.getAttribute(n)), selector, name);
const byTestId = (browser, id) => browser.$(`[data-testid="${id}"]`);
const button = (scope, text) => scope.$(`.//button[normalize-space()="${text}"]`);
const nav = async (browser, label) => (await browser.$(`//aside[@data-testid="sidebar"]//button[.//span[normalize-space()="${label}"]]`)).click();
const installedCount = async (browser) => (await texts(browser, '[data-testid="metric-installed-value"]'))[0];
const rowNames = (browser) => attrs(browser, '[data-testid="model-row"]', 'data-model');

async function selectServer(browser, name) {
  await (await browser.$('//aside[@data-testid="sidebar"]//button[@aria-haspopup="listbox"]')).click();
  await (await browser.$(`//aside[@data-testid="sidebar"]//button[@role="option"][.//*[normalize-space()="${name}"]]`)).click();
}

async function typeInto(el, text) {
  await el.click();
  await el.clearValue();
  if (text) await el.setValue(text);
}

/** The model names the chat's picker offers. */
async function pickerModels(browser) {
  await (await byTestId(browser, 'model-picker')).click();
  const names = await waitFor(async () => {
    const list = await texts(browser, '[data-testid="model-option"] span.truncate');
    return list.length > 0 ? list : false;
  }, 'the picker options');
  await browser.keys([Key.Escape]);
  if (await (await byTestId(browser, 'model-dropdown')).isExisting()) await (await byTestId(browser, 'model-picker')).click();
  return names;
}

test('two servers, one slow, in the real program', async (t) => {
  const fastUrl = await startFake();
  const slowUrl = await startFake(['--preset', 'many:3']);
  const fast = controlOf(fastUrl);
  const slow = controlOf(slowUrl);
  writeStore({
    config: {
      language: 'en',
      theme: 'light',
      enableTelemetry: false,
      servers: [
        { id: 'fast', name: 'Fast', url: fastUrl, active: true },
        { id: 'slow', name: 'Slow', url: slowUrl, active: false },
      ],
    },
  });
  session = await startProgram();
  const { browser } = session;
  await waitFor(async () => (await installedCount(browser)) === '13', 'the fast server\'s 13 models');

  await t.test('a late answer of a slow server the user left changes nothing: neither a success nor a failure', async () => {
    for (const failure of [false, true]) {
      await slow({ startDelayMs: 4000, clearFaults: true, ...(failure ? { faults: [{ path: '/api/tags', mode: 'status', status: 500, message: 'late failure', count: 5 }] } : {}) });
      const asked = (await slow()).requests['/api/tags'] ?? 0;
      await selectServer(browser, 'Slow');
      await waitFor(async () => ((await slow()).requests['/api/tags'] ?? 0) > asked, 'the slow server to be asked');
      const leftAt = performance.now();
      await selectServer(browser, 'Fast');
      await waitFor(async () => (await installedCount(browser)) === '13', 'the fast list again');
      // Past the slow server's answer (4 s after it was asked).
      await sleep(Math.max(0, 5000 - (performance.now() - leftAt)));
      assert.equal(await installedCount(browser), '13');
      const badge = await browser.$('//aside//button[.//span[normalize-space()="Installed"]]//*[@data-testid="nav-badge"]');
      assert.equal(await badge.getText(), '13');
      await nav(browser, 'Chat');
      const offered = await pickerModels(browser);
      assert.ok(offered.includes('qwen3:8b'), offered.join());
      await nav(browser, 'Dashboard');
      await waitFor(async () => (await installedCount(browser)) === '13', 'the dashboard');
    }
    await slow({ startDelayMs: 0, clearFaults: true });
  });

  await t.test('adding a server with fewer models changes the chat\'s model picker at once', async () => {
    await (await browser.$('//aside[@data-testid="sidebar"]//button[@aria-haspopup="listbox"]')).click();
    await (await browser.$('//aside[@data-testid="sidebar"]//button[normalize-space()="Manage Servers"]')).click();
    await (await browser.$('//button[normalize-space()="Add New Server"]')).click();
    const form = await byTestId(browser, 'server-form-add');
    const inputs = await form.$$('input');
    await typeInto(inputs[0], 'Small');
    await typeInto(inputs[1], slowUrl);
    await (await button(form, 'Add Server')).click();
    await nav(browser, 'Chat');
    const offered = await waitFor(async () => {
      const list = await pickerModels(browser);
      return list.length === 3 ? list : false;
    }, 'the small server\'s three models in the picker');
    assert.ok(!offered.includes('qwen3:8b'));
  });

  await t.test('a pull started on the slow server completes there after a switch, its card naming the server', async () => {
    await slow({ pullStepMs: 150 });
    await nav(browser, 'Downloads');
    await (await byTestId(browser, 'toggle-pull-form')).click();
    await typeInto(await byTestId(browser, 'pull-name'), 'qwen3:0.6b');
    await browser.keys([Key.Enter]);
    await waitFor(async () => (await attrs(browser, '[data-testid="download-task"]', 'data-status'))[0] === 'downloading', 'the download');
    assert.equal((await texts(browser, '[data-testid="task-server"]'))[0], 'on Small');
    await screenshot(browser, 'servers-pull-card-light');
    await selectServer(browser, 'Fast');
    await waitFor(async () => (await attrs(browser, '[data-testid="download-task"]', 'data-status'))[0] === 'completed', 'completion');
    assert.equal((await texts(browser, '[data-testid="task-server"]'))[0], 'on Small');
    assert.ok((await slow()).models.includes('qwen3:0.6b'));
    assert.ok(!(await fast()).models.includes('qwen3:0.6b'));
    assert.equal((await fast()).requests['/api/pull'], undefined);
  });

  await t.test('Cancel stops a pull and the server sees its request end', async () => {
    await fast({ pullStepMs: 400 });
    await (await byTestId(browser, 'toggle-pull-form')).click().catch(() => {});
    if (!(await (await byTestId(browser, 'pull-name')).isExisting())) await (await byTestId(browser, 'toggle-pull-form')).click();
    await typeInto(await byTestId(browser, 'pull-name'), 'all-minilm');
    await browser.keys([Key.Enter]);
    const card = await browser.$('[data-testid="download-task"][data-model="all-minilm"]');
    await waitFor(async () => (await card.getAttribute('data-status')) === 'downloading', 'the second download');
    await waitFor(async () => ((await fast()).open['/api/pull'] ?? 0) === 1, 'the pull request open on the server');
    assert.equal((await texts(browser, '[data-testid="download-task"][data-model="all-minilm"] [data-testid="task-server"]'))[0], 'on Fast');
    await (await card.$('[data-testid="task-cancel"]')).click();
    await waitFor(async () => (await card.getAttribute('data-status')) === 'error', 'the cancelled card');
    assert.equal(await (await card.$('[data-testid="task-error"]')).getText(), 'Cancelled');
    await waitFor(async () => ((await fast()).open['/api/pull'] ?? 0) === 0, 'the server to see the request end');
    assert.ok(!(await fast()).models.includes('all-minilm'));
    // The finished cards can be taken off the list.
    await (await card.$('[data-testid="task-remove"]')).click();
    await waitFor(async () => !(await card.isExisting()), 'the removed card');
    await fast({ pullStepMs: 20 });
  });

  await t.test('copying onto an installed name asks first; so does deleting one model', async () => {
    await nav(browser, 'Installed');
    await waitFor(async () => (await rowNames(browser)).includes('qwen3:8b'), 'the rows');
    await (await browser.$('[data-testid="model-row"][data-model="qwen3:8b"] [aria-label="More actions"]')).click();
    await (await browser.$('//div[@data-testid="model-actions-menu"]//button[normalize-space()="Copy Model"]')).click();
    const dialog = await byTestId(browser, 'copy-model-dialog');
    await typeInto(await dialog.$('input'), 'llama3.2');
    const copies = (await fast()).requests['/api/copy'] ?? 0;
    await (await button(dialog, 'Copy')).click();
    await waitFor(async () => (await byTestId(browser, 'copy-replace-warning')).isExisting(), 'the replace warning');
    assert.match(await (await byTestId(browser, 'copy-replace-warning')).getText(), /llama3\.2 is already installed/);
    assert.equal((await fast()).requests['/api/copy'] ?? 0, copies, 'nothing copied yet');
    await screenshot(browser, 'servers-copy-replace-light');
    await (await button(dialog, 'Cancel')).click();

    await (await browser.$('[data-testid="model-row"][data-model="phi3:mini"] [aria-label="More actions"]')).click();
    await (await browser.$('//div[@data-testid="model-actions-menu"]//button[normalize-space()="Delete"]')).click();
    const ask = await browser.$('[role="dialog"][aria-labelledby="confirm-dialog-title"]');
    await waitFor(() => ask.isExisting(), 'the delete question');
    assert.match(await ask.getText(), /delete phi3:mini\?/);
    assert.ok((await fast()).models.includes('phi3:mini'));
    await screenshot(browser, 'servers-delete-confirm-light');
    await (await button(ask, 'Delete')).click();
    await waitFor(async () => !(await fast()).models.includes('phi3:mini'), 'the delete on the server');
  });

  await t.test('a failed load says what the server answered', async () => {
    await fast({ faults: [{ path: '/api/tags', mode: 'status', status: 500, message: 'disk on fire', count: 3 }] });
    await nav(browser, 'Dashboard');
    await nav(browser, 'Installed');
    await waitFor(async () => (await texts(browser, '[data-testid="installed-error"]'))[0]?.includes('500 Internal Server Error: disk on fire'), 'the server text');
    await screenshot(browser, 'servers-installed-error-light');
    await fast({ clearFaults: true });
  });
});

// The changed views in dark and Chinese, each in a fresh program.
for (const [theme, language] of [['dark', 'en'], ['light', 'zh'], ['dark', 'zh']]) {
  test(`the changed views look right (${theme}, ${language})`, async () => {
    if (session) await session.end();
    session = null;
    const url = await startFake();
    const control = controlOf(url);
    writeStore({ config: { language, theme, enableTelemetry: false, servers: [{ id: 'one', name: 'Lab', url, active: true }] } });
    session = await startProgram();
    const { browser } = session;
    const name = `${theme}-${language}`;
    await waitFor(async () => (await installedCount(browser)) === '13', 'the models');

    // A model kept loaded forever (keep_alive below 0) says so instead of a time centuries away.
    await fetch(`${url}/api/chat`, { method: 'POST', body: JSON.stringify({ model: 'qwen3:8b', messages: [], keep_alive: -1, stream: false }) });
    await nav(browser, language === 'zh' ? '已安装' : 'Installed');
    await nav(browser, language === 'zh' ? '仪表盘' : 'Dashboard');
    await waitFor(async () => (await texts(browser, '[data-testid="running-expiry"]'))[0] === (language === 'zh' ? '常驻内存' : 'Stays loaded'), 'the stays-loaded model');
    await screenshot(browser, `servers-dashboard-stays-loaded-${name}`);

    await nav(browser, language === 'zh' ? '下载' : 'Downloads');
    await browser.execute(() => void window.__kestrixOllama.service.pullModel('no-such-model').catch(() => {}));
    await waitFor(async () => (await attrs(browser, '[data-testid="download-task"]', 'data-status'))[0] === 'error', 'the failed card');
    // A cut after some bytes, then two refused attempts: some 7 s of retrying.
    await control({
      pullStepMs: 300,
      faults: [
        { path: '/api/pull', mode: 'cut', afterLines: 4 },
        { path: '/api/pull', mode: 'refuse', count: 2 },
      ],
    });
    await browser.execute(() => void window.__kestrixOllama.service.pullModel('all-minilm').catch(() => {}));
    await waitFor(async () => (await byTestId(browser, 'task-retrying')).isExisting(), 'a retrying card');
    await screenshot(browser, `servers-downloads-${name}`);
    if (theme === 'dark' && language === 'en') {
      await browser.setWindowSize(800, 560);
      await sleep(300);
      await screenshot(browser, `servers-downloads-small-${name}`);
      await browser.setWindowSize(1180, 760);
    }

    await (await browser.$('[data-testid="download-task"][data-model="all-minilm"] [data-testid="task-cancel"]')).click();
    await waitFor(async () => (await attrs(browser, '[data-testid="download-task"]', 'data-status')).every((s) => s === 'error'), 'both ended');
    await screenshot(browser, `servers-downloads-ended-${name}`);

    // A view that throws while drawing: the dashboard gets running models it cannot show.
    await browser.execute(() => {
      const { service } = window.__kestrixOllama;
      // A name that is no text: React refuses to draw an object.
      service.getRunningModels = async () => [{ name: { text: 'odd' }, model: 'odd', size: 1, details: {} }];
    });
    await nav(browser, language === 'zh' ? '仪表盘' : 'Dashboard');
    await waitFor(async () => (await byTestId(browser, 'view-error')).isExisting(), 'the view error');
    await screenshot(browser, `servers-view-error-${name}`);
    // The sidebar and the other views keep working; Retry draws the view again.
    await nav(browser, language === 'zh' ? '已安装' : 'Installed');
    await waitFor(async () => (await rowNames(browser)).length > 0, 'the installed view');
    await nav(browser, language === 'zh' ? '仪表盘' : 'Dashboard');
    await waitFor(async () => (await byTestId(browser, 'view-error')).isExisting(), 'the view error again');
    // Once the server's list is good again (the next poll), Retry shows the view.
    await browser.execute(() => delete window.__kestrixOllama.service.getRunningModels);
    await waitFor(async () => {
      const retry = await byTestId(browser, 'view-error-retry');
      if (await retry.isExisting()) await retry.click();
      return (await installedCount(browser)) === '13';
    }, 'the dashboard after Retry');
  });
}

// Assistants in the real program: the agent store over the preset catalogue
// (counts, search, order per mount, adding in English and Chinese, the time
// from a click to the first cards) and the agent editor (create, edit, a
// blank name, the emoji picker without any network), with screenshots in
// light, dark and Chinese. The editor's owner, the chat page, is not built
// yet, so the editor is opened through the automation hook.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, waitFor, writeStore, ROOT, IDENTIFIER, spawnFakeOllama } from './lib.mjs';

const SHOTS = process.env.KESTRIX_SHOTS ?? join(process.env.KESTRIX_TEST_HOME, 'shots');
mkdirSync(SHOTS, { recursive: true });
const DB = join(process.env.XDG_CONFIG_HOME, IDENTIFIER, 'chat.db');
const sql = (query) => JSON.parse(execFileSync('sqlite3', ['-json', DB, query], { encoding: 'utf8' }) || '[]');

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
const fakeUrl = startFake();

async function launch({ language = 'en', theme = 'light' } = {}) {
  if (session) await session.end();
  const url = await fakeUrl;
  writeStore({
    config: {
      language,
      theme,
      enableTelemetry: false,
      servers: [{ id: 'fake', name: 'Fake', url, active: true, isConnected: false }],
    },
  });
  session = await startProgram();
  const b = session.browser;
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="sidebar"]')), 'the shell');
  return b;
}

/** Clicks the sidebar item with this text. */
const nav = (b, label) =>
  b.execute((text) => {
    const button = [...document.querySelectorAll('[data-testid="sidebar"] button')].find((el) => el.textContent.trim() === text);
    button.click();
    return !!button;
  }, label);

/** Waits until the sidebar shows an item with this text (the language applies once the settings are read). */
const navReady = (b, label) =>
  waitFor(
    () => b.execute((text) => [...document.querySelectorAll('[data-testid="sidebar"] button')].some((el) => el.textContent.trim() === text), label),
    `the sidebar item ${label}`,
  );

/** Clicks the sidebar item and measures the time until the first card is on screen (after its frame is painted). */
const openStoreTimed = (b, label) =>
  b.executeAsync((text, done) => {
    const button = [...document.querySelectorAll('[data-testid="sidebar"] button')].find((el) => el.textContent.trim() === text);
    const start = performance.now();
    button.click();
    const poll = () => {
      if (document.querySelector('[data-testid="agent-preset-card"]')) {
        requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
      } else requestAnimationFrame(poll);
    };
    poll();
  }, label);

const cardIds = (b) => b.execute(() => [...document.querySelectorAll('[data-testid="agent-preset-card"]')].map((c) => c.dataset.identifier));

// Typed through real key presses: clearing through WebDriver bypasses the
// page's input events.
async function typeSearch(b, value) {
  const input = await b.$('[data-testid="agent-store-search"]');
  await input.click();
  await b.keys(['Control', 'a']);
  await b.keys(['Backspace']);
  if (value) await input.addValue(value);
  await waitFor(() => b.execute((v) => document.querySelector('[data-testid="agent-store-search"]').value === v, value), `the query "${value}"`);
}

const clickCategory = (b, id) => b.execute((c) => document.querySelector(`[data-category="${c}"]`).click(), id);

const shot = async (b, name) => {
  await new Promise((r) => setTimeout(r, 400));
  await b.saveScreenshot(join(SHOTS, `${name}.png`));
};

test('the store: counts, search, order per mount, adding, and the time to the first cards', async () => {
  const b = await launch();
  await navReady(b, 'Agents');
  const times = { cold: await openStoreTimed(b, 'Agents') };
  await waitFor(async () => (await cardIds(b)).length === 505, '505 cards');
  const firstOrder = await cardIds(b);
  await shot(b, 'store-light');

  await clickCategory(b, 'office');
  assert.equal((await cardIds(b)).length, 9);
  await clickCategory(b, 'programming');
  const programming = await cardIds(b);
  assert.equal(programming.length, 108);
  // Filtering keeps this mount's order.
  const at = programming.map((id) => firstOrder.indexOf(id));
  assert.deepEqual(at, at.slice().sort((x, y) => x - y));
  await clickCategory(b, 'all');

  await typeSearch(b, 'sql');
  const lower = await cardIds(b);
  assert.ok(lower.length > 0);
  await typeSearch(b, ' SQL ');
  assert.deepEqual(await cardIds(b), lower);
  await typeSearch(b, 'zzzz-nothing');
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="agent-store-empty"]')), 'the empty state');
  await typeSearch(b, '');

  // Adding turns the card to "Chat"; the agent is stored with the defaults.
  await b.execute(() => document.querySelector('[data-identifier="git-commit-ai"] [data-testid="preset-add"]').click());
  await waitFor(() => b.execute(() => !!document.querySelector('[data-identifier="git-commit-ai"] [data-testid="preset-chat"]')), 'Chat');
  const [row] = sql("SELECT name, default_model_id, params_json, is_deletable FROM agents WHERE id = 'store:git-commit-ai'");
  assert.equal(row.default_model_id, null);
  assert.deepEqual(JSON.parse(row.params_json), { temperature: 0.8, top_p: 0.9, top_k: 40 });
  assert.equal(row.is_deletable, 1);

  // A second mount shows another order; a warm opening.
  await nav(b, 'Dashboard');
  times.warm = await openStoreTimed(b, 'Agents');
  await waitFor(async () => (await cardIds(b)).length === 505, '505 cards again');
  assert.notDeepEqual(await cardIds(b), firstOrder);
  assert.ok(await b.execute(() => !!document.querySelector('[data-identifier="git-commit-ai"] [data-testid="preset-chat"]')));
  console.log(`# click to first cards: cold ${times.cold.toFixed(0)} ms, warm ${times.warm.toFixed(0)} ms`);

  // Chat hands the agent over to the chat view, which selects it.
  await b.execute(() => document.querySelector('[data-identifier="git-commit-ai"] [data-testid="preset-chat"]').click());
  const [{ name: addedName }] = sql("SELECT name FROM agents WHERE id = 'store:git-commit-ai'");
  await waitFor(
    async () => b.execute((n) => document.querySelector('[data-testid="selected-agent-card"]')?.textContent?.includes(n) === true, addedName),
    'the added agent selected in the chat',
  );
  assert.equal(await b.execute(() => sessionStorage.getItem('pendingAgentId')), null);
});

test('the store in dark and in Chinese; a preset added in Chinese carries the Chinese texts', async () => {
  let b = await launch({ theme: 'dark' });
  await nav(b, 'Agents');
  await waitFor(async () => (await cardIds(b)).length === 505, '505 cards');
  await shot(b, 'store-dark');

  b = await launch({ language: 'zh' });
  await navReady(b, '智能体');
  const cold = await openStoreTimed(b, '智能体');
  console.log(`# click to first cards (Chinese, cold): ${cold.toFixed(0)} ms`);
  await waitFor(async () => (await cardIds(b)).length === 505, '505 cards');
  await shot(b, 'store-zh');
  await b.execute(() => document.querySelector('[data-identifier="translation-assistant"] [data-testid="preset-add"]').click());
  await waitFor(() => b.execute(() => !!document.querySelector('[data-identifier="translation-assistant"] [data-testid="preset-chat"]')), 'Chat');
  const [row] = sql("SELECT name, description, system_prompt FROM agents WHERE id = 'store:translation-assistant'");
  const han = /[\u4e00-\u9fff]/;
  assert.ok(han.test(row.name) || han.test(row.description), row.name);
  assert.ok(han.test(row.system_prompt));
});

const editor = {
  open: (b, id) => b.executeAsync((agentId, done) => window.__kestrixAssistants.openAgentEditor(agentId).then(() => done(true)), id),
  ready: (b) => waitFor(() => b.execute(() => !!document.querySelector('[data-testid="agent-editor"]')), 'the editor'),
  saveEnabled: (b) => b.execute(() => !document.querySelector('[data-testid="agent-editor-save"]').disabled),
  closed: (b) => waitFor(() => b.execute(() => !document.querySelector('[data-testid="agent-editor"]')), 'the editor to close'),
};

test('the editor creates and edits agents; blanks keep Save disabled; the emoji picker needs no network', async () => {
  let b = await launch();
  await editor.open(b);
  await editor.ready(b);
  const name = await b.$('#agent-name');
  assert.equal(await editor.saveEnabled(b), false);
  await name.setValue('   ');
  assert.equal(await editor.saveEnabled(b), false);
  await name.clearValue();
  await name.setValue('Poet');
  await (await b.$('#agent-description')).setValue('Writes short poems');
  await (await b.$('#agent-prompt')).setValue('Answer in verse.');

  // The emoji picker: loads on demand, draws system emoji, picks one.
  await (await b.$('[data-testid="agent-editor-icon"]')).click();
  const cell = await b.$('[data-testid="emoji-picker"] [data-epr-unified="1f600"]');
  await cell.waitForExist({ timeout: 15000 });
  await shot(b, 'editor-emoji-light');
  await cell.click();
  await waitFor(() => b.execute(() => document.querySelector('[data-testid="agent-editor-icon"]').textContent === '😀'), 'the picked emoji');
  // Nothing was fetched from anywhere but the page's own origin.
  const foreign = await b.execute(() =>
    performance.getEntriesByType('resource').map((e) => e.name).filter((u) => !u.startsWith(location.origin) && !u.startsWith('http://127.0.0.1')),
  );
  assert.deepEqual(foreign, []);
  assert.equal(await b.execute(() => document.querySelectorAll('[data-testid="agent-editor"] img').length), 0);

  // The default model through the model selector.
  await (await b.$('[data-testid="model-select"] button')).click();
  const option = await b.$('[data-testid="model-select"] [role="option"]:nth-child(2)');
  await option.waitForExist({ timeout: 10000 });
  const modelName = (await option.getText()).split('\n')[0];
  await option.click();
  await shot(b, 'editor-light');
  await (await b.$('[data-testid="agent-editor-save"]')).click();
  await editor.closed(b);
  const [created] = sql("SELECT * FROM agents WHERE name = 'Poet'");
  assert.equal(created.icon, '😀');
  assert.equal(created.description, 'Writes short poems');
  assert.equal(created.system_prompt, 'Answer in verse.');
  assert.ok(created.default_model_id, `a model was chosen (${modelName})`);
  assert.match(created.id, /^[0-9a-f-]{36}$/);

  // Editing: starts from the stored values and saves the change.
  await editor.open(b, created.id);
  await editor.ready(b);
  assert.equal(await (await b.$('#agent-name')).getValue(), 'Poet');
  await (await b.$('#agent-name')).setValue('Poet Laureate');
  await (await b.$('[data-testid="agent-editor-save"]')).click();
  await editor.closed(b);
  const [edited] = sql(`SELECT name, icon, default_model_id FROM agents WHERE id = '${created.id}'`);
  assert.deepEqual(edited, { name: 'Poet Laureate', icon: '😀', default_model_id: created.default_model_id });

  for (const [look, options] of [
    ['dark', { theme: 'dark' }],
    ['zh', { language: 'zh' }],
  ]) {
    b = await launch(options);
    await editor.open(b, created.id);
    await editor.ready(b);
    await shot(b, `editor-${look}`);
    await (await b.$('[data-testid="agent-editor-icon"]')).click();
    await (await b.$('[data-testid="emoji-picker"] [data-epr-unified="1f600"]')).waitForExist({ timeout: 15000 });
    await shot(b, `editor-emoji-${look}`);
  }
});

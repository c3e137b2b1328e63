// Helpers for the chat's end-to-end tests and the chat benchmark: the fake
// server and its controls, the program started against it, the chat view,
// the model picker, sending, reading what is on screen and what is stored.
// Every wait waits for a condition, with limits meant for a busy machine.
import { join } from 'node:path';
import Database from 'better-sqlite3';
import { IDENTIFIER, screenshot, sleep, spawnFakeOllama, startProgram, waitFor, writeStore } from './lib.mjs';

/** The fake server's short reply to a prompt (with images, it says how many it saw). */
export const shortReply = (prompt, images = 0) =>
  `${images > 0 ? `I see ${images} image${images === 1 ? '' : 's'}. ` : ''}You said: "${prompt}". This is a reply from the fake server.`;

/**
 * Starts the fake Ollama server. Resolves to { child, base, control }, where
 * control(update) changes how it answers (rates, replies, faults).
 */
export async function startFake(args = []) {
  const { child, url } = spawnFakeOllama(args);
  const base = await url;
  const control = (update) => fetch(`${base}/__control`, { method: 'POST', body: JSON.stringify(update) }).then((r) => r.json());
  return { child, base, control };
}

/** Starts the program with the fake server as its only server; `config` adds to the settings. */
export function startChatProgram(base, config = {}, env = {}) {
  writeStore({
    config: {
      language: 'en',
      theme: 'light',
      enableTelemetry: false,
      servers: [{ id: 'fake', name: 'Fake', url: base, active: true }],
      ...config,
    },
  });
  return startProgram({ env });
}

/** The sessions and their messages, straight from the program's database file. */
export function storedSessions(configHome = process.env.XDG_CONFIG_HOME) {
  const db = new Database(join(configHome, IDENTIFIER, 'chat.db'), { readonly: true, fileMustExist: true });
  try {
    const rows = db
      .prepare(
        'SELECT s.id, s.agent_id AS agentId, s.title, m.messages FROM agent_sessions s LEFT JOIN agent_session_messages m ON m.session_id = s.id',
      )
      .all();
    return rows.map((r) => ({ ...r, messages: JSON.parse(r.messages ?? '[]') }));
  } finally {
    db.close();
  }
}

/** Clicks an element even while it is only shown on hover. */
export const click = (b, el) => b.execute((e) => e.click(), el);

/** Opens the chat from the sidebar (its label in the window's language) and waits for its session list. */
export async function openChat(b, label = 'Chat') {
  await waitFor(
    () =>
      b.execute((text) => {
        const nav = [...document.querySelectorAll('[data-testid=sidebar] button')].find((x) => x.textContent.trim() === text);
        nav?.click();
        return !!nav && !!document.querySelector('[data-testid=composer-input]');
      }, label),
    'the chat view',
    90000,
  ).catch(async (e) => {
    await screenshot(b, 'chat-open-failure').catch(() => {});
    throw e;
  });
  // The chat selects its starting agent (a fresh draft) once its agents have
  // loaded, with the session list: a model picked before that is lost.
  await waitFor(async () => (await b.$$('[data-testid=session-list], [data-testid=session-list-empty]')).length > 0, 'the session list');
}

/** The model picker's text: the model selected. */
export const pickerText = (b) => b.execute(() => document.querySelector('[data-testid=model-picker]')?.textContent ?? '');

/** Selects a model in the picker; tries again until it shows as selected. */
export async function pickModel(b, name) {
  const selected = async () => (await pickerText(b)).includes(name);
  await waitFor(async () => {
    if (!(await selected())) {
      await (await b.$('[data-testid=model-picker]')).click();
      const option = await b.$(`//li[@data-testid="model-option"][contains(., "${name}")]`);
      if (!(await option.isExisting())) {
        // The list may still be loading: close the picker and look again.
        await (await b.$('[data-testid=model-picker]')).click();
        return false;
      }
      await option.click();
      if (!(await waitFor(selected, `${name} shown as selected`, 2000).catch(() => false))) return false;
    }
    // The chat selects its starting agent, and with it the agent's model,
    // once the agents have loaded: a pick made before that is undone, so it
    // counts once it has held for a second.
    await sleep(1000);
    return selected();
  }, `model ${name} in the picker`).catch(async (e) => {
    await screenshot(b, 'picker-failure').catch(() => {});
    throw e;
  });
}

/** A new chat, empty, with `model` selected. */
export async function newChat(b, model) {
  await (await b.$('[data-testid=sidebar-new]')).click();
  await waitFor(() => b.$('[data-testid=message-list-empty]').isExisting(), 'an empty new chat');
  await pickModel(b, model);
}

/** Types a question into the composer and sends it with Enter. */
export async function send(b, text) {
  const input = await b.$('[data-testid=composer-input]');
  await waitFor(() => input.isEnabled(), 'the composer');
  await input.setValue(text);
  await waitFor(() => b.$('[data-testid=composer-send]').isEnabled(), 'the send button');
  await b.keys('Enter');
}

/** Whether an answer is streaming in the conversation shown. */
export const isStreaming = (b) => b.execute(() => !!document.querySelector('[data-testid=composer-stop]'));

/** Waits for the answer shown to end. */
export const waitForAnswerEnd = (b, what = 'the answer to end', ms = 120000) =>
  waitFor(async () => !(await isStreaming(b)), what, ms);

/**
 * The texts of the messages on screen with `testid` ("message-user" or
 * "message-assistant"), trimmed: an answer's body (or its raw text where it
 * failed to render; empty while it waits for its first words), a question
 * without its action buttons.
 */
export const messageTexts = (b, testid) =>
  b.execute(
    (id) =>
      [...document.querySelectorAll(`[data-testid=${id}]`)].map((e) => {
        const body = e.querySelector('[data-testid=message-body], [data-testid=message-raw]');
        if (body) return body.textContent.trim();
        if (id === 'message-assistant') return '';
        const copy = e.cloneNode(true);
        for (const button of copy.querySelectorAll('button')) button.remove();
        return copy.textContent.trim();
      }),
    testid,
  );

export const assistantTexts = (b) => messageTexts(b, 'message-assistant');
export const lastAssistant = async (b) => (await assistantTexts(b)).at(-1) ?? '';

/**
 * Opens the listed conversation whose title contains `title` and waits for
 * it: its row is the current one and the list shows its first question, or
 * rows from further down (a conversation opens at its end, and a list taller
 * than the view does not mount its first rows).
 */
export async function openSession(b, title) {
  const row = await b.$(`//div[@data-testid="session-row"][contains(., "${title}")]`);
  await waitFor(() => row.isExisting(), `the session "${title}"`);
  await row.click();
  await waitFor(
    async () =>
      (await row.getAttribute('aria-current')) === 'true' &&
      ((await messageTexts(b, 'message-user'))[0]?.startsWith(title.slice(0, 20)) ||
        (await b.execute(() => !document.querySelector('[data-index="0"]') && !!document.querySelector('[data-testid=message-user]')))),
    `the session "${title}" open`,
    60000,
  );
}

// A failed edit, the composer's error and the header's speed badge in the
// real program against the project's fake Ollama server: an edited question
// whose send fails after its retries stays in its edit box beside the error,
// which says which server could not be reached with the technical text
// underneath; a new answer shows no speed until it has its own; and an agent
// added in the Agent Store is in the chat's agent list. Screenshots of the
// composer error and of the badge in light, dark and Chinese at 1180×760 and
// 800×560.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import Database from 'better-sqlite3';
import { IDENTIFIER, waitFor as waitForWithin, sleep, screenshot } from './lib.mjs';
import {
  click,
  isStreaming,
  messageTexts as texts,
  newChat,
  openChat,
  pickModel,
  send,
  shortReply,
  startChatProgram,
  startFake,
  storedSessions as storedIn,
  waitForAnswerEnd,
} from './chat-lib.mjs';

// The machine may be busy: every wait is generous.
const waitFor = (fn, what, ms = 30000) => waitForWithin(fn, what, Math.max(ms, 60000));

const CONFIG = mkdtempSync(join(tmpdir(), 'kestrix-chat-errors-'));

let session;
let fakeProcess;
after(async () => {
  if (session) await session.end();
  if (fakeProcess) fakeProcess.kill('SIGTERM');
  rmSync(CONFIG, { recursive: true, force: true });
});

let base;
let control;
const fault = (rule) => control({ clearFaults: true, faults: [{ path: '/api/chat', ...rule }] });

async function launch(config = {}) {
  if (session) await session.end();
  session = await startChatProgram(base, config, { XDG_CONFIG_HOME: CONFIG });
  return session.browser;
}

const composerError = (b) => b.execute(() => document.querySelector('[data-testid=composer-error]')?.textContent ?? '');
const errorDetail = (b) => b.execute(() => document.querySelector('[data-testid=composer-error-detail]')?.textContent ?? '');
const editorText = (b) => b.execute(() => document.querySelector('[data-testid=message-editor] textarea')?.value ?? null);
const badge = (b) => b.execute(() => document.querySelector('[data-testid=speed-badge]')?.textContent ?? null);

/** Both sizes of the window, each drawn before it is taken. */
async function shots(b, name) {
  await sleep(600);
  await screenshot(b, name);
  await b.setWindowSize(800, 560).catch(() => {});
  await sleep(900);
  await screenshot(b, `${name}-small`);
  await b.setWindowSize(1180, 760).catch(() => {});
  await sleep(600);
}

/** Edits the first question to `text` and sends it with Enter while the server refuses every attempt. */
async function failEdit(b, text) {
  await fault({ mode: 'refuse', count: 3 });
  const [first] = await b.$$('[data-testid=message-user]');
  await click(b, await first.$('[data-testid=message-edit]'));
  const editor = await b.$('[data-testid=message-editor] textarea');
  await waitFor(() => editor.isExisting(), 'the edit box');
  await editor.setValue(text);
  await b.keys('Enter');
  // Three attempts, a second and two seconds apart.
  await waitFor(async () => (await composerError(b)) !== '', 'the connection error', 60000);
}

test('chat errors, the speed badge and agents from the store', async (t) => {
  const fake = await startFake();
  fakeProcess = fake.child;
  ({ base, control } = fake);
  let b = await launch();
  await openChat(b);

  await t.test('an edit that fails after its retries stays in its edit box beside the error', async () => {
    await pickModel(b, 'phi3:mini');
    await send(b, 'first question');
    await waitFor(async () => (await texts(b, 'message-assistant')).at(-1) === shortReply('first question'), 'the first answer');
    const stored = () => storedIn(CONFIG).find((s) => s.title === 'first question')?.messages;
    await waitFor(() => stored()?.length === 2, 'the stored conversation');
    const before = stored();

    await failEdit(b, 'an edited question');
    assert.equal(await composerError(b), `Cannot reach Fake (${base})`);
    assert.match(await errorDetail(b), /^Failed to connect: error sending request for url \(.*\/api\/chat\)$/);
    // The stored conversation is shown as it was, and the edited text waits in its box.
    assert.equal(await editorText(b), 'an edited question');
    assert.deepEqual(await texts(b, 'message-assistant'), [shortReply('first question')]);
    await sleep(2500);
    assert.deepEqual(stored(), before);
    await shots(b, 'chat-edit-error-light');

    // Enter again once the server is back: the edit goes through.
    await control({ clearFaults: true });
    const editor = await b.$('[data-testid=message-editor] textarea');
    await editor.click();
    await b.keys('Enter');
    await waitFor(async () => (await texts(b, 'message-assistant')).at(-1) === shortReply('an edited question'), 'the edited answer');
    assert.equal(await composerError(b), '');
    await waitFor(() => stored()?.[0]?.content === 'an edited question', 'the edit stored');
  });

  await t.test('a new answer shows no speed until it has its own', async () => {
    assert.match((await badge(b)) ?? '', /\d t\/s/);
    await control({ startDelayMs: 6000 });
    await send(b, 'a slow start');
    await waitFor(() => isStreaming(b), 'the answer to start');
    assert.equal(await badge(b), null, 'no figure of the previous answer');
    await shots(b, 'chat-badge-waiting-light');
    await waitFor(async () => (await texts(b, 'message-assistant')).at(-1) === shortReply('a slow start'), 'the slow answer', 60000);
    await waitFor(async () => /\d t\/s/.test((await badge(b)) ?? ''), 'its own speed');
    await control({ startDelayMs: 0 });
    // Stored before the program is started again below.
    const stored = () => storedIn(CONFIG).find((s) => s.title === 'first question')?.messages ?? [];
    await waitFor(() => stored().at(-1)?.content === shortReply('a slow start') && !stored().at(-1)?.incomplete, 'the answer stored');
  });

  for (const [mode, config, label, cannotReach] of [
    ['dark', { theme: 'dark' }, 'Chat', `Cannot reach Fake (`],
    ['zh', { language: 'zh' }, '对话', '无法连接 Fake（'],
  ]) {
    await t.test(`the error and the badge in ${mode}`, async () => {
      b = await launch(config);
      await openChat(b, label);
      // The session keeps its first title; its first question is the edited one.
      const row = await b.$('//div[@data-testid="session-row"][contains(., "first question")]');
      await waitFor(() => row.isExisting(), 'the session');
      await row.click();
      await waitFor(async () => (await texts(b, 'message-user'))[0]?.startsWith('an edited question'), 'the session open');
      await failEdit(b, mode === 'zh' ? '改过的问题' : 'edited in the dark');
      assert.ok((await composerError(b)).startsWith(cannotReach), await composerError(b));
      assert.notEqual(await editorText(b), null);
      await shots(b, `chat-edit-error-${mode}`);
      await control({ clearFaults: true });
      await (await b.$('[data-testid=message-editor] textarea')).click();
      await b.keys('Escape');
      await pickModel(b, 'phi3:mini');
      await send(b, mode === 'zh' ? '你好' : 'hello');
      await waitFor(async () => /\d t\/s/.test((await badge(b)) ?? ''), 'a speed');
      await shots(b, `chat-badge-${mode}`);
    });
  }

  await t.test('far up in a long conversation, a failed edit comes back in its box in view', async () => {
    b = await launch();
    await openChat(b);
    await newChat(b, 'phi3:mini');
    await control({ clearFaults: true, replyTokens: 250 });
    for (let i = 1; i <= 6; i++) {
      await send(b, `long turn ${i}`);
      await waitFor(async () => (await texts(b, 'message-user')).at(-1) === `long turn ${i}`, `question ${i} shown`);
      await waitForAnswerEnd(b);
    }
    await control({ replyTokens: 0 });
    // The reader scrolls to the top (a wheel turned up, as a person would)
    // and edits the first question.
    await waitFor(async () => {
      await b.execute(() => {
        const scroller = document.querySelector('[data-virtuoso-scroller]');
        scroller.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true }));
        scroller.scrollTo({ top: 0 });
      });
      return (await texts(b, 'message-user'))[0] === 'long turn 1';
    }, 'the first question in view');
    await failEdit(b, 'the first question, edited');
    const place = () =>
      b.execute(() => {
        const box = document.querySelector('[data-testid=message-editor]');
        if (!box) return 'no edit box';
        const view = document.querySelector('[data-virtuoso-scroller]').getBoundingClientRect();
        const r = box.getBoundingClientRect();
        return r.top >= view.top - 1 && r.bottom <= view.bottom + 1 ? 'in view' : `at ${Math.round(r.top - view.top)} px of a ${Math.round(view.height)} px view`;
      });
    await waitFor(async () => (await place()) === 'in view', 'the edit box in view').catch(async (e) => {
      e.message += ` (the box: ${await place()})`;
      throw e;
    });
    // It stays there: nothing takes the view back to the end.
    await sleep(2000);
    assert.equal(await place(), 'in view');
    assert.equal(await editorText(b), 'the first question, edited');
    await control({ clearFaults: true });
  });

  await t.test('an agent added in the Agent Store is in the chat\'s agent list', async () => {
    b = await launch();
    await openChat(b);
    // The chat has read its agents; the store adds one after that.
    await b.execute(() => [...document.querySelectorAll('[data-testid=sidebar] button')].find((x) => x.textContent.trim() === 'Agents').click());
    await waitFor(() => b.execute(() => !!document.querySelector('[data-identifier="git-commit-ai"] [data-testid="preset-add"]')), 'the store');
    await b.execute(() => document.querySelector('[data-identifier="git-commit-ai"] [data-testid="preset-add"]').click());
    await waitFor(() => b.execute(() => !!document.querySelector('[data-identifier="git-commit-ai"] [data-testid="preset-chat"]')), 'Chat on the card');
    await openChat(b);
    if (!(await b.$('[data-testid=agent-list]').isExisting())) await (await b.$('[data-testid=selected-agent-card]')).click();
    await waitFor(() => b.$('[data-testid=agent-list]').isExisting(), 'the agent list');
    const added = storedAgentName('store:git-commit-ai');
    assert.notEqual(added, '');
    await waitFor(
      () => b.execute((n) => [...document.querySelectorAll('[data-testid=agent-card]')].some((c) => c.textContent.includes(n)), added),
      `the agent ${added} in the chat's list`,
    );
  });
});

/** The name the store gave the agent it added, straight from the database. */
function storedAgentName(id) {
  const db = new Database(join(CONFIG, IDENTIFIER, 'chat.db'), { readonly: true, fileMustExist: true });
  try {
    return db.prepare('SELECT name FROM agents WHERE id = ?').get(id)?.name ?? '';
  } finally {
    db.close();
  }
}

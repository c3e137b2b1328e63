// What the chat keeps, in the real program against the project's fake Ollama
// server: the model a new chat starts with, a regenerate or edit that fails
// (a 500, the server down, a stream cut mid-way) never losing the stored
// conversation, an answer cut by kill -9 shown as interrupted after a
// restart, and deleting an agent only after saying how many conversations
// go with it. Screenshots of the interrupted marker and of the agent-delete
// question in light, dark and Chinese.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor as waitForWithin, sleep, programPids, screenshot } from './lib.mjs';
import {
  click,
  isStreaming,
  messageTexts as texts,
  openChat,
  openSession,
  pickerText,
  pickModel,
  send,
  shortReply,
  startChatProgram,
  startFake,
  storedSessions as storedIn,
} from './chat-lib.mjs';

// The machine may be busy: every wait is generous.
const waitFor = (fn, what, ms = 30000) => waitForWithin(fn, what, Math.max(ms, 60000));

// A database of this file's own: the agent it deletes and the conversations
// it leaves behind are no other test's business.
const CONFIG = mkdtempSync(join(tmpdir(), 'kestrix-history-'));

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

const storedSessions = () => storedIn(CONFIG);
const storedByTitle = (title) => storedSessions().find((s) => s.title === title);

async function launch(config = {}) {
  session = await startChatProgram(base, config, { XDG_CONFIG_HOME: CONFIG });
  return session.browser;
}

async function relaunch(config) {
  await session.end();
  session = null;
  return launch(config);
}

const composerError = (b) => b.execute(() => document.querySelector('[data-testid=composer-error]')?.textContent ?? '');

async function showAgents(b) {
  if (await b.$('[data-testid=agent-list]').isExisting()) return;
  await (await b.$('[data-testid=selected-agent-card]')).click();
  await waitFor(() => b.$('[data-testid=agent-list]').isExisting(), 'the agent list');
}

async function selectAgent(b, name) {
  await showAgents(b);
  await (await b.$(`//div[@data-testid="agent-card"][contains(., "${name}")]`)).click();
  await waitFor(
    () => b.execute((n) => document.querySelector('[data-testid=selected-agent-card]')?.textContent.includes(n), name),
    `the agent ${name}`,
  );
}

/** Opens the delete question of an agent; returns the dialog's text. */
async function askToDelete(b, name) {
  await showAgents(b);
  const card = await b.$(`//div[@data-testid="agent-card"][contains(., "${name}")]`);
  await click(b, await card.$('button[aria-label="Delete agent"]'));
  const dialog = await b.$('[role=dialog]');
  await waitFor(() => dialog.isExisting(), 'the delete question');
  await sleep(400);
  return dialog.getText();
}

test('chat history', async (t) => {
  const fake = await startFake();
  fakeProcess = fake.child;
  ({ base, control } = fake);
  let b = await launch();
  await openChat(b);

  await t.test('with no model chosen a chat takes the last used local model, never the cloud one', async () => {
    // Nothing used yet: the newest local model (the server lists a cloud model first).
    await waitFor(async () => (await pickerText(b)).includes('gpt-oss:20b'), 'the newest local model');
    await pickModel(b, 'phi3:mini');
    await send(b, 'first question');
    await waitFor(async () => (await texts(b, 'message-assistant')).at(-1) === shortReply('first question'), 'the first answer');
    await send(b, 'second question');
    await waitFor(async () => (await texts(b, 'message-assistant')).at(-1) === shortReply('second question'), 'the second answer');
    await waitFor(async () => !(await isStreaming(b)), 'the end of the answer');
    // A new chat starts on the model used last.
    await (await b.$('[data-testid=sidebar-new]')).click();
    await waitFor(async () => (await pickerText(b)).includes('phi3:mini'), 'the last used model in a new chat');
    await openSession(b, 'first question');
  });

  const before = () => storedByTitle('first question').messages;
  const shown = async () => [await texts(b, 'message-user'), await texts(b, 'message-assistant')];
  const asStored = [
    ['first question', 'second question'],
    [shortReply('first question'), shortReply('second question')],
  ];

  await t.test('a regenerate answered with a 500 leaves the conversation, stored and shown, as it was', async () => {
    const stored = before();
    assert.equal(stored.length, 4);
    await fault({ mode: 'status', status: 500, message: 'out of memory' });
    const [, last] = (await b.$$('[data-testid=message-assistant]')).slice(-2);
    await click(b, await last.$('[data-testid=message-regenerate]'));
    await waitFor(async () => (await composerError(b)) === 'out of memory', 'the server error, once');
    assert.deepEqual(await shown(), asStored);
    // Longer than the streaming save interval.
    await sleep(2500);
    assert.deepEqual(before(), stored);
  });

  await t.test('an edit sent while the server is down leaves the conversation as it was', async () => {
    const stored = before();
    await fault({ mode: 'refuse', count: 3 });
    const [first] = await b.$$('[data-testid=message-user]');
    await click(b, await first.$('[data-testid=message-edit]'));
    const editor = await b.$('[data-testid=message-editor] textarea');
    await editor.setValue('an edited question');
    await b.keys('Enter');
    // Three attempts, a second and two seconds apart.
    await waitFor(async () => (await composerError(b)) === `Cannot reach Fake (${base})`, 'the connection error');
    // The edited text waits in its box, to be sent again; closed, the stored conversation shows.
    assert.equal(await b.execute(() => document.querySelector('[data-testid=message-editor] textarea')?.value), 'an edited question');
    await (await b.$('[data-testid=message-editor] textarea')).click();
    await b.keys('Escape');
    await waitFor(async () => !(await b.$('[data-testid=message-editor]').isExisting()), 'the edit box closed');
    assert.deepEqual(await shown(), asStored);
    await sleep(2500);
    assert.deepEqual(before(), stored);
  });

  await t.test('a regenerate cut mid-stream keeps the partial answer with the error marker', async () => {
    await control({ tokenRate: 20 });
    await fault({ mode: 'cut', afterLines: 4, midLine: true, count: 3 });
    const [, last] = (await b.$$('[data-testid=message-assistant]')).slice(-2);
    await click(b, await last.$('[data-testid=message-regenerate]'));
    await waitFor(async () => (await composerError(b)) !== '', 'the stream error');
    assert.equal(await composerError(b), 'error decoding response body');
    await waitFor(() => /\n\n\*Error: error decoding response body\*$/.test(before()[3]?.content ?? ''), 'the marked partial answer stored');
    assert.match(before()[3].content, /^You said/);
    await control({ tokenRate: 5000 });
  });

  await t.test('after a restart the conversation shows the old turn and the marked partial answer', async () => {
    b = await relaunch();
    await openChat(b);
    await openSession(b, 'first question');
    // The marker shows as emphasis once the Markdown renderer has loaded.
    await waitFor(async () => /^You said.*\sError: error decoding response body$/s.test((await shown())[1][1]), 'the marked answer');
    const [users, answers] = await shown();
    assert.deepEqual(users, asStored[0]);
    assert.equal(answers[0], shortReply('first question'));
  });

  await t.test('kill -9 during an answer: after a restart the answer shows as interrupted', async () => {
    await (await b.$('[data-testid=sidebar-new]')).click();
    await pickModel(b, 'phi3:mini');
    await control({ tokenRate: 30, replyTokens: 600 });
    await send(b, 'tell me a long story');
    await waitFor(() => storedByTitle('tell me a long story')?.messages[1]?.incomplete === true, 'a save of the running answer');
    assert.ok(await isStreaming(b));
    for (const pid of programPids()) process.kill(pid, 'SIGKILL');
    await waitFor(() => programPids().length === 0, 'the program to die');
    await control({ tokenRate: 5000, replyTokens: 0 });

    for (const [name, config, label, text] of [
      ['interrupted-light', {}, 'Chat', 'Generation interrupted'],
      ['interrupted-dark', { theme: 'dark' }, 'Chat', 'Generation interrupted'],
      ['interrupted-zh', { language: 'zh' }, '对话', '生成已中断'],
    ]) {
      b = await relaunch(config);
      await openChat(b, label);
      await openSession(b, 'tell me a long story');
      const markerText = () => b.execute(() => document.querySelector('[data-testid=reply-interrupted]')?.textContent ?? '');
      await waitFor(async () => (await markerText()).startsWith(text), `the interrupted marker "${text}"`);
      assert.ok((await texts(b, 'message-assistant'))[0].length > 50, 'the saved part of the answer');
      await sleep(800);
      await screenshot(b, name);
      if (name === 'interrupted-light') {
        // A finished answer carries no marker.
        await openSession(b, 'first question');
        assert.equal(await b.$('[data-testid=reply-interrupted]').isExisting(), false);
        // One conversation of another agent, for the delete question below.
        await selectAgent(b, 'Frontend Dev');
        await pickModel(b, 'phi3:mini');
        await send(b, 'a question for the agent');
        await waitFor(() => storedByTitle('a question for the agent')?.messages.length === 2, 'the agent conversation');
      } else {
        const question = await askToDelete(b, 'Frontend Dev');
        assert.match(question, config.language === 'zh' ? /Frontend Dev 及其 1 个对话/ : /Frontend Dev and its 1 conversation\./);
        await screenshot(b, `agent-delete-${name.slice('interrupted-'.length)}`);
        await b.keys('Escape');
        await waitFor(async () => !(await b.$('[role=dialog]').isExisting()), 'the question to close');
      }
    }
  });

  await t.test('deleting an agent asks first, naming its conversations, and stops its replies', async () => {
    b = await relaunch();
    await openChat(b);
    await selectAgent(b, 'Frontend Dev');
    await pickModel(b, 'phi3:mini');
    await control({ tokenRate: 5, replyTokens: 0 });
    await send(b, 'still answering');
    await waitFor(async () => (await texts(b, 'message-assistant')).at(-1)?.startsWith('You'), 'the answer to stream');
    await waitFor(() => b.$('[data-testid=nav-indicator]').isExisting(), 'the streaming indicator');

    // Cancelled, nothing goes.
    assert.match(await askToDelete(b, 'Frontend Dev'), /Frontend Dev and its 2 conversations\./);
    await screenshot(b, 'agent-delete-light');
    await (await b.$('//div[@role="dialog"]//button[normalize-space()="Cancel"]')).click();
    assert.equal(storedSessions().filter((s) => s.agentId === 'frontend-dev').length, 2);
    assert.ok(await b.$('//div[@data-testid="agent-card"][contains(., "Frontend Dev")]').isExisting());

    await askToDelete(b, 'Frontend Dev');
    await (await b.$('//div[@role="dialog"]//button[normalize-space()="Delete Agent"]')).click();
    await waitFor(async () => !(await b.$('//div[@data-testid="agent-card"][contains(., "Frontend Dev")]').isExisting()), 'the agent to go');
    assert.deepEqual(storedSessions().filter((s) => s.agentId === 'frontend-dev'), []);
    // Its reply stopped: no stream is left running, and nothing of it comes back.
    await waitFor(async () => !(await b.$('[data-testid=nav-indicator]').isExisting()), 'no reply streaming');
    await sleep(3000);
    assert.deepEqual(storedSessions().filter((s) => s.agentId === 'frontend-dev'), []);
    assert.equal(await isStreaming(b), false);
    await control({ tokenRate: 5000 });
  });
});

// The chat in the real program against the project's fake Ollama server:
// two agents streaming at once and surviving a restart, stop during
// thinking, regenerate, edit and resend with attachments, an image to a
// vision model, a 2 GB file refused unread, a kill -9 mid-answer, and
// screenshots of a long chat in light, dark and Chinese.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync, truncateSync, openSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor, sleep, programPids, IDENTIFIER, chooseFile } from './lib.mjs';
import {
  assistantTexts,
  click,
  isStreaming,
  lastAssistant,
  newChat,
  openChat,
  openSession,
  pickModel,
  send,
  shortReply,
  startChatProgram,
  startFake,
  storedSessions,
} from './chat-lib.mjs';

let session;
let fakeProcess;
// The test files share one home, and these checks count the stored
// conversations: they start with no database.
for (const suffix of ['', '-wal', '-shm']) rmSync(join(process.env.XDG_CONFIG_HOME, IDENTIFIER, `chat.db${suffix}`), { force: true });
const files = mkdtempSync(join(tmpdir(), 'kestrix-chat-'));
const SHOTS = process.env.KESTRIX_SHOTS_DIR ?? files;
after(async () => {
  if (session) await session.end();
  if (fakeProcess) fakeProcess.kill('SIGTERM');
  if (!process.env.KESTRIX_SHOTS_DIR) rmSync(files, { recursive: true, force: true });
});

let base;
let control;

async function launch(config = {}) {
  session = await startChatProgram(base, config);
  return session.browser;
}

async function relaunch(config) {
  await session.end();
  session = null;
  return launch(config);
}

async function attach(b, kind, path) {
  await (await b.$('[data-testid=attachment-button]')).click();
  await (await b.$(`[data-testid=${kind}]`)).click();
  await chooseFile(path);
}

test('chat', async (t) => {
  const fake = await startFake();
  fakeProcess = fake.child;
  ({ base, control } = fake);
  let b = await launch();
  await openChat(b);

  await t.test('two sessions of two agents stream at once, each ends with its own text, and both survive a restart', async () => {
    await control({ tokenRate: 1 });
    await pickModel(b, 'phi3:mini');
    await send(b, 'alpha');
    await waitFor(async () => (await lastAssistant(b)).startsWith('You'), 'alpha to stream').catch(async (e) => {
      await b.saveScreenshot(join(SHOTS, 'alpha-failure.png'));
      console.log('assistant texts:', JSON.stringify(await assistantTexts(b)));
      throw e;
    });
    // Another agent, while the first answer streams.
    await (await b.$('[data-testid=selected-agent-card]')).click();
    await (await b.$('//div[@data-testid="agent-card"][contains(., "Frontend Dev")]')).click();
    await waitFor(
      () => b.execute(() => document.querySelector('[data-testid=selected-agent-card]')?.textContent.includes('Frontend Dev')),
      'the second agent',
    );
    await pickModel(b, 'llama3.2');
    await send(b, 'beta');
    await waitFor(async () => (await lastAssistant(b)).startsWith('You'), 'beta to stream');
    const both = storedSessions();
    assert.equal(both.length, 2);
    assert.equal(await b.execute(() => document.querySelectorAll('[data-testid=session-row].animate-pulse').length), 1, 'alpha still streaming');
    await waitFor(async () => !(await isStreaming(b)), 'beta to end', 60000);
    assert.equal(await lastAssistant(b), shortReply('beta'));
    await waitFor(
      () => storedSessions().every((s) => s.messages.at(-1)?.content === shortReply(s.title)),
      'both answers stored whole',
      60000,
    );
    await control({ tokenRate: 5000 });

    b = await relaunch();
    await openChat(b);
    // The program opens on the default agent: its session is listed and shows its answer.
    await openSession(b, 'alpha');
    await waitFor(async () => (await lastAssistant(b)) === shortReply('alpha'), 'the alpha answer after the restart');
    const stored = storedSessions().map((s) => [s.agentId, s.title, s.messages.map((m) => m.content)]);
    assert.deepEqual(stored.sort(), [
      ['default', 'alpha', ['alpha', shortReply('alpha')]],
      ['frontend-dev', 'beta', ['beta', shortReply('beta')]],
    ]);
  });

  await t.test('stop during thinking shows the marker outside the closed thinking section; regenerate replaces it', async () => {
    await newChat(b, 'qwen3:8b');
    await control({ tokenRate: 5 });
    await send(b, 'ponder');
    await waitFor(() => b.$('[data-testid=thinking-block]').isExisting(), 'the thinking section');
    await (await b.$('[data-testid=composer-stop]')).click();
    const block = await b.$('[data-testid=thinking-block]');
    await waitFor(async () => (await block.getAttribute('data-complete')) === 'true', 'the section to close');
    assert.doesNotMatch(await block.getText(), /Generation stopped/);
    assert.match(await lastAssistant(b), /Generation stopped by user$/);

    await control({ tokenRate: 5000 });
    const [assistant] = await b.$$('[data-testid=message-assistant]');
    await click(b, await assistant.$('[data-testid=message-regenerate]'));
    await waitFor(async () => (await lastAssistant(b)).endsWith(shortReply('ponder')), 'the regenerated answer');
    assert.equal((await assistantTexts(b)).length, 1);
    assert.doesNotMatch(await lastAssistant(b), /Generation stopped/);
  });

  await t.test('an image goes to a vision model, a text file arrives as a block, and edit and resend keeps both', async () => {
    await newChat(b, 'gemma3:4b');
    const png = join(files, 'dot.png');
    writeFileSync(
      png,
      Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==', 'base64'),
    );
    const txt = join(files, 'notes.txt');
    writeFileSync(txt, 'hello from a file\n');
    await attach(b, 'upload-image', png);
    await waitFor(() => b.$('img[alt="Image 1"]').isExisting(), 'the image chip');
    await attach(b, 'upload-text-file', txt);
    await waitFor(() => b.$('[data-testid=composer-attachments] [data-testid=file-card]').isExisting(), 'the file chip');
    await send(b, 'describe');
    await waitFor(async () => (await lastAssistant(b)).includes('This is a reply'), 'the answer');
    const block = '<file_attachment name="notes.txt" size="18" type="text/plain">\nhello from a file\n\n</file_attachment>';
    let [stored] = storedSessions().filter((s) => s.title === 'describe');
    assert.equal(stored.messages[0].content, `describe\n\n${block}`);
    assert.equal(stored.messages[0].images.length, 1);
    assert.equal(stored.messages[1].content, shortReply(`describe\n\n${block}`, 1));

    const user = await b.$('[data-testid=message-user]');
    await click(b, await user.$('[data-testid=message-edit]'));
    const editor = await b.$('[data-testid=message-editor] textarea');
    await editor.setValue('describe again');
    await b.keys('Enter');
    const trimmed = '<file_attachment name="notes.txt" size="18" type="text/plain">\nhello from a file\n</file_attachment>';
    await waitFor(
      () => storedSessions().find((s) => s.id === stored.id)?.messages[1]?.content === shortReply(`describe again\n\n${trimmed}`, 1),
      'the resent answer',
    );
    [stored] = storedSessions().filter((s) => s.id === stored.id);
    assert.equal(stored.messages.length, 2);
    assert.equal(stored.messages[0].images.length, 1);
  });

  await t.test('a 2 GB file is refused without being read', async () => {
    const huge = join(files, 'huge.txt');
    closeSync(openSync(huge, 'w'));
    truncateSync(huge, 2 * 1024 ** 3);
    const before = performance.now();
    await attach(b, 'upload-text-file', huge);
    const alert = await waitFor(() => b.getAlertText().catch(() => null), 'the refusal');
    assert.equal(alert, 'File "huge.txt" exceeds 1MB limit and will be skipped.');
    await b.acceptAlert();
    console.log(`2 GB file refused ${Math.round(performance.now() - before)} ms after the chooser opened`);
    assert.equal(await b.$('[data-testid=composer-attachments]').isExisting(), false);
  });

  await t.test('kill -9 during a long answer keeps the question and the answer up to the last save', async () => {
    await newChat(b, 'phi3:mini');
    await control({ tokenRate: 30, replyTokens: 600 });
    await send(b, 'tell me a long story');
    await sleep(5000);
    assert.ok(await isStreaming(b));
    for (const pid of programPids()) process.kill(pid, 'SIGKILL');
    await waitFor(() => programPids().length === 0, 'the program to die');
    const [killed] = storedSessions().filter((s) => s.title === 'tell me a long story');
    assert.equal(killed.messages[0].content, 'tell me a long story');
    const saved = killed.messages[1]?.content ?? '';
    // Five seconds at 30 tokens a second, saved at least every two seconds.
    assert.ok(saved.length > 100, `part of the answer was saved (${saved.length} characters)`);
    await control({ tokenRate: 5000, replyTokens: 0 });
    b = await relaunch();
    await openChat(b);
    await openSession(b, 'tell me a long story');
    await waitFor(async () => (await b.$$('[data-testid=message-user]')).length === 1, 'the question');
    await waitFor(async () => (await lastAssistant(b)).length > 50, 'the saved part of the answer');
  });

  await t.test('screenshots of a long chat with code, thinking and statistics', async () => {
    await newChat(b, 'qwen3:8b');
    await control({ tokenRate: 400, replyTokens: 260 });
    await send(b, 'Show me some code');
    await waitFor(async () => !(await isStreaming(b)), 'the long answer');
    await send(b, 'And a table please');
    await waitFor(async () => !(await isStreaming(b)), 'the second answer');
    await control({ tokenRate: 5000, replyTokens: 0 });
    await sleep(800);
    await b.saveScreenshot(join(SHOTS, 'chat-light.png'));
    for (const [name, config, label] of [
      ['chat-dark.png', { theme: 'dark' }, 'Chat'],
      ['chat-zh.png', { language: 'zh' }, '对话'],
    ]) {
      b = await relaunch(config);
      await openChat(b, label);
      await openSession(b, 'Show me some code');
      await waitFor(async () => (await b.$$('[data-testid=message-assistant]')).length > 0, 'the long chat');
      await sleep(1200);
      await b.saveScreenshot(join(SHOTS, name));
    }
  });
});

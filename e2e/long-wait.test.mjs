// Servers that are silent for minutes while their connection lives, in the
// real program against the fake Ollama server: a chat whose first line comes
// after six minutes (a long prompt on a CPU) is shown, a pull whose server
// verifies in silence for 75 s completes as one request, both views show how
// long they have been waiting, and Stop ends a silent chat at once, on the
// server too. Slow by nature: the waits are the point.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, waitFor } from './lib.mjs';
import { lastAssistant, newChat, openChat, send, shortReply, startChatProgram, startFake } from './chat-lib.mjs';

let session;
let fakeProcess;
after(async () => {
  if (session) await session.end();
  if (fakeProcess) fakeProcess.kill('SIGTERM');
});

const nav = async (b, label) => (await b.$(`//aside[@data-testid="sidebar"]//button[.//span[normalize-space()="${label}"]]`)).click();
// The wait line inside `scope`: the chat's answer or a download's card.
const CHAT = '[data-testid=message-assistant]';
const CARD = '[data-testid=download-task]';
const waitText = (b, scope) => b.execute((s) => document.querySelector(`${s} [data-testid=server-wait]`)?.textContent ?? '', scope);
/** Seconds shown by the wait line ("Waiting for the server… 1:05" is 65), or -1. */
const shownSeconds = async (b, scope) => {
  const m = /(\d+):(\d\d)$/.exec(await waitText(b, scope));
  return m ? Number(m[1]) * 60 + Number(m[2]) : -1;
};

async function pullFromDownloads(b, name) {
  await nav(b, 'Downloads');
  await waitFor(() => b.$('[data-testid=toggle-pull-form]').isExisting(), 'the downloads page', 60000);
  if (!(await (await b.$('[data-testid=pull-form]')).isExisting())) await (await b.$('[data-testid=toggle-pull-form]')).click();
  const input = await b.$('[data-testid=pull-name]');
  await input.setValue(name);
  await (await b.$('[data-testid=pull-submit]')).click();
}

test('silent servers are waited for while their connection lives', { timeout: 15 * 60_000 }, async (t) => {
  const fake = await startFake(['--rate', '200']);
  fakeProcess = fake.child;
  const { control } = fake;
  const requests = async (path) => (await fetch(`${fake.base}/__control`).then((r) => r.json())).requests[path] ?? 0;
  session = await startChatProgram(fake.base);
  const b = session.browser;

  await t.test('a chat answered after six minutes and a pull silent for 75 s both complete, each as one request', async () => {
    await control({ faults: [{ path: '/api/chat', mode: 'pause', pauseMs: 6 * 60_000 }, { path: '/api/pull', mode: 'pause', afterLines: 1, pauseMs: 75_000 }] });
    await openChat(b);
    await newChat(b, 'llama3.2:latest');
    const asked = Date.now();
    await send(b, 'a long prompt');
    await waitFor(async () => (await shownSeconds(b, CHAT)) >= 5, 'the chat to show its wait', 60000);
    await screenshot(b, 'long-wait-chat-light');

    // Meanwhile a pull whose server goes quiet after its first line.
    await pullFromDownloads(b, 'all-minilm');
    await waitFor(async () => (await shownSeconds(b, CARD)) >= 10, 'the download card to show its wait', 60000);
    await screenshot(b, 'long-wait-download-light');
    await b.setWindowSize(800, 560);
    await screenshot(b, 'long-wait-download-small-light');
    await b.setWindowSize(1180, 760);
    await waitFor(
      () => b.execute(() => document.querySelector('[data-testid=download-task]')?.dataset.status === 'completed'),
      'the silent pull to complete',
      5 * 60_000,
    );
    assert.equal(await requests('/api/pull'), 1, 'the pull was not sent again');
    assert.equal(await b.execute(() => document.querySelector('[data-testid=task-retrying]')), null);

    // Back to the chat, still waiting on the same request.
    await openChat(b);
    await waitFor(async () => (await shownSeconds(b, CHAT)) >= 60, 'the chat still waiting', 60000);
    await waitFor(async () => (await lastAssistant(b)) === shortReply('a long prompt'), 'the late answer', 10 * 60_000);
    assert.ok(Date.now() - asked >= 6 * 60_000, 'the answer came after the pause');
    assert.equal(await requests('/api/chat'), 1, 'the chat was not sent again');
    assert.equal(await waitText(b, CHAT), '', 'no wait shown once the answer came');
  });

  await t.test('Stop ends a chat waiting for a silent server at once, and its request on the server', async () => {
    await control({ faults: [{ path: '/api/chat', mode: 'pause', pauseMs: 10 * 60_000 }] });
    await send(b, 'stop me');
    await waitFor(async () => (await fetch(`${fake.base}/__control`).then((r) => r.json())).open['/api/chat'] === 1, 'the silent request', 60000);
    await (await b.$('[data-testid=composer-stop]')).click();
    await waitFor(async () => !(await b.$('[data-testid=composer-stop]').isExisting()), 'the stop', 60000);
    await waitFor(async () => !(await fetch(`${fake.base}/__control`).then((r) => r.json())).open['/api/chat'], 'the request ended on the server', 60000);
  });

  // The wait lines in dark and in Chinese, each in a fresh program.
  for (const [theme, language] of [['dark', 'en'], ['light', 'zh'], ['dark', 'zh']]) {
    await t.test(`the wait lines, ${theme}, ${language}`, async () => {
      await session.end();
      session = await startChatProgram(fake.base, { theme, language });
      const w = session.browser;
      const name = `${theme}-${language}`;
      await control({ faults: [{ path: '/api/chat', mode: 'pause', pauseMs: 30_000 }, { path: '/api/pull', mode: 'pause', afterLines: 1, pauseMs: 30_000 }] });
      await openChat(w, language === 'zh' ? '对话' : 'Chat');
      await newChat(w, 'llama3.2:latest');
      await send(w, `wait ${name}`);
      await waitFor(async () => (await shownSeconds(w, CHAT)) >= 5, 'the chat to show its wait', 60000);
      await screenshot(w, `long-wait-chat-${name}`);
      await nav(w, language === 'zh' ? '下载' : 'Downloads');
      await waitFor(() => w.$('[data-testid=toggle-pull-form]').isExisting(), 'the downloads page', 60000);
      if (!(await (await w.$('[data-testid=pull-form]')).isExisting())) await (await w.$('[data-testid=toggle-pull-form]')).click();
      await (await w.$('[data-testid=pull-name]')).setValue('smollm2:135m');
      await (await w.$('[data-testid=pull-submit]')).click();
      await waitFor(async () => (await shownSeconds(w, CARD)) >= 5, 'the download card to show its wait', 60000);
      if (language === 'zh') assert.match(await waitText(w, CARD), /^正在等待服务器… 0:\d\d$/);
      await screenshot(w, `long-wait-download-${name}`);
      await w.setWindowSize(800, 560);
      await screenshot(w, `long-wait-download-small-${name}`);
      await w.setWindowSize(1180, 760);
      await control({ clearFaults: true });
    });
  }
});

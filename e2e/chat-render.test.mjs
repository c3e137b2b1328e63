// Answers of hostile shape in the real program against the fake server: an
// answer of ten thousand nested quotes renders (flat past a depth, or as its
// raw text), and the chat goes on working after it: a new chat starts empty
// and the next question is answered; a long code block is drawn in pieces,
// highlighted where it is on screen.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, sleep, screenshot } from './lib.mjs';
import { lastAssistant, newChat, openChat, pickModel, send, shortReply, startChatProgram, startFake, waitForAnswerEnd } from './chat-lib.mjs';

let session;
let fake;
after(async () => {
  if (session) await session.end();
  if (fake) fake.child.kill('SIGTERM');
});

test('after an answer of 10,000 nested quotes the chat goes on', async () => {
  fake = await startFake();
  const { control } = fake;
  session = await startChatProgram(fake.base);
  const b = session.browser;
  await openChat(b);
  await pickModel(b, 'phi3:mini');
  await control({ tokenRate: 100000, replies: [`${'> '.repeat(10_000)}END-OF-QUOTES`] });
  await send(b, 'quote yourself deeply');
  await waitFor(async () => (await lastAssistant(b)).includes('END-OF-QUOTES'), 'the deep answer on screen', 60000);
  await waitForAnswerEnd(b);
  await waitFor(() => b.$('[data-testid=message-assistant] .markdown-content, [data-testid=message-raw]').isExisting(), 'the answer rendered', 60000);
  // Nested as far as the depth limit, then flat.
  const depth = await b.execute(() => {
    let deepest = 0;
    for (const q of document.querySelectorAll('[data-testid=message-assistant] blockquote')) {
      let d = 0;
      for (let e = q; e; e = e.parentElement?.closest('blockquote')) d++;
      deepest = Math.max(deepest, d);
    }
    return deepest;
  });
  const shape = await b.execute(() => {
    const bodies = document.querySelectorAll('[data-testid=message-body]');
    const html = bodies[bodies.length - 1]?.outerHTML ?? "";
    return `raw ${document.querySelectorAll("[data-testid=message-raw]").length} model ${document.querySelector("[data-testid=model-picker]")?.textContent} ${html.slice(-700)}`;
  });
  assert.ok(depth > 4 && depth <= 8, `quotes nested ${depth} deep: ${shape}`);
  await screenshot(b, 'chat-deep-quotes');
  await b.setWindowSize(800, 560).catch(() => {});
  await sleep(500);
  await screenshot(b, 'chat-deep-quotes-small');
  await b.setWindowSize(1180, 760).catch(() => {});

  await send(b, 'next question');
  await waitFor(async () => (await lastAssistant(b)).includes(shortReply('next question')), 'the next answer', 60000);

  // A new chat starts empty and answers too.
  await newChat(b, 'phi3:mini');
  await send(b, 'a fresh start');
  await waitFor(async () => (await lastAssistant(b)).includes(shortReply('a fresh start')), 'the answer in the new chat', 60000);

  // A code block of 2,500 lines: pieces of lines, the one on screen highlighted.
  const lines = Array.from({ length: 2500 }, (_, i) => `const value${i} = compute(${i}, "text"); // line ${i}`);
  await control({ replies: [`Code:\n\n\`\`\`ts\n${lines.join('\n')}\n\`\`\``] });
  // Once the answer has ended the list goes to its end and stays on its row:
  // a row the list takes out and mounts again loses its laid-out pieces, and
  // one scrolled past the end the list knows can be remounted without end.
  await b.execute(() => {
    const list = document.querySelector('[data-testid=virtuoso-item-list]');
    window.__answerRowDrops = [];
    new MutationObserver((changes) => {
      const streaming = !!document.querySelector('[data-testid=composer-stop]');
      for (const c of changes)
        for (const n of c.removedNodes) if (!streaming && n.dataset?.index) window.__answerRowDrops.push(Number(n.dataset.index));
    }).observe(list, { childList: true });
  });
  await send(b, 'a long code block');
  await waitForAnswerEnd(b, 'the code to end');
  // Right after a fast, long answer the list shows its rows, and the answer's
  // end is in view: the block's last piece is highlighted, its first is plain.
  await waitFor(
    () =>
      b.execute(() => {
        const sc = document.querySelector('[data-virtuoso-scroller]');
        const pieces = document.querySelectorAll('[data-testid=message-assistant] [data-testid=code-body] code > span');
        const last = pieces[pieces.length - 1];
        if (!sc || !last || document.querySelectorAll('[data-testid=virtuoso-item-list] > [data-index]').length === 0) return false;
        const view = sc.getBoundingClientRect();
        const end = last.getBoundingClientRect().bottom;
        return (
          pieces.length === 13 &&
          end > view.top &&
          end <= view.bottom + 1 &&
          !!last.querySelector('span[class^="tok-"]') &&
          last.textContent.endsWith('// line 2499') &&
          !pieces[0].querySelector('span[class^="tok-"]')
        );
      }),
    'the last piece highlighted',
    60000,
  ).catch(async (e) => {
    await screenshot(b, 'chat-long-code-failure');
    console.log(
      await b.execute(() => {
        const pieces = document.querySelectorAll('[data-testid=message-assistant] [data-testid=code-body] code > span');
        const last = pieces[pieces.length - 1];
        const sc = document.querySelector('[data-virtuoso-scroller]');
        const list = document.querySelector('[data-testid=virtuoso-item-list]');
        const rows = [...document.querySelectorAll('[data-index]')].map((r) => `${r.dataset.index}:${r.offsetTop}+${r.offsetHeight}`);
        return `${pieces.length} pieces; last piece bottom ${last?.getBoundingClientRect().bottom} view ${JSON.stringify(sc.getBoundingClientRect())}; scroll ${sc.scrollTop}/${sc.scrollHeight}/${sc.clientHeight}; list ${list?.style.cssText}; rows ${rows}`;
      }),
    );
    throw e;
  });
  assert.equal(await (await b.$('[data-testid=message-assistant]:last-of-type [data-testid=code-lines]')).getText(), '2500 lines');
  await sleep(1500);
  const answerIndex = await b.execute(() =>
    Math.max(...[...document.querySelectorAll('[data-testid=virtuoso-item-list] > [data-index]')].map((r) => Number(r.dataset.index))),
  );
  const drops = await b.execute(() => window.__answerRowDrops);
  assert.ok(!drops.includes(answerIndex), `the answer's row was taken out of the list after its end: ${drops}`);
  // A comment after code is a comment, in the theme's grey. The last piece
  // may still show its lines as they were highlighted a moment before, with
  // the last ones plain, until its own highlighting arrives.
  const comment = () =>
    b.execute(() => {
      const pieces = document.querySelectorAll('[data-testid=message-assistant] [data-testid=code-body] code > span');
      const token = [...pieces[pieces.length - 1].querySelectorAll('span[class^="tok-"]')].find((s) => s.textContent.includes('line 2499'));
      return token && `${token.textContent} ${getComputedStyle(token).color}`;
    });
  await waitFor(async () => (await comment()) !== null, 'the last line highlighted', 20000).catch(() => {});
  assert.equal(await comment(), '// line 2499 rgb(127, 132, 142)');
  await screenshot(b, 'chat-long-code');
});

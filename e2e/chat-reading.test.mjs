// The chat as a reader sees it, in the real program against the project's
// fake Ollama server: an image from another host in an answer loads nothing
// (a listener on that host sees no connection) and shows as a placeholder;
// an attached JSON file shows highlighted in the file viewer; and a
// conversation of several turns keeps each streaming answer's end in view,
// moves in small steps and stands still when the answer ends, drawn without
// the compositor and with it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor, sleep, screenshot, IDENTIFIER, chooseFile } from './lib.mjs';
import { isStreaming, lastAssistant, newChat, openChat, openSession, send, startChatProgram, startFake, waitForAnswerEnd } from './chat-lib.mjs';

let session;
let fakeProcess;
let listener;
const files = mkdtempSync(join(tmpdir(), 'kestrix-reading-'));
after(async () => {
  if (session) await session.end();
  if (fakeProcess) fakeProcess.kill('SIGTERM');
  listener?.close();
  rmSync(files, { recursive: true, force: true });
  // The test files share one home: the next one starts with no conversations.
  for (const suffix of ['', '-wal', '-shm']) rmSync(join(process.env.XDG_CONFIG_HOME, IDENTIFIER, `chat.db${suffix}`), { force: true });
});

let base;
let control;

async function launch(config = {}, env = {}) {
  if (session) await session.end();
  session = await startChatProgram(base, config, env);
  return session.browser;
}

/**
 * Records, after every frame is drawn, where the list stands: its scroll position and height, how far the streaming answer's end
 * is below the list's visible bottom, where that answer's first line is on
 * screen, and whether an answer is streaming.
 */
const startSampling = (b) =>
  b.execute(() => {
    window.__followSamples = [];
    window.__stopSampling = false;
    // The page commits its updates in tasks of its own, which may run after a
    // frame is drawn and before the sample: what they change (and the list's
    // following of it) is drawn with the next frame, so such a sample shows
    // nothing on screen. It is marked.
    let drawn = true;
    window.__changes = new MutationObserver(() => (drawn = false));
    window.__changes.observe(document.body, { subtree: true, childList: true, characterData: true });
    const sample = () => {
      const list = document.querySelector('[data-virtuoso-scroller]');
      const rows = document.querySelectorAll('[data-testid=message-user], [data-testid=message-assistant]');
      const last = rows[rows.length - 1];
      // Only once the answer is the last row and has text.
      const body = last?.matches('[data-testid=message-assistant]') ? last.querySelector('[data-testid=message-body]') : null;
      if (!list || !body) return;
      const view = list.getBoundingClientRect();
      const box = body.getBoundingClientRect();
      window.__followSamples.push({
        drawn,
        streaming: !!document.querySelector('[data-testid=composer-stop]'),
        top: list.scrollTop,
        height: list.clientHeight,
        endBelow: box.bottom - view.bottom,
        firstLine: box.top,
      });
    };
    // Scroll events come once per frame that moved the list: the moves.
    window.__followMoves = [];
    let lastTop = document.querySelector('[data-virtuoso-scroller]')?.scrollTop ?? 0;
    document.addEventListener(
      'scroll',
      (e) => {
        if (window.__stopSampling || !e.target.matches?.('[data-virtuoso-scroller]')) return;
        const streaming = !!document.querySelector('[data-testid=composer-stop]');
        const rows = document.querySelectorAll('[data-testid=message-user], [data-testid=message-assistant]');
        const answering = rows[rows.length - 1]?.querySelector('[data-testid=message-body]');
        if (streaming && answering) window.__followMoves.push(e.target.scrollTop - lastTop);
        lastTop = e.target.scrollTop;
      },
      true,
    );
    const channel = new MessageChannel();
    channel.port1.onmessage = sample;
    const tick = () => {
      // Posted from the frame's callback, it arrives once the frame is drawn.
      drawn = true;
      channel.port2.postMessage(0);
      if (!window.__stopSampling) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
const stopSampling = (b) =>
  b.execute(() => {
    window.__stopSampling = true;
    window.__changes.disconnect();
    return { samples: window.__followSamples, moves: window.__followMoves };
  });

/**
 * One question and its long answer, with what the list did meanwhile.
 * `strict` also checks the size of each move; that needs a steady frame rate.
 */
async function followTurn(b, turn, strict) {
  await startSampling(b);
  await send(b, `question ${turn}: a long answer please`);
  await waitFor(() => isStreaming(b), 'the answer to start');
  await waitForAnswerEnd(b, `answer ${turn} to end`);
  // What the list does once the answer has ended.
  await sleep(1500);
  const { samples, moves } = await stopSampling(b);
  const streaming = samples.filter((s) => s.streaming);
  // What the end of the answer did, in frames drawn.
  const ended = samples.slice(samples.findLastIndex((s) => s.streaming) + 1).filter((s) => s.drawn);
  const lastStreamed = streaming.findLast((s) => s.drawn) ?? streaming.at(-1);
  assert.ok(streaming.length >= 2 && ended.length >= 2, `turn ${turn}: frames sampled (${streaming.length} streaming, ${ended.length} after)`);
  const height = streaming[0].height;
  // From the time the answer fills the view.
  const grown = streaming.filter((s) => s.firstLine < 0 || s.endBelow > -height / 2);
  // A sample may be taken after new lines arrive and before the frame that
  // follows them; and a block that arrives at once is caught up with in
  // steps. The end is out of view when it stays below the view while the
  // list does not move on.
  const stuck = (i) => grown[i + 2] && grown[i + 2].top === grown[i].top && grown[i + 1].top === grown[i].top;
  const worst = Math.max(
    ...grown.map((s, i) => (stuck(i) ? Math.min(s.endBelow, grown[i + 1].endBelow, grown[i + 2].endBelow) : -Infinity)),
  );
  const largestMove = Math.max(0, ...moves);
  // The last lines may still be caught up with; once they are in view,
  // nothing moves, and nothing ever moves down.
  const settled = ended.slice(Math.max(0, ended.findIndex((s) => s.endBelow <= 1)));
  const drift = Math.max(...settled.map((s) => Math.abs(s.firstLine - settled[0].firstLine)));
  let fall = ended[0].firstLine - lastStreamed.firstLine;
  for (let i = 1; i < ended.length; i++) fall = Math.max(fall, ended[i].firstLine - ended[i - 1].firstLine);
  console.log(
    `  turn ${turn}: ${streaming.length} samples while streaming, ${grown.length} once the answer outgrew the view; ` +
      `end below the view at most ${worst.toFixed(0)} px; largest move ${largestMove.toFixed(0)} px of ${height} px; ` +
      `at the end the text moved down ${fall.toFixed(0)} px, then ${drift.toFixed(0)} px`,
  );
  assert.ok(grown.length >= 1, `turn ${turn}: the answer outgrew the view`);
  // A frame may show a new line or block before the list moves up.
  assert.ok(worst < 120, `turn ${turn}: the answer's end stays in view (at worst ${worst.toFixed(0)} px below it)`);
  assert.ok(ended.at(-1).endBelow <= 1, `turn ${turn}: the finished answer's end is in view (${ended.at(-1).endBelow.toFixed(0)} px below it)`);
  assert.ok(
    fall <= 1 && drift <= 1,
    `turn ${turn}: the text stays still when the answer ends (down ${fall.toFixed(0)} px, then ${drift.toFixed(0)} px)`,
  );
  if (strict) {
    assert.ok(grown.length >= 5, `turn ${turn}: enough samples to see the moves (${grown.length})`);
    assert.ok(largestMove <= height / 4, `turn ${turn}: each move is at most a quarter of the list (${largestMove.toFixed(0)} of ${height} px)`);
  }
}

/**
 * An answer that ends with a code block, streamed slowly enough that frames
 * show its closing fence arriving a character at a time: a fence half come
 * is no line of code, so the block does not lose a line when it closes, and
 * with the compositor (no margin below the answer) the text would otherwise
 * fall by that line as the answer ends.
 */
const FENCE_ENDING = `The last lines of this answer are code.\n\n\`\`\`ts\n${Array.from({ length: 36 }, (_, i) => `value_${i}`).join('\n')}\n\`\`\``;

/** A reader who scrolls up as the answer grows stays there; back at the end, the list follows again. */
async function readerScrollsUp(b) {
  await control({ replyTokens: 2000 });
  await send(b, 'one more long answer');
  await waitFor(
    () => b.execute(() => !!document.querySelector('[data-testid=composer-stop]') && document.querySelector('[data-virtuoso-scroller]').scrollTop > 200),
    'the answer to stream',
    60000,
  );
  // The reader scrolls to the top just as the list grows, before the list
  // has seen either: a scroll up, not a change of size.
  await b.execute(
    () =>
      new Promise((done) => {
        const list = document.querySelector('[data-virtuoso-scroller]');
        const height = list.scrollHeight;
        let jumped = false;
        const watch = new MutationObserver(() =>
          setTimeout(() => {
            if (jumped || list.scrollHeight <= height) return;
            jumped = true;
            watch.disconnect();
            list.dispatchEvent(new WheelEvent('wheel', { deltaY: -2000, bubbles: true }));
            list.scrollTop = 0;
            done();
          }),
        );
        watch.observe(list, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['style'] });
      }),
  );
  await sleep(1500);
  assert.ok(await isStreaming(b));
  const top = await b.execute(() => document.querySelector('[data-virtuoso-scroller]').scrollTop);
  assert.ok(top < 50, `the reader was left where they scrolled (the list is at ${top} px)`);
  // Back at the end, the list follows again. The rows below mount (and are
  // measured taller) as the reader gets there, so they turn the wheel down
  // until the end is in view.
  const endBelow = () =>
    b.execute(() => {
      const list = document.querySelector('[data-virtuoso-scroller]');
      const bodies = document.querySelectorAll('[data-testid=message-assistant] [data-testid=message-body]');
      return bodies[bodies.length - 1].getBoundingClientRect().bottom - list.getBoundingClientRect().bottom;
    });
  await waitFor(async () => {
    await b.execute(() => {
      const list = document.querySelector('[data-virtuoso-scroller]');
      list.dispatchEvent(new WheelEvent('wheel', { deltaY: 2000, bubbles: true }));
      list.scrollTop = list.scrollHeight;
    });
    await sleep(300);
    return (await endBelow()) < 40;
  }, 'the reader back at the end');
  // Two moves of the list, for a list that draws slowly.
  const firstTop = await b.execute(() => document.querySelector('[data-virtuoso-scroller]').scrollTop);
  await waitFor(() => b.execute((t) => document.querySelector('[data-virtuoso-scroller]').scrollTop > t + 20, firstTop), 'the list to move on');
  const below = await endBelow();
  assert.ok(below < 120, `the answer's end is in view again (${below.toFixed(0)} px below it)`);
  await (await b.$('[data-testid=composer-stop]')).click();
  await waitForAnswerEnd(b, 'the stop');
}

test('reading the chat', async (t) => {
  const fake = await startFake();
  fakeProcess = fake.child;
  ({ base, control } = fake);

  // A host an answer's image points at: it must see no connection at all.
  let connections = 0;
  listener = createServer((socket) => {
    connections++;
    socket.destroy();
  });
  await new Promise((done) => listener.listen(0, '127.0.0.1', done));
  const image = `https://127.0.0.1:${listener.address().port}/pixel.png?q=secret`;

  let b = await launch();
  await openChat(b);
  // Under Xvfb GL is software only: the program draws without the compositor.
  assert.equal(await b.execute(() => document.documentElement.dataset.drawing ?? null), 'software');

  await t.test('an image from another host in an answer loads nothing and shows as a placeholder', async () => {
    await newChat(b, 'phi3:mini');
    await send(b, `Look at ![a tracking pixel](${image})`);
    const placeholder = await b.$('[data-testid=remote-image]');
    await waitFor(() => placeholder.isExisting(), 'the placeholder');
    assert.equal(await b.execute(() => document.querySelector('[data-testid=remote-image-address]').textContent), image);
    assert.match(await b.execute(() => document.querySelector('[data-testid=remote-image]').textContent), /a tracking pixel/);
    assert.equal(await b.execute(() => document.querySelectorAll('[data-testid=message-body] img').length), 0);
    // The page's own policy refuses such an image too.
    await b.execute((src) => {
      const img = new Image();
      img.src = src.replace('pixel', 'direct');
      document.body.append(img);
    }, image);
    // Long enough for a connection, had one been made, to arrive.
    await sleep(2000);
    assert.equal(connections, 0, 'no connection reached the image host');
    await screenshot(b, 'remote-image-light');
  });

  await t.test('an attached JSON file shows highlighted in the file viewer', async () => {
    const json = join(files, 'data.json');
    writeFileSync(json, '{\n  "name": "kestrix",\n  "count": 3,\n  "ok": true,\n  "tags": ["a", null]\n}\n');
    await newChat(b, 'phi3:mini');
    await (await b.$('[data-testid=attachment-button]')).click();
    await (await b.$('[data-testid=upload-text-file]')).click();
    await chooseFile(json);
    await waitFor(() => b.$('[data-testid=composer-attachments] [data-testid=file-card]').isExisting(), 'the file chip');
    await send(b, 'read this');
    await waitFor(async () => (await lastAssistant(b)).includes('This is a reply'), 'the answer');
    await (await b.$('[data-testid=message-user] [data-testid=file-card]')).click();
    const colours = () =>
      b.execute(
        () =>
          new Set(
            [...document.querySelectorAll('[data-testid=file-viewer-code] span[style]')].map((s) => s.style.color).filter(Boolean),
          ).size,
      );
    await waitFor(async () => (await colours()) >= 3, 'keys, strings and numbers in colours of their own');
    assert.match(await (await b.$('[data-testid=file-viewer-code]')).getText(), /"name": "kestrix"/);
    await screenshot(b, 'file-viewer-json');
    await b.keys('Escape');
    await waitFor(async () => !(await b.$('[data-testid=file-viewer]').isExisting()), 'the viewer to close');
  });

  // Drawn without the compositor (how the program draws under Xvfb, and on
  // any desktop without GPU rendering), the list keeps blank space below the
  // answer and moves that much at a time.
  await t.test('five turns in one conversation, the last ending in code, each keep the answer followed, drawn without the compositor', async () => {
    await newChat(b, 'phi3:mini');
    await control({ tokenRate: 80, replyTokens: 500 });
    for (let turn = 1; turn <= 4; turn++) await followTurn(b, turn, true);
    await control({ tokenRate: 6, replies: [FENCE_ENDING] });
    await followTurn(b, 5, true);
    await control({ tokenRate: 80 });
    await readerScrollsUp(b);
    // The margin kept below an answer that ended goes when the window gets
    // wider: the answer takes fewer lines then, and no blank gap is left,
    // also where the whole conversation then fits in the view.
    await newChat(b, 'phi3:mini');
    await b.setWindowSize(800, 560);
    await control({ tokenRate: 80, replyTokens: 80 });
    await send(b, 'a last answer in a narrow window');
    await waitForAnswerEnd(b);
    await sleep(300);
    await b.setWindowSize(1180, 760);
    await sleep(800);
    // What the list can be scrolled past its last row (a conversation shorter
    // than the view has blank space below it anyway).
    const blank = await b.execute(() => {
      const list = document.querySelector('[data-virtuoso-scroller]');
      const rows = document.querySelectorAll('[data-testid=virtuoso-item-list] > [data-index]');
      const end = rows[rows.length - 1].getBoundingClientRect().bottom - list.getBoundingClientRect().top + list.scrollTop;
      return Math.round(list.scrollHeight - Math.max(list.clientHeight, end));
    });
    assert.ok(blank < 40, `the list scrolls ${blank} px past the last answer after the window got wider`);
    await control({ tokenRate: 5000, replyTokens: 0 });
  });

  // With the compositor, forced here with KESTRIX_DRAWING: this is WebKit's
  // real compositing path (the page is not marked and the list follows line
  // by line, with no margin), but under Xvfb its GL runs in software and a
  // frame that shows a change can take a second or more on a loaded machine.
  // So this shows what the page does in that mode (the end followed in every
  // frame drawn, nothing moving when the answer ends, a reader who scrolled
  // up left alone); it cannot show how smooth it looks on a GPU, nor the
  // size of each move (a slow frame shows several moves at once).
  await t.test('five turns in one conversation, the last ending in code, each keep the answer followed, drawn with the compositor', async () => {
    b = await launch({ theme: 'dark' }, { KESTRIX_DRAWING: 'composited' });
    await openChat(b);
    assert.equal(await b.execute(() => document.documentElement.dataset.drawing ?? null), null);
    await newChat(b, 'phi3:mini');
    await control({ tokenRate: 40, replyTokens: 400 });
    for (let turn = 1; turn <= 4; turn++) await followTurn(b, turn, false);
    await control({ tokenRate: 6, replies: [FENCE_ENDING] });
    await followTurn(b, 5, false);
    await control({ tokenRate: 40 });
    await readerScrollsUp(b);
    await control({ tokenRate: 5000, replyTokens: 0 });
  });

  await t.test('screenshots of the image placeholder in dark and in Chinese', async () => {
    await openSession(b, 'Look at');
    await sleep(800);
    await screenshot(b, 'remote-image-dark');
    b = await launch({ language: 'zh' });
    await openChat(b, '对话');
    await openSession(b, 'Look at');
    await waitFor(() => b.$('[data-testid=remote-image]').isExisting(), 'the placeholder');
    await sleep(800);
    await screenshot(b, 'remote-image-zh');
    assert.equal(connections, 0, 'no connection reached the image host');
  });
});

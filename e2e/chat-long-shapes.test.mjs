// Long shapes in the real program against the fake server: a table of 700
// rows written without outer pipes and a list of 900 items, with no blank
// line in either, are each drawn as one table and one list; a 1 MiB JSON
// attachment opens in the file viewer with the lines in view drawn and
// highlighted and the rest left for when they come near; a pasted question
// of 100 KB is drawn whole in the user's row, in blocks laid out near the view. Screenshots of the table and
// the viewer in light, dark and Chinese at both window sizes.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chooseFile, IDENTIFIER, screenshot, sleep, waitFor } from './lib.mjs';
import { newChat, openChat, send, startChatProgram, startFake, waitForAnswerEnd } from './chat-lib.mjs';

let session;
let fake;
const files = mkdtempSync(join(tmpdir(), 'kestrix-long-'));
after(async () => {
  if (session) await session.end();
  if (fake) fake.child.kill('SIGTERM');
  rmSync(files, { recursive: true, force: true });
  for (const suffix of ['', '-wal', '-shm']) rmSync(join(process.env.XDG_CONFIG_HOME, IDENTIFIER, `chat.db${suffix}`), { force: true });
});

const TABLE = `Prices:\n\nname | size | note\n--- | ---: | ---\n${Array.from({ length: 700 }, (_, i) => `model ${i} | ${i} GB | **fast** \`q${i}\``).join('\n')}\nEND-OF-TABLE`;
const LIST = `Steps:\n\n${Array.from({ length: 900 }, (_, i) => `- step ${i} of the long list`).join('\n')}\n- END-OF-LIST`;

/** Opens the conversation of the long table (it opens at its end). */
async function openTableSession(b) {
  const row = await b.$('//div[@data-testid="session-row"][contains(., "the long table")]');
  await waitFor(() => row.isExisting(), 'the session of the long table', 60000);
  await row.click();
  await waitFor(
    async () => (await row.getAttribute('aria-current')) === 'true' && (await b.$('[data-testid=message-assistant]').isExisting()),
    'the session of the long table open',
    30000,
  );
}

async function launch(config = {}) {
  if (session) await session.end();
  session = await startChatProgram(fake.base, config);
  return session.browser;
}

/** The last answer's tables and lists: how many, with how many rows and items, and any raw table text left. */
const answerShape = (b) =>
  b.execute(() => {
    const bodies = document.querySelectorAll('[data-testid=message-body]');
    const body = bodies[bodies.length - 1];
    return {
      tables: body.querySelectorAll('table').length,
      rows: body.querySelectorAll('tbody tr').length,
      lists: body.querySelectorAll('ul').length,
      items: body.querySelectorAll('li').length,
      rawPipes: [...body.querySelectorAll('p')].filter((p) => p.textContent.includes(' | ')).length,
    };
  });

test('long tables and lists draw as one, and a large attachment opens in the viewer at once', async (t) => {
  fake = await startFake();
  const { control } = fake;
  let b = await launch();
  await openChat(b);

  await t.test('a 700-row table without outer pipes is one table, a 900-item list one list', async () => {
    await newChat(b, 'phi3:mini');
    await control({ tokenRate: 1e6, replies: [TABLE, LIST] });
    await send(b, 'the long table');
    await waitForAnswerEnd(b, 'the table to end', 120000);
    // The answer is drawn as it comes near the view: all of it once scrolled through.
    await waitFor(async () => (await answerShape(b)).rows > 0, 'the table drawn', 60000);
    // The answer's own end is in view: its last group is drawn.
    const table = await answerShape(b);
    assert.equal(table.tables, 1, JSON.stringify(table));
    assert.equal(table.rawPipes, 0, JSON.stringify(table));
    await newChat(b, 'phi3:mini');
    await send(b, 'the long list');
    await waitForAnswerEnd(b, 'the list to end', 120000);
    await waitFor(async () => (await answerShape(b)).items > 0, 'the list drawn', 60000);
    const list = await answerShape(b);
    assert.equal(list.lists, 1, JSON.stringify(list));
    assert.equal(list.items, 901, JSON.stringify(list));
  });

  await t.test('the whole table counts its 700 rows once reopened', async () => {
    await openTableSession(b);
    await waitFor(async () => (await answerShape(b)).tables === 1, 'the table drawn', 60000);
    // Scrolled through from its top, every part of the answer is drawn once.
    const rows = await b.executeAsync((done) => {
      const sc = document.querySelector('[data-virtuoso-scroller]');
      const seen = new Set();
      let top = 0;
      const step = () => {
        for (const tr of document.querySelectorAll('[data-testid=message-body] tbody tr')) seen.add(tr.firstElementChild?.textContent);
        for (const p of document.querySelectorAll('[data-testid=message-body] p')) if (p.textContent.includes(' | ')) seen.add('RAW');
        if (top > sc.scrollHeight) return done([...seen]);
        top += sc.clientHeight * 0.8;
        sc.scrollTop = top;
        setTimeout(step, 150);
      };
      sc.scrollTop = 0;
      setTimeout(step, 300);
    });
    assert.ok(!rows.includes('RAW'), 'no table row is left as raw text');
    assert.equal(rows.filter((r) => r?.startsWith('model ')).length, 700);
  });

  const json = join(files, 'large.json');
  const lines = [];
  for (let i = 0, size = 0; size < 1_040_000; i++) {
    const line = `  {"id": ${i}, "name": "item number ${i}", "tags": ["a", "b", null], "ok": ${i % 2 === 0}},`;
    lines.push(line);
    size += line.length + 1;
  }
  writeFileSync(json, `[\n${lines.join('\n')}\n  {}\n]\n`);

  const openViewer = async () => {
    await newChat(b, 'phi3:mini');
    await (await b.$('[data-testid=attachment-button]')).click();
    await (await b.$('[data-testid=upload-text-file]')).click();
    await chooseFile(json);
    await waitFor(() => b.$('[data-testid=composer-attachments] [data-testid=file-card]').isExisting(), 'the file chip', 60000);
    await (await b.$('[data-testid=composer-attachments] [data-testid=file-card]')).click();
    await waitFor(() => b.$('[data-testid=file-viewer-code] [data-file-piece=highlighted]').isExisting(), 'the first lines highlighted', 60000);
  };

  await t.test('a 1 MiB JSON attachment opens with the lines in view drawn and highlighted', async () => {
    await openViewer();
    const pieces = await b.execute(() => {
      const all = [...document.querySelectorAll('[data-testid=file-viewer-code] [data-file-piece]')];
      return { all: all.length, far: all.filter((p) => p.dataset.filePiece === 'far').length, first: all[0].textContent.slice(0, 40) };
    });
    assert.ok(pieces.far > pieces.all - 5, `only pieces near the view are drawn: ${JSON.stringify(pieces)}`);
    assert.match(pieces.first, /^1\[2 {2}\{"id": 0/);
    // Its end, far below, is drawn and highlighted once it is scrolled to.
    await b.execute(() => {
      const area = document.querySelector('[data-testid=file-viewer-code]').parentElement;
      area.scrollTop = area.scrollHeight;
    });
    await waitFor(
      () => b.execute(() => {
        const pieces = [...document.querySelectorAll('[data-testid=file-viewer-code] [data-file-piece]')];
        return pieces.at(-1).dataset.filePiece === 'highlighted' && pieces.at(-1).textContent.includes('"item number');
      }),
      'the end highlighted',
      60000,
    );
  });

  const QUESTION = `Pasted document ${Array.from({ length: 1200 }, (_, i) => `paragraph ${i} with **bold**, \`code\` and [a link](https://example.com/${i}) in it.`).join('\n\n')} END-OF-QUESTION`;
  const pasteAndSend = async (text) => {
    await b.execute((value) => {
      const el = document.querySelector('[data-testid=composer-input]');
      el.focus();
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }, text);
    await waitFor(() => b.$('[data-testid=composer-send]').isEnabled(), 'the send button', 60000);
    await (await b.$('[data-testid=composer-send]')).click();
  };
  const openQuestionSession = async () => {
    const row = await b.$('//div[@data-testid="session-row"][contains(., "Pasted document")]');
    await waitFor(() => row.isExisting(), 'the session of the pasted document', 60000);
    await row.click();
    await waitFor(async () => (await row.getAttribute('aria-current')) === 'true', 'the pasted document open', 60000);
  };

  await t.test('a pasted question of 100 KB is drawn whole in its row, and the answer follows it', async () => {
    await b.keys('Escape');
    await newChat(b, 'phi3:mini');
    await control({ replies: ['Read it. END-OF-ANSWER'] });
    await pasteAndSend(QUESTION);
    await waitForAnswerEnd(b, 'the answer to end', 60000);
    await waitFor(async () => (await b.execute(() => document.body.textContent.includes('END-OF-ANSWER'))), 'the answer in view', 60000);
    // Scrolled to the question's end: its last words are there, in blocks of its own.
    await b.execute(() => document.querySelector('[data-testid=message-user]')?.scrollIntoView({ block: 'end' }));
    const shown = await b.execute(() => {
      const blocks = [...document.querySelectorAll('[data-testid=message-user] [data-testid=long-text-block]')];
      return { blocks: blocks.length, text: blocks.map((e) => e.textContent).join('\n') };
    });
    assert.ok(shown.blocks > 10, `blocks: ${shown.blocks}`);
    assert.equal(shown.text, QUESTION);
  });

  for (const [name, config, chatLabel] of [
    ['light', {}, 'Chat'],
    ['dark', { theme: 'dark' }, 'Chat'],
    ['zh', { language: 'zh' }, '对话'],
  ]) {
    await t.test(`screenshots of the long table and the viewer, ${name}`, async () => {
      if (name !== 'light') {
        b = await launch(config);
        await openChat(b, chatLabel);
      } else {
        await b.keys('Escape');
      }
      for (const [w, h] of [[1180, 760], [800, 560]]) {
        await b.setWindowSize(w, h).catch(() => {});
        await openTableSession(b);
        await sleep(1500);
        await screenshot(b, `long-table-${name}-${w}`);
        await openViewer();
        await sleep(800);
        await screenshot(b, `file-viewer-large-${name}-${w}`);
        await b.keys('Escape');
        await openQuestionSession();
        await b.execute(() => document.querySelector('[data-testid=message-user]')?.scrollIntoView({ block: 'end' }));
        await sleep(1000);
        await screenshot(b, `long-question-${name}-${w}`);
      }
      await b.setWindowSize(1180, 760).catch(() => {});
    });
  }
});

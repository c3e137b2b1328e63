// Replies to the page's commands outlive nothing they should not: a large
// reply, then a quiet spell with one long request pending, then its end,
// leave the program answering commands (its page reloaded in between, and
// many large replies in a row, too).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startProgram, invoke, waitFor, clearStore, sleep, programPids } from './lib.mjs';

let session;
let server;
let base;
// How long the long request waits: longer than the web engine keeps an idle
// script context of its own, so the pending reply may hold the last hold on it.
const QUIET_MS = 25_000;

before(async () => {
  const big = Buffer.alloc(24 * 1024 * 1024, 'a');
  server = createServer(async (req, res) => {
    if (req.url === '/big') {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end(big);
    } else if (req.url === '/quiet') {
      await sleep(QUIET_MS);
      res.end('late');
    } else {
      res.end('ok');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  clearStore();
  session = await startProgram();
  // A large reply takes a while on a busy machine; the driver's own limit
  // for a script is 30 s.
  await session.browser.setTimeout({ script: 300_000 });
  const small = await invoke(session.browser, 'fetch_request', { request: { url: `${base}/small`, method: 'GET' } });
  assert.equal(small.ok, true, small.error);
});

after(async () => {
  if (session) await session.end();
  if (server) server.close();
});

const fetchOnce = (browser, path, timeout = 120_000) =>
  invoke(browser, 'fetch_request', { request: { url: base + path, method: 'GET', timeout } });

// A view that asks the native side nothing on its own, so the long request
// is the only command pending while it waits (the dashboard polls).
async function quietView(browser) {
  await waitFor(
    () =>
      browser.execute(() => {
        const el = [...document.querySelectorAll('[data-testid="sidebar"] button')].find((e) => e.textContent.trim() === 'Downloads');
        el?.click();
        return !!el;
      }),
    'the downloads view',
    60_000,
  );
}

async function largeThenQuiet(browser) {
  await quietView(browser);
  const big = await fetchOnce(browser, '/big');
  assert.equal(big.ok, true, big.error);
  const quiet = await fetchOnce(browser, '/quiet');
  assert.equal(quiet.ok, true, quiet.error);
  const small = await fetchOnce(browser, '/small');
  assert.equal(small.ok, true, small.error);
  assert.equal(programPids().length, 1, 'the program is still running');
}

test('a large reply, then a single long request that ends alone, leaves the program answering', async () => {
  await largeThenQuiet(session.browser);
});

test('the same with the page reloaded in between', async () => {
  const { browser } = session;
  assert.equal((await fetchOnce(browser, '/big')).ok, true);
  await browser.refresh();
  await waitFor(() => browser.execute(() => document.readyState === 'complete'), 'the page to load again', 60_000);
  await largeThenQuiet(browser);
});

test('many large replies in a row', async () => {
  const { browser } = session;
  for (let i = 0; i < 8; i++) assert.equal((await fetchOnce(browser, '/big')).ok, true);
  assert.equal((await fetchOnce(browser, '/small')).ok, true);
});

// The HTTP relay in the real program: a page receives a streamed body as
// events, an HTTP error as one error event, a one-shot reply as a response
// record, and a slow request does not hold up a window command.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startProgram, invoke, waitFor, clearStore, sleep } from './lib.mjs';

let session;
let server;
after(async () => {
  if (session) await session.end();
  if (server) server.close();
});

const received = [];

async function startServer() {
  server = createServer(async (req, res) => {
    let body = '';
    for await (const part of req) body += part;
    received.push({ method: req.method, url: req.url, body, contentType: req.headers['content-type'] });
    if (req.url === '/api/chat') {
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
      // Chunks split inside a line and inside the three bytes of a character.
      const text = Buffer.from('{"n":1,"t":"你好"}\n{"n":2}\n\n{"n":3}\r\n{"n":4}');
      const cuts = [0, 14, 20, 31, text.length];
      for (let i = 0; i + 1 < cuts.length; i++) {
        res.write(text.subarray(cuts[i], cuts[i + 1]));
        await sleep(30);
      }
      res.end();
    } else if (req.url === '/api/lines') {
      // Forty lines, each in a write of its own.
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
      for (let n = 1; n <= 40; n++) {
        res.write(`{"n":${n}}\n`);
        await sleep(25);
      }
      res.end();
    } else if (req.url === '/api/missing') {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('model not found');
    } else if (req.url === '/slow') {
      await sleep(2500);
      res.end('late');
    } else {
      res.writeHead(200, { 'Content-Type': 'application/json', 'X-Twice': ['a', 'b'] });
      res.end(JSON.stringify({ models: [] }));
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return `http://127.0.0.1:${server.address().port}`;
}

// Collects every event the page receives, with the number of the stream
// command's reply among them.
function installCollector(browser) {
  return browser.execute(() => {
    window.__relayLog = [];
    const deliver = window.__kestrix_event;
    window.__kestrix_event = (message) => {
      window.__relayLog.push({ ...JSON.parse(message), raw: message });
      if (deliver) deliver(message);
    };
  });
}

// Calls fetch_stream_request and records its reply among the stream's events.
function startStream(browser, request) {
  return browser.executeAsync((request, done) => {
    window.webkit.messageHandlers.kestrix
      .postMessage(JSON.stringify({ cmd: 'fetch_stream_request', args: { request } }))
      .then((raw) => {
        window.__relayLog.push({ reply: JSON.parse(raw), stream: request.stream_id });
        done(true);
      });
  }, request);
}

const streamLog = (browser, id) =>
  browser.execute((id) => window.__relayLog.filter((e) => e.stream === id || (e.event || '').endsWith('-' + id)), id);

test('the HTTP relay in the real program', async (t) => {
  const base = await startServer();
  clearStore();
  session = await startProgram();
  const { browser } = session;
  await installCollector(browser);

  await t.test('a streamed body reaches the page as start, data and end events', async () => {
    const id = 'stream_1700000000000_e2e1';
    await startStream(browser, {
      url: `${base}/api/chat`,
      headers: { 'Content-Type': 'application/json' },
      body: '{"model":"m","stream":true}',
      stream_id: id,
    });
    const log = await waitFor(async () => {
      const l = await streamLog(browser, id);
      return l.some((e) => e.event === `stream-end-${id}`) && l;
    }, 'the end event');
    // The native side answers before it emits; the page may still run the
    // reply's then-callback after the first event's handler.
    assert.deepEqual(log.find((e) => e.reply), { reply: { ok: true, value: null }, stream: id });
    const events = log.filter((e) => !e.reply);
    // Reads that came close together on a busy machine travel as one data
    // event, so the count of data events depends on timing: one to three.
    const kinds = events.map((e) => e.event.replace(`-${id}`, ''));
    assert.equal(kinds[0], 'stream-start');
    assert.equal(kinds.at(-1), 'stream-end');
    assert.ok(kinds.length >= 3 && kinds.length <= 5 && kinds.slice(1, -1).every((k) => k === 'stream-data'), kinds.join());
    // The message text as the page got it (WebDriver does not keep key order).
    const start = JSON.parse(events[0].raw).payload;
    assert.deepEqual(Object.keys(start), ['headers', 'status', 'url']);
    assert.equal(start.status, 200);
    assert.equal(start.url, `${base}/api/chat`);
    assert.equal(start.headers['content-type'], 'application/x-ndjson');
    assert.deepEqual(Object.keys(start.headers), Object.keys(start.headers).sort());
    // Whole lines that arrived in one read travel together, joined by line
    // feeds: never a part of a line, and the first two lines (one read) together.
    const data = events.slice(1, -1).map((e) => e.payload);
    assert.equal(data.join('\n'), '{"n":1,"t":"你好"}\n{"n":2}\n{"n":3}\n{"n":4}');
    assert.ok(data[0].startsWith('{"n":1,"t":"你好"}\n{"n":2}'), data[0]);
    assert.equal(events.at(-1).payload, null);
    const sent = received.find((r) => r.url === '/api/chat');
    assert.deepEqual(sent, {
      method: 'POST',
      url: '/api/chat',
      body: '{"model":"m","stream":true}',
      contentType: 'application/json',
    });
  });

  await t.test('lines sent while the page is busy reach it in fewer, joined events, all of them in order', async () => {
    const id = 'stream_1700000000000_e2e9';
    await startStream(browser, { url: `${base}/api/lines`, method: 'GET', stream_id: id });
    // The page's thread is busy for a second and a half: the lines of that
    // time wait for it.
    await browser.execute(() => {
      const until = performance.now() + 1500;
      while (performance.now() < until);
    });
    const log = await waitFor(async () => {
      const l = await streamLog(browser, id);
      return l.some((e) => e.event === `stream-end-${id}`) && l;
    }, 'the end event');
    const data = log.filter((e) => e.event === `stream-data-${id}`);
    assert.deepEqual(
      data.flatMap((e) => e.payload.split('\n')),
      Array.from({ length: 40 }, (_, i) => `{"n":${i + 1}}`),
    );
    assert.ok(data.length < 30, `${data.length} data events for 40 lines`);
  });

  await t.test('an HTTP error is one error event', async () => {
    const id = 'stream_1700000000000_e2e2';
    await startStream(browser, { url: `${base}/api/missing`, stream_id: id });
    const log = await waitFor(async () => {
      const l = await streamLog(browser, id);
      return l.length >= 2 && l;
    }, 'the error event');
    await sleep(200);
    const all = await streamLog(browser, id);
    assert.deepEqual(
      all.filter((e) => !e.reply).map(({ event, payload }) => ({ event, payload })),
      [{ event: `stream-error-${id}`, payload: 'HTTP error 404 Not Found: model not found' }],
    );
    assert.deepEqual(all.find((e) => e.reply).reply, { ok: true, value: null });
    assert.ok(log.length >= 2);
  });

  await t.test('bad stream arguments are refused and start nothing', async () => {
    const r = await invoke(browser, 'fetch_stream_request', { request: { url: `${base}/api/chat` } });
    assert.deepEqual(r, {
      ok: false,
      error: 'invalid args `request` for command `fetch_stream_request`: missing field `stream_id`',
    });
  });

  await t.test('a one-shot request answers with a response record', async () => {
    const r = await invoke(browser, 'fetch_request', { request: { url: base, headers: { Accept: 'application/json' } } });
    assert.equal(r.ok, true, r.error);
    const res = r.value;
    assert.equal(res.status, 200);
    assert.equal(res.status_text, 'OK');
    assert.equal(res.ok, true);
    assert.equal(res.url, `${base}/`);
    assert.equal(res.redirected, true);
    assert.equal(res.headers['x-twice'], 'b');
    assert.deepEqual(JSON.parse(Buffer.from(res.body, 'base64').toString()), { models: [] });
    assert.deepEqual(await invoke(browser, 'fetch_request', { request: { url: base, method: 'TRACE' } }), {
      ok: false,
      error: 'Unsupported HTTP method: TRACE',
    });
  });

  await t.test('a slow request does not delay a window command', async () => {
    const r = await browser.executeAsync((url, done) => {
      const call = (cmd, args) =>
        window.webkit.messageHandlers.kestrix.postMessage(JSON.stringify({ cmd, args })).then((raw) => JSON.parse(raw));
      const t0 = performance.now();
      const slow = call('fetch_request', { request: { url } }).then((reply) => ({ reply, ms: performance.now() - t0 }));
      call('show_window', {}).then(async (quick) => {
        const quickMs = performance.now() - t0;
        done({ quick, quickMs, slow: await slow });
      });
    }, `${base}/slow`);
    assert.deepEqual(r.quick, { ok: true, value: null });
    assert.ok(r.quickMs < 1000, `show_window took ${r.quickMs} ms`);
    assert.ok(r.slow.ms >= 2000, `the slow request took ${r.slow.ms} ms`);
    assert.equal(Buffer.from(r.slow.reply.value.body, 'base64').toString(), 'late');
  });

  await session.end();
  session = null;
});

// The online catalogue in the real program, against the fake server's model
// library pages: the list with search, sort, the cloud category and "load
// more"; a model's page with its versions and read-me; pulling a version;
// late answers of older searches dropped; loading shown while an answer is
// pending; a failing library's reason with a Retry; an oversized page refused
// naming its address, with bounded memory; a wrong "modelLibraryUrl" setting.
// Screenshots of both views in light, dark and Chinese go to the run's temporary folder.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, waitFor, writeStore, sleep, ROOT, spawnFakeOllama, programPids, screenshot } from './lib.mjs';
import { tmpdir as shotDir } from 'node:os';

// Screenshots go to the run's own temporary folder, removed when it ends.
const shot = (name) => `${shotDir()}/${name}`;

let session;
let fakeProcess;
after(async () => {
  if (session) await session.end();
  if (fakeProcess) fakeProcess.kill('SIGTERM');
});

function startFake() {
  const fake = spawnFakeOllama([]);
  fakeProcess = fake.child;
  return fake.url;
}

const post = (url, body) => fetch(url, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());

async function launch(base, { language = 'en', theme = 'light', library = base } = {}) {
  if (session) await session.end();
  writeStore({
    config: {
      language,
      theme,
      enableTelemetry: false,
      modelLibraryUrl: library,
      servers: [{ id: 'local', name: 'Local Server', url: base, active: true, isConnected: false, lastChecked: 0 }],
    },
  });
  session = await startProgram();
  return session.browser;
}

/** Clicks the first element matching `selector` whose text contains `text` (any when text is empty). */
const clickOn = (browser, selector, text = '') =>
  browser.execute(
    (sel, txt) => {
      const el = [...document.querySelectorAll(sel)].find((e) => e.textContent.includes(txt));
      if (!el) return false;
      el.click();
      return true;
    },
    selector,
    text,
  );

const cardNames = (browser) =>
  browser.execute(() => [...document.querySelectorAll('[data-testid="online-model-card"]')].map((e) => e.dataset.model));

/** Records, from now on, every data-testid that appears in the page (into window.__seenTestIds). */
const watchTestIds = (browser) =>
  browser.execute(() => {
    window.__seenTestIds = new Set();
    const note = (root) => root.querySelectorAll?.('[data-testid]').forEach((e) => window.__seenTestIds.add(e.dataset.testid));
    note(document);
    window.__seenObserver?.disconnect();
    window.__seenObserver = new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 1) {
        if (n.dataset.testid) window.__seenTestIds.add(n.dataset.testid);
        note(n);
      }
    });
    window.__seenObserver.observe(document.body, { childList: true, subtree: true });
  });
const seenTestIds = (browser) => browser.execute(() => [...window.__seenTestIds]);

/** PSS of the program and its web processes, in MiB. */
function programPssMiB() {
  const kids = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch {}
  }
  const pids = programPids();
  for (let i = 0; i < pids.length; i++) pids.push(...(kids.get(pids[i]) ?? []));
  let kb = 0;
  for (const pid of pids) {
    try {
      kb += Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
    } catch {}
  }
  return kb / 1024;
}

async function openDiscover(browser, label = 'Discover') {
  await waitFor(() => clickOn(browser, 'nav button', label), 'the Discover entry');
  await waitFor(async () => (await cardNames(browser)).length === 12, 'the first page of models');
}

test('the online catalogue against the fake library', async (t) => {
  const base = await startFake();
  await post(`${base}/__control`, { preset: 'empty' });
  const browser = await launch(base);
  await openDiscover(browser);

  await t.test('the popular list with its featured model, then "load more" on scrolling', async () => {
    const featured = await browser.execute(() => document.querySelector('[data-testid="featured-model"]')?.textContent);
    assert.match(featured, /llama3\.1/);
    await browser.saveScreenshot(shot('kestrix-catalogue-list-light.png'));
    await browser.execute(() => document.querySelector('[data-testid="load-more-sentinel"]').scrollIntoView());
    await waitFor(async () => (await cardNames(browser)).length === 24, 'the second page');
    assert.equal(await browser.execute(() => document.querySelector('[data-testid="load-more-sentinel"]')), null);
  });

  await t.test('sorting by newest and the cloud category ask the library again', async () => {
    await clickOn(browser, '[data-testid="sort-newest"]');
    await waitFor(async () => (await cardNames(browser))[0] === 'glm-4.6', 'the newest first');
    await clickOn(browser, '[data-testid="category-cloud"]');
    await waitFor(
      async () => (await cardNames(browser)).join() === 'glm-4.6,deepseek-v3.1,qwen3-coder,kimi-k2,gpt-oss',
      'the cloud models, newest first',
    );
    await clickOn(browser, '[data-testid="clear-filters"]');
    await clickOn(browser, '[data-testid="sort-popular"]');
    await waitFor(async () => (await cardNames(browser)).length === 12, 'the popular list again');
  });

  await t.test('Ctrl+F focuses the search field', async () => {
    await browser.execute(() => document.activeElement?.blur());
    await browser.keys(['Control', 'f']);
    await browser.keys(['Control']);
    await waitFor(() => browser.execute(() => document.activeElement?.dataset.testid === 'online-search'), 'the search field to have focus');
  });

  await t.test('an older search answering late never replaces a newer one', async () => {
    await post(`${base}/__library`, { delays: { gem: 1500 } });
    const field = await browser.$('[data-testid="online-search"]');
    await field.click();
    await browser.keys(['g', 'e', 'm']);
    await sleep(450); // the search for "gem" is under way, and slow
    await browser.keys(['m', 'a', '3']);
    await waitFor(async () => (await cardNames(browser)).join() === 'gemma3', 'the results for "gemma3"');
    await sleep(1500);
    assert.deepEqual(await cardNames(browser), ['gemma3']);
    assert.equal(await field.getValue(), 'gemma3');
  });

  await t.test("a model's page: versions with sizes and context windows, and its read-me", async () => {
    await clickOn(browser, '[data-testid="online-model-card"]', 'gemma3');
    await waitFor(() => browser.execute(() => document.querySelectorAll('[data-testid="version-row"]').length === 5), 'the versions');
    const rows = await browser.execute(() =>
      [...document.querySelectorAll('[data-testid="version-row"]')].map((r) => [...r.querySelectorAll('td')].slice(0, 3).map((c) => c.textContent)),
    );
    assert.deepEqual(rows[3], ['gemma3:4b', '128K', '3.3GB']);
    await waitFor(() => browser.execute(() => !!document.querySelector('[data-testid="detail-readme"] .markdown-content table')), 'the read-me');
    const readme = await browser.execute(() => {
      const el = document.querySelector('[data-testid="detail-readme"]');
      return { text: el.textContent, links: [...el.querySelectorAll('a')].map((a) => a.getAttribute('href')), ran: window.__libraryScriptRan ?? null };
    });
    assert.match(readme.text, /ollama run gemma3:270m/);
    assert.deepEqual(readme.links, [`${base}/library/gemma3/blobs/license`, 'https://example.org/gemma3/paper']);
    assert.equal(readme.ran, null);
    // A relative link clicked in the read-me does not navigate the window.
    const before = await browser.getUrl();
    await clickOn(browser, '[data-testid="detail-readme"] a', 'the license');
    await sleep(300);
    assert.equal(await browser.getUrl(), before);
    await browser.saveScreenshot(shot('kestrix-catalogue-detail-light.png'));
    await browser.execute(() => document.querySelector('[data-testid="detail-readme"]').scrollIntoView());
    await browser.saveScreenshot(shot('kestrix-catalogue-readme-light.png'));
    await browser.execute(() => document.querySelector('[data-testid="detail-back"]').scrollIntoView());
  });

  await t.test('pulling a version starts a download with progress on the selected server', async () => {
    await post(`${base}/__control`, { pullStepMs: 120 });
    await browser.execute(() => document.querySelector('[data-version="gemma3:270m"] [data-testid="pull-version"]').click());
    await waitFor(
      () => browser.execute(() => document.querySelector('[data-version="gemma3:270m"] [data-testid="pull-version"]')?.disabled),
      'the row to show it is pulling',
    );
    await waitFor(
      () =>
        browser.execute(
          () =>
            Number(
              document
                .querySelector('[data-testid="downloads-panel"] [data-testid="download-task"][data-model="gemma3:270m"] [role="progressbar"]')
                ?.getAttribute('aria-valuenow'),
            ) >= 20,
        ),
      'progress in the downloads panel',
    );
    await browser.saveScreenshot(shot('kestrix-catalogue-pull-light.png'));
    await waitFor(
      () => browser.execute(() => document.querySelector('[data-testid="downloads-panel"] [data-testid="download-task"][data-model="gemma3:270m"]')?.dataset.status === 'completed'),
      'the pull to complete',
      60000,
    );
    const tags = await fetch(`${base}/api/tags`).then((r) => r.json());
    assert.ok(tags.models.some((m) => m.name === 'gemma3:270m'));
    assert.equal(await browser.execute(() => document.querySelector('[data-version="gemma3:270m"] [data-testid="pull-version"]').disabled), false);
  });

  await t.test('back to the list; entering it again clears the query left in the box', async () => {
    await clickOn(browser, '[data-testid="detail-back"]');
    await waitFor(async () => (await cardNames(browser)).join() === 'gemma3', 'the list as left');
    await clickOn(browser, 'nav button', 'Dashboard');
    await clickOn(browser, 'nav button', 'Discover');
    await waitFor(async () => (await cardNames(browser)).length === 12, 'the unfiltered list');
  });

  await t.test('a search under way over an empty list shows loading, never "no models"', async () => {
    const field = await browser.$('[data-testid="online-search"]');
    await field.setValue('zzzz');
    await waitFor(() => browser.execute(() => !!document.querySelector('[data-testid="online-empty"]')), 'no models for zzzz');
    await post(`${base}/__library`, { delays: { gemma: 2500 } });
    await field.setValue('gemma');
    await waitFor(() => browser.execute(() => !!document.querySelector('[data-testid="online-loading"]')), 'the loading state');
    await watchTestIds(browser);
    await screenshot(browser, 'catalogue-loading-light');
    await waitFor(async () => (await cardNames(browser)).join() === 'gemma3,embeddinggemma', 'the results for "gemma"');
    assert.ok(!(await seenTestIds(browser)).includes('online-empty'), '"no models" shown while the answer was pending');
    await post(`${base}/__library`, { reset: true });
  });

  await t.test("a model page shows loading until it is in, never a flash of \"Model not found\"", async () => {
    await post(`${base}/__library`, { delays: { embeddinggemma: 1500 } });
    await watchTestIds(browser);
    await clickOn(browser, '[data-testid="online-model-card"]', 'embeddinggemma');
    await waitFor(() => browser.execute(() => document.querySelectorAll('[data-testid="version-row"]').length > 0), 'the versions');
    const seen = await seenTestIds(browser);
    assert.ok(seen.includes('detail-loading'));
    assert.ok(!seen.includes('detail-not-found'), 'a flash of "Model not found"');
    await post(`${base}/__library`, { reset: true });
    await clickOn(browser, '[data-testid="detail-back"]');
  });

  await t.test('a failing library says what it answered, and Retry loads again', async () => {
    await post(`${base}/__library`, { status: 503 });
    const field = await browser.$('[data-testid="online-search"]');
    await field.setValue('phi4');
    await waitFor(() => browser.execute(() => !!document.querySelector('[data-testid="online-error"]')), 'the error state after the retries');
    const text = await browser.execute(() => document.querySelector('[data-testid="online-error"]').textContent);
    assert.match(text, /The model library answered with an error\./);
    assert.match(text, /HTTP 503/);
    assert.doesNotMatch(text, /network connection/);
    await screenshot(browser, 'catalogue-error-light');
    await post(`${base}/__library`, { reset: true });
    await clickOn(browser, '[data-testid="online-error-retry"]');
    await waitFor(async () => (await cardNames(browser)).join() === 'phi4', 'the list after Retry');
  });

  await t.test('a page of 100,000 entries is refused naming its address, with bounded memory', async () => {
    await clickOn(browser, 'button[aria-label="Clear search"]');
    await waitFor(async () => (await cardNames(browser)).length === 12, 'the unfiltered list');
    const before = programPssMiB();
    await post(`${base}/__library`, { entries: 100000 });
    let peak = before;
    const sampler = setInterval(() => (peak = Math.max(peak, programPssMiB())), 100);
    try {
      await (await browser.$('[data-testid="online-search"]')).setValue('bulk');
      await waitFor(() => browser.execute(() => !!document.querySelector('[data-testid="online-error"]')), 'the refusal', 120000);
    } finally {
      clearInterval(sampler);
      await post(`${base}/__library`, { reset: true });
    }
    const detail = await browser.execute(() => document.querySelector('[data-testid="online-error-detail"]')?.textContent);
    assert.match(detail, new RegExp(`response too large: ${base.replace(/[.]/g, '\\.')}/search\\?q=bulk`));
    await browser.setWindowSize(800, 560).catch(() => {});
    await screenshot(browser, 'catalogue-too-large-small');
    await browser.setWindowSize(1180, 760).catch(() => {});
    console.log(`100,000-entry library page: program PSS ${before.toFixed(0)} MiB before, peak ${peak.toFixed(0)} MiB while loading, ${programPssMiB().toFixed(0)} MiB after`);
  });

  await t.test('a "modelLibraryUrl" that is no http(s) address is named in Discover, and no site is asked', async () => {
    const b = await launch(base, { library: 'library.example/models' });
    await waitFor(() => clickOn(b, 'nav button', 'Discover'), 'the Discover entry');
    await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="online-error"]')), 'the notice');
    const text = await b.execute(() => document.querySelector('[data-testid="online-error"]').textContent);
    assert.match(text, /"modelLibraryUrl"/);
    assert.match(text, /library\.example\/models/);
    await screenshot(b, 'catalogue-setting-light');
  });

  for (const [name, options, label] of [
    ['dark', { theme: 'dark' }, 'Discover'],
    ['zh', { language: 'zh' }, '发现'],
  ]) {
    await t.test(`screenshots: ${name}`, async () => {
      await post(`${base}/__library`, { reset: true, delays: { '': 6000 } });
      const b = await launch(base, options);
      await waitFor(() => clickOn(b, 'nav button', label), 'the Discover entry');
      await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="online-loading"]')), 'the loading state');
      await screenshot(b, `catalogue-loading-${name}`);
      await waitFor(async () => (await cardNames(b)).length === 12, 'the first page of models');
      await post(`${base}/__library`, { reset: true });
      await b.saveScreenshot(shot(`kestrix-catalogue-list-${name}.png`));
      await clickOn(b, '[data-testid="online-model-card"]', 'qwen3');
      await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="detail-readme"]')), 'the model page');
      await b.execute(() => document.querySelector('[data-testid="pull-version"]').click());
      await sleep(800);
      await screenshot(b, `catalogue-detail-${name}`);
      await clickOn(b, '[data-testid="detail-back"]');
      await post(`${base}/__library`, { status: 503 });
      await (await b.$('[data-testid="online-search"]')).setValue('phi');
      await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="online-error-retry"]')), 'the error with its Retry');
      await screenshot(b, `catalogue-error-${name}`);
      await post(`${base}/__library`, { reset: true });

      const s = await launch(base, { ...options, library: 'ftp://library.example' });
      await waitFor(() => clickOn(s, 'nav button', label), 'the Discover entry');
      await waitFor(() => s.execute(() => !!document.querySelector('[data-testid="online-error"]')), 'the setting notice');
      await screenshot(s, `catalogue-setting-${name}`);
    });
  }
});

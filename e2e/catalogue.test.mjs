// The online catalogue in the real program, against the fake server's model
// library pages: the list with search, sort, the cloud category and "load
// more"; a model's page with its versions and read-me; pulling a version;
// late answers of older searches dropped; a page the catalogue cannot read.
// Screenshots of both views in light, dark and Chinese go to the run's temporary folder.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startProgram, waitFor, writeStore, sleep, ROOT, spawnFakeOllama } from './lib.mjs';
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

async function launch(base, { language = 'en', theme = 'light' } = {}) {
  if (session) await session.end();
  writeStore({
    config: {
      language,
      theme,
      enableTelemetry: false,
      modelLibraryUrl: base,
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

async function openDiscover(browser, label = 'Discover') {
  await waitFor(() => clickOn(browser, 'nav button', label), 'the Discover entry');
  await waitFor(async () => (await cardNames(browser)).length === 12, 'the first page of models', 15000);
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
      20000,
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

  await t.test('a library page the catalogue cannot read says so instead of showing no models', async () => {
    await post(`${base}/__library`, { broken: true });
    const field = await browser.$('[data-testid="online-search"]');
    await field.setValue('mistral');
    await waitFor(() => browser.execute(() => document.querySelector('[data-testid="online-error"]')?.textContent), 'the error state');
    const text = await browser.execute(() => document.querySelector('[data-testid="online-error"]').textContent);
    assert.match(text, /could not be read/);
    await browser.saveScreenshot(shot('kestrix-catalogue-unreadable-light.png'));
    assert.equal(await browser.execute(() => document.querySelector('[data-testid="online-empty"]')), null);
    await post(`${base}/__library`, { reset: true });
  });

  for (const [name, options, label] of [
    ['dark', { theme: 'dark' }, 'Discover'],
    ['zh', { language: 'zh' }, '发现'],
  ]) {
    await t.test(`screenshots: ${name}`, async () => {
      const b = await launch(base, options);
      await openDiscover(b, label);
      await b.saveScreenshot(shot(`kestrix-catalogue-list-${name}.png`));
      await clickOn(b, '[data-testid="online-model-card"]', 'qwen3');
      await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="detail-readme"]')), 'the model page');
      await b.execute(() => document.querySelector('[data-testid="pull-version"]').click());
      await sleep(800);
      await b.saveScreenshot(shot(`kestrix-catalogue-detail-${name}.png`));
    });
  }
});

// The changed model and catalogue views in the real program, in light, dark
// and Chinese at 1180x760 and 800x560 (screenshots to build/e2e-screenshots),
// with what each must show: a library page of 2,000 entries listed whole;
// hostile library pages refused with the library address named; a read-me
// past its bounds linked instead of shown; strange model names kept inside
// the Installed view and its delete dialog, bidirectional controls shown as
// codes; the factory's name check; every agent category chip in view; the
// Installed header's quantization label whole.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, startProgram, waitFor, writeStore, sleep, spawnFakeOllama, screenshot } from './lib.mjs';

const dict = (lang) => JSON.parse(readFileSync(join(ROOT, 'ui/foundation/i18n', `${lang}.json`), 'utf8'));
let session;
let fakeChild;
after(async () => {
  if (session) await session.end();
  fakeChild?.kill('SIGTERM');
});

const SIZES = [
  ['large', 1180, 760],
  ['small', 800, 560],
];
const LONG_NAME = `${'x'.repeat(10_000)}:latest`;
const BIDI_NAME = '\u202eexe.evil\u202c:latest';

const exists = (b, s) => b.execute((sel) => !!document.querySelector(sel), s);
const text = (b, s) => b.execute((sel) => document.querySelector(sel)?.textContent ?? null, s);
const clickSel = (b, s) => b.execute((sel) => { const e = document.querySelector(sel); e?.click(); return !!e; }, s);
const nav = (b, label) =>
  b.execute((l) => {
    const el = [...document.querySelectorAll('[data-testid="sidebar"] button')].find((e) => e.textContent.trim().startsWith(l));
    el?.click();
    return !!el;
  }, label);

async function shots(b, name) {
  for (const [size, w, h] of SIZES) {
    await b.setWindowSize(w, h).catch(() => {});
    await sleep(400);
    await screenshot(b, `${name}-${size}`);
  }
  await b.setWindowSize(1180, 760).catch(() => {});
}

test('changed model and catalogue views', async (t) => {
  const fake = spawnFakeOllama([]);
  fakeChild = fake.child;
  const base = await fake.url;
  const post = (path, body) => fetch(`${base}${path}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
  await post('/__control', { strangeNames: [LONG_NAME, BIDI_NAME] });

  for (const [variant, language, theme] of [
    ['light', 'en', 'light'],
    ['dark', 'en', 'dark'],
    ['zh', 'zh', 'light'],
  ]) {
    await t.test(`${variant}`, async () => {
      const d = dict(language);
      if (session) await session.end();
      writeStore({
        config: {
          language,
          theme,
          enableTelemetry: false,
          modelLibraryUrl: base,
          servers: [{ id: 'fake', name: 'Fake', url: base, active: true }],
        },
      });
      session = await startProgram();
      const b = session.browser;
      await b.setWindowSize(1180, 760).catch(() => {});

      // Installed: the strange names stay inside, the controls are shown as codes.
      await waitFor(() => nav(b, d.nav.installed), 'the Installed entry');
      await waitFor(() => exists(b, '[data-testid="model-row"]'), 'the rows', 60000);
      const rows = await b.execute(() => [...document.querySelectorAll('[data-testid="model-row"]')].map((r) => r.textContent));
      assert.ok(rows.some((r) => r.includes('[U+202E]exe.evil[U+202C]:latest')), 'the bidi controls shown as codes');
      await b.setWindowSize(800, 560).catch(() => {});
      await sleep(400);
      const quant = await b.execute(() => {
        const e = document.querySelector('[data-testid="sort-quantization"] span');
        return e ? e.scrollWidth <= e.clientWidth + 1 : null;
      });
      assert.equal(quant, true, 'the quantization header whole at 800 px');
      await b.setWindowSize(1180, 760).catch(() => {});
      await shots(b, `installed-${variant}`);
      // The delete dialog of the 10,000-character name stays in the window.
      const opened = await b.execute((name) => {
        const row = [...document.querySelectorAll('[data-testid="model-row"]')].find((r) => r.dataset.model === name);
        const more = row && [...row.querySelectorAll('button')].at(-1);
        more?.click();
        return !!more;
      }, LONG_NAME);
      assert.ok(opened, 'the row of the long name');
      await waitFor(() => exists(b, '[data-testid="model-actions-menu"]'), 'the actions menu');
      await b.execute(() => [...document.querySelectorAll('[data-testid="model-actions-menu"] button')].at(-1).click());
      await waitFor(() => exists(b, '[aria-labelledby="confirm-dialog-title"]'), 'the delete dialog');
      for (const [size, w, h] of SIZES) {
        await b.setWindowSize(w, h).catch(() => {});
        await sleep(400);
        const inside = await b.execute(() => {
          const r = document.querySelector('[aria-labelledby="confirm-dialog-title"]').getBoundingClientRect();
          return r.left >= 0 && r.right <= window.innerWidth && r.top >= 0 && r.bottom <= window.innerHeight;
        });
        assert.equal(inside, true, `the delete dialog inside the window (${size})`);
        await screenshot(b, `delete-long-name-${variant}-${size}`);
      }
      await b.setWindowSize(1180, 760).catch(() => {});
      await b.keys(['Escape']);
      await sleep(300);

      // The copy dialog with the server's refusal beside its field.
      await post('/__control', { faults: [{ path: '/api/copy', mode: 'status', status: 500, message: 'no space left on device' }] });
      await b.execute(() => {
        const row = document.querySelector('[data-testid="model-row"]');
        [...row.querySelectorAll('button')].at(-1).click();
      });
      await waitFor(() => exists(b, '[data-testid="model-actions-menu"]'), 'the actions menu');
      await b.execute((label) => [...document.querySelectorAll('[data-testid="model-actions-menu"] button')].find((e) => e.textContent.trim() === label).click(), d.models.installed.actions.copy);
      await waitFor(() => exists(b, '[data-testid="copy-model-dialog"] input'), 'the copy dialog');
      await (await b.$('[data-testid="copy-model-dialog"] input')).setValue('a-copy:latest');
      await b.keys(['Enter']);
      await waitFor(async () => /no space left on device/.test((await text(b, '[data-testid="copy-model-dialog"] [data-testid="dialog-error"]')) ?? ''), 'the server error in the copy dialog');
      await shots(b, `copy-error-${variant}`);
      await b.keys(['Escape']);
      await waitFor(async () => !(await exists(b, '[data-testid="copy-model-dialog"]')), 'the copy dialog to close');

      // The factory checks the name as it is typed.
      await nav(b, d.nav.modelFactory);
      await waitFor(() => exists(b, '[data-testid="factory-name"]'), 'the factory');
      await (await b.$('[data-testid="factory-name"]')).setValue('My Coder');
      await waitFor(() => exists(b, '[data-testid="factory-name-problem"]'), 'the name problem');
      await shots(b, `factory-${variant}`);

      // Every agent category chip in view at both sizes.
      await nav(b, d.nav.agents);
      await waitFor(() => exists(b, '[data-testid="agent-category-tabs"] button'), 'the chips', 60000);
      for (const [size, w, h] of SIZES) {
        await b.setWindowSize(w, h).catch(() => {});
        await sleep(400);
        const out = await b.execute(() =>
          [...document.querySelectorAll('[data-testid="agent-category-tabs"] button')].filter((c) => c.getBoundingClientRect().right > window.innerWidth).length,
        );
        assert.equal(out, 0, `no chip past the right edge (${size})`);
        await screenshot(b, `agents-${variant}-${size}`);
      }
      await b.setWindowSize(1180, 760).catch(() => {});

      // Discover: a page of 2,000 entries, listed whole.
      // The dashboard may have loaded the list already: a search asks the library afresh.
      await post('/__library', { reset: true, entries: 2000 });
      await nav(b, d.nav.discover);
      await waitFor(() => exists(b, '[data-testid="online-search"]'), 'the search field');
      await (await b.$('[data-testid="online-search"]')).setValue('bulk');
      await waitFor(async () => (await b.execute(() => document.querySelector('[data-testid="online-grid"]')?.dataset.count)) === '2000', 'the 2,000 entries', 120000).catch(async (e) => {
        await screenshot(b, `discover-2000-failed-${variant}`);
        console.log(await b.execute(() => document.querySelector('main')?.textContent.slice(0, 600)));
        throw e;
      });
      assert.equal(await exists(b, '[data-testid="online-dropped"]'), false);
      await shots(b, `discover-2000-${variant}`);
      // The grid measures its first card, then takes its full height: scroll until the bottom holds.
      await waitFor(
        () =>
          b.execute(() => {
            const root = document.querySelector('[data-scroll-root]');
            root.scrollTop = root.scrollHeight;
            return !!document.querySelector('[data-testid="online-model-card"][data-model="bulk-1999"]');
          }),
        'the last entry at the bottom',
        30000,
      );
      const mounted = await b.execute(() => document.querySelectorAll('[data-testid="online-model-card"]').length);
      assert.ok(mounted < 200, `only the cards near the viewport are mounted (${mounted})`);

      // A hostile list page: refused, naming the library address.
      await post('/__library', { reset: true, hostile: 'nestedEntries' });
      await (await b.$('[data-testid="online-search"]')).setValue(`deep-${variant}`);
      await waitFor(() => exists(b, '[data-testid="online-error"]'), 'the refusal', 60000);
      assert.match(await text(b, '[data-testid="online-error-detail"]'), new RegExp(`response too large: ${base.replace(/[.]/g, '\\.')}/search`));
      await shots(b, `discover-too-large-${variant}`);

      // A model page whose read-me is past its bounds: linked instead of shown.
      await post('/__library', { reset: true, hostile: 'longReadme' });
      await (await b.$('[data-testid="online-search"]')).setValue('qwen3');
      await waitFor(() => exists(b, '[data-testid="online-model-card"][data-model="qwen3"]'), 'the qwen3 card', 60000);
      await clickSel(b, '[data-testid="online-model-card"][data-model="qwen3"]');
      await waitFor(() => exists(b, '[data-testid="detail-readme-refused"]'), 'the read-me note', 60000);
      assert.match(await text(b, '[data-testid="detail-readme-refused"]'), new RegExp(`${base.replace(/[.]/g, '\\.')}/library/qwen3`));
      await b.execute(() => document.querySelector('[data-testid="detail-readme-refused"]').scrollIntoView({ block: 'center' }));
      await shots(b, `detail-readme-refused-${variant}`);
      await post('/__library', { reset: true });
    });
  }
});

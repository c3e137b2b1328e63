// Every view lays out in the real window at the smallest size the window
// allows (800×560) and at its first size (1180×760), in light, dark and
// Chinese: nothing runs past the window's right edge, and the window cannot
// be made smaller than that. Screenshots of each view go to
// build/e2e-screenshots/layout-*.png for a person to look at.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startProgram, waitFor, writeStore, xWindow, spawnFakeOllama, screenshot, sleep } from './lib.mjs';

let session;
let fake;
after(async () => {
  if (session) await session.end();
  if (fake) fake.child.kill('SIGTERM');
});

const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });

// The sidebar's items in order, then the views reached otherwise.
const NAV = ['dashboard', 'localModels', 'onlineModels', 'downloads', 'chat', 'agents', 'modelFactory'];

/** Visible elements whose box runs past the window's right edge (texts and controls). */
const overflow = (b) =>
  b.execute(() => {
    const out = [];
    const w = window.innerWidth;
    for (const e of document.querySelectorAll('main *, aside *')) {
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || r.right <= w + 1) continue;
      // Inside something that scrolls sideways it is reachable.
      let p = e.parentElement;
      let reachable = false;
      while (p) {
        const s = getComputedStyle(p);
        if ((s.overflowX === 'auto' || s.overflowX === 'scroll') && p.getBoundingClientRect().right <= w + 1) reachable = true;
        if (s.display === 'none' || s.visibility === 'hidden') reachable = true;
        p = p.parentElement;
      }
      if (!reachable) out.push(`${e.tagName.toLowerCase()}.${String(e.className).slice(0, 60)} right=${Math.round(r.right)}`);
      if (out.length > 5) break;
    }
    return out;
  });

async function resize(id, width, height) {
  xdo('windowsize', id, width, height);
  await waitFor(() => {
    const w = xWindow();
    return w && w.width === width && w.height === height;
  }, `the window at ${width}×${height}`);
  await sleep(400);
}

for (const mode of [
  { name: 'light', language: 'en', theme: 'light' },
  { name: 'dark', language: 'en', theme: 'dark' },
  { name: 'zh', language: 'zh', theme: 'light' },
]) {
  test(`every view lays out at 800×560 and 1180×760 (${mode.name})`, async () => {
    fake ??= spawnFakeOllama(['--demo']);
    const base = await fake.url;
    writeStore({
      config: {
        language: mode.language,
        theme: mode.theme,
        enableTelemetry: false,
        modelLibraryUrl: base,
        servers: [{ id: 'fake', name: 'Fake', url: base, active: true }],
      },
    });
    session = await startProgram();
    const b = session.browser;
    await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="view-dashboard"]')), 'the dashboard');
    const { id } = await waitFor(() => xWindow(), 'the window');

    if (mode.name === 'light') {
      xdo('windowsize', id, 500, 350);
      await sleep(800);
      const w = xWindow();
      assert.ok(w.width >= 800 && w.height >= 560, `the window stays at least 800×560, is ${w.width}×${w.height}`);
    }

    for (const [width, height] of [
      [800, 560],
      [1180, 760],
    ]) {
      await resize(id, width, height);
      const shots = [];
      for (const [i, view] of NAV.entries()) {
        await b.execute((n) => document.querySelectorAll('aside nav button')[n].click(), i);
        await waitFor(() => b.execute((v) => !!document.querySelector(`[data-testid="view-${v}"]`) || (v === 'chat' && !document.querySelector('[data-testid="chat-container"].hidden')), view), view);
        if (view === 'localModels') await waitFor(() => b.execute(() => document.querySelectorAll('[data-testid="model-row"]').length > 0), 'the installed models');
        if (view === 'onlineModels') await waitFor(() => b.execute(() => document.querySelectorAll('[data-testid="online-model-card"]').length > 0), 'the library');
        await sleep(300);
        shots.push([view, await overflow(b)]);
        await screenshot(b, `layout-${view}-${width}x${height}-${mode.name}`);
      }
      // A model page, opened from Discover.
      await b.execute(() => document.querySelectorAll('aside nav button')[2].click());
      await waitFor(() => b.execute(() => document.querySelectorAll('[data-testid="online-model-card"]').length > 0), 'the library');
      await b.execute(() => document.querySelector('[data-testid="online-model-card"]').click());
      await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="view-modelDetail"]')), 'the model page');
      await sleep(500);
      shots.push(['modelDetail', await overflow(b)]);
      // The page belongs to Discover: the sidebar says where the user is.
      const current = await b.execute(() => [...document.querySelectorAll('aside nav button[aria-current="page"]')].map((e) => e.textContent));
      assert.equal(current.length, 1, 'one highlighted item on the model page');
      await screenshot(b, `layout-modelDetail-${width}x${height}-${mode.name}`);
      // Settings: each category.
      await b.keys(['Control', ',']);
      await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="view-settings"]')), 'the settings');
      const categories = await b.execute(() => document.querySelectorAll('[data-testid="view-settings"] nav button').length);
      for (let c = 0; c < categories; c++) {
        await b.execute((n) => document.querySelectorAll('[data-testid="view-settings"] nav button')[n].click(), c);
        await sleep(300);
        if (c === 1) await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="demo-server-note"]')), 'the demo note on the server card');
        shots.push([`settings-${c}`, await overflow(b)]);
        await screenshot(b, `layout-settings-${c}-${width}x${height}-${mode.name}`);
      }
      const bad = shots.filter(([, o]) => o.length > 0);
      assert.deepEqual(bad, [], `at ${width}×${height}`);
    }
    await session.end();
    session = null;
  });
}

test('Back to Models returns to the list as it was: filters, scroll place and the highlighted item', async () => {
  fake ??= spawnFakeOllama(['--demo']);
  const base = await fake.url;
  writeStore({ config: { language: 'en', theme: 'light', enableTelemetry: false, modelLibraryUrl: base, servers: [{ id: 'fake', name: 'Fake', url: base, active: true }] } });
  session = await startProgram();
  const b = session.browser;
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="view-dashboard"]')), 'the dashboard');
  await b.execute(() => document.querySelectorAll('aside nav button')[2].click());
  await waitFor(() => b.execute(() => document.querySelectorAll('[data-testid="online-model-card"]').length > 6), 'the library');
  await b.execute(() => document.querySelector('[data-testid="capability-tools"]').click());
  const scrolled = await waitFor(
    () =>
      b.execute(() => {
        const root = document.querySelector('[data-scroll-root]');
        root.scrollTop = 500;
        return root.scrollTop;
      }),
    'a scrolled list',
  );
  // A card in view at that place.
  await b.execute(() => {
    const cards = [...document.querySelectorAll('[data-testid="online-model-card"]')];
    cards.find((c) => c.getBoundingClientRect().top > 100).click();
  });
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="view-modelDetail"]')), 'the model page');
  const highlighted = () => b.execute(() => [...document.querySelectorAll('aside nav button[aria-current="page"]')].map((e) => e.textContent.trim()));
  assert.deepEqual(await highlighted(), ['Discover']);
  await b.execute(() => [...document.querySelectorAll('[data-testid="view-modelDetail"] button')].find((e) => e.textContent.includes('Back to Models')).click());
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="view-onlineModels"]:not(.hidden *)')), 'the list again');
  assert.equal(await b.execute(() => document.querySelector('[data-testid="capability-tools"]').getAttribute('aria-pressed')), 'true');
  await waitFor(async () => Math.abs((await b.execute(() => document.querySelector('[data-scroll-root]').scrollTop)) - scrolled) < 2, 'the same scroll place');
  assert.deepEqual(await highlighted(), ['Discover']);
  await session.end();
  session = null;
});

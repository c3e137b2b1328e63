// The window as a person handles it, with real X pointer and key events
// (xdotool) under the window manager of the test desktop: Ctrl+H on a desktop
// without a tray, double clicks and drags on the title bar, and two clicks on
// the same spot of the installed view's chip row.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startProgram, invoke, waitFor, writeStore, xWindow, spawnFakeOllama } from './lib.mjs';

let session;
let fake;
after(async () => {
  if (session) await session.end();
  if (fake) fake.child.kill('SIGTERM');
});

const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });
const value = async (b, cmd) => (await invoke(b, cmd)).value;

/** The centre of the first element matching `selector`, in window coordinates. */
async function centre(b, selector) {
  const r = await b.execute((s) => {
    const e = document.querySelector(s);
    if (!e) return null;
    const box = e.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  }, selector);
  assert.ok(r, `no element ${selector}`);
  return r;
}

/** The window's top-left corner on the screen. */
function position(id) {
  const out = xdo('getwindowgeometry', id);
  const m = out.match(/Position:\s*(-?\d+),(-?\d+)/);
  return { x: Number(m[1]), y: Number(m[2]) };
}

/** Whether the window manager lists the window among its clients (what task bars show). */
function inWindowList(id) {
  const list = execFileSync('xprop', ['-root', '_NET_CLIENT_LIST'], { encoding: 'utf8' });
  return [...list.matchAll(/0x[0-9a-f]+/gi)].some((m) => Number(m[0]) === Number(id));
}

test('real pointer and key events on the window', async (t) => {
  fake = spawnFakeOllama([]);
  const base = await fake.url;
  writeStore({ config: { language: 'en', theme: 'light', enableTelemetry: false, servers: [{ id: 'fake', name: 'Fake', url: base, active: true }] } });
  session = await startProgram();
  const b = session.browser;
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="title-drag-strip"]')), 'the title bar');
  const win = await waitFor(() => xWindow(), 'the window on the X display');
  const id = win.id;

  await t.test('a double click on the title bar maximises, a second one restores', async () => {
    const strip = await centre(b, '[data-testid="title-drag-strip"]');
    xdo('mousemove', '--window', id, strip.x, strip.y, 'click', '--repeat', 2, '--delay', 80, 1);
    await waitFor(async () => (await value(b, 'plugin:window|is_maximized')) === true, 'maximised by the double click');
    await waitFor(() => xWindow()?.width > 1180, 'the larger window');
    const again = await centre(b, '[data-testid="title-drag-strip"]');
    xdo('mousemove', '--window', id, again.x, again.y, 'click', '--repeat', 2, '--delay', 80, 1);
    await waitFor(async () => (await value(b, 'plugin:window|is_maximized')) === false, 'restored by the second double click');
    await waitFor(() => xWindow()?.width === 1180, 'the first size again');
  });

  await t.test('a press that drags moves the window; a single click does not', async () => {
    const strip = await centre(b, '[data-testid="title-drag-strip"]');
    const before = position(id);
    xdo('mousemove', '--window', id, strip.x, strip.y, 'click', 1);
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(position(id), before, 'a click leaves the window in place');
    xdo('mousemove', '--window', id, strip.x, strip.y, 'mousedown', 1);
    for (let i = 1; i <= 8; i++) xdo('mousemove_relative', '--', 10, 5);
    xdo('mouseup', 1);
    const moved = await waitFor(() => {
      const p = position(id);
      return p.x !== before.x || p.y !== before.y ? p : null;
    }, 'the window to move with the pointer');
    assert.ok(moved.x > before.x, `moved right: ${JSON.stringify({ before, moved })}`);
    assert.equal(await value(b, 'plugin:window|is_maximized'), false);
  });

  await t.test('Ctrl+H without a tray minimises: the window stays in the window list', async () => {
    // A click in the page gives it the keyboard, as a person's would.
    const heading = await centre(b, '[data-testid="view-dashboard"] h1');
    xdo('mousemove', '--window', id, heading.x, heading.y, 'click', 1);
    xdo('key', 'ctrl+h');
    await waitFor(async () => (await value(b, 'plugin:window|is_minimized')) === true, 'minimised by Ctrl+H');
    assert.equal(await value(b, 'plugin:window|is_visible'), true, 'not hidden');
    assert.ok(inWindowList(id), 'listed by the window manager');
    assert.equal((await invoke(b, 'show_window')).ok, true);
    await waitFor(async () => (await value(b, 'plugin:window|is_minimized')) === false, 'back');
  });

  await t.test('two clicks on the same spot of the chip row turn one chip on and off', async () => {
    await (await b.$('//aside[@data-testid="sidebar"]//button[.//span[normalize-space()="Installed"]]')).click();
    await waitFor(() => b.execute(() => document.querySelectorAll('[data-testid="model-row"]').length > 0), 'the installed models');
    const pressed = () =>
      b.execute(() => [...document.querySelectorAll('[data-testid^="chip-"][aria-pressed="true"]')].map((e) => e.dataset.testid));
    const spot = await centre(b, '[data-testid="chip-thinking"]');
    xdo('mousemove', '--window', id, spot.x, spot.y, 'click', 1);
    await waitFor(async () => JSON.stringify(await pressed()) === '["chip-thinking"]', 'the chip on');
    xdo('click', 1);
    await waitFor(async () => (await pressed()).length === 0, 'the same chip off, and no other on');
  });

  await session.end();
  session = null;
});

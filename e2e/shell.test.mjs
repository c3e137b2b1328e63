// The native shell driven through the real program: window, page serving,
// command bridge and capability check, single instance and the close rule.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { BINARY, ROOT, startProgram, invoke, invokeEnding, bridgeCall, waitFor, writeStore, clearStore, programPids, xWindow, sleep } from './lib.mjs';

// The tray host helper built beside the program.
const FAKE_TRAY_HOST = join(ROOT, 'build', 'kestrix_fake_tray_host');

let session;
after(async () => session && (await session.end()));

test('main window, embedded page and command bridge', async (t) => {
  clearStore();
  session = await startProgram();
  const { browser } = session;

  await t.test('the window is 1180 x 760, undecorated, titled Kestrix', async () => {
    const w = await waitFor(() => xWindow(), 'the main window');
    assert.equal(w.width, 1180);
    assert.equal(w.height, 760);
    assert.ok(w.mapped);
    // GTK marks an undecorated window through the Motif hints: no decorations.
    assert.match(w.props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
    assert.match(w.props, /_NET_WM_NAME\(UTF8_STRING\) = "Kestrix"/);
    assert.match(session.output(), /Vibrancy disabled on Linux/);
  });

  await t.test('the page is served from the embedded files under its own origin', async () => {
    assert.equal(await browser.execute(() => location.origin), 'kestrix://localhost');
    await waitFor(() => browser.execute(() => document.getElementById('root').childElementCount > 0), 'first render');
    const r = await browser.executeAsync((done) => {
      Promise.all([fetch('/nope'), fetch('/assets/index.js'), fetch('/app-icon.png')])
        .then(async ([nope, js, png]) =>
          done({
            nope: await nope.text(),
            jsType: js.headers.get('content-type'),
            pngType: png.headers.get('content-type'),
            index: await (await fetch('/index.html')).text(),
          }),
        )
        .catch((e) => done({ failure: String(e) }));
    });
    assert.equal(r.failure, undefined);
    assert.equal(r.nope, r.index, '/nope falls back to the index page');
    assert.match(r.nope, /<div id="root"><\/div>/);
    assert.match(r.jsType, /^(text|application)\/javascript/);
    assert.equal(r.pngType, 'image/png');
  });

  await t.test('commands: own table, unknown names and the capability check', async () => {
    const greet = await invoke(browser, 'greet', { name: 'Ada' });
    assert.equal(greet.ok, true);
    assert.match(greet.value, /Ada/);
    assert.deepEqual(await invoke(browser, 'Greet', { name: 'Ada' }), { ok: false, error: 'command Greet not found' });
    assert.deepEqual(await invoke(browser, 'plugin:window|hide'), {
      ok: false,
      error: 'Command plugin:window|hide not allowed by ACL',
    });
    assert.deepEqual(await invoke(browser, 'plugin:app|version'), { ok: true, value: '2.9.1' });
    assert.equal((await invoke(browser, 'hide_window', { extra: 1 })).ok, true);
    assert.deepEqual(await invoke(browser, 'show_window'), { ok: true, value: null });
  });

  await t.test('bad input gets an error reply and the program keeps running', async () => {
    const cases = [
      ['{not json', /malformed JSON/],
      [JSON.stringify({ cmd: 'greet', args: {} }), /`name`.*`greet`.*missing/],
      [JSON.stringify({ cmd: 'greet', args: { name: 5 } }), /`name`.*`greet`.*expected a string/],
      [JSON.stringify({ cmd: 'greet', args: [1] }), /expected an object/],
      [JSON.stringify({ args: {} }), /malformed/],
      [JSON.stringify({ cmd: 'no_such_command' }), /command no_such_command not found/],
      ['{"cmd":"greet","args":{"name":"a","name":"b"}}', /duplicate field `name`/],
      [JSON.stringify({ cmd: 'set_tray_icon_visibility', args: { visible: 'true' } }), /`visible`.*expected a boolean/],
    ];
    for (const [message, error] of cases) {
      const r = await bridgeCall(browser, message);
      assert.equal(r.ok, false, message);
      assert.match(r.error, error, message);
    }
    assert.equal((await invoke(browser, 'greet', { name: 'still here' })).ok, true);
  });

  await t.test('the page cannot navigate the main window away from its origin', async () => {
    await browser.execute(() => {
      location.href = 'https://example.invalid/';
    });
    await sleep(500);
    assert.equal(await browser.execute(() => location.origin), 'kestrix://localhost');
  });

  // This desktop has no tray: hiding would leave no way back, so the window
  // is minimised instead.
  await t.test('hide_window without a tray minimises; a second launch exits 0 and brings the window back', async () => {
    assert.equal((await invoke(browser, 'hide_window')).ok, true);
    await waitFor(async () => (await invoke(browser, 'plugin:window|is_minimized')).value === true, 'minimised');
    assert.equal((await invoke(browser, 'plugin:window|is_visible')).value, true);
    const second = spawnSync(BINARY, ['--autostart'], { timeout: 60000, encoding: 'utf8' });
    assert.equal(second.status, 0, second.stderr);
    assert.doesNotMatch(second.stdout, /Vibrancy/, 'the second launch opens no window');
    await waitFor(async () => (await invoke(browser, 'plugin:window|is_minimized')).value === false, 'shown again');
  });

  await t.test('Ctrl+H without a tray minimises the window; a second launch brings it back', async () => {
    await waitFor(() => browser.execute(() => !!document.querySelector('[data-testid="server-status"]')), 'the shell');
    await browser.keys(['Control', 'h']);
    await waitFor(async () => (await invoke(browser, 'plugin:window|is_minimized')).value === true, 'minimised by the shortcut');
    assert.equal((await invoke(browser, 'plugin:window|is_visible')).value, true);
    const second = spawnSync(BINARY, [], { timeout: 60000, encoding: 'utf8' });
    assert.equal(second.status, 0, second.stderr);
    await waitFor(async () => (await invoke(browser, 'plugin:window|is_minimized')).value === false, 'shown again');
  });

  await session.end();
  session = null;
});

test('--autostart starts hidden; --autostartX does not', async () => {
  clearStore();
  for (const [arg, visible] of [
    ['--autostart', false],
    ['--autostartX', true],
    ['--Autostart', true],
  ]) {
    session = await startProgram({ args: [arg] });
    await sleep(300);
    const r = await invoke(session.browser, 'plugin:window|is_visible');
    assert.deepEqual(r, { ok: true, value: visible }, arg);
    assert.match(session.output(), /Vibrancy disabled on Linux/, arg);
    await session.end();
    session = null;
  }
});

test('close rule follows "minimizeToTrayOnClose" in the store', async (t) => {
  await t.test('true, a tray host present: closing hides the window and the program keeps running', async () => {
    // A tray host on the private session bus: the StatusNotifier watcher's
    // name, owned by a small helper for this case only.
    assert.ok(existsSync(FAKE_TRAY_HOST), `${FAKE_TRAY_HOST} is missing: make test builds it`);
    const host = spawn(FAKE_TRAY_HOST, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      let said = '';
      host.stdout.on('data', (d) => (said += d));
      await waitFor(() => said.includes('owned') || host.exitCode !== null, 'the tray host');
      assert.match(said, /owned/, 'the fake tray host owns its name');
      writeStore({ config: { minimizeToTrayOnClose: true } });
      session = await startProgram();
      const { browser } = session;
      await invoke(browser, 'plugin:window|close');
      await waitFor(async () => (await invoke(browser, 'plugin:window|is_visible')).value === false, 'the window hidden');
      assert.equal(programPids().length, 1, 'the program still runs');
      // A second launch brings the hidden window back.
      const second = spawnSync(BINARY, [], { timeout: 60000, encoding: 'utf8' });
      assert.equal(second.status, 0, second.stderr);
      await waitFor(async () => (await invoke(browser, 'plugin:window|is_visible')).value === true, 'the window shown again');
      await session.end();
      session = null;
    } finally {
      host.kill();
      await new Promise((r) => (host.exitCode !== null || host.signalCode !== null ? r() : host.on('exit', r)));
    }
  });

  await t.test('true on a desktop without a tray host: closing closes, nothing is left hidden', async () => {
    // No StatusNotifier host on the bus now, so no tray icon could bring a
    // hidden window back.
    writeStore({ config: { minimizeToTrayOnClose: true } });
    session = await startProgram();
    await invokeEnding(session.browser, 'plugin:window|close');
    await waitFor(() => programPids().length === 0, 'the process to end');
    await session.end();
    session = null;
  });

  await t.test('true but no tray possible: closing closes instead of hiding', async () => {
    writeStore({ config: { minimizeToTrayOnClose: true } });
    session = await startProgram({ env: { KESTRIX_NO_TRAY: '1' } });
    await invokeEnding(session.browser, 'plugin:window|close');
    await waitFor(() => programPids().length === 0, 'the process to end');
    await session.end();
    session = null;
  });

  await t.test('false: closing ends the process', async () => {
    writeStore({ config: { minimizeToTrayOnClose: false }, minimizeToTrayOnClose: true });
    session = await startProgram();
    await invokeEnding(session.browser, 'plugin:window|close');
    await waitFor(() => programPids().length === 0, 'the process to end');
    await session.end();
    session = null;
  });
});

// Window control from the page, preview windows and the tray command.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startProgram, invoke, waitFor, writeStore, clearStore, programPids, xWindow, sleep } from './lib.mjs';

let session;
after(async () => session && (await session.end()));

const ok = (r, what) => {
  assert.equal(r.ok, true, `${what}: ${r.error}`);
  return r.value;
};

test('the page minimises, maximises and restores its window', async () => {
  clearStore();
  session = await startProgram();
  const b = session.browser;
  ok(await invoke(b, 'plugin:window|maximize'), 'maximize');
  await waitFor(async () => (await invoke(b, 'plugin:window|is_maximized')).value === true, 'maximized');
  const resized = await waitFor(() => {
    const w = xWindow();
    return w && w.width > 1180 ? w : null;
  }, 'a larger window');
  assert.ok(resized.height > 760);
  ok(await invoke(b, 'plugin:window|toggle_maximize'), 'toggle');
  await waitFor(async () => (await invoke(b, 'plugin:window|is_maximized')).value === false, 'restored');
  ok(await invoke(b, 'plugin:window|minimize'), 'minimize');
  await waitFor(async () => (await invoke(b, 'plugin:window|is_minimized')).value === true, 'minimized');
  ok(await invoke(b, 'show_window'), 'show');
  await waitFor(async () => (await invoke(b, 'plugin:window|is_minimized')).value === false, 'shown again');
  const size = ok(await invoke(b, 'plugin:window|inner_size'), 'inner size');
  assert.deepEqual(size, { width: 1180, height: 760 });
  await session.end();
  session = null;
});

test('a preview window has no bridge and closes for good', async () => {
  // Close-to-tray is on: the preview must close anyway, and main must stay.
  writeStore({ config: { minimizeToTrayOnClose: true } });
  session = await startProgram();
  const b = session.browser;
  // If the preview could reach the bridge, its event would arrive in main.
  await b.execute(() => {
    window.__leaks = [];
    const prev = window.__kestrix_event;
    window.__kestrix_event = (m) => {
      if (JSON.parse(m).event === 'preview-leak') window.__leaks.push(m);
      return prev && prev(m);
    };
  });
  const page = `<title>p</title><h1>Preview</h1><script>
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrix;
    for (const cmd of ['plugin:event|emit', 'fetch_request', 'greet'])
      try { h.postMessage(JSON.stringify({ cmd, args: { event: 'preview-leak', payload: cmd } })); } catch (e) {}
    location.href = 'kestrix://localhost/index.html';
  </script>`;
  ok(
    await invoke(b, 'plugin:webview|create_webview_window', {
      label: 'preview-1',
      options: { url: 'data:text/html;charset=utf-8,' + encodeURIComponent(page), title: 'Kestrix Preview' },
    }),
    'create',
  );
  const w = await waitFor(() => xWindow('Kestrix Preview'), 'the preview window');
  assert.equal(w.width, 800);
  assert.equal(w.height, 600);
  assert.deepEqual(ok(await invoke(b, 'plugin:window|get_all_windows'), 'labels').sort(), ['main', 'preview-1']);
  await sleep(800);
  assert.deepEqual(await b.execute(() => window.__leaks), []);
  // Only data: addresses, and never a second window with the same label.
  assert.equal((await invoke(b, 'plugin:webview|create_webview_window', { label: 'p2', options: { url: 'https://example.invalid/' } })).ok, false);
  assert.equal((await invoke(b, 'plugin:webview|create_webview_window', { label: 'preview-1', options: { url: 'data:text/html,x' } })).ok, false);
  assert.equal((await invoke(b, 'plugin:webview|create_webview_window', { label: 'main', options: { url: 'data:text/html,x' } })).ok, false);

  ok(await invoke(b, 'plugin:window|close', { label: 'preview-1' }), 'close');
  await waitFor(() => !xWindow('Kestrix Preview'), 'the preview to close');
  assert.deepEqual(ok(await invoke(b, 'plugin:window|get_all_windows'), 'labels'), ['main']);
  assert.ok(programPids().length > 0);
  await session.end();
  session = null;
});

test('set_tray_icon_visibility on a desktop without a tray', async () => {
  // The test desktop has no StatusNotifier host: the icon cannot be shown and
  // the command says so; hiding always works. With a host, the native tray
  // tests cover showing it.
  clearStore();
  session = await startProgram();
  const b = session.browser;
  assert.deepEqual(await invoke(b, 'set_tray_icon_visibility', { visible: false }), { ok: true, value: null });
  assert.deepEqual(await invoke(b, 'set_tray_icon_visibility', { visible: true }), { ok: false, error: 'no tray is available on this desktop' });
  assert.equal((await invoke(b, 'set_tray_icon_visibility', {})).ok, false);
  assert.deepEqual(await invoke(b, 'set_tray_icon_visibility', { visible: false }), { ok: true, value: null });
  await session.end();
  session = null;
});

// A settings change the program cannot save: with the data folder made
// unwritable, switching close to tray leaves the switch where it was and a
// notice says the change was not saved and why; once the folder is writable
// again, the next change is saved and the notice goes. Screenshots in light,
// dark and Chinese.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { dataDir, screenshot, startProgram, waitFor, writeStore } from './lib.mjs';

let session;
const asRoot = process.getuid() === 0;

/** Makes the data folder unwritable; root is stopped only by the immutable flag. */
function lock() {
  chmodSync(dataDir(), 0o555);
  return !asRoot || spawnSync('chattr', ['+i', dataDir()]).status === 0;
}
function unlock() {
  if (asRoot) spawnSync('chattr', ['-i', dataDir()]);
  chmodSync(dataDir(), 0o755);
}
after(async () => {
  unlock();
  if (session) await session.end();
});

const notice = (b) => b.execute(() => document.querySelector('[data-testid="settings-save-notice"]')?.textContent ?? null);
const checked = (b) => b.execute(() => document.querySelector('[data-testid="switch-close-to-tray"]').getAttribute('aria-checked'));

test('a change that is not saved says why, and a later saved change removes the notice', async (t) => {
  writeStore({ config: { language: 'en', theme: 'light', enableTelemetry: false, servers: [] } });
  session = await startProgram();
  const b = session.browser;
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="sidebar"]')), 'the shell');
  await b.keys(['Control', ',']);
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="switch-close-to-tray"]')), 'the general settings');
  assert.equal(await checked(b), 'true');
  if (!lock()) return t.skip('the data folder cannot be made unwritable here');
  try {
    await b.execute(() => document.querySelector('[data-testid="switch-close-to-tray"]').click());
    const shown = await waitFor(() => notice(b), 'the notice');
    assert.match(shown, /^Your change was not saved: .+/);
    assert.equal(await checked(b), 'true');
    await screenshot(b, 'settings-save-failed-light');
    // The theme is saved by its own provider: its failure is told the same way.
    await b.execute(() => document.querySelector('[data-testid="theme-dark"]').click());
    await waitFor(() => b.execute(() => document.documentElement.classList.contains('dark')), 'the dark theme');
    await screenshot(b, 'settings-save-failed-dark');
  } finally {
    unlock();
  }
  // A saved change (the language) removes the notice.
  await b.execute(() => document.querySelector('[data-testid="language-zh"]').click());
  await waitFor(async () => (await b.execute(() => document.documentElement.lang)) === 'zh-CN' && (await notice(b)) === null, 'Chinese, saved, without a notice');
  assert.ok(lock());
  try {
    await b.execute(() => document.querySelector('[data-testid="switch-close-to-tray"]').click());
    await waitFor(async () => /^更改未保存：.+/.test(await notice(b)), 'the notice in Chinese');
    await screenshot(b, 'settings-save-failed-zh');
  } finally {
    unlock();
  }
  await b.execute(() => document.querySelector('[data-testid="switch-close-to-tray"]').click());
  await waitFor(async () => (await checked(b)) === 'false' && (await notice(b)) === null, 'the saved change without a notice');
  assert.equal(JSON.parse(readFileSync(join(dataDir(), 'config.json'), 'utf8')).config.minimizeToTrayOnClose, false);
});

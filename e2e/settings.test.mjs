// The settings pages in the real program: launch at login, close to tray and
// analytics take effect at once and survive a restart; the launch-at-login
// entry appears and disappears; the about page of a build without an update
// key says it cannot update itself. Screenshots in light, dark and Chinese.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, waitFor, writeStore, dataDir } from './lib.mjs';

const SHOTS = process.env.KESTRIX_SHOTS ?? join(process.env.KESTRIX_TEST_HOME, 'shots');
mkdirSync(SHOTS, { recursive: true });
const AUTOSTART = join(process.env.XDG_CONFIG_HOME, 'autostart', 'Kestrix.desktop');
const stored = () => JSON.parse(readFileSync(join(dataDir(), 'config.json'), 'utf8')).config;

let session;
after(async () => session && (await session.end()));

async function launch() {
  if (session) await session.end();
  session = await startProgram();
  const b = session.browser;
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="sidebar"]')), 'the shell');
  await b.keys(['Control', ',']);
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="general-settings"]')), 'the general settings');
  return b;
}

const checked = (b, id) => b.execute((t) => document.querySelector(`[data-testid="${t}"]`)?.getAttribute('aria-checked'), id);
const toggle = async (b, id) => {
  await waitFor(() => b.execute((t) => !document.querySelector(`[data-testid="${t}"]`).disabled, id), `${id} enabled`);
  await (await b.$(`[data-testid="${id}"]`)).click();
};
const category = (b, index) => b.execute((i) => document.querySelectorAll('[data-testid="view-settings"] nav button')[i].click(), index);
const shot = async (b, name) => {
  await new Promise((r) => setTimeout(r, 400));
  await b.saveScreenshot(join(SHOTS, `${name}.png`));
};

test('switches take effect at once and survive a restart; the autostart entry comes and goes', async () => {
  writeStore({ config: { language: 'en', theme: 'light', enableTelemetry: true, minimizeToTrayOnClose: true, servers: [] } });
  // Earlier tests of the run share this home and may have left an entry.
  rmSync(AUTOSTART, { force: true });
  let b = await launch();
  assert.equal(existsSync(AUTOSTART), false);
  await shot(b, 'settings-general-light');

  await toggle(b, 'switch-autostart');
  await waitFor(() => existsSync(AUTOSTART), 'the autostart entry');
  assert.match(readFileSync(AUTOSTART, 'utf8'), /--autostart/);
  await toggle(b, 'switch-close-to-tray');
  await toggle(b, 'switch-telemetry');
  await waitFor(() => {
    const c = stored();
    return c.autoStartEnabled === true && c.minimizeToTrayOnClose === false && c.enableTelemetry === false;
  }, 'the three settings stored');

  b = await launch();
  await waitFor(async () => (await checked(b, 'switch-autostart')) === 'true', 'launch at login still on');
  assert.equal(await checked(b, 'switch-close-to-tray'), 'false');
  assert.equal(await checked(b, 'switch-telemetry'), 'false');

  await toggle(b, 'switch-autostart');
  await waitFor(() => !existsSync(AUTOSTART), 'the autostart entry to go');
  await waitFor(() => stored().autoStartEnabled === false, 'launch at login stored off');
  await toggle(b, 'switch-close-to-tray');
  await waitFor(() => stored().minimizeToTrayOnClose === true, 'close to tray stored on');

  // The about page of this build: no update key.
  await category(b, 3);
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="cannot-self-update"]')), 'the no-key notice');
  await shot(b, 'settings-about-light');
});

test('screenshots in dark and in Chinese', async () => {
  writeStore({ config: { language: 'en', theme: 'dark', servers: [] } });
  let b = await launch();
  await shot(b, 'settings-general-dark');
  await category(b, 2);
  await shot(b, 'settings-shortcuts-dark');
  writeStore({ config: { language: 'zh', theme: 'light', servers: [] } });
  b = await launch();
  await waitFor(() => b.execute(() => document.body.textContent.includes('语言')), 'Chinese');
  await shot(b, 'settings-general-zh');
  await category(b, 3);
  await shot(b, 'settings-about-zh');
});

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

// What the screenshots must show, read from the page: the look of the
// theme (how light the settings' background and heading are, from their
// computed colours drawn on a canvas) and the texts of the navigation.
const look = (b) =>
  b.execute(() => {
    const g = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    const rgba = (css) => {
      g.clearRect(0, 0, 1, 1);
      g.fillStyle = css;
      g.fillRect(0, 0, 1, 1);
      return [...g.getImageData(0, 0, 1, 1).data];
    };
    const lightness = ([r, gr, bl]) => Math.round(((0.2126 * r + 0.7152 * gr + 0.0722 * bl) / 255) * 100) / 100;
    // The colour behind an element: the first ancestor with an opaque background.
    const behind = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const c = rgba(getComputedStyle(e).backgroundColor);
        if (c[3] > 200) return c;
      }
      return [255, 255, 255, 255];
    };
    const view = document.querySelector('[data-testid="view-settings"]');
    const page = view.querySelector('[data-testid="general-settings"], [data-testid="cannot-self-update"]') ?? view;
    return {
      dark: document.documentElement.classList.contains('dark'),
      background: lightness(behind(page)),
      heading: lightness(rgba(getComputedStyle(view.querySelector('h1')).color)),
      title: view.querySelector('h1').textContent,
      nav: [...view.querySelectorAll('nav button')].map((n) => n.textContent.trim()),
    };
  });

test('screenshots in dark and in Chinese', async () => {
  writeStore({ config: { language: 'en', theme: 'dark', servers: [] } });
  let b = await launch();
  // Dark: a dark background under light text, English labels.
  const dark = await waitFor(async () => {
    const l = await look(b);
    return l.dark && l.background < 0.2 && l.heading > 0.75 && l;
  }, 'the dark look').catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await look(b))}`));
  assert.deepEqual([dark.title, dark.nav], ['Settings', ['General', 'Servers', 'Shortcuts', 'About']]);
  await shot(b, 'settings-general-dark');
  await category(b, 2);
  await waitFor(() => b.execute(() => !!document.querySelector('[data-testid="view-settings"] [aria-current="page"]')?.textContent.includes('Shortcuts')), 'the shortcuts page');
  assert.equal((await look(b)).dark, true);
  await shot(b, 'settings-shortcuts-dark');

  writeStore({ config: { language: 'zh', theme: 'light', servers: [] } });
  b = await launch();
  // Chinese and light: every label of the navigation and the page in
  // Chinese, dark text on a light background.
  const zh = await waitFor(async () => {
    const l = await look(b);
    return l.title === '设置' && l;
  }, 'Chinese');
  assert.deepEqual(zh, { dark: false, background: zh.background, heading: zh.heading, title: '设置', nav: ['通用', '服务器', '快捷键', '关于'] });
  assert.ok(zh.background > 0.9 && zh.heading < 0.3, `light look: ${JSON.stringify(zh)}`);
  const general = await b.execute(() => document.querySelector('[data-testid="general-settings"]').innerText);
  for (const label of ['语言', '应用行为']) assert.ok(general.includes(label), `"${label}" in ${general}`);
  assert.doesNotMatch(general, /Language|Behavior|Launch at Login/);
  await shot(b, 'settings-general-zh');
  await category(b, 3);
  await waitFor(() => b.execute(() => document.querySelector('[data-testid="cannot-self-update"]')?.textContent.includes('此版本未配置更新签名密钥')), 'the Chinese no-key notice');
  await shot(b, 'settings-about-zh');
});

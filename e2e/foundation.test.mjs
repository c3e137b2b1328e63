// The page's foundation in the real program: first start, language and theme.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, waitFor, writeStore, dataDir, sleep } from './lib.mjs';
import { tmpdir as shotDir } from 'node:os';

// Screenshots go to the run's own temporary folder, removed when it ends.
const shot = (name) => `${shotDir()}/${name}`;

let session;
after(async () => session && (await session.end()));

const shellReady = (b) => waitFor(() => b.execute(() => !!document.querySelector('[data-testid="server-status"]')), 'the shell');
const pageText = (b) => b.execute(() => document.body.innerText);

test('first start with no files: "Local Server", every default saved, no version or password', async () => {
  rmSync(dataDir(), { recursive: true, force: true });
  session = await startProgram();
  await shellReady(session.browser);
  assert.match(await pageText(session.browser), /Local Server/);
  const stored = await waitFor(() => {
    try {
      return JSON.parse(readFileSync(join(dataDir(), 'config.json'), 'utf8')).config;
    } catch {
      return null;
    }
  }, 'the saved settings');
  for (const key of ['language', 'theme', 'servers', 'minimizeToTrayOnClose', 'enableTelemetry', 'chat'])
    assert.ok(key in stored, `${key} missing from ${Object.keys(stored)}`);
  assert.equal('appVersion' in stored, false);
  assert.deepEqual(
    stored.servers.map((s) => [s.name, s.url, 'password' in s]),
    [['Local Server', 'http://localhost:11434', false]],
  );
  await session.end();
  session = null;
});

test('language: "zh" and "auto" following the OS locale', async () => {
  for (const [language, lang, chinese] of [
    ['zh', 'en_US.UTF-8', true],
    ['auto', 'zh_CN.UTF-8', true],
    ['auto', 'en_GB.UTF-8', false],
  ]) {
    writeStore({ config: { language, theme: 'light', enableTelemetry: false } });
    session = await startProgram({ env: { LANG: lang, LC_ALL: lang } });
    await shellReady(session.browser);
    // The language applies once the settings have loaded.
    const text = await waitFor(async () => {
      const t = await pageText(session.browser);
      return (chinese ? /仪表盘/ : /Dashboard/).test(t) ? t : null;
    }, `${language} with ${lang}`);
    assert.equal(/Dashboard/.test(text), !chinese, `${language} with ${lang}`);
    await session.end();
    session = null;
  }
});

test('a theme picked in the page is on the root from the first frame after a restart', async () => {
  writeStore({ config: { language: 'en', theme: 'light', enableTelemetry: false } });
  session = await startProgram();
  const b = session.browser;
  await shellReady(b);
  await waitFor(() => b.execute(() => !document.documentElement.classList.contains('dark')), 'light');
  // The sidebar's theme button: light -> dark, with one click. A choice
  // made while the page still reads its stored theme wins over that read.
  await (await b.$('[data-testid="theme-toggle"]')).click();
  const dark = () =>
    b.execute(() => ({
      root: document.documentElement.classList.contains('dark'),
      copy: localStorage.getItem('theme'),
      label: document.querySelector('[data-testid="theme-toggle"]').getAttribute('aria-label'),
    }));
  const stored = () => JSON.parse(readFileSync(join(dataDir(), 'config.json'), 'utf8')).config.theme;
  await waitFor(async () => (await dark()).copy === 'dark' && stored() === 'dark', 'the dark choice stored', 60000);
  // A second click would have turned it back to light: it stays dark.
  await sleep(1000);
  assert.deepEqual(await dark(), { root: true, copy: 'dark', label: 'Switch to Light Mode' });
  assert.equal(stored(), 'dark');
  await session.end();
  session = await startProgram();
  // The inline script applies the stored choice before the bundle runs.
  const early = await session.browser.execute(() => ({
    dark: document.documentElement.classList.contains('dark'),
    stored: localStorage.getItem('theme'),
  }));
  assert.deepEqual(early, { dark: true, stored: 'dark' });
  await session.end();
  session = null;
});

test('the app menu opens on click and from the keyboard, and Escape closes it', async () => {
  writeStore({ config: { language: 'en', theme: 'light', enableTelemetry: false } });
  session = await startProgram();
  const b = session.browser;
  await shellReady(b);
  const trigger = await b.$('button[aria-haspopup="menu"]');
  await trigger.click();
  await waitFor(() => b.$('[role="menu"]').isExisting(), 'the menu from a click');
  await b.keys(['Escape']);
  await waitFor(async () => !(await b.$('[role="menu"]').isExisting()), 'the menu closed by Escape');
  await b.execute(() => document.querySelector('button[aria-haspopup="menu"]').focus());
  await b.keys(['Enter']);
  await waitFor(() => b.execute(() => document.activeElement?.getAttribute('role') === 'menuitem'), 'the menu from Enter, focus inside');
  await b.saveScreenshot(shot('kestrix-app-menu.png'));
  await b.keys(['Escape']);
  await session.end();
  session = null;
});

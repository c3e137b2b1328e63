// Damaged files before start: the program keeps them, tells the user in the
// page, and writes nothing over them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, waitFor, dataDir, IDENTIFIER } from './lib.mjs';

let session;
after(async () => session && (await session.end()));

const configDir = () => join(process.env.XDG_CONFIG_HOME, IDENTIFIER);

test('a damaged settings file and a chat database that is no database are shown as notices', async () => {
  mkdirSync(dataDir(), { recursive: true });
  mkdirSync(configDir(), { recursive: true });
  writeFileSync(join(dataDir(), 'config.json'), '{"servers": [ half written');
  const junk = 'not a database '.repeat(300);
  // A write-ahead log left by an earlier run would give SQLite the database
  // back: the damaged file stands alone here.
  for (const f of ['chat.db-wal', 'chat.db-shm']) rmSync(join(configDir(), f), { force: true });
  writeFileSync(join(configDir(), 'chat.db'), junk);
  session = await startProgram();
  const b = session.browser;
  await b.setWindowSize(1180, 760).catch(() => {});
  const texts = await waitFor(async () => {
    const t = await b.execute(() => [...document.querySelectorAll('[data-testid="file-notices"] [role="alert"]')].map((e) => e.textContent));
    return t.length >= 2 ? t : null;
  }, 'both notices');
  const aside = readdirSync(dataDir()).find((f) => f.startsWith('config.json.corrupt-'));
  assert.ok(aside, 'the damaged file is kept aside');
  assert.ok(texts.some((t) => t.includes(aside)), texts.join(' | '));
  assert.ok(texts.some((t) => t.includes('chat.db') && t.includes('cannot be loaded')), texts.join(' | '));
  assert.equal(readFileSync(join(dataDir(), aside), 'utf8'), '{"servers": [ half written');
  assert.equal(readFileSync(join(configDir(), 'chat.db'), 'utf8'), junk);
  if (process.env.KESTRIX_SCREENSHOT) writeFileSync(process.env.KESTRIX_SCREENSHOT, await b.takeScreenshot(), 'base64');
  await session.end();
  session = null;
  rmSync(join(configDir(), 'chat.db'));
});

test('a folder in place of the settings file: defaults in use, the folder untouched, the user told', async () => {
  // A program left running by a failed test above would take this launch's hand-over.
  if (session) await session.end();
  rmSync(join(dataDir(), 'config.json'), { recursive: true, force: true });
  mkdirSync(join(dataDir(), 'config.json', 'inside'), { recursive: true });
  session = await startProgram();
  const b = session.browser;
  const text = await waitFor(
    () => b.execute(() => document.querySelector('[data-testid="file-notices"] [role="alert"]')?.textContent ?? null),
    'the notice',
    60000,
  );
  assert.match(text, /A folder stands where the settings file/);
  assert.ok(existsSync(join(dataDir(), 'config.json', 'inside')));
  await session.end();
  session = null;
  rmSync(join(dataDir(), 'config.json'), { recursive: true, force: true });
});

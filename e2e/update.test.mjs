// Self-update in the real program against a local HTTPS update server with a
// test signing key and a test certificate authority: a release signed with
// another key, a package cut short and a manifest with wrong types are
// refused and change nothing; a newer signed release is found at start,
// downloaded with progress, installed over the executable and relaunched,
// and the relaunched program clears the "just_updated" flag.
//
// It needs a program built with the test key and endpoint: e2e/update-fixture.sh
// makes one (and the key pairs, the CA and the server certificate) in a folder
// given as KESTRIX_UPDATE_E2E. Without that folder the test is skipped.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:https';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync, chmodSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';

const FIXTURE = process.env.KESTRIX_UPDATE_E2E;
const PORT = 47633;
const skip = !FIXTURE || !existsSync(join(FIXTURE, 'kestrix')) ? 'no update fixture (see e2e/update-fixture.sh)' : false;

let lib;
let session;
let server;
let manifest = {};
let packageBody = Buffer.alloc(0);
let cutShort = false;
const APP_DIR = join(process.env.KESTRIX_TEST_HOME, 'update-app');
const APP = join(APP_DIR, 'kestrix');
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
const sign = (file, keyDir) =>
  execFileSync('node', [join(process.cwd(), 'scripts/sign-release.mjs'), 'sign', file, join(FIXTURE, keyDir, 'kestrix-update.key')]) &&
  readFileSync(`${file}.sig`, 'utf8');
const platform = `linux-${execFileSync('uname', ['-m'], { encoding: 'utf8' }).trim()}`;

before(async () => {
  if (skip) return;
  mkdirSync(APP_DIR, { recursive: true });
  copyFileSync(join(FIXTURE, 'kestrix'), APP);
  chmodSync(APP, 0o755);
  process.env.KESTRIX_BINARY = APP;
  lib = await import('./lib.mjs');
  server = createServer({ key: readFileSync(join(FIXTURE, 'srv.key')), cert: readFileSync(join(FIXTURE, 'srv.pem')) }, (req, res) => {
    if (req.url === '/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(manifest));
    }
    if (req.url === '/pkg') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': packageBody.length });
      if (cutShort) {
        res.write(packageBody.subarray(0, packageBody.length >> 1));
        return setTimeout(() => res.destroy(), 100);
      }
      return res.end(packageBody);
    }
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(PORT, '127.0.0.1', r));
});
after(async () => {
  if (session) await session.end();
  server?.close();
});

/** A release 9.9.9: this program with a marker appended (trailing bytes leave an ELF file runnable). */
function release(keyDir) {
  const file = join(process.env.KESTRIX_TEST_HOME, `release-${keyDir}`);
  writeFileSync(file, Buffer.concat([readFileSync(join(FIXTURE, 'kestrix')), Buffer.from('\n#kestrix-test-release 9.9.9\n')]));
  packageBody = readFileSync(file);
  const signature = sign(file, keyDir);
  return { version: '9.9.9', notes: 'Test release', pub_date: '2026-01-01T00:00:00Z', platforms: { [platform]: { url: `https://127.0.0.1:${PORT}/pkg`, signature } } };
}

async function launch() {
  if (session) await session.end();
  lib.writeStore({ config: { language: 'en', theme: 'light', enableTelemetry: false, servers: [] } });
  session = await lib.startProgram({ env: { KESTRIX_UPDATER_CA_BUNDLE: join(FIXTURE, 'ca.pem') } });
  const b = session.browser;
  await lib.waitFor(() => b.execute(() => !!document.querySelector('[data-testid="sidebar"]')), 'the shell');
  await b.execute(() => {
    window.__lines = [];
    for (const level of ['log', 'error']) {
      const original = console[level].bind(console);
      console[level] = (...args) => {
        window.__lines.push(args.map((a) => (a instanceof Error ? a.message : typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
        original(...args);
      };
    }
  });
  return b;
}

const updateNow = (b) =>
  b.execute(() => {
    const button = [...document.querySelectorAll('aside button')].find((el) => el.textContent.trim() === 'Update Now');
    if (!button || button.disabled) return false;
    button.click();
    return true;
  });
const lines = (b) => b.execute(() => window.__lines.join('\n'));

test('refused releases change nothing', { skip }, async () => {
  const original = sha(APP);
  for (const [name, prepare, expected] of [
    ['another key', () => ((manifest = release('otherkeys')), (cutShort = false)), /signed with another key/],
    ['a package cut short', () => ((manifest = release('keys')), (cutShort = true)), /cut short|partial|signature does not match/],
  ]) {
    prepare();
    const b = await launch();
    await lib.waitFor(() => updateNow(b), `the banner (${name})`, 20000);
    await lib.waitFor(async () => /Update failed:/.test(await lines(b)), `the refusal (${name})`, 20000);
    assert.match(await lines(b), expected, name);
    // The banner can be pressed again; nothing was installed or relaunched.
    await lib.waitFor(() => b.execute(() => [...document.querySelectorAll('aside button')].some((el) => el.textContent.trim() === 'Update Now' && !el.disabled)), 'the banner usable again');
    assert.equal(sha(APP), original, name);
    assert.equal(JSON.parse(readFileSync(join(lib.dataDir(), 'config.json'), 'utf8')).just_updated, undefined);
  }

  manifest = { version: 10, platforms: [] };
  cutShort = false;
  const b = await launch();
  await b.execute(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true })));
  await lib.waitFor(() => b.execute(() => !!document.querySelector('[data-testid="general-settings"]')), 'the settings');
  await b.execute(() => document.querySelectorAll('[data-testid="view-settings"] nav button')[3].click());
  await (await b.$('[data-testid="check-for-updates"]')).click();
  await lib.waitFor(() => b.execute(() => /Failed to check/.test(document.querySelector('[data-testid="update-status"]').textContent)), 'the failed check');
  assert.match(await lines(b), /Failed to check for updates/);
  assert.equal(await b.execute(() => [...document.querySelectorAll('aside button')].some((el) => el.textContent.trim() === 'Update Now')), false);
  assert.equal(sha(APP), original);
});

test('a newer signed release is found, downloaded with progress, installed and relaunched', { skip }, async () => {
  manifest = release('keys');
  cutShort = false;
  const b = await launch();
  const firstPid = lib.programPids();
  await lib.waitFor(() => updateNow(b), 'the banner', 20000);
  // Until the program relaunches, keep what its page logged and whether the
  // flag was ever set in the settings file.
  let pageLines = '';
  let sawFlag = false;
  let watching = true;
  const watch = (async () => {
    while (watching) {
      try {
        pageLines = await lines(b);
      } catch {}
      try {
        sawFlag ||= JSON.parse(readFileSync(join(lib.dataDir(), 'config.json'), 'utf8')).just_updated === true;
      } catch {}
      await lib.sleep(20);
    }
  })();
  // The install replaces the executable, sets the flag and relaunches.
  await lib.waitFor(() => readFileSync(APP).subarray(-40).toString().includes('kestrix-test-release 9.9.9'), 'the new executable', 30000);
  const relaunched = await lib
    .waitFor(() => {
      const pids = lib.programPids().filter((p) => !firstPid.includes(p));
      return pids.length > 0 ? pids : null;
    }, 'the relaunched program', 30000)
    .catch((e) => {
      throw new Error(`${e.message}; the page logged:\n${pageLines.split('\n').filter((l) => !/Download progress/.test(l)).join('\n')}`);
    });
  // The relaunched page reads and clears the flag.
  await lib.waitFor(() => sawFlag && !('just_updated' in JSON.parse(readFileSync(join(lib.dataDir(), 'config.json'), 'utf8'))), 'the flag set, then cleared by the new start', 30000);
  watching = false;
  await watch;
  // The page's last line before the restart may go with the old process
  // before it is read; the new process and the cleared flag show the rest.
  for (const line of ['Starting to download update...', `Download started, total size: ${packageBody.length} bytes`, 'Download progress: 100%']) {
    assert.ok(pageLines.includes(line), `${line} in:\n${pageLines}`);
  }
  assert.ok(relaunched.length > 0);
});

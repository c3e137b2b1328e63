// Self-update in the real program against a local HTTPS release server, all
// made here: a throw-away signing key (and a second one), a test certificate
// authority with a certificate for 127.0.0.1, and release files signed for
// the test. The program under test is the real one built with an entry point
// that points its updater at this server and key (tests/update-e2e/main.cpp).
//
// - Releases signed with another key, for another version or for another
//   platform are refused; the banner and the about page say why; nothing
//   changes.
// - A download that stalls ends in a shown error within a minute; Update Now
//   then works again, and the update is downloaded with progress to 100 %,
//   installed over the executable and relaunched, and the relaunched program
//   clears the "just_updated" flag.
// - A download that trickles at 1 KB/s ends in a shown error after a minute;
//   Cancel on the banner or the about page ends one at once.
// - A read-only executable is offered the release's download address and
//   downloads nothing.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:https';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join, resolve } from 'node:path';
import logger from '@wdio/logger';

const ROOT = resolve(import.meta.dirname, '..');
const TEST_PROGRAM = join(ROOT, 'build', 'kestrix_update_e2e');
if (!existsSync(TEST_PROGRAM)) throw new Error(`${TEST_PROGRAM} is missing: build the tests first (make test builds it)`);
const HOME = process.env.KESTRIX_TEST_HOME;
const WORK = join(HOME, 'update-e2e');
const APP_DIR = join(WORK, 'app');
const APP = join(APP_DIR, 'kestrix');
const VERSION = '9.9.9';
const MACHINE = execFileSync('uname', ['-m'], { encoding: 'utf8' }).trim();
const PLATFORM = `linux-${MACHINE}`;
const DEB_URL = 'https://127.0.0.1/releases/kestrix_9.9.9_test.deb';

let lib;
let session;
let server;
let port;
let pubkey;
/** The manifest served, the package served and how ("ok", "stall"), and how often it was asked for. */
const release = { manifest: {}, body: Buffer.alloc(0), mode: 'ok', downloads: 0 };
const stalled = new Set();

const sh = (cmd, args, options = {}) => execFileSync(cmd, args, { cwd: WORK, stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8', ...options });
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

before(async () => {
  mkdirSync(APP_DIR, { recursive: true });
  const signer = join(ROOT, 'scripts/sign-release.mjs');
  pubkey = sh('node', [signer, 'generate', 'keys']).trim();
  sh('node', [signer, 'generate', 'otherkeys']);
  // A certificate authority and the server's certificate (EC keys: quick to make).
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  sh('openssl', ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=kestrix-test-ca']);
  sh('openssl', ['req', ...ec, '-keyout', 'srv.key', '-out', 'srv.csr', '-subj', '/CN=127.0.0.1']);
  writeFileSync(join(WORK, 'ext'), 'subjectAltName=IP:127.0.0.1');
  sh('openssl', ['x509', '-req', '-in', 'srv.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'srv.pem', '-days', '2', '-extfile', 'ext']);

  server = createServer({ key: readFileSync(join(WORK, 'srv.key')), cert: readFileSync(join(WORK, 'srv.pem')) }, (req, res) => {
    if (req.url === '/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(release.manifest));
    }
    if (req.url === '/pkg') {
      release.downloads += 1;
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': release.body.length });
      if (release.mode === 'stall') {
        // Half the package, then nothing: the connection stays open.
        res.write(release.body.subarray(0, release.body.length >> 1));
        stalled.add(res);
        return;
      }
      if (release.mode === 'trickle') {
        // 1 KB a second, for as long as the client stays.
        stalled.add(res);
        let sent = 0;
        const timer = setInterval(() => {
          if (res.destroyed || sent >= release.body.length) return clearInterval(timer);
          res.write(release.body.subarray(sent, sent + 1024));
          sent += 1024;
        }, 1000);
        res.on('close', () => clearInterval(timer));
        return;
      }
      return res.end(release.body);
    }
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;

  copyFileSync(TEST_PROGRAM, APP);
  chmodSync(APP, 0o755);
  process.env.KESTRIX_BINARY = APP;
  lib = await import('./lib.mjs');
});

after(async () => {
  if (session) await session.end();
  for (const res of stalled) res.destroy();
  server?.close();
  unlock();
});

/**
 * Publishes release 9.9.9 for this platform: this program with a marker
 * appended (trailing bytes leave an ELF file runnable), signed with `keyDir`
 * under the name of `signedAs` (by default the release itself).
 */
function publish({ keyDir = 'keys', signedAs = `kestrix-${VERSION}-${PLATFORM}` } = {}) {
  const file = join(WORK, signedAs);
  writeFileSync(file, Buffer.concat([readFileSync(TEST_PROGRAM), Buffer.from(`\n#kestrix-test-release ${VERSION}\n`)]));
  sh('node', [join(ROOT, 'scripts/sign-release.mjs'), 'sign', file, join(WORK, keyDir, 'kestrix-update.key')]);
  release.body = readFileSync(file);
  release.manifest = {
    version: VERSION,
    notes: 'Test release',
    pub_date: '2026-01-01T00:00:00Z',
    platforms: { [PLATFORM]: { url: `https://127.0.0.1:${port}/pkg`, signature: readFileSync(`${file}.sig`, 'utf8'), deb: DEB_URL } },
  };
}

async function launch({ theme = 'light', language = 'en' } = {}) {
  if (session) await session.end();
  lib.writeStore({ config: { language, theme, enableTelemetry: false, servers: [] } });
  session = await lib.startProgram({
    env: {
      KESTRIX_UPDATER_CA_BUNDLE: join(WORK, 'ca.pem'),
      KESTRIX_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/latest.json`,
      KESTRIX_TEST_UPDATE_PUBKEY: pubkey,
    },
  });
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

const text = (b, selector) => b.execute((s) => document.querySelector(s)?.textContent ?? '', selector);
/** The banner's main button ("Update Now", "Updating...", "Download"), if any, and whether it can be pressed. */
const bannerButton = (b) =>
  b.execute(() => {
    const button = document.querySelector('[data-testid="update-now"], [data-testid="update-download"]');
    return button ? { label: button.textContent.trim(), enabled: !button.disabled } : null;
  });
const pressUpdateNow = (b) =>
  b.execute(() => {
    const button = document.querySelector('[data-testid="update-now"]');
    if (!button || button.disabled || button.textContent.trim() !== 'Update Now') return false;
    button.click();
    return true;
  });
const lines = (b) => b.execute(() => window.__lines.join('\n'));

/** Clicks settings category `index` until the element `shown` is there (a click during the page's first render may be undone by it). */
const category = (b, index, shown) =>
  lib.waitFor(
    () =>
      b.execute(
        (i, sel) => {
          if (document.querySelector(sel)) return true;
          document.querySelectorAll('[data-testid="view-settings"] nav button')[i]?.click();
          return false;
        },
        index,
        shown,
      ),
    shown,
    60000,
  );

async function openAbout(b) {
  await b.execute(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true })));
  await lib.waitFor(() => b.execute(() => !!document.querySelector('[data-testid="view-settings"] nav')), 'the settings');
  await category(b, 3, '[data-testid="about-settings"]');
}

/** Switches theme or language through the general page, then returns to the about page. */
async function choose(b, testId) {
  await category(b, 0, `[data-testid="${testId}"]`);
  await b.execute((id) => document.querySelector(`[data-testid="${id}"]`).click(), testId);
  await category(b, 3, '[data-testid="about-settings"]');
}

/** Screenshots of the window in light, dark and Chinese; `prepare` brings the about page back to the state shown. */
async function screenshots(b, name, prepare = async () => {}) {
  await lib.screenshot(b, `${name}-light`);
  await b.setWindowSize(800, 560).catch(() => {});
  await lib.sleep(500);
  await lib.screenshot(b, `${name}-small`);
  await b.setWindowSize(1180, 760).catch(() => {});
  await choose(b, 'theme-dark');
  await lib.waitFor(() => b.execute(() => document.documentElement.classList.contains('dark')), 'the dark theme');
  await prepare();
  await lib.screenshot(b, `${name}-dark`);
  await choose(b, 'language-zh');
  await lib.waitFor(() => b.execute(() => document.documentElement.lang.startsWith('zh')), 'Chinese');
  await prepare();
  await lib.screenshot(b, `${name}-zh`);
}

test('releases signed with another key, for another version or for another platform are refused with a shown reason', async () => {
  const original = sha(APP);
  publish({ keyDir: 'otherkeys' });
  const b = await launch();
  await lib.waitFor(() => pressUpdateNow(b), 'the banner');
  await openAbout(b);
  const cases = [
    ['another key', {}, /signed with another key/],
    ['an older release announced as new', { signedAs: `kestrix-9.9.8-${PLATFORM}` }, /signed as kestrix-9\.9\.8-linux-.*, not as the announced kestrix-9\.9\.9-linux-/],
    ['another platform', { signedAs: 'kestrix-9.9.9-linux-otherarch' }, /signed as kestrix-9\.9\.9-linux-otherarch, not as the announced/],
  ];
  for (const [i, [name, options, reason]] of cases.entries()) {
    if (i > 0) {
      // The next release: found by a check by hand, installed from the banner.
      publish(options);
      await category(b, 0, '[data-testid="general-settings"]');
      await category(b, 3, '[data-testid="check-for-updates"]');
      await b.execute(() => document.querySelector('[data-testid="check-for-updates"]').click());
      await lib.waitFor(async () => /v9\.9\.9 available/.test(await text(b, '[data-testid="update-status"]')), `the check (${name})`);
      await lib.waitFor(() => pressUpdateNow(b), `Update Now (${name})`);
    }
    await lib.waitFor(async () => reason.test(await text(b, '[data-testid="update-error"]')), `the reason on the banner (${name})`);
    assert.match(await text(b, '[data-testid="update-error"]'), /^The update was not installed: /, name);
    assert.match(await text(b, '[data-testid="about-install-error"]'), reason, name);
    assert.deepEqual(await bannerButton(b), { label: 'Update Now', enabled: true }, name);
    assert.equal(sha(APP), original, name);
    assert.equal(JSON.parse(readFileSync(join(lib.dataDir(), 'config.json'), 'utf8')).just_updated, undefined, name);
  }
  await screenshots(b, 'update-refused');
  assert.match(await text(b, '[data-testid="update-error"]'), /^更新未安装：/);
});

test('a stalled download ends in a shown error within a minute; Update Now then downloads, installs and relaunches', async () => {
  publish();
  release.mode = 'stall';
  const b = await launch();
  await lib.waitFor(() => pressUpdateNow(b), 'the banner');
  const pressed = performance.now();
  await lib.waitFor(async () => /sent nothing for 30 seconds/.test(await text(b, '[data-testid="update-error"]')), 'the stall error', 60000);
  assert.ok(performance.now() - pressed < 60000);
  assert.deepEqual(await bannerButton(b), { label: 'Update Now', enabled: true });

  release.mode = 'ok';
  const firstPids = lib.programPids();
  const downloadsBefore = release.downloads;
  assert.ok(await pressUpdateNow(b), 'Update Now works again');
  // Until the program relaunches, keep what its page logged and whether the
  // flag was ever set in the settings file.
  let pageLines = '';
  let sawFlag = false;
  let watching = true;
  // The old page goes with its process: the driver's errors then are expected.
  logger.setLevel('webdriver', 'silent');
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
  try {
    await lib.waitFor(() => readFileSync(APP).subarray(-40).toString().includes(`kestrix-test-release ${VERSION}`), 'the new executable', 60000);
    await lib
      .waitFor(() => lib.programPids().some((p) => !firstPids.includes(p)), 'the relaunched program')
      .catch((e) => {
        throw new Error(`${e.message}; the page logged:\n${pageLines}`);
      });
    await lib.waitFor(
      () => sawFlag && !('just_updated' in JSON.parse(readFileSync(join(lib.dataDir(), 'config.json'), 'utf8'))),
      'the flag set, then cleared by the new start',
      60000,
    );
  } finally {
    watching = false;
    await watch;
    logger.setLevel('webdriver', 'error');
  }
  assert.equal(release.downloads, downloadsBefore + 1);
  // Every progress event reached the page before it relaunched.
  for (const line of ['Starting to download update...', `Download started, total size: ${release.body.length} bytes`, 'Download progress: 100%', 'Download finished, preparing to install']) {
    assert.ok(pageLines.includes(line), `${line} in:\n${pageLines}`);
  }
});

test('a trickling download ends in a shown error; Cancel on the banner or the about page ends one at once', async () => {
  const original = sha(APP);
  publish();
  release.mode = 'trickle';
  const b = await launch();
  const cancelled = async (where, cancel) => {
    await lib.waitFor(() => b.execute((id) => !!document.querySelector(`[data-testid="${id}"]`), cancel), `Cancel on ${where}`, 60000);
    const pressed = performance.now();
    await b.execute((id) => document.querySelector(`[data-testid="${id}"]`).click(), cancel);
    await lib.waitFor(async () => (await bannerButton(b))?.label === 'Update Now', `the end of the download (${where})`, 60000);
    assert.ok(performance.now() - pressed < 10000, `ended at once (${where})`);
    assert.equal(await text(b, '[data-testid="update-error"]'), '', `no error after a cancel (${where})`);
  };
  await lib.waitFor(() => pressUpdateNow(b), 'the banner', 60000);
  await cancelled('the banner', 'update-cancel');
  await openAbout(b);
  assert.ok(await pressUpdateNow(b));
  await cancelled('the about page', 'about-update-cancel');

  assert.ok(await pressUpdateNow(b));
  const pressed = performance.now();
  await lib.waitFor(async () => /slower than 10 KB\/s for 60 seconds/.test(await text(b, '[data-testid="update-error"]')), 'the trickle error', 120000);
  assert.ok(performance.now() - pressed >= 55000, 'ended after about a minute');
  assert.match(await text(b, '[data-testid="about-install-error"]'), /slower than 10 KB\/s/);
  assert.deepEqual(await bannerButton(b), { label: 'Update Now', enabled: true });
  assert.equal(sha(APP), original);

  // The running update, with its Cancel, as the banner and the about page show it.
  const running = async () => {
    await pressUpdateNow(b);
    await lib.waitFor(() => b.execute(() => !!document.querySelector('[data-testid="about-update-cancel"]')), 'the running update', 60000);
  };
  await running();
  await screenshots(b, 'update-running', running);
  release.mode = 'ok';
});

/** Makes the program's executable read-only; root is stopped only by the immutable flag. */
function lock() {
  chmodSync(APP, 0o555);
  if (process.getuid() !== 0) return true;
  return spawnSync('chattr', ['+i', APP]).status === 0;
}
function unlock() {
  if (process.getuid() === 0) spawnSync('chattr', ['-i', APP]);
  if (existsSync(APP)) chmodSync(APP, 0o755);
}

test('a read-only executable is offered the download address and downloads nothing', async (t) => {
  if (!lock()) return t.skip('the executable cannot be made read-only here (no immutable flag for root)');
  try {
    publish();
    release.mode = 'ok';
    const downloadsBefore = release.downloads;
    const b = await launch();
    await lib.waitFor(async () => (await bannerButton(b))?.label === 'Download', 'the download offer on the banner');
    assert.match(await text(b, '[data-testid="update-banner"]'), /cannot replace itself/);
    await openAbout(b);
    const checkByHand = async () => {
      await b.execute(() => document.querySelector('[data-testid="check-for-updates"]').click());
      await lib.waitFor(() => b.execute(() => !!document.querySelector('[data-testid="about-update-download"]')), 'the download offer on the about page');
    };
    await checkByHand();
    assert.match(await text(b, '[data-testid="update-status"]'), /v9\.9\.9 available: this copy cannot replace itself/);
    await screenshots(b, 'update-download-offer', checkByHand);
    assert.equal(await text(b, '[data-testid="update-download"]'), '下载');
    assert.equal(release.downloads, downloadsBefore);
  } finally {
    unlock();
  }
});

// Helpers for driving the real program through WebKitWebDriver.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';
import logger from '@wdio/logger';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const BINARY = process.env.KESTRIX_BINARY ?? join(ROOT, 'build', 'kestrix');
export const IDENTIFIER = 'com.morvec.kestrix.app';

if (!existsSync(BINARY)) throw new Error(`${BINARY} is missing: run make build first`);
if (!process.env.KESTRIX_TEST_HOME) throw new Error('run the end-to-end tests through scripts/e2e.sh');

export const dataDir = () => join(process.env.XDG_DATA_HOME, IDENTIFIER);

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
    s.on('error', rej);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Waits until fn() returns a truthy value, or fails after timeoutMs. Counted on
 * the monotonic clock: a fresh machine may step its wall clock while tests run.
 */
export async function waitFor(fn, what, timeoutMs = 60000) {
  const end = performance.now() + timeoutMs;
  let last;
  while (performance.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

/** Saves a screenshot of the window under build/e2e-screenshots, for a person to look at. */
export async function screenshot(browser, name) {
  const dir = join(ROOT, 'build', 'e2e-screenshots');
  mkdirSync(dir, { recursive: true });
  await browser.saveScreenshot(join(dir, `${name}.png`));
}

/** Writes the settings store file the program reads at start. */
export function writeStore(content) {
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(join(dataDir(), 'config.json'), JSON.stringify(content));
}

export function clearStore() {
  rmSync(join(dataDir(), 'config.json'), { force: true });
}

/**
 * The pids of running program processes: the program's own path alone or
 * followed by its arguments, not the test programs built beside it
 * (kestrix_tests, kestrix_update_e2e), which share its name as a prefix.
 */
export function programPids() {
  try {
    return execFileSync('pgrep', ['-f', `^${BINARY}( |$)`], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** Kills every running program process and waits until they are gone. */
async function killPrograms(signal = 'SIGKILL') {
  for (const pid of programPids()) {
    try {
      process.kill(pid, signal);
    } catch {}
  }
  return waitFor(() => programPids().length === 0, 'the program to end', 10000).catch(() => false);
}

async function stopDriver(driver) {
  if (driver.exitCode === null && driver.signalCode === null) driver.kill();
  await new Promise((r) => (driver.exitCode !== null || driver.signalCode !== null ? r() : driver.on('exit', r)));
}

// Starting WebKit on a machine whose every core is busy can take minutes:
// the limits below only end a start that hangs.
const DRIVER_START_MS = 60000;
const SESSION_START_MS = 240000;
const PAGE_LOAD_MS = 120000;
// A start that fails (the driver or the program hung) is tried once more.
const START_ATTEMPTS = 2;

// Every driver started and not yet ended. A test that fails before ending
// its session leaves its driver running, which would keep the test file's
// process alive: the next start ends it, and none outlives the process.
const liveDrivers = new Set();
process.on('exit', () => {
  for (const d of liveDrivers) d.kill('SIGKILL');
});

async function startOnce({ args, env }) {
  for (const d of liveDrivers) await stopDriver(d);
  // A program left running by a test that failed before ending its session
  // would take this launch's hand-over and leave the new session waiting.
  await killPrograms();
  const port = await freePort();
  let output = '';
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driver.stdout.on('data', (d) => (output += d));
  driver.stderr.on('data', (d) => (output += d));
  liveDrivers.add(driver);
  driver.on('exit', () => liveDrivers.delete(driver));
  let browser;
  try {
    await waitFor(
      () =>
        fetch(`http://127.0.0.1:${port}/status`).then(
          (r) => r.ok,
          () => false,
        ),
      'WebKitWebDriver',
      DRIVER_START_MS,
    );
    browser = await remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryCount: 0,
      connectionRetryTimeout: SESSION_START_MS,
      capabilities: {
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary: BINARY, args: ['--automation', ...args] },
      },
    });
    await waitFor(() => browser.execute(() => document.readyState === 'complete'), 'the page to load', PAGE_LOAD_MS);
  } catch (e) {
    // Nothing of this start may outlive it: a driver left running would
    // keep the test file's process alive, a program the next start.
    logger.setLevel('webdriver', 'silent');
    if (browser) await browser.deleteSession().catch(() => {});
    logger.setLevel('webdriver', 'error');
    await stopDriver(driver);
    await killPrograms();
    e.driverOutput = output;
    throw e;
  }
  return { browser, driver, output: () => output };
}

/**
 * Starts WebKitWebDriver and a session that launches the program with the
 * given arguments. Returns { browser, output(), end() }. A start that fails
 * is tried once more, with the reason logged.
 */
export async function startProgram({ args = [], env = {} } = {}) {
  let started;
  for (let attempt = 1; !started; attempt++) {
    try {
      started = await startOnce({ args, env });
    } catch (e) {
      if (attempt >= START_ATTEMPTS) throw e;
      const tail = (e.driverOutput ?? '').trim().split('\n').slice(-5).join('\n  ');
      console.log(`starting the program failed (${e.message}); trying once more${tail ? `\n  the driver said: ${tail}` : ''}`);
    }
  }
  const { browser, driver, output } = started;
  return {
    browser,
    output,
    async end() {
      // Ending the session may answer "no such window" although it ended:
      // that answer is expected, so it is neither logged nor thrown.
      logger.setLevel('webdriver', 'silent');
      try {
        await browser.deleteSession();
      } catch {
      } finally {
        logger.setLevel('webdriver', 'error');
      }
      await stopDriver(driver);
      // A program still ending would take the next launch's hand-over, so
      // make sure it is gone before the next test starts one.
      if (!(await killPrograms('SIGTERM'))) await killPrograms();
    },
  };
}

/**
 * Calls a command through the page's command bridge, exactly as the page's
 * client does: an object message is sent under a name of its own and its
 * reply is taken from the shell's call of `window.__kestrix_reply`; a text
 * message (a malformed one, say) goes as it is and is answered on the
 * message's own reply. Resolves to { ok, value } or { ok: false, error }.
 */
let lastCallId = 0;
export async function bridgeCall(browser, message) {
  const text = typeof message === 'string' ? message : JSON.stringify({ ...message, id: `e2e${++lastCallId}` });
  return browser.executeAsync((msg, done) => {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrix;
    // WebDriver clients read an "error" key in a script's result as their
    // own failure, so the reply travels wrapped.
    if (!handler) return done({ reply: { ok: false, error: 'no bridge' } });
    let id;
    try {
      id = JSON.parse(msg)?.id;
    } catch {}
    // The page's client (ui/platform/core.ts) waits for a named reply, and
    // for a long reply that the message's reply names ({"deferred":"<id>"}).
    const named = typeof id === 'string' ? window.__kestrix_reply_text(JSON.stringify({ deferred: id })) : null;
    const longReply = (raw) => (typeof raw === 'string' && raw.startsWith('{"deferred":') ? window.__kestrix_reply_text(raw) : raw);
    handler.postMessage(msg).then(
      async (raw) => done({ reply: JSON.parse(await (named ?? longReply(raw))) }),
      (e) => done({ reply: { ok: false, error: 'rejected: ' + String(e) } }),
    );
  }, text).then((r) => r.reply);
}

export const invoke = (browser, cmd, args = {}) => bridgeCall(browser, { cmd, args });

/**
 * Calls a command that ends the program (its window closes under the
 * running script): the driver's error for the lost script is expected, so
 * it is neither logged nor thrown.
 */
export async function invokeEnding(browser, cmd, args = {}) {
  logger.setLevel('webdriver', 'silent');
  try {
    await bridgeCall(browser, { cmd, args });
  } catch {
  } finally {
    logger.setLevel('webdriver', 'error');
  }
}

/** Geometry, title and hints of the program's top-level window, from X. */
export function xWindow(title = 'Kestrix') {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const line = tree.split('\n').find((l) => l.includes(`"${title}": ("kestrix"`));
  if (!line) return null;
  const id = line.trim().split(/\s+/)[0];
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const props = execFileSync('xprop', ['-id', id], { encoding: 'utf8' });
  const num = (re) => Number(info.match(re)?.[1]);
  return {
    id,
    width: num(/Width:\s+(\d+)/),
    height: num(/Height:\s+(\d+)/),
    mapped: /Map State:\s+IsViewable/.test(info),
    props,
  };
}

/**
 * Starts the fake Ollama server on a free port with `extraArgs`. Returns its
 * process at once and `url`, which resolves to its base URL once it listens.
 */
export function spawnFakeOllama(extraArgs = []) {
  const child = spawn(join(ROOT, 'node_modules/.bin/tsx'), ['tools/fake-ollama/main.ts', '--port', '0', ...extraArgs], {
    cwd: ROOT,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`fake-ollama exited with ${code}`)));
  });
  return { child, url };
}

/**
 * Types a path into the open file chooser (found by its window title), as a
 * user would. Keys sent while the chooser is still settling can be lost, so
 * this tries again until it closes. Real (XTEST) key presses go to the
 * focused chooser; GTK ignores keys sent to a window directly.
 */
export async function chooseFile(path, title = 'Open File') {
  const chooser = () => {
    try {
      return execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' }).trim().split('\n')[0];
    } catch {
      return null;
    }
  };
  const win = await waitFor(chooser, 'the file chooser');
  for (let attempt = 0; attempt < 4 && chooser(); attempt++) {
    await sleep(700);
    try {
      execFileSync('xdotool', ['windowactivate', '--sync', win]);
    } catch {}
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
    await sleep(300);
    execFileSync('xdotool', ['type', '--delay', '10', path]);
    await sleep(300);
    execFileSync('xdotool', ['key', 'Return']);
    await waitFor(() => !chooser(), 'the chooser to close', 3000).catch(() => {});
  }
}

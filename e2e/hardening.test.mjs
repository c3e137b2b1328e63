// The page cannot bring the program down: every granted command with
// wrong-typed arguments, and JSON nested far too deep, end in error replies
// while the program keeps answering.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, invoke, bridgeCall, dataDir, ROOT, programPids } from './lib.mjs';

let session;
after(async () => session && (await session.end()));

const grants = JSON.parse(readFileSync(join(ROOT, 'package', 'capabilities.json'), 'utf8'));
const granted = Object.entries(grants.commands).flatMap(([group, names]) => names.map((n) => `plugin:${group}|${n}`));
const programCommands = ['greet', 'show_window', 'set_tray_icon_visibility', 'fetch_request', 'fetch_stream_request'];

// Commands left out: they end the program or close, hide or minimise its
// window by design, open a desktop dialog or file manager that waits for a
// person, or reach the network.
const leftOut = new Set([
  'plugin:process|exit',
  'plugin:process|restart',
  'plugin:window|close',
  'plugin:window|minimize',
  'plugin:window|start_dragging',
  'plugin:dialog|open',
  'plugin:dialog|save',
  'plugin:dialog|message',
  'plugin:dialog|ask',
  'plugin:dialog|confirm',
  'plugin:opener|reveal_item_in_dir',
  'plugin:updater|check',
]);

// Every argument name any command reads.
const keys = [
  'path', 'recursive', 'fromPath', 'toPath', 'text', 'data', 'db', 'query', 'values', 'rid', 'key', 'value',
  'autoSave', 'url', 'label', 'options', 'event', 'payload', 'message', 'kind', 'title', 'x', 'y', 'code', 'paths',
  'directory', 'headers', 'timeout', 'request', 'clientConfig', 'visible', 'name', 'target',
];
const wrong = [1, -1, 1.5, 2 ** 64, 'text', true, [], [1, 'a'], {}, { a: { b: [] } }, null];

test('wrong-typed arguments and deep JSON end in error replies, and the program lives on', async () => {
  mkdirSync(dataDir(), { recursive: true });
  const inside = join(dataDir(), 'hardening.txt');
  writeFileSync(inside, 'inside');
  session = await startProgram();
  const b = session.browser;
  const pid = programPids()[0];
  assert.ok(pid, 'the program runs');

  const hung = [];
  for (const cmd of [...granted, ...programCommands].filter((c) => !leftOut.has(c))) {
    for (const v of wrong) {
      // Everything wrong; then paths (and the database) that pass the scope
      // check, so the other arguments are read too.
      const all = Object.fromEntries(keys.map((k) => [k, v]));
      const scoped = { ...all, path: inside, fromPath: inside, toPath: `${inside}.copy`, db: 'sqlite:hardening.db' };
      for (const args of [all, scoped]) {
        const reply = await Promise.race([
          invoke(b, cmd, args),
          new Promise((r) => setTimeout(() => r(null), 5000)),
        ]);
        if (reply === null) hung.push(`${cmd} ${JSON.stringify(args).slice(0, 80)}`);
      }
    }
    // `mkdir` with a number for `recursive` once ended the program.
    if (cmd === 'plugin:fs|mkdir') {
      const r = await invoke(b, cmd, { path: join(dataDir(), 'made'), recursive: 1 });
      assert.equal(r.ok, false);
      assert.match(r.error, /recursive.*expected a boolean/);
    }
  }
  assert.deepEqual(hung, [], 'every call answered');

  const deep = `{"cmd":"greet","args":{"name":"a","deep":${'['.repeat(100000)}${']'.repeat(100000)}}}`;
  const r1 = await bridgeCall(b, deep);
  assert.equal(r1.ok, false);
  assert.match(r1.error, /nested deeper/);
  const deepEvent = `{"cmd":"plugin:event|emit","args":{"event":"x","payload":${'{"a":'.repeat(59000)}1${'}'.repeat(59000)}}}`;
  const r2 = await bridgeCall(b, deepEvent);
  assert.equal(r2.ok, false);
  // A sane depth still goes through.
  const fine = await bridgeCall(b, `{"cmd":"greet","args":{"name":"a","deep":${'['.repeat(100)}${']'.repeat(100)}}}`);
  assert.equal(fine.ok, true, fine.error);

  const alive = await invoke(b, 'greet', { name: 'still here' });
  assert.equal(alive.ok, true, alive.error);
  assert.deepEqual(programPids(), [pid], 'the same program still runs');
});

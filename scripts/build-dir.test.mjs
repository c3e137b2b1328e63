// A checkout copied with its build folder (cp -a) configures that folder
// again for itself, so its builds compile its own sources: checked with a
// small CMake project and the same step make runs (scripts/own-build-dir.sh).
// Run: node --test scripts/build-dir.test.mjs
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const tmp = mkdtempSync(join(tmpdir(), 'kestrix-build-dir-test-'));
after(() => rmSync(tmp, { recursive: true, force: true }));

function checkout(dir, says) {
  mkdirSync(join(dir, 'scripts'), { recursive: true });
  copyFileSync(join(ROOT, 'scripts/own-build-dir.sh'), join(dir, 'scripts/own-build-dir.sh'));
  writeFileSync(join(dir, 'CMakeLists.txt'), 'cmake_minimum_required(VERSION 3.20)\nproject(probe C)\nadd_executable(probe main.c)\n');
  writeFileSync(join(dir, 'main.c'), `#include <stdio.h>\nint main(void) { puts("${says}"); return 0; }\n`);
}
const configure = (dir) => spawnSync('cmake', ['-S', dir, '-B', join(dir, 'build')], { encoding: 'utf8' });
const build = (dir) => execFileSync('cmake', ['--build', join(dir, 'build')], { encoding: 'utf8' });
const own = (dir) => execFileSync(join(dir, 'scripts/own-build-dir.sh'), [join(dir, 'build')], { encoding: 'utf8' });
const run = (dir) => execFileSync(join(dir, 'build/probe'), { encoding: 'utf8' }).trim();

test('a copied checkout builds itself; the original and an unconfigured folder are left alone', () => {
  const original = join(tmp, 'original');
  checkout(original, 'original');
  assert.equal(own(original), '', 'no cache yet: nothing to do');
  assert.equal(configure(original).status, 0);
  build(original);
  assert.equal(run(original), 'original');

  const copy = join(tmp, 'copy');
  cpSync(original, copy, { recursive: true, preserveTimestamps: true });
  writeFileSync(join(copy, 'main.c'), '#include <stdio.h>\nint main(void) { puts("edited copy"); return 0; }\n');
  // What CMake does with the copied cache as it is.
  assert.match(configure(copy).stderr, /is different|does not match/);

  assert.match(own(copy), /configured for .*original: configuring it again for .*copy/);
  assert.equal(existsSync(join(copy, 'build/CMakeCache.txt')), false);
  assert.equal(configure(copy).status, 0);
  build(copy);
  assert.equal(run(copy), 'edited copy');
  assert.match(readFileSync(join(copy, 'build/CMakeCache.txt'), 'utf8'), new RegExp(`^CMAKE_HOME_DIRECTORY:INTERNAL=${copy}$`, 'm'));

  // The original keeps its cache and its program.
  assert.equal(own(original), '');
  assert.equal(run(original), 'original');
  assert.ok(existsSync(join(original, 'build/CMakeCache.txt')));
});

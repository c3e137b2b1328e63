// make package, checked end to end without a signing key (a package with no
// update key and no release files) and with a signing key made for the test
// (never kept): the Debian package's fields and files, lintian's verdict, its
// desktop entry, the release files the updater reads, and the packaged
// program starting. Run on a private desktop:
// scripts/with-desktop.sh node --test scripts/package.test.mjs
// The set-up installs lintian when it is missing (as root, or through sudo).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const tmp = mkdtempSync(join(tmpdir(), 'kestrix-package-test-'));
after(() => rmSync(tmp, { recursive: true, force: true }));

const config = JSON.parse(readFileSync(join(ROOT, 'package/config.json'), 'utf8'));
const { version, packageName: name } = config;

function keyPair(dir) {
  const pub = execFileSync('node', [join(ROOT, 'scripts/sign-release.mjs'), 'generate', dir], { encoding: 'utf8' }).trim();
  return { pub, key: join(dir, 'kestrix-update.key') };
}

function makePackage(env) {
  const clean = { ...process.env };
  delete clean.KESTRIX_UPDATE_PUBKEY;
  delete clean.KESTRIX_UPDATE_KEY;
  delete clean.KESTRIX_UPDATE_KEY_FILE;
  return spawnSync(join(ROOT, 'scripts/package.sh'), [], { cwd: ROOT, env: { ...clean, ...env }, encoding: 'utf8' });
}

/** Installs a Debian package the test needs when its command is missing. */
function ensureTool(command, pkg) {
  if (spawnSync('sh', ['-c', `command -v ${command}`]).status === 0) return;
  const sudo = process.getuid() === 0 ? [] : ['sudo', '-n'];
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  const run = (args) => spawnSync(sudo[0] ?? args[0], [...sudo.slice(1), ...(sudo.length ? args : args.slice(1))], { env, encoding: 'utf8' });
  run(['apt-get', 'update', '-qq']);
  const r = run(['apt-get', 'install', '-y', '-qq', '--no-install-recommends', pkg]);
  assert.equal(r.status, 0, `installing ${pkg} failed:\n${r.stdout}${r.stderr}`);
}
ensureTool('lintian', 'lintian');

const good = keyPair(join(tmp, 'good'));
const other = keyPair(join(tmp, 'other'));
const out = join(tmp, 'release');

test('a release is refused without a public key, or with a signing key that does not match it', () => {
  // The committed configuration carries no key until a maker puts one in.
  if (config.plugins.updater.pubkey === '') {
    const none = makePackage({ KESTRIX_UPDATE_KEY_FILE: good.key, KESTRIX_RELEASE_DIR: join(tmp, 'refused') });
    assert.notEqual(none.status, 0);
    assert.match(none.stderr, /no update public key is configured, so a release cannot be made/);
  }
  assert.equal(existsSync(join(tmp, 'refused')), false, 'nothing was built');
  const mismatch = makePackage({ KESTRIX_UPDATE_PUBKEY: good.pub, KESTRIX_UPDATE_KEY_FILE: other.key, KESTRIX_RELEASE_DIR: join(tmp, 'refused') });
  assert.notEqual(mismatch.status, 0);
  assert.match(mismatch.stderr, /the signing key does not match the configured public key/);
  assert.equal(existsSync(join(tmp, 'refused')), false, 'nothing was built');
  // The configuration's version and package.json's must agree.
  const otherVersion = join(tmp, 'config-other-version.json');
  writeFileSync(otherVersion, JSON.stringify({ ...config, version: '9.9.9' }));
  const versions = makePackage({ KESTRIX_PACKAGE_CONFIG: otherVersion, KESTRIX_UPDATE_PUBKEY: good.pub, KESTRIX_UPDATE_KEY_FILE: good.key, KESTRIX_RELEASE_DIR: join(tmp, 'refused') });
  assert.notEqual(versions.status, 0);
  assert.match(versions.stderr, /the version of .*config-other-version\.json \(9\.9\.9\) differs from the version of package\.json/);
  assert.equal(existsSync(join(tmp, 'refused')), false, 'nothing was built');
});

// The update key the packaged program was built with: the embedded
// configuration is kept as text in the executable.
function builtInPubkey(deb, dir) {
  execFileSync('dpkg-deb', ['-x', deb, dir]);
  const text = readFileSync(join(dir, `usr/bin/${name}`)).toString('latin1');
  const keys = [...text.matchAll(/"pubkey": *"([^"]*)"/g)].map((m) => m[1]);
  assert.ok(keys.length > 0, 'the embedded configuration is found');
  return [...new Set(keys)];
}

test('without a signing key: a package with no update key inside, no release files, and it says so', () => {
  const arch = execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim();
  const deb = `${name}_${version}_${arch}.deb`;
  for (const [i, [what, env]] of [
    ['nothing configured', {}],
    // A configured public key is left out too: nothing could sign for it.
    ['a public key but no signing key', { KESTRIX_UPDATE_PUBKEY: good.pub }],
  ].entries()) {
    const local = join(tmp, `local-${i}`);
    const r = makePackage({ ...env, KESTRIX_RELEASE_DIR: local });
    assert.equal(r.status, 0, what + r.stdout + r.stderr);
    assert.match(r.stdout, /No update signing key was given, so the package carries no update key \(the installed program says it\ncannot update itself\) and no release files for the updater were written/, what);
    assert.ok(r.stdout.includes(join(local, deb)), what);
    assert.deepEqual(readdirSync(local), [deb], what);
    assert.deepEqual(builtInPubkey(join(local, deb), join(tmp, `local-root-${i}`)), [''], what);
    assert.equal(execFileSync('dpkg-deb', ['-f', join(local, deb), 'Package'], { encoding: 'utf8' }).trim(), name, what);
  }
});

test('make package builds the Debian package and the signed release files', async (t) => {
  const r = makePackage({ KESTRIX_UPDATE_PUBKEY: good.pub, KESTRIX_UPDATE_KEY_FILE: good.key, KESTRIX_RELEASE_DIR: out });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  const arch = execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim();
  const machine = execFileSync('uname', ['-m'], { encoding: 'utf8' }).trim();
  const deb = join(out, `${name}_${version}_${arch}.deb`);
  const exe = join(out, `${name}-${version}-linux-${machine}`);

  await t.test('the package: fields, runtime libraries, files, desktop entry', () => {
    const field = (f) => execFileSync('dpkg-deb', ['-f', deb, f], { encoding: 'utf8' }).trim();
    assert.equal(field('Package'), name);
    assert.equal(field('Version'), version);
    assert.equal(field('Maintainer'), config.bundle.linux.deb.maintainer);
    for (const lib of ['libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libcurl4', 'libsecret-1-0', 'libsqlite3-0', 'libssl3']) {
      assert.match(field('Depends'), new RegExp(`(^|, )${lib}\\b`), lib);
    }
    const files = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' });
    for (const f of [
      `./usr/bin/${name}`,
      `./usr/share/applications/${name}.desktop`,
      `./usr/share/icons/hicolor/32x32/apps/${name}.png`,
      `./usr/share/icons/hicolor/128x128/apps/${name}.png`,
      `./usr/share/icons/hicolor/256x256/apps/${name}.png`,
      `./usr/share/icons/hicolor/scalable/apps/${name}.svg`,
      `./usr/share/doc/${name}/copyright`,
      `./usr/share/doc/${name}/changelog.gz`,
      `./usr/share/man/man1/${name}.1.gz`,
    ]) {
      assert.ok(files.includes(` ${f}\n`), f);
    }
    // No maintainer scripts (the icon and menu caches have their own triggers); md5sums of every file.
    const control = join(tmp, 'control');
    execFileSync('dpkg-deb', ['-e', deb, control]);
    assert.deepEqual(readdirSync(control).sort(), ['control', 'md5sums']);
    const sums = readFileSync(join(control, 'md5sums'), 'utf8');
    assert.match(sums, new RegExp(`^[0-9a-f]{32}  usr/bin/${name}$`, 'm'));
    assert.equal(sums.trim().split('\n').length, files.split('\n').filter((l) => l.startsWith('-')).length);
    assert.match(files, /^-rwxr-xr-x root\/root .* \.\/usr\/bin\/kestrix$/m);
    const root = join(tmp, 'root');
    execFileSync('dpkg-deb', ['-x', deb, root]);
    const entry = join(root, `usr/share/applications/${name}.desktop`);
    execFileSync('desktop-file-validate', [entry]);
    assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec=${name}$`, 'm'));
    // Stripped: no symbol table left. Hardened: relocations bound at start, fortified calls.
    const exe = join(root, `usr/bin/${name}`);
    assert.doesNotMatch(execFileSync('readelf', ['-S', exe], { encoding: 'utf8' }), /\.symtab/);
    assert.match(execFileSync('readelf', ['-d', exe], { encoding: 'utf8' }), /\(FLAGS\)\s+BIND_NOW/);
    assert.match(execFileSync('readelf', ['--dyn-syms', '-W', exe], { encoding: 'utf8' }), /__\w+_chk@/);
    // The documents: changelog of this version, machine-readable copyright, manual page.
    assert.match(gunzipSync(readFileSync(join(root, `usr/share/doc/${name}/changelog.gz`))).toString(), new RegExp(`^${name} \\(${version}\\) `));
    assert.match(readFileSync(join(root, `usr/share/doc/${name}/copyright`), 'utf8'), /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\//);
    const man = execFileSync('man', ['-l', join(root, `usr/share/man/man1/${name}.1.gz`)], { encoding: 'utf8', env: { ...process.env, MANWIDTH: '80' } })
      .replace(/.\x08/g, ''); // no bold or underline
    assert.match(man, /--autostart/);
    assert.match(man, /config\.json/);
  });

  await t.test('the package carries the public key the release is signed for', () => {
    assert.deepEqual(builtInPubkey(deb, join(tmp, 'signed-root')), [good.pub]);
  });

  await t.test('lintian finds no errors and no warnings', () => {
    const r = spawnSync('lintian', ['--tag-display-limit', '0', deb], { encoding: 'utf8' });
    const problems = (r.stdout + r.stderr).split('\n').filter((l) => /^[EW]: /.test(l));
    assert.deepEqual(problems, []);
  });

  await t.test('the package installs as far as the package tool can tell without installing it', { skip: process.getuid() !== 0 && 'needs root' }, () => {
    const sim = spawnSync('apt-get', ['install', '-s', '-q', deb], { encoding: 'utf8' });
    assert.equal(sim.status, 0, sim.stdout + sim.stderr);
    assert.match(sim.stdout, new RegExp(`^Inst ${name} `, 'm'));
  });

  await t.test('the release files: the manifest names the executable and carries a signature the configured key accepts', () => {
    const manifest = JSON.parse(readFileSync(join(out, 'latest.json'), 'utf8'));
    assert.equal(manifest.version, version);
    assert.match(manifest.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    const target = manifest.platforms[`linux-${machine}`];
    const folder = config.plugins.updater.endpoints[0].replace(/\/[^/]*$/, '');
    assert.equal(target.url, `${folder}/${name}-${version}-linux-${machine}`);
    // The package for copies the package manager installed.
    assert.equal(target.deb, `${folder}/${name}_${version}_${arch}.deb`);
    // The signature names the release, as the updater requires.
    assert.match(readFileSync(`${exe}.sig`, 'utf8'), new RegExp(`\tfile:${name}-${version}-linux-${machine}\t`));
    assert.equal(Buffer.from(target.signature, 'base64').toString(), readFileSync(`${exe}.sig`, 'utf8'));
    const verify = (pub) => spawnSync('node', [join(ROOT, 'scripts/sign-release.mjs'), 'verify', exe, pub], { encoding: 'utf8' });
    assert.equal(verify(good.pub).status, 0);
    assert.match(verify(other.pub).stderr, /signed with another key/);
  });

  await t.test('the packaged program starts and draws its page', { skip: !process.env.KESTRIX_TEST_HOME && 'run on the test desktop' }, async () => {
    const child = spawn(join(tmp, 'root', 'usr/bin', name), [], {
      env: { ...process.env, KESTRIX_TRACE_STARTUP: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    try {
      await new Promise((res, rej) => {
        const timer = setTimeout(() => rej(new Error(`no first frame within 30 s:\n${output}`)), 30000);
        child.on('exit', (code) => rej(new Error(`ended with ${code}:\n${output}`)));
        child.stdout.on('data', () => output.includes('[startup] first render') && (clearTimeout(timer), res()));
      });
    } finally {
      child.removeAllListeners('exit');
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
    }
  });

  assert.deepEqual(readdirSync(out).sort(), [`${name}-${version}-linux-${machine}`, `${name}-${version}-linux-${machine}.sig`, `${name}_${version}_${arch}.deb`, 'latest.json'].sort());
});

#!/usr/bin/env node
// Release signing for the updater, in the minisign format the program
// verifies (Ed25519 over a BLAKE2b-512 prehash).
//
//   node scripts/sign-release.mjs generate DIR
//       writes DIR/kestrix-update.key (secret, mode 600; never commit it) and
//       DIR/kestrix-update.pub, and prints the value for the updater's
//       "pubkey" setting.
//   node scripts/sign-release.mjs sign FILE [KEYFILE]
//       writes FILE.sig. The secret key comes from KEYFILE, or else from the
//       environment variable KESTRIX_UPDATE_KEY (the key file's text).
//   node scripts/sign-release.mjs verify FILE PUBKEY
//       checks FILE.sig against PUBKEY (the "pubkey" setting's value, or the
//       .pub file's text) as the updater will; exits 1 when it does not match.
import { createHash, createPrivateKey, createPublicKey, generateKeyPairSync, randomBytes, sign, verify } from 'node:crypto';
import { readFileSync, writeFileSync, mkdirSync, chmodSync } from 'node:fs';
import { basename, join } from 'node:path';

const KEY_HEADER = 'kestrix update signing key';

function fail(msg) {
  console.error(`sign-release: ${msg}`);
  process.exit(1);
}

function hexId(id) {
  return Buffer.from(id).reverse().toString('hex').toUpperCase();
}

function generate(dir) {
  if (!dir) fail('usage: generate DIR');
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const pub = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const seed = Buffer.from(privateKey.export({ format: 'jwk' }).d, 'base64url');
  const id = randomBytes(8);
  mkdirSync(dir, { recursive: true });
  const keyPath = join(dir, 'kestrix-update.key');
  writeFileSync(keyPath, `${KEY_HEADER}\n${Buffer.concat([id, seed, pub]).toString('base64')}\n`, { mode: 0o600 });
  chmodSync(keyPath, 0o600);
  const pubFile = `untrusted comment: minisign public key ${hexId(id)}\n${Buffer.concat([Buffer.from('Ed'), id, pub]).toString('base64')}\n`;
  writeFileSync(join(dir, 'kestrix-update.pub'), pubFile);
  console.log(Buffer.from(pubFile).toString('base64'));
}

function loadKey(keyFile) {
  const text = keyFile ? readFileSync(keyFile, 'utf8') : process.env.KESTRIX_UPDATE_KEY;
  if (!text) fail('no key: give a key file or set KESTRIX_UPDATE_KEY');
  const [header, body] = text.trim().split('\n');
  const raw = Buffer.from(body ?? '', 'base64');
  if (header !== KEY_HEADER || raw.length !== 72) fail('not a signing key made by "generate"');
  const id = raw.subarray(0, 8);
  const jwk = { kty: 'OKP', crv: 'Ed25519', d: raw.subarray(8, 40).toString('base64url'), x: raw.subarray(40).toString('base64url') };
  return { id, key: createPrivateKey({ key: jwk, format: 'jwk' }) };
}

function signFile(file, keyFile) {
  if (!file) fail('usage: sign FILE [KEYFILE]');
  const { id, key } = loadKey(keyFile);
  const data = readFileSync(file);
  const hash = createHash('blake2b512').update(data).digest();
  const signature = sign(null, hash, key);
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${basename(file)}\thashed`;
  const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), key);
  const sig =
    `untrusted comment: signature from kestrix update key ${hexId(id)}\n` +
    `${Buffer.concat([Buffer.from('ED'), id, signature]).toString('base64')}\n` +
    `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
  writeFileSync(`${file}.sig`, sig);
  console.log(`${file}.sig`);
}

// The lines of a key or signature file, given as its text or as base64 of it.
function fileLines(text) {
  const body = text.includes('untrusted comment:') ? text : Buffer.from(text.trim(), 'base64').toString('utf8');
  return body.split('\n').map((l) => l.replace(/\r$/, '')).filter(Boolean);
}

function verifyFile(file, pubkey) {
  if (!file || !pubkey) fail('usage: verify FILE PUBKEY');
  const keyRaw = Buffer.from(fileLines(pubkey)[1] ?? '', 'base64');
  if (keyRaw.length !== 42 || keyRaw.subarray(0, 2).toString() !== 'Ed') fail('not a minisign public key');
  const key = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: keyRaw.subarray(10).toString('base64url') }, format: 'jwk' });
  const [, sigLine, trustedLine, globalLine] = fileLines(readFileSync(`${file}.sig`, 'utf8'));
  const sigRaw = Buffer.from(sigLine ?? '', 'base64');
  if (sigRaw.length !== 74) fail('not a minisign signature');
  if (!sigRaw.subarray(2, 10).equals(keyRaw.subarray(2, 10))) fail('the file was signed with another key');
  const alg = sigRaw.subarray(0, 2).toString();
  const data = readFileSync(file);
  const message = alg === 'ED' ? createHash('blake2b512').update(data).digest() : data;
  const signature = sigRaw.subarray(10);
  if (!verify(null, message, key, signature)) fail('the signature does not match the file');
  const trusted = (trustedLine ?? '').replace(/^trusted comment: /, '');
  if (!verify(null, Buffer.concat([signature, Buffer.from(trusted)]), key, Buffer.from(globalLine ?? '', 'base64')))
    fail('the trusted comment does not match its signature');
  console.log(`${file}: signature good`);
}

const [cmd, ...args] = process.argv.slice(2);
if (cmd === 'generate') generate(args[0]);
else if (cmd === 'sign') signFile(args[0], args[1]);
else if (cmd === 'verify') verifyFile(args[0], args[1]);
else fail('usage: generate DIR | sign FILE [KEYFILE] | verify FILE PUBKEY');

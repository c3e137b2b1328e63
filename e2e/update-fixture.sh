#!/usr/bin/env bash
# Makes the fixture of e2e/update.test.mjs in the folder $1: two signing key
# pairs, a test CA with a certificate for 127.0.0.1, and a program built from
# this checkout whose updater trusts the first key and asks
# https://127.0.0.1:47633/latest.json. Then run:
#   KESTRIX_UPDATE_E2E=$1 scripts/e2e.sh e2e/update.test.mjs
set -euo pipefail
out=$(realpath -m "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
cd "$out"
node "$root/scripts/sign-release.mjs" generate keys >/dev/null
node "$root/scripts/sign-release.mjs" generate otherkeys >/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=test-ca 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1' >ext
openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext 2>/dev/null
rm -rf src && mkdir src
(cd "$root" && git archive HEAD) | tar -x -C src
ln -s "$root/node_modules" src/node_modules
cd src
node -e '
const fs = require("fs");
const c = JSON.parse(fs.readFileSync("package/config.json", "utf8"));
c.plugins.updater.pubkey = fs.readFileSync(process.argv[1], "utf8");
c.plugins.updater.endpoints = ["https://127.0.0.1:47633/latest.json"];
fs.writeFileSync("package/config.json", JSON.stringify(c, null, 2) + "\n");' "$out/keys/kestrix-update.pub"
npx vite build >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKESTRIX_TESTS=OFF >/dev/null
cmake --build build -j "${JOBS:-4}" --target kestrix >/dev/null
cp build/kestrix "$out/kestrix"
echo "fixture ready in $out"

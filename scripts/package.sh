#!/usr/bin/env bash
# make package: a release build of Kestrix, packed as a Debian package, and
# the release files the program's updater reads, all in build/release/:
#
#   kestrix_<version>_<arch>.deb          the package (dpkg -i / apt install)
#   kestrix-<version>-linux-<machine>     the stripped executable
#   kestrix-<version>-linux-<machine>.sig its minisign signature
#   latest.json                           the release manifest
#
# A release must be installable by the updater, so it is refused while no
# update public key is configured. Settings, all optional but the keys:
#   KESTRIX_UPDATE_PUBKEY     the public key (else "pubkey" of package/config.json)
#   KESTRIX_UPDATE_KEY_FILE   the secret key file (or KESTRIX_UPDATE_KEY: its text)
#   KESTRIX_RELEASE_URL       the folder the release files are served from
#                             (else the folder of the configured endpoint)
#   KESTRIX_RELEASE_NOTES     the notes shown with the update
#   KESTRIX_MAINTAINER        the package's maintainer field
#   KESTRIX_PACKAGE_BUILD_DIR the release build's folder (else build-package)
#   KESTRIX_RELEASE_DIR       where the files go (else build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
use_project_node

fail() {
  echo "error: $*" >&2
  exit 1
}

config=package/config.json
cfg() { node -e 'const c = require(process.argv[1]); const v = process.argv[2].split(".").reduce((o, k) => o?.[k], c); process.stdout.write(v == null ? "" : typeof v === "string" ? v : JSON.stringify(v));' "$PWD/$config" "$1"; }
version=$(cfg version)
name=$(cfg packageName)
product=$(cfg productName)
identifier=$(cfg identifier)
endpoint=$(node -e 'const c = require(process.argv[1]); process.stdout.write((c.plugins?.updater?.endpoints ?? [])[0] ?? "")' "$PWD/$config")
pubkey=${KESTRIX_UPDATE_PUBKEY:-$(cfg plugins.updater.pubkey)}

step "checking the release settings"
if [ -z "$pubkey" ]; then
  fail "no update public key is configured, so a release cannot be made: the program could never install an
update. Make a key pair with 'node scripts/sign-release.mjs generate DIR', put the printed public key into
\"plugins\" > \"updater\" > \"pubkey\" of $config (or give it in KESTRIX_UPDATE_PUBKEY), and keep the secret key safe."
fi
if [ -n "${KESTRIX_UPDATE_KEY_FILE:-}" ]; then
  [ -r "$KESTRIX_UPDATE_KEY_FILE" ] || fail "the signing key file $KESTRIX_UPDATE_KEY_FILE cannot be read"
elif [ -z "${KESTRIX_UPDATE_KEY:-}" ]; then
  fail "no signing key: set KESTRIX_UPDATE_KEY_FILE to the secret key made with 'sign-release.mjs generate' (or KESTRIX_UPDATE_KEY to its text)"
fi
# The key pair must match, or the updater would refuse every release: a
# probe signed now, before the long build.
probe_dir=$(mktemp -d)
CLEANUP_DIRS+=("$probe_dir")
echo probe >"$probe_dir/probe"
node scripts/sign-release.mjs sign "$probe_dir/probe" ${KESTRIX_UPDATE_KEY_FILE:+"$KESTRIX_UPDATE_KEY_FILE"} >/dev/null
node scripts/sign-release.mjs verify "$probe_dir/probe" "$pubkey" >/dev/null ||
  fail "the signing key does not match the configured public key"
case "$endpoint" in https://*) ;; *) fail "the updater endpoint in $config must be an https:// address (found '$endpoint')" ;; esac
release_url=${KESTRIX_RELEASE_URL:-${endpoint%/*}}
release_url=${release_url%/}
case "$release_url" in https://*) ;; *) fail "the release files must be served over https:// (KESTRIX_RELEASE_URL is '$release_url')" ;; esac

build_dir=${KESTRIX_PACKAGE_BUILD_DIR:-build-package}
out=${KESTRIX_RELEASE_DIR:-build/release}
mkdir -p "$build_dir" "$out"
# The configuration built into the release: the committed one, with the
# public key it was given.
node -e 'const fs = require("fs"); const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  c.plugins.updater.pubkey = process.argv[2]; fs.writeFileSync(process.argv[3], JSON.stringify(c, null, 2) + "\n");' \
  "$config" "$pubkey" "$build_dir/config.json.new"
# Rewritten only when it changed, so an unchanged release is not re-embedded.
if cmp -s "$build_dir/config.json.new" "$build_dir/config.json"; then rm "$build_dir/config.json.new"
else mv "$build_dir/config.json.new" "$build_dir/config.json"; fi

step "configuring the release build in $build_dir"
log="$build_dir/package-build.log"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKESTRIX_TESTS=OFF \
  -DKESTRIX_CONFIG_JSON="$PWD/$build_dir/config.json" >"$log" 2>&1 || { tail -30 "$log" >&2; exit 1; }
step "building the release executable"
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target kestrix >"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }

machine=$(uname -m)
arch=$(dpkg --print-architecture)
exe="$out/$name-$version-linux-$machine"
deb="$out/${name}_${version}_${arch}.deb"
stage=$(mktemp -d)
CLEANUP_DIRS+=("$stage")

step "assembling the Debian package"
install -d "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/share/applications"
strip --strip-all -o "$stage/usr/bin/$name" "$build_dir/kestrix"
chmod 755 "$stage/usr/bin/$name"
for size in 32 128 256; do
  src=package/icons/${size}x${size}.png
  [ "$size" = 256 ] && src=package/icons/128x128@2x.png
  install -D -m 644 "$src" "$stage/usr/share/icons/hicolor/${size}x${size}/apps/$name.png"
done
install -D -m 644 package/icons/icon.svg "$stage/usr/share/icons/hicolor/scalable/apps/$name.svg"
cat >"$stage/usr/share/applications/$name.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=$product
GenericName=Ollama model manager
Comment=Manage the models of your Ollama servers and chat with them
Exec=$name
Icon=$name
Terminal=false
Categories=Utility;
Keywords=Ollama;LLM;AI;chat;models;
StartupNotify=true
StartupWMClass=$name
EOF
desktop-file-validate "$stage/usr/share/applications/$name.desktop"

# The runtime libraries the executable links, with the versions it needs.
shlib_dir=$(mktemp -d)
CLEANUP_DIRS+=("$shlib_dir")
mkdir -p "$shlib_dir/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$shlib_dir/debian/control"
depends=$(cd "$shlib_dir" && dpkg-shlibdeps -O -e "$stage/usr/bin/$name" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || fail "the package's library dependencies could not be worked out"

installed_kb=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: $arch
Maintainer: ${KESTRIX_MAINTAINER:-$product maintainers <$name@localhost>}
Installed-Size: $installed_kb
Depends: $depends
Recommends: libayatana-appindicator3-1 | libappindicator3-1, gnome-keyring
Suggests: fonts-noto-cjk, fonts-noto-color-emoji
Section: utils
Priority: optional
Description: desktop application for the models of Ollama servers
 $product manages the models of one or more Ollama servers and chats with
 them through its own window. It does no inference itself.
EOF
# GTK picks up the new icons and the menu the new entry.
cat >"$stage/DEBIAN/postinst" <<'EOF'
#!/bin/sh
set -e
if [ "$1" = configure ]; then
  command -v gtk-update-icon-cache >/dev/null 2>&1 && gtk-update-icon-cache -q -t /usr/share/icons/hicolor || true
  command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q /usr/share/applications || true
fi
EOF
chmod 755 "$stage/DEBIAN/postinst"
cp "$stage/DEBIAN/postinst" "$stage/DEBIAN/postrm"
find "$stage" -type d -exec chmod 755 {} +
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

step "signing the release for the updater"
cp "$stage/usr/bin/$name" "$exe"
node scripts/sign-release.mjs sign "$exe" ${KESTRIX_UPDATE_KEY_FILE:+"$KESTRIX_UPDATE_KEY_FILE"} >/dev/null
# What the updater will check: the signature against the configured key.
node scripts/sign-release.mjs verify "$exe" "$pubkey" >/dev/null ||
  fail "the signing key does not match the configured public key"
node -e 'const fs = require("fs"); const [exe, version, url, notes, platform] = process.argv.slice(1);
  const manifest = { version, notes, pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
    platforms: { [platform]: { url, signature: Buffer.from(fs.readFileSync(exe + ".sig")).toString("base64") } } };
  fs.writeFileSync(process.argv[6], JSON.stringify(manifest, null, 2) + "\n");' \
  "$exe" "$version" "$release_url/$(basename "$exe")" "${KESTRIX_RELEASE_NOTES:-$product $version}" "linux-$machine" "$out/latest.json"
step_done

echo "Release $version in $out:"
echo "  $deb"
echo "  $exe (+ .sig)"
echo "  $out/latest.json (package address $release_url/$(basename "$exe"))"

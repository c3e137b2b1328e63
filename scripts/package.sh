#!/usr/bin/env bash
# make package: a release build of Kestrix, packed as a Debian package.
#
# With an update signing key, the full release the program's updater reads,
# all in build/release/:
#
#   kestrix_<version>_<arch>.deb          the package (dpkg -i / apt install)
#   kestrix-<version>-linux-<machine>     the stripped executable
#   kestrix-<version>-linux-<machine>.sig its minisign signature
#   latest.json                           the release manifest (it names the
#                                         executable and, for copies the
#                                         package manager installed, the .deb)
#
# Without a signing key, a package for one's own machines only, in
# build/package/: the .deb alone, built with no update key inside (the
# installed program says it cannot update itself, as a development build
# does), and no release files.
#
# The program is built with the distribution's hardening flags; the package
# carries its copyright file, changelog, manual page and md5sums, and its
# maintainer comes from "bundle" > "linux" > "deb" of package/config.json.
#
# A release must be installable by the updater, so a signing key is refused
# while no update public key is configured. Settings, all optional:
#   KESTRIX_UPDATE_KEY_FILE   the secret key file (or KESTRIX_UPDATE_KEY: its
#                             text); without one, the package has no key
#   KESTRIX_UPDATE_PUBKEY     the public key (else "pubkey" of package/config.json)
#   KESTRIX_RELEASE_URL       the folder the release files are served from
#                             (else the folder of the configured endpoint)
#   KESTRIX_RELEASE_NOTES     the notes shown with the update
#   KESTRIX_PACKAGE_BUILD_DIR the release build's folder (else build-package)
#   KESTRIX_PACKAGE_CONFIG    the configuration (else package/config.json)
#   KESTRIX_RELEASE_DIR       where the files go (else build/release, or
#                             build/package without a signing key)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
use_project_node

fail() {
  echo "error: $*" >&2
  exit 1
}

config=$(realpath -m "${KESTRIX_PACKAGE_CONFIG:-package/config.json}")
cfg() { node -e 'const c = require(process.argv[1]); const v = process.argv[2].split(".").reduce((o, k) => o?.[k], c); process.stdout.write(v == null ? "" : typeof v === "string" ? v : JSON.stringify(v));' "$config" "$1"; }
version=$(cfg version)
npm_version=$(node -p 'require("./package.json").version')
name=$(cfg packageName)
maintainer=$(cfg bundle.linux.deb.maintainer)
homepage=$(cfg bundle.linux.deb.homepage)
copyright_holder=$(cfg bundle.linux.deb.copyright)
product=$(cfg productName)
identifier=$(cfg identifier)
endpoint=$(node -e 'const c = require(process.argv[1]); process.stdout.write((c.plugins?.updater?.endpoints ?? [])[0] ?? "")' "$config")
pubkey=${KESTRIX_UPDATE_PUBKEY:-$(cfg plugins.updater.pubkey)}

step "checking the release settings"
[ "$version" = "$npm_version" ] ||
  fail "the version of $config ($version) differs from the version of package.json ($npm_version): make them the same"
case "$maintainer" in
  *" <"*@*">") ;;
  *) fail "\"bundle\" > \"linux\" > \"deb\" > \"maintainer\" of $config must be a name and an e-mail address (\"Name <address>\"), found '$maintainer'" ;;
esac
# Without a secret key nothing can be signed: a package for this machine,
# with no update key inside.
signed=true
if [ -z "${KESTRIX_UPDATE_KEY_FILE:-}" ] && [ -z "${KESTRIX_UPDATE_KEY:-}" ]; then
  signed=false
  pubkey=""
fi
if $signed; then
  if [ -z "$pubkey" ]; then
    fail "no update public key is configured, so a release cannot be made: the program could never install an
update. Make a key pair with 'node scripts/sign-release.mjs generate DIR', put the printed public key into
\"plugins\" > \"updater\" > \"pubkey\" of $config (or give it in KESTRIX_UPDATE_PUBKEY), and keep the secret key safe."
  fi
  if [ -n "${KESTRIX_UPDATE_KEY_FILE:-}" ]; then
    [ -r "$KESTRIX_UPDATE_KEY_FILE" ] || fail "the signing key file $KESTRIX_UPDATE_KEY_FILE cannot be read"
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
fi

build_dir=${KESTRIX_PACKAGE_BUILD_DIR:-build-package}
if $signed; then out=${KESTRIX_RELEASE_DIR:-build/release}; else out=${KESTRIX_RELEASE_DIR:-build/package}; fi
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
scripts/own-build-dir.sh "$build_dir"
log="$build_dir/package-build.log"
# The distribution's hardening: fortified C library calls, stack
# protection, read-only relocations bound at start (bindnow), PIE.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKESTRIX_TESTS=OFF \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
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
strip --strip-all --remove-section=.comment --remove-section=.note -o "$stage/usr/bin/$name" "$build_dir/kestrix"
chmod 755 "$stage/usr/bin/$name"
doc="$stage/usr/share/doc/$name"
install -d "$doc" "$stage/usr/share/man/man1"
gzip -9n <package/debian/kestrix.1 >"$stage/usr/share/man/man1/$name.1.gz"
# The changelog of this native package: the release, dated by its commit.
release_date=$(git log -1 --format=%cD 2>/dev/null || date -R)
release_year=$(date -d "$release_date" +%Y)
printf '%s (%s) stable; urgency=medium\n\n  * %s\n\n -- %s  %s\n' \
  "$name" "$version" "${KESTRIX_RELEASE_NOTES:-$product $version.}" "$maintainer" "$release_date" | gzip -9n >"$doc/changelog.gz"
# The copyright file in the machine-readable format, with the licences of
# the libraries the page bundles.
{
  printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
  printf 'Upstream-Name: %s\nUpstream-Contact: %s\nSource: %s\n\n' "$product" "$maintainer" "$homepage"
  printf 'Files: *\nCopyright: %s %s\nComment: The program embeds its page, built with these libraries, each\n under its own licence:\n' "$release_year" "$copyright_holder"
  node -e 'const deps = Object.keys(require("./package.json").dependencies ?? {}).sort();
    for (const d of deps) { let l = "see its package"; let v = ""; try { const p = require(`./node_modules/${d}/package.json`); l = p.license ?? l; v = p.version; } catch {}
      process.stdout.write(` ${d} ${v}: ${l}
`); }'
  printf 'License: proprietary\n All rights reserved; the embedded libraries keep their own licences.\n'
} >"$doc/copyright"
chmod 644 "$doc/copyright" "$doc/changelog.gz" "$stage/usr/share/man/man1/$name.1.gz"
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
Maintainer: $maintainer
Installed-Size: $installed_kb
Depends: $depends
Recommends: libayatana-appindicator3-1 | libappindicator3-1, gnome-keyring
Suggests: fonts-noto-cjk, fonts-noto-color-emoji
Section: utils
Priority: optional
Homepage: $homepage
Description: desktop application for the models of Ollama servers
 $product manages the models of one or more Ollama servers and chats with
 them through its own window. It does no inference itself.
EOF
# No maintainer scripts: the icon cache and the menu's desktop database are
# refreshed by the triggers of the packages that own them, on install and on
# removal alike, and the program leaves nothing else system-wide.
find "$stage" -type d -exec chmod 755 {} +
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/md5sums" "$stage/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

if ! $signed; then
  step_done
  echo "Package $version for your own machines in $out:"
  echo "  $deb"
  echo "No update signing key was given, so the package carries no update key (the installed program says it"
  echo "cannot update itself) and no release files for the updater were written. For a signed release, set"
  echo "KESTRIX_UPDATE_KEY_FILE to the secret key made with 'node scripts/sign-release.mjs generate DIR' (README)."
  exit 0
fi

step "signing the release for the updater"
cp "$stage/usr/bin/$name" "$exe"
node scripts/sign-release.mjs sign "$exe" ${KESTRIX_UPDATE_KEY_FILE:+"$KESTRIX_UPDATE_KEY_FILE"} >/dev/null
# What the updater will check: the signature against the configured key.
node scripts/sign-release.mjs verify "$exe" "$pubkey" >/dev/null ||
  fail "the signing key does not match the configured public key"
node -e 'const fs = require("fs"); const [exe, version, url, notes, platform, deb] = process.argv.slice(1);
  const manifest = { version, notes, pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
    platforms: { [platform]: { url, signature: Buffer.from(fs.readFileSync(exe + ".sig")).toString("base64"), deb } } };
  fs.writeFileSync(process.argv[7], JSON.stringify(manifest, null, 2) + "\n");' \
  "$exe" "$version" "$release_url/$(basename "$exe")" "${KESTRIX_RELEASE_NOTES:-$product $version}" "linux-$machine" \
  "$release_url/$(basename "$deb")" "$out/latest.json"
step_done

echo "Release $version in $out:"
echo "  $deb"
echo "  $exe (+ .sig)"
echo "  $out/latest.json (package address $release_url/$(basename "$exe"), download $release_url/$(basename "$deb"))"

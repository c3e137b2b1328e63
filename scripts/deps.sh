#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 machine:
# the Debian packages that are missing (as root or through sudo), then the npm
# packages from the lock file when node_modules is out of date.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libcurl4-openssl-dev libidn2-dev libsqlite3-dev nlohmann-json3-dev libbrotli-dev
  libsecret-1-dev libssl-dev libgtest-dev libcpp-httplib-dev
  libayatana-appindicator3-1
  xvfb xauth openbox dbus dbus-x11 x11-utils xdotool webkit2gtk-driver gnome-keyring
  fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji
  python3 ca-certificates curl openssl sqlite3 procps
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
      echo "error: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
      exit 1
    fi
  fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "error: Node.js 20.19 or newer is needed (found $(node --version))" >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

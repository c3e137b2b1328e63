#!/usr/bin/env bash
# Starts the built program. With no display it runs under Xvfb and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Kestrix under Xvfb (a virtual display, nothing is shown on screen)."
  exec scripts/with-desktop.sh ./build/kestrix "$@"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- ./build/kestrix "$@"; fi
exec ./build/kestrix "$@"

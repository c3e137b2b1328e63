#!/usr/bin/env bash
# Starts the built program. With no display it runs under Xvfb and says so.
# When no Ollama server answers on 127.0.0.1:11434, the project's fake Ollama
# server is started there for the demo, and stopped with the program.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! curl -s --noproxy '*' -m 1 -o /dev/null http://127.0.0.1:11434/api/version; then
  echo "No Ollama server on 127.0.0.1:11434: starting the fake Ollama server there for this demo."
  npx tsx tools/fake-ollama/main.ts --port 11434 >/tmp/kestrix-fake-ollama.log 2>&1 &
  fake_pid=$!
  trap 'kill $fake_pid 2>/dev/null || true' EXIT
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Kestrix under Xvfb (a virtual display, nothing is shown on screen)."
  scripts/with-desktop.sh ./build/kestrix "$@"
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-run-session -- ./build/kestrix "$@"
else
  ./build/kestrix "$@"
fi

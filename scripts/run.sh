#!/usr/bin/env bash
# Starts the built program. With no display it runs under Xvfb and says so.
# When no Ollama server answers on 127.0.0.1:11434, the project's fake Ollama
# server is started there for the demo (its log in build/fake-ollama.log),
# and the program starts once it answers; it is stopped with the program.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
use_project_node

answers() { curl -s --noproxy '*' -m 1 -o /dev/null http://127.0.0.1:11434/api/version; }

if ! answers; then
  step "starting the fake Ollama server on 127.0.0.1:11434 for this demo (no Ollama server answers there)"
  mkdir -p build
  log=build/fake-ollama.log
  node --import tsx tools/fake-ollama/main.ts --port 11434 --demo >"$log" 2>&1 &
  fake_pid=$!
  trap 'kill $fake_pid 2>/dev/null || true; _report_failed_step' EXIT
  for _ in $(seq 100); do
    answers && break
    if ! kill -0 "$fake_pid" 2>/dev/null; then
      echo "error: the fake Ollama server stopped; its output:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.1
  done
  answers || { echo "error: the fake Ollama server did not answer within 10 s (log: $log)" >&2; exit 1; }
fi

step "starting Kestrix"
step_done
# The program's fixed start-up notice on standard output says nothing to a
# person at the terminal; everything else it prints comes through.
start_program() {
  "$@" > >(grep --line-buffered -v -x 'Vibrancy disabled on Linux')
}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Kestrix under Xvfb (a virtual display, nothing is shown on screen)."
  start_program scripts/with-desktop.sh ./build/kestrix "$@"
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  start_program dbus-run-session -- ./build/kestrix "$@"
else
  start_program ./build/kestrix "$@"
fi

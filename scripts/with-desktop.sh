#!/usr/bin/env bash
# Runs a command on a desktop of its own: a private Xvfb display, a private
# D-Bus session with an unlocked secret store, and HOME and the XDG folders in
# a temporary directory, so nothing touches the real user's files.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
use_project_node
tmp=$(mktemp -d /tmp/kestrix-desk.XXXXXX)
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it listens, so
# desktops started at the same moment never share one.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 600); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "error: the private X server did not start" >&2; exit 1; }
display=":$(head -n1 "$tmp/display")"

export DISPLAY="$display" NO_AT_BRIDGE=1 GTK_A11Y=none
# A window manager, so minimising, maximising and moving behave as on a desktop.
if command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
fi
export KESTRIX_TEST_HOME="$tmp/home"
mkdir -p "$tmp/home" "$tmp/tmp"
# Temporary files of everything run here (tests, tools) go into this private
# folder, which is removed at the end.
export TMPDIR="$tmp/tmp"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config" \
  XDG_CACHE_HOME="$tmp/home/.cache" XDG_STATE_HOME="$tmp/home/.local/state" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

exec_in_session='printf testpass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true; exec "$@"'
dbus-run-session -- bash -c "$exec_in_session" bash "$@" 2> >(grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated' -e 'SpiRegistry' >&2)

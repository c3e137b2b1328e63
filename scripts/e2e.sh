#!/usr/bin/env bash
# The end-to-end layer: drives the real program through WebKitWebDriver on a
# private desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/with-desktop.sh node --test --test-concurrency=1 e2e/ "$@"

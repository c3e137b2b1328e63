#!/usr/bin/env bash
# The end-to-end layer: drives the real program through WebKitWebDriver on a
# private desktop. Arguments name test files; by default every e2e test runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
use_project_node
if [ $# -eq 0 ]; then set -- e2e/; fi
exec scripts/with-desktop.sh node --test --test-concurrency=1 "$@"

# Shared by the set-up, run and test scripts (sourced, not run).

ROOT=${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
# The Node.js that the set-up fetches when the machine has none new enough.
PROJECT_NODE="$ROOT/.tools/node"

# Puts the project's own Node.js first on PATH when the set-up fetched one;
# native npm modules then build against its headers.
use_project_node() {
  if [ -x "$PROJECT_NODE/bin/node" ]; then
    case ":$PATH:" in *":$PROJECT_NODE/bin:"*) ;; *) PATH="$PROJECT_NODE/bin:$PATH" ;; esac
    export PATH npm_config_nodedir="$PROJECT_NODE"
  fi
}

# True when version $1 (x.y.z) is at least $2; every part counts.
version_at_least() {
  local IFS=.
  local -a a=($1) b=($2)
  for i in 0 1 2; do
    local x=${a[i]:-0} y=${b[i]:-0}
    x=${x%%[!0-9]*} y=${y%%[!0-9]*}
    if ((10#${x:-0} > 10#${y:-0})); then return 0; fi
    if ((10#${x:-0} < 10#${y:-0})); then return 1; fi
  done
  return 0
}

# One line before each long step; when a step fails, the line after the
# error names it.
CURRENT_STEP=""
step() {
  CURRENT_STEP=$1
  echo "==> $1"
}
step_done() { CURRENT_STEP=""; }
# Folders removed when the script ends, however it ends.
CLEANUP_DIRS=()
_report_failed_step() {
  local code=$?
  if [ ${#CLEANUP_DIRS[@]} -gt 0 ]; then rm -rf "${CLEANUP_DIRS[@]}"; fi
  if [ "$code" -ne 0 ] && [ -n "$CURRENT_STEP" ]; then
    echo "error: failed while $CURRENT_STEP (exit status $code)" >&2
  fi
}
trap _report_failed_step EXIT

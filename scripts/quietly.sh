#!/usr/bin/env bash
# Runs one build step with its whole output appended to a log file. Only the
# step lines ("==> ") and the lines that report errors reach the terminal; when
# the step fails, its last lines follow, with the name of the full log.
# Usage: scripts/quietly.sh LOG command [arguments...]
set -uo pipefail
log=$1
shift
mkdir -p "$(dirname "$log")"
printf '\n### %s: %s\n' "$(date '+%F %T')" "$*" >>"$log"
start=$(wc -l <"$log")
"$@" 2>&1 | tee -a "$log" | grep --line-buffered -E '^==> |^    [a-z]|(^|[^a-z_-])(error|Error|ERROR)([^a-z_-]|$)' | grep --line-buffered -v -E 'gmake|npm (warn|WARN)'
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "---- last lines of this step (full log: $log) ----" >&2
  tail -n +"$((start + 1))" "$log" | grep -v -E 'gmake\[[0-9]+\]: (Entering|Leaving) directory' | tail -n 30 >&2
fi
exit "$status"

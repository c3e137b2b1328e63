#!/usr/bin/env bash
# Usage: scripts/own-build-dir.sh BUILD_DIR
# Makes sure a CMake build folder belongs to this checkout. A checkout that
# was copied or moved carries a cache written for the old folder: CMake would
# refuse it, and a build through it compiles the old folder's sources into
# the old folder's build. Such a cache and CMake's state beside it (its
# objects and dependency files, which name the old folder's paths) are
# removed, so the next configure starts afresh here. A folder with no cache,
# or with this checkout's own, is left alone.
set -euo pipefail
dir=${1:?usage: own-build-dir.sh BUILD_DIR}
cache="$dir/CMakeCache.txt"
[ -f "$cache" ] || exit 0
source_dir=$(cd "$(dirname "$0")/.." && pwd -P)
build_dir=$(cd "$dir" && pwd -P)
entry() { sed -n "s/^$1:INTERNAL=//p" "$cache" | head -1; }
home=$(entry CMAKE_HOME_DIRECTORY)
cache_dir=$(entry CMAKE_CACHEFILE_DIR)
same() { [ -n "$1" ] && [ -d "$1" ] && [ "$(cd "$1" && pwd -P)" = "$2" ]; }
if same "$home" "$source_dir" && same "$cache_dir" "$build_dir"; then exit 0; fi
echo "==> $dir was configured for ${home:-another folder}: configuring it again for $source_dir"
rm -rf "$cache" "$dir/CMakeFiles"

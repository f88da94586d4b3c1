#!/usr/bin/env bash
# Builds the project and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$@"
ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}"

#!/usr/bin/env bash
# Configures and builds the project into ./build (or $BUILD_DIR).
# Extra arguments are passed to the CMake configure step; BUILD_TARGET builds
# one target instead of all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" "$@" >/dev/null
target=()
if [ -n "${BUILD_TARGET:-}" ]; then
  target=(--target "$BUILD_TARGET")
fi
cmake --build "$build" -j "$jobs" "${target[@]}"

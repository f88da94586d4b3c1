#!/usr/bin/env bash
# Configures and builds the project into ./build (or $BUILD_DIR).
# Extra arguments are passed to the CMake configure step; BUILD_TARGET builds
# the targets it names (separated by spaces) instead of all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Ninja where installed (a build folder keeps the generator it was configured with).
generator=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ]; then
  generator=(-G Ninja)
fi

cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" "$@" >/dev/null
target=()
if [ -n "${BUILD_TARGET:-}" ]; then
  read -r -a names <<<"$BUILD_TARGET"
  target=(--target "${names[@]}")
fi
cmake --build "$build" -j "$jobs" "${target[@]}"

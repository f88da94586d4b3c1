#!/usr/bin/env bash
# Builds the FFT benchmark twice, in the project's default build type (the one scripts/build.sh,
# scripts/setup.sh and the tests make; $BUILD_TYPE when set) and in Release, each into its own
# folder under ./build-bench-fft (or $BUILD_DIR), and prints both tables: the FFT engine against
# FFTW, per order, with the ratio of their times. The aligned rows of orders 6 to 16 are run five
# times and judged against the goals, run by run and by their medians. Extra arguments go to the
# benchmark (--quick: orders 8 and 9 only; --max-order N; --build NAME: one build only; --runs N).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${BUILD_DIR:-$root/build-bench-fft}
jobs=${JOBS:-$(nproc)}
default_type=${BUILD_TYPE:-RelWithDebInfo}

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

types=("$default_type")
if [ "$default_type" != Release ]; then
  types+=(Release)
fi
for type in "${types[@]}"; do
  cmake -S "$root" -B "$base/$type" -DCMAKE_BUILD_TYPE="$type" -DTESK_BUILD_TESTS=OFF -DTESK_BUILD_BENCH=ON \
    "${launcher[@]}" >/dev/null
  cmake --build "$base/$type" -j "$jobs" --target bench_fft >/dev/null
done
for type in "${types[@]}"; do
  echo "######## $type build"
  "$base/$type/bench/fft/bench_fft" --runs 5 "$@"
  echo
done

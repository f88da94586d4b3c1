#!/usr/bin/env bash
# Builds the FFT benchmark in Release (into ./build-bench-fft, or $BUILD_DIR) and prints its table:
# the FFT engine against FFTW, per order. Extra arguments go to the benchmark
# (--quick: forward in place and the inverse at orders 8 and 9 only; --max-order N).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench-fft}
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESK_BUILD_TESTS=OFF -DTESK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target bench_fft >/dev/null
"$build/bench/fft/bench_fft" "$@"

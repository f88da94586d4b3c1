#!/usr/bin/env bash
# Builds the project and runs every test, in three stages:
#   normal  the build users get, every suite (build/)
#   asan    AddressSanitizer + UndefinedBehaviorSanitizer, every suite (build-asan/)
#   tsan    ThreadSanitizer, the suites labelled "threaded" (build-tsan/)
# A sanitizer report fails its stage. TESK_TEST_STAGES picks stages
# (default "normal asan tsan"); extra arguments go to every configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stages=${TESK_TEST_STAGES:-normal asan tsan}
jobs=${JOBS:-$(nproc)}

"$root/scripts/deps.sh"

# Every report stops the test with a failure; leaks count as reports.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66}

for stage in $stages; do
  echo "== tests: $stage"
  case $stage in
    normal)
      build=${BUILD_DIR:-$root/build}
      BUILD_DIR=$build "$root/scripts/build.sh" "$@"
      ctest --test-dir "$build" --output-on-failure -j "$jobs"
      ;;
    asan)
      build=$root/build-asan
      BUILD_DIR=$build "$root/scripts/build.sh" -DTESK_SANITIZE=address -DTESK_BUILD_BENCH=OFF "$@"
      ctest --test-dir "$build" --output-on-failure -j "$jobs"
      ;;
    tsan)
      build=$root/build-tsan
      BUILD_DIR=$build BUILD_TARGET=threaded_tests "$root/scripts/build.sh" -DTESK_SANITIZE=thread \
        -DTESK_BUILD_BENCH=OFF "$@"
      ctest --test-dir "$build" --output-on-failure -j "$jobs" -L threaded
      ;;
    *)
      echo "unknown test stage: $stage" >&2
      exit 2
      ;;
  esac
done

#!/usr/bin/env bash
# Builds the project and runs every test, in three stages:
#   normal  the build users get, every suite (build/)
#   asan    AddressSanitizer + UndefinedBehaviorSanitizer, every suite (build-asan/) but the
#           checks of the source tree (label "source"), which the normal stage runs
#   tsan    ThreadSanitizer, the suites labelled "threaded" (build-tsan/)
# A sanitizer report fails its stage. TESK_TEST_STAGES picks stages
# (default "normal asan tsan"); extra arguments go to every configure step.
# The sanitizer stages run the build-time generators of the normal build
# (built first when missing). Each stage prints its build and test wall
# times and its CPU time; the end, the wall and CPU time of the whole run.
# With TESK_TEST_PRUNE=1 (CI), a sanitizer stage that passed removes its build folder, and the
# normal stage its test executables, so that the disk holds one build's tests at a time.
# Each stage prints its skipped test cases with their reasons and keeps its record in
# test-logs/<stage>/ (or $TESK_TEST_LOGS/<stage>/), outside the build folders: ctest's output
# (ctest.log), its JUnit report (junit.xml) and each GoogleTest run's report (gtest/<test>.xml).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stages=${TESK_TEST_STAGES:-normal asan tsan}
jobs=${JOBS:-$(nproc)}

"$root/scripts/deps.sh"

# Every report stops the test with a failure; leaks count as reports.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66}

normal_build=${BUILD_DIR:-$root/build}
logs_root=${TESK_TEST_LOGS:-$root/test-logs}

# The generators of the normal build, which the sanitizer stages run.
normal_generators() {
  BUILD_DIR=$normal_build BUILD_TARGET=tesk_generators "$root/scripts/build.sh" "$@"
}

# Sets cpu to the CPU time (user + system), in seconds, of every process this shell has waited
# for. Not in a subshell: a subshell starts with no children's time.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
cpu_now() {
  times >"$times_file"
  cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); t += a[1] * 60 + a[2] } printf "%.0f", t }' "$times_file")
}

now() { date +%s; }

# skipped_cases <folder of GoogleTest reports>
#   Prints the skipped test cases, "<test>: <suite>.<case>: <reason>", one a line (one awk for all
#   reports: a process per report costs seconds on a busy machine).
skipped_cases() {
  local reports=("$1"/*.xml)
  [ -e "${reports[0]}" ] || return 0
  awk '
    index($0, "result=\"skipped\"") && /<testcase / {
      test = FILENAME; sub(/^.*\//, "", test); sub(/\.xml$/, "", test)
      match($0, / name="[^"]*"/); name = substr($0, RSTART + 7, RLENGTH - 8)
      match($0, / classname="[^"]*"/); suite = substr($0, RSTART + 12, RLENGTH - 13)
      pending = 1
      next
    }
    pending && /<skipped / {
      reason = ""
      if (match($0, / message="[^"]*"/)) reason = substr($0, RSTART + 10, RLENGTH - 11)
      gsub(/&#x0A;/, " ", reason); gsub(/&quot;/, "\"", reason); gsub(/&apos;/, "\047", reason)
      gsub(/&lt;/, "<", reason); gsub(/&gt;/, ">", reason); gsub(/&amp;/, "\\&", reason)
      print test ": " suite "." name ": " reason
      pending = 0
    }' "${reports[@]}"
}

# ctest_stage <name> <build folder> <ctest arguments...>
#   Runs the tests, keeps their record in $logs_root/<name> and prints the skipped cases.
ctest_stage() {
  local name=$1 build=$2
  shift 2
  local logs=$logs_root/$name status=0
  rm -rf "$logs" "$build/test-results"
  mkdir -p "$logs/gtest"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" \
    --output-log "$logs/ctest.log" --output-junit "$logs/junit.xml" "$@" || status=$?
  if [ -d "$build/test-results" ]; then
    cp "$build/test-results"/*.xml "$logs/gtest/" 2>/dev/null || true
  fi
  local skipped
  skipped=$(skipped_cases "$logs/gtest")
  echo "== $name: $(printf '%s' "$skipped" | grep -c .) skipped test cases (record in $logs)"
  [ -z "$skipped" ] || printf '%s\n' "$skipped" | sed 's/^/   /'
  return $status
}

# run_stage <name> <build folder> <ctest arguments...> -- <configure arguments...>
run_stage() {
  local name=$1 build=$2
  shift 2
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    ctest_args+=("$1")
    shift
  done
  shift
  local t0 t1 t2 c0
  t0=$(now)
  cpu_now
  c0=$cpu
  BUILD_DIR=$build "$root/scripts/build.sh" "$@"
  t1=$(now)
  ctest_stage "$name" "$build" "${ctest_args[@]}"
  t2=$(now)
  cpu_now
  echo "== $name: build $((t1 - t0)) s, tests $((t2 - t1)) s (wall), $((cpu - c0)) s CPU"
  if [ "${TESK_TEST_PRUNE:-0}" = 1 ]; then
    if [ "$build" != "$normal_build" ]; then
      echo "== $name: $(du -sh "$build" | cut -f1) in $build, removed"
      rm -rf "$build"
    else
      echo "== $name: $(du -sh "$build" | cut -f1) in $build, test executables removed"
      find "$build/tests" -type f -perm -u+x -delete
    fi
  fi
}

start=$(now)
for stage in $stages; do
  echo "== tests: $stage"
  case $stage in
    normal)
      run_stage normal "$normal_build" -- "$@"
      ;;
    asan)
      normal_generators "$@"
      run_stage asan "$root/build-asan" -LE source -- -DTESK_SANITIZE=address -DTESK_BUILD_BENCH=OFF \
        -DTESK_GENERATORS_DIR="$normal_build" "$@"
      ;;
    tsan)
      normal_generators "$@"
      BUILD_TARGET=threaded_tests run_stage tsan "$root/build-tsan" -L threaded -- -DTESK_SANITIZE=thread \
        -DTESK_BUILD_BENCH=OFF -DTESK_GENERATORS_DIR="$normal_build" "$@"
      ;;
    *)
      echo "unknown test stage: $stage" >&2
      exit 2
      ;;
  esac
done
cpu_now
echo "== all stages ($stages): $(($(now) - start)) s wall, $cpu s CPU with JOBS=$jobs"

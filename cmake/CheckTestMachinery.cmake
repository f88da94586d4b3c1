# Checks the test machinery: runs the probes of tests/machinery with the options scripts/test.sh
# gives ctest and expects each probe's result (a run of no case, a skip where none may skip, a
# failure beside a skip, a hang, an output test's wrong exit all fail; the controls pass), and
# checks that every test of the build has a timeout.
#
#   cmake -DCTEST=<ctest> -DBUILD=<build> -P CheckTestMachinery.cmake
# Prints every violation and fails when there is one.
cmake_minimum_required(VERSION 3.22)

if(NOT CTEST OR NOT BUILD)
  message(FATAL_ERROR "CheckTestMachinery: CTEST and BUILD are required")
endif()
set(probes_dir ${BUILD}/tests/machinery)

# Each probe and the start of its result in ctest's line for it.
set(failed_on "\\*\\*\\*Failed  Error regular expression found in output\\. Regex=\\[")
set(expected
  "pass|Passed"
  "empty|${failed_on}Running 0 tests from\\]"
  "filter_empty|${failed_on}Running 0 tests from\\]"
  "skip_none|${failed_on}\\\\\\[  SKIPPED \\\\\\]\\]"
  "skip_fail|\\*\\*\\*Failed +[0-9.]+ sec"
  "skip_all|Passed"
  "skip_all_ran|${failed_on}\\\\\\[       OK \\\\\\]\\]"
  "hang|\\*\\*\\*Timeout"
  "output_pass|Passed"
  "output_exit|${failed_on}exit-status\\\\\\.sh: exit status\\]"
  "output_zero|${failed_on}exit-status\\\\\\.sh: exit status\\]")

set(violations "")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TESK_TEST_PROBE=1
          ${CTEST} --test-dir ${probes_dir} -L probe --no-tests=error --output-on-failure
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(status EQUAL 0)
  list(APPEND violations "ctest passed the probes")
endif()
set(listed 0)
foreach(entry IN LISTS expected)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 result)
  if(NOT out MATCHES "Test +#[0-9]+: machinery_probe_${name} \\.+ *([^\n]*)")
    list(APPEND violations "machinery_probe_${name}: not run")
  else()
    set(line "${CMAKE_MATCH_1}")
    if(NOT line MATCHES "^${result}")
      list(APPEND violations "machinery_probe_${name}: ${line}, expected ${result}")
    endif()
  endif()
  math(EXPR listed "${listed} + 1")
endforeach()
string(REGEX MATCHALL "Test +#[0-9]+: machinery_probe_" ran "${out}")
list(LENGTH ran count)
if(NOT count EQUAL listed)
  list(APPEND violations "${count} probes ran, ${listed} expected")
endif()

# Every test has a timeout: ctest's own default would let a hang run for months.
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} --show-only=json-v1
  OUTPUT_VARIABLE json RESULT_VARIABLE status)
string(REGEX MATCHALL "\"name\" : \"TIMEOUT\"" timeouts "${json}")
# Each test has one "backtrace" key.
string(REGEX MATCHALL "\"backtrace\" :" tests "${json}")
list(LENGTH timeouts timeouts)
list(LENGTH tests tests)
if(NOT status EQUAL 0 OR tests EQUAL 0 OR NOT timeouts EQUAL tests)
  list(APPEND violations "${timeouts} of ${tests} tests have a timeout")
endif()

if(violations)
  string(REPLACE ";" "\n  " text "${violations}")
  message(FATAL_ERROR "the test machinery lets faults through:\n  ${text}\nctest's run of the probes:\n${out}")
endif()
message(STATUS "test machinery: ${listed} probes as expected, ${tests} tests with a timeout")

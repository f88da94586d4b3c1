# Checks the test executables against the manifest that tests/CMakeLists.txt writes: each one is
# made by tesk_add_test (a GoogleTest suite: quick-build options, a unity build and the shared
# precompiled headers) or has tesk_test_defaults (a helper: quick-build options, a unity build).
#
#   cmake -DMANIFEST=<build>/test-scheme.cmake [-DPROBE_EXECUTABLE=<name>] [-DPROBE_NO_UNITY=<name>]
#         -P CheckTestScheme.cmake
# PROBE_EXECUTABLE is checked as an executable made with a plain add_executable, PROBE_NO_UNITY (an
# executable of the manifest) as one compiled without a unity build (the tests prove the check with
# them). Prints every violation and fails when there is one.
cmake_minimum_required(VERSION 3.22)

if(NOT MANIFEST)
  message(FATAL_ERROR "CheckTestScheme: MANIFEST is required")
endif()
include(${MANIFEST})
if(PROBE_EXECUTABLE)
  list(APPEND TESK_TEST_EXECUTABLES ${PROBE_EXECUTABLE})
  set("TESK_TEST_${PROBE_EXECUTABLE}_KIND" "")
  set("TESK_TEST_${PROBE_EXECUTABLE}_OPTIONS" "")
  set("TESK_TEST_${PROBE_EXECUTABLE}_PCH" "")
  set("TESK_TEST_${PROBE_EXECUTABLE}_UNITY" "0")
endif()

if(PROBE_NO_UNITY)
  set("TESK_TEST_${PROBE_NO_UNITY}_UNITY" "0")
endif()

set(violations "")
set(suites 0)
foreach(t IN LISTS TESK_TEST_EXECUTABLES)
  set(kind "${TESK_TEST_${t}_KIND}")
  if(kind STREQUAL "")
    list(APPEND violations "${t}: made outside tesk_add_test and tesk_test_defaults (tests/CMakeLists.txt)")
    continue()
  endif()
  set(options "${TESK_TEST_${t}_OPTIONS}")
  foreach(option IN LISTS TESK_TEST_OPTIONS)
    if(NOT option IN_LIST options)
      list(APPEND violations "${t}: compiled without the test option ${option}")
    endif()
  endforeach()
  if(NOT TESK_TEST_${t}_UNITY)
    list(APPEND violations "${t}: compiled one source at a time (no unity build)")
  endif()
  if(kind STREQUAL "test")
    math(EXPR suites "${suites} + 1")
    if(NOT TESK_TEST_${t}_PCH STREQUAL "tesk_test_pch")
      list(APPEND violations "${t}: does not reuse the precompiled headers of tesk_test_pch")
    endif()
  endif()
endforeach()

list(LENGTH TESK_TEST_EXECUTABLES count)
if(violations)
  list(LENGTH violations n)
  string(REPLACE ";" "\n  " text "${violations}")
  message(FATAL_ERROR "Test scheme check: ${n} violation(s):\n  ${text}")
endif()
message(STATUS "Test scheme check: ${count} executables (${suites} suites), no violation")

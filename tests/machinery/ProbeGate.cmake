# Read by CTest before the tests of this folder: the probes exist only for
# CheckTestMachinery.cmake, which runs them with TESK_TEST_PROBE set.
if(NOT DEFINED ENV{TESK_TEST_PROBE})
  function(add_test name)
    if(name MATCHES "^machinery_probe_")
      return()
    endif()
    # Each argument passed on whole (property lists hold ";").
    set(args "")
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE ${last})
      string(REPLACE ";" "\\;" arg "${ARGV${i}}")
      list(APPEND args "${arg}")
    endforeach()
    _add_test(${args})
  endfunction()
endif()

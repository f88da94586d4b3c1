# Checks that objects were compiled with the optimization level given: the compiler records its
# options in the debug information (DW_AT_producer), and the last -O option there is the one in
# force. An object without that record, or whose last -O option is another, fails.
#
# Usage: cmake -DREADELF=<readelf> -DLEVEL=<-O3> -DOBJECTS=<obj1|obj2|...> -P CheckOptimization.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
list(LENGTH objects count)
if(count EQUAL 0)
  message(FATAL_ERROR "no objects given")
endif()
set(failures "")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${READELF} --debug-dump=info ${object}
                  COMMAND grep DW_AT_producer
                  OUTPUT_VARIABLE producer RESULTS_VARIABLE statuses)
  list(GET statuses 0 status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${object}")
  endif()
  string(REGEX REPLACE "\n.*" "" producer "${producer}")
  if(producer STREQUAL "")
    list(APPEND failures "${object}: no record of the compiler's options")
    continue()
  endif()
  # Without any -O option the compiler does not optimize.
  set(last "-O0")
  string(REGEX MATCHALL " -O[0-9a-z]*" levels "${producer}")
  foreach(level IN LISTS levels)
    string(STRIP "${level}" last)
  endforeach()
  if(last STREQUAL "-O")
    set(last "-O1")
  endif()
  if(NOT last STREQUAL LEVEL)
    list(APPEND failures "${object}: compiled with ${last}, not ${LEVEL}")
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${count} objects compiled with ${LEVEL}")

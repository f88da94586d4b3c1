# Fails when a C++ source of ours is not formatted as .clang-format says.
#   cmake -DCLANG_FORMAT=<program> -DROOT=<source dir> [-DFILES=a|b] -P CheckStyle.cmake
# Without FILES every .cpp, .h and .inc below the source folders is checked (fuzz corpora and the
# style probe excluded).
if(DEFINED FILES)
  string(REPLACE "|" ";" files "${FILES}")
else()
  set(files)
  foreach(dir Sources platform fft tests tools bench)
    file(GLOB_RECURSE found "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.inc")
    list(APPEND files ${found})
  endforeach()
  list(FILTER files EXCLUDE REGEX "/corpus/|/tests/layers/StyleProbe.cpp$")
endif()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources to check")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run -Werror ${files}
                RESULT_VARIABLE rc ERROR_VARIABLE report)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sources not formatted as .clang-format says (run clang-format -i on them):\n${report}")
endif()
message(STATUS "${count} sources formatted")
